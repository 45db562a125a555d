// Console services: the standard descriptors, standard output, the
// terminal's width, raw key bytes from standard input and the keys that end
// a wait, the signals that ask the run to stop or suspend it, and the
// clean-up on every exit.
#ifndef KESTRIL_PLATFORM_TERMINAL_H_
#define KESTRIL_PLATFORM_TERMINAL_H_

#include <cstdint>

bool OsStdOutIsTerminal();
// Writes all bytes to standard output; false when the write fails.
bool OsWriteStdOut(const void* bytes, int32_t n);
// Width and height of the terminal on standard output; false when it is
// not a terminal.
bool OsTerminalSize(int32_t& width, int32_t& height);

bool OsStdInIsTerminal();
// Terminal input: puts the terminal into non-canonical mode without echo on
// first use (Ctrl+C and Ctrl+\ stay signals; Enter arrives as CR, 13), and
// again after the process was stopped and continued, since the shell puts
// its own mode back then. Reads only bytes already available and never
// waits, whatever mode the terminal is in. Returns the count read, 0 when
// none is pending or standard input is not a terminal. A process of a
// background job leaves the terminal alone and reads nothing. The mode is
// restored at exit.
int32_t OsReadPendingInput(uint8_t* buffer, int32_t size);
// Waits up to timeoutMs for one more input byte; -1 when none came.
int32_t OsReadInputByte(uint32_t timeoutMs);
// Non-terminal input: reads one byte, waiting; -1 at the end of input (or
// when a stop was asked for).
int32_t OsReadStdInByte();
// Restores the terminal mode saved at the first key read. When a byte read
// was not used (OsNoteUnusedInput), the input still pending is discarded
// first, so that the rest of a line typed ahead for the shell never
// reaches it; every other restoring of the mode (at exit, at a signal that
// ends the process, at Ctrl+Z) does the same.
void OsRestoreTerminal();
// Marks that a byte read from the terminal was not used: a key the program
// ignored.
void OsNoteUnusedInput();
// Takes the keys typed on the terminal; true when one of them asks to stop.
using OsKeyCheck = bool (*)();
// Sets the function that a wait for a pipe's data (OsWaitForPipeData of
// platform/fs.h) calls when keys are typed on the terminal meanwhile; its
// answer true ends the wait with ERROR_REQUEST_ABORTED. Null: keys are left
// alone.
void OsSetWaitKeyCheck(OsKeyCheck check);

// Called first in main. Opens /dev/null on any of the descriptors 0, 1 and
// 2 that is closed, so that no file opened later takes the number of
// standard output. Installs the signal handling: the stop signals (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and every other signal a program can catch whose
// default action ends it, but those that report a fault of the program)
// ask the run to stop: a first one only sets the request, a second one
// ends the process at once as OsEndByInterrupt does. SIGPIPE, which every
// write to standard output after its reader went away brings, is only ever
// a first one; such a write asks for the stop by SIGPIPE also when the
// signal is ignored. A stop signal ignored when the program started stays
// ignored. SIGXFSZ is ignored, so that a write beyond the file size limit
// fails instead of ending the process. Ctrl+Z restores the terminal mode
// before the process stops. Every exit then restores the terminal, ends the
// last line on a terminal and deletes the registered temporary files.
void OsStartProcess();
// True once a stop signal (or a write to a closed standard output) asked
// the run to stop.
bool OsInterruptRequested();
// Restores the terminal, ends the last line on a terminal ("\r\n" unless
// the last byte written was a line feed), deletes the registered temporary
// files and ends the process by the signal that asked it to stop, with that
// signal's default action, so that the shell sees 128 + the signal number.
// Only called once OsInterruptRequested() is true.
[[noreturn]] void OsEndByInterrupt();
// Blocks the stop signals, and Ctrl+Z and the continuing after it, in the
// calling thread: every signal the program handles reaches its main thread,
// where it ends the waits, and the flags the handlers set are written and
// read on that one thread. A thread inherits the mask of the thread that
// starts it, so the main thread blocks them while it starts its helpers,
// which then never see one. The result is the mask in force before, for
// OsRestoreSignalMask: bit n - 1 stands for signal n.
uint64_t OsBlockInterruptSignals();
// Puts back a mask that OsBlockInterruptSignals gave; signals that became
// pending meanwhile are delivered then.
void OsRestoreSignalMask(uint64_t mask);

#endif  // KESTRIL_PLATFORM_TERMINAL_H_
