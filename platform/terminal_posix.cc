// Console services on POSIX: the standard descriptors, standard output, the
// terminal's size, raw key bytes from standard input in non-canonical mode,
// the waits that keys can end, the handling of the signals that ask the run
// to stop, of SIGTSTP and SIGCONT, and the clean-up that every exit runs.
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/os.h"

namespace {

// The terminal mode found at the first key read; the signal handlers read
// these too.
termios g_savedMode;
volatile sig_atomic_t g_modeSaved = 0;
// 1 while the terminal is in the key mode this process set.
volatile sig_atomic_t g_keyMode = 0;
// Set by SIGCONT: the shell may have put its own mode back meanwhile.
volatile sig_atomic_t g_continued = 0;

// The signal that asked the run to stop; 0 while none did.
volatile sig_atomic_t g_stopSignal = 0;

// Set once a byte taken from the terminal was not used: the input still
// pending is then discarded as the terminal mode goes back.
volatile sig_atomic_t g_unusedInput = 0;

// Where a wait for a pipe's data hands the keys typed meanwhile.
OsKeyCheck g_waitKeyCheck = nullptr;

// The signals that ask the run to stop: those a program can catch whose
// default action ends it, except the ones that report a fault of the
// program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT,
// SIGSYS) and SIGXFSZ, which is ignored so that an oversized write fails
// instead. The real-time signals are added to these.
const int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                            SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// Adds the stop signals to set.
void AddStopSignals(sigset_t& set) {
  for (int signal : kStopSignals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
}

// The last byte written to standard output; -1 while nothing was written.
volatile sig_atomic_t g_lastOutput = -1;

// True unless standard input is the controlling terminal and this process
// belongs to a background job there: such a job is stopped when it reads
// from the terminal or changes its mode, and the mode is not its to change.
// Async-signal-safe.
bool InForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

// Puts the saved mode back; when a byte taken was not used, what is still
// pending (the rest of a line typed ahead) is discarded first, so that it
// never reaches the shell. Async-signal-safe: only tcgetpgrp, getpgrp,
// tcflush and tcsetattr.
void RestoreMode() {
  if (g_keyMode) {
    if (InForeground()) {
      if (g_unusedInput) tcflush(STDIN_FILENO, TCIFLUSH);
      tcsetattr(STDIN_FILENO, TCSANOW, &g_savedMode);
    }
    g_unusedInput = 0;
    g_keyMode = 0;
  }
}

// Puts a terminal on standard input into non-canonical mode without echo
// and with reads that never wait; Ctrl+C and Ctrl+\ stay signals. Enter
// arrives as CR. After a stop and SIGCONT the mode is set again. True when
// the terminal is in key mode and may be read.
bool EnterKeyMode() {
  if (!isatty(STDIN_FILENO) || !InForeground()) return false;
  if (g_continued) {
    g_continued = 0;
    g_keyMode = 0;
  }
  if (g_keyMode) return true;
  if (!g_modeSaved) {
    if (tcgetattr(STDIN_FILENO, &g_savedMode) != 0) return false;
    g_modeSaved = 1;
  }
  termios raw = g_savedMode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Marked first, so that a signal arriving during the change restores the
  // saved mode.
  g_keyMode = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_keyMode = 0;
  return g_keyMode != 0;
}

// On a terminal, ends a last line that the program left open, so that the
// shell's prompt starts on a line of its own. Async-signal-safe.
void EndOutputLine() {
  termios mode;
  if (g_lastOutput < 0 || g_lastOutput == '\n' || tcgetattr(STDOUT_FILENO, &mode) != 0) return;
  g_lastOutput = '\n';
  if (write(STDOUT_FILENO, "\r\n", 2) < 0) {
    // Nothing more can be done at the end.
  }
}

// What every end of the process does first. Async-signal-safe.
void CleanUp() {
  RestoreMode();
  EndOutputLine();
  OsDeleteRegisteredTempFiles();
}

void SetHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  // A handler running for one stop signal holds the others back.
  AddStopSignals(action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Takes the default action of signal (ending or stopping the process) now,
// also from inside the signal's own handler. Async-signal-safe.
void RaiseDefault(int signal) {
  SetHandler(signal, SIG_DFL, 0);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

[[noreturn]] void EndBySignal(int signal) {
  CleanUp();
  RaiseDefault(signal);
  _exit(128 + signal);  // not reached: the default action ends the process
}

// The stop signals: the first asks the run to stop, the second ends the
// process at once. No SA_RESTART, so that a wait in a system call is cut
// short and can see the request. SIGPIPE comes with every write to an
// output whose reader went away, also while the run stops, so it never
// counts as the second.
void OnStopSignal(int signal) {
  if (g_stopSignal == 0) {
    g_stopSignal = signal;
    return;
  }
  if (signal != SIGPIPE) EndBySignal(signal);
}

// Ctrl+Z: the user's terminal mode goes back while the process is stopped.
void OnSuspend(int) {
  int savedErrno = errno;
  RestoreMode();
  RaiseDefault(SIGTSTP);
  // Continued: SIGCONT has marked the key mode to be set again.
  SetHandler(SIGTSTP, OnSuspend, SA_RESTART);
  errno = savedErrno;
}

void OnContinue(int) { g_continued = 1; }

// Installs handler for signal unless the signal was ignored when the
// program started (a job started with nohup or in the background of a
// shell without job control keeps ignoring it).
void HandleUnlessIgnored(int signal, void (*handler)(int), int flags) {
  struct sigaction old = {};
  sigaction(signal, nullptr, &old);
  if (old.sa_handler != SIG_IGN) SetHandler(signal, handler, flags);
}

}  // namespace

bool OsStdOutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool OsWriteStdOut(const void* bytes, int32_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t written = write(STDOUT_FILENO, p, static_cast<size_t>(n));
    if (written < 0) {
      // A write that waits on a stopped terminal or a full pipe is given up
      // when the run was asked to stop.
      if (errno == EINTR && !g_stopSignal) continue;
      if (errno == EAGAIN) {
        // Output left non-blocking by another program: wait until it drains.
        pollfd output = {STDOUT_FILENO, POLLOUT, 0};
        poll(&output, 1, -1);
        continue;
      }
      // The reader went away (also when SIGPIPE was ignored from the start):
      // the run stops as for Ctrl+C and ends by SIGPIPE.
      if (errno == EPIPE && g_stopSignal == 0) g_stopSignal = SIGPIPE;
      OsSetLastErrorFromErrno(errno);
      return false;
    }
    p += written;
    n -= static_cast<int32_t>(written);
    if (written > 0) g_lastOutput = static_cast<unsigned char>(p[-1]);
  }
  return true;
}

bool OsTerminalSize(int32_t& width, int32_t& height) {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
  width = size.ws_col;
  height = size.ws_row;
  return true;
}

bool OsStdInIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int32_t OsReadPendingInput(uint8_t* buffer, int32_t size) {
  if (size <= 0 || !EnterKeyMode()) return 0;
  // Only what is there: in line mode (set by someone else) a read would
  // wait for a whole line.
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0 || !(input.revents & POLLIN)) return 0;
  ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

int32_t OsReadInputByte(uint32_t timeoutMs) {
  if (!EnterKeyMode()) return -1;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, static_cast<int>(timeoutMs)) <= 0 || !(input.revents & POLLIN)) return -1;
  uint8_t byte;
  return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

int32_t OsReadStdInByte() {
  uint8_t byte;
  ssize_t n;
  while ((n = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR && !g_stopSignal) {
  }
  return n == 1 ? byte : -1;
}

void OsRestoreTerminal() { RestoreMode(); }

void OsNoteUnusedInput() { g_unusedInput = 1; }

void OsSetWaitKeyCheck(OsKeyCheck check) { g_waitKeyCheck = check; }

bool OsWaitForPipeData(int fd) {
  pollfd waits[2] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}};
  // A terminal that hung up is watched no more.
  bool watchKeys = g_waitKeyCheck != nullptr;
  for (;;) {
    // Keys are watched only while the terminal is this process's to read.
    waits[1].fd = watchKeys && EnterKeyMode() ? STDIN_FILENO : -1;
    int ready = poll(waits, 2, -1);
    if (ready > 0 && waits[0].revents != 0) return true;
    if (ready > 0) {
      if (!(waits[1].revents & POLLIN)) {
        watchKeys = false;
      } else if (g_waitKeyCheck()) {
        OsSetLastError(ERROR_REQUEST_ABORTED);
        return false;
      }
      continue;
    }
    if (errno == EINTR && !g_stopSignal) continue;
    OsSetLastErrorFromErrno(errno);
    return false;
  }
}

void OsStartProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // The lowest free number is taken, which is fd: those below are open.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened > STDERR_FILENO) close(opened);
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  AddStopSignals(stopSignals);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&stopSignals, signal) == 1) HandleUnlessIgnored(signal, OnStopSignal, 0);
  }
  HandleUnlessIgnored(SIGTSTP, OnSuspend, SA_RESTART);
  SetHandler(SIGCONT, OnContinue, SA_RESTART);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
  atexit(CleanUp);
  // A fatal report on another thread than the first ends by the quick exit.
  at_quick_exit(CleanUp);
}

bool OsInterruptRequested() { return g_stopSignal != 0; }

void OsEndByInterrupt() { EndBySignal(g_stopSignal != 0 ? g_stopSignal : SIGINT); }

// Linux numbers its signals from 1 to 64: a mask fits in 64 bits.
uint64_t OsBlockInterruptSignals() {
  sigset_t set, previous;
  sigemptyset(&set);
  AddStopSignals(set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  uint64_t mask = 0;
  for (int signal = 1; signal <= 64; ++signal) {
    if (sigismember(&previous, signal) == 1) mask |= uint64_t{1} << (signal - 1);
  }
  return mask;
}

void OsRestoreSignalMask(uint64_t mask) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal <= 64; ++signal) {
    if (mask & (uint64_t{1} << (signal - 1))) sigaddset(&set, signal);
  }
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
}
