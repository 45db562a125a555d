// Console services on POSIX: standard output, the terminal's size, raw
// key bytes from standard input in non-canonical mode, and the handling of
// SIGINT, SIGTERM and SIGHUP.
#include "platform/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/os.h"

namespace {

// The terminal mode found at the first key read; the signal handler reads
// these too.
termios g_savedMode;
volatile sig_atomic_t g_modeSaved = 0;
volatile sig_atomic_t g_rawMode = 0;

volatile sig_atomic_t g_abortable = 0;
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_signalCount = 0;

// True unless standard input is the controlling terminal and this process
// belongs to a background job there: such a job is stopped when it reads
// from the terminal or changes its mode, and the mode is not its to change.
// Async-signal-safe.
bool InForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

// Async-signal-safe: only tcgetpgrp, getpgrp and tcsetattr.
void RestoreMode() {
  if (g_rawMode) {
    if (InForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedMode);
    g_rawMode = 0;
  }
}

void RestoreAtExit() { RestoreMode(); }

// Puts a terminal on standard input into non-canonical mode without echo
// and with reads that never wait; Ctrl+C stays a signal. Enter arrives as CR.
void EnterRawMode() {
  if (g_rawMode || !isatty(STDIN_FILENO) || !InForeground()) return;
  if (!g_modeSaved) {
    if (tcgetattr(STDIN_FILENO, &g_savedMode) != 0) return;
    g_modeSaved = 1;
    atexit(RestoreAtExit);
  }
  termios raw = g_savedMode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  // Ctrl+\ would end the process by SIGQUIT with the terminal left in this
  // mode; it arrives as a key instead.
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Marked first, so that a signal arriving during the change restores the
  // saved mode.
  g_rawMode = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_rawMode = 0;
}

void OnSignal(int signal) {
  bool first = g_signalCount == 0;
  g_signalCount = g_signalCount + 1;
  if (first && g_abortable) {
    g_interrupted = 1;
    return;
  }
  RestoreMode();
  OsDeleteRegisteredTempFiles();
  // Outside an encoding the first signal ends the run as the answer "no".
  _exit(first ? 0 : 128 + signal);
}

}  // namespace

bool OsStdOutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool OsWriteStdOut(const void* bytes, int32_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t written = write(STDOUT_FILENO, p, static_cast<size_t>(n));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Output left non-blocking by another program: wait until it drains.
        pollfd output = {STDOUT_FILENO, POLLOUT, 0};
        poll(&output, 1, -1);
        continue;
      }
      OsSetLastErrorFromErrno(errno);
      return false;
    }
    p += written;
    n -= static_cast<int32_t>(written);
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
  EnterRawMode();
  if (!g_rawMode || size <= 0 || !InForeground()) return 0;
  ssize_t n;
  while ((n = read(STDIN_FILENO, buffer, static_cast<size_t>(size))) < 0 && errno == EINTR) {
  }
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

int32_t OsReadInputByte(uint32_t timeoutMs) {
  EnterRawMode();
  if (!g_rawMode || !InForeground()) return -1;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, static_cast<int>(timeoutMs)) <= 0) return -1;
  uint8_t byte;
  return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

int32_t OsReadStdInByte() {
  uint8_t byte;
  ssize_t n;
  while ((n = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR && !g_interrupted) {
  }
  return n == 1 ? byte : -1;
}

void OsRestoreTerminal() { RestoreMode(); }

void OsInstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A handler running for one signal holds the others back.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A closed pipe on standard output makes writes fail instead of ending
  // the process.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

void OsSetAbortable(bool abortable) { g_abortable = abortable ? 1 : 0; }

bool OsInterruptRequested() { return g_interrupted != 0; }

void OsBlockInterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
