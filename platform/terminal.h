// Console services: standard output, the terminal's width, raw key bytes
// from standard input, and the interrupt signals.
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
// first use (Ctrl+C stays a signal, Ctrl+\ becomes a key; Enter arrives as
// CR, 13) and reads only bytes already available (never waits). Returns the
// count read, 0 when none is pending or standard input is not a terminal.
// A process of a background job leaves the terminal alone and reads
// nothing. The mode is restored at exit.
int32_t OsReadPendingInput(uint8_t* buffer, int32_t size);
// Waits up to timeoutMs for one more input byte; -1 when none came.
int32_t OsReadInputByte(uint32_t timeoutMs);
// Non-terminal input: reads one byte, waiting; -1 at the end of input (or
// when an interrupt was requested).
int32_t OsReadStdInByte();
// Restores the terminal mode saved at the first key read.
void OsRestoreTerminal();

// SIGINT, SIGTERM and SIGHUP. While abortable, the first signal only sets
// the interrupt flag; otherwise it restores the terminal, deletes the
// registered temporary files and ends the run as the answer "no" does
// (status 0). A second signal restores the terminal, deletes the registered
// temporary files and ends the process with 128 + the signal number.
// SIGPIPE is ignored, so writes to a closed pipe fail instead.
void OsInstallSignalHandlers();
void OsSetAbortable(bool abortable);
bool OsInterruptRequested();
// Blocks the interrupt signals in the calling thread, so that they reach the
// program's main thread and end its waits.
void OsBlockInterruptSignals();

#endif  // KESTRIL_PLATFORM_TERMINAL_H_
