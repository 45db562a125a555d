// Tests of the progress display and the user abort: the percentage line of
// a console job, and the kestril program on a pseudo-terminal stopped by
// Escape, Ctrl+C and the termination signals.
#include "app/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/report.h"
#include "platform/os.h"
#include "tests/test_util.h"

namespace {

// What body writes to standard output, with standard input taken from
// /dev/null so that no key of the terminal the tests run in is read.
std::string CaptureOutput(const std::function<void()>& body) {
  TempDir dir;
  std::string path = dir / "out";
  int savedOut = dup(1), savedIn = dup(0);
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int in = open("/dev/null", O_RDONLY);
  dup2(out, 1);
  dup2(in, 0);
  close(out);
  close(in);
  body();
  dup2(savedOut, 1);
  dup2(savedIn, 0);
  close(savedOut);
  close(savedIn);
  return ReadBytes(path);
}

// The display interval is 200 ms; waiting longer lets the next call print.
constexpr uint32_t kPastDisplayInterval = 210;

TEST(ProgressTest, PercentageIsTruncatedAndSixtyFourBit) {
  struct Case {
    int64_t done, total;
    const char* shown;
  };
  const Case cases[] = {
      {0, 1000, "0%\r"},
      {999, 1000, "99%\r"},
      {1000, 1000, "100%\r"},
      {int64_t{3} << 32, int64_t{4} << 32, "75%\r"},
      {(int64_t{1} << 40) - 1, int64_t{1} << 40, "99%\r"},
  };
  for (const Case& c : cases) {
    std::string shown = CaptureOutput([&] { EXPECT_FALSE(ShowPercentAndPollAbort(c.done, c.total)); });
    EXPECT_EQ(shown, c.shown) << c.done << "/" << c.total;
    OsSleep(kPastDisplayInterval);
  }
}

// A job's first progress call shows the percentage at once; calls within
// the next 250 ms show nothing. The second half is checked only when the
// two calls really came close together on a busy machine.
TEST(ProgressTest, JobShowsItsFirstCallAndLimitsTheRest) {
  OsSleep(kPastDisplayInterval);
  ConsoleEncodingJob job;
  uint32_t first = 0;
  std::string shown = CaptureOutput([&] {
    EXPECT_FALSE(job.OnProgress(10, 40));
    first = OsTickCount();
  });
  EXPECT_EQ(shown, "25%\r");
  EXPECT_NE(job.LastProgressTick, 0u);
  shown = CaptureOutput([&] { EXPECT_FALSE(job.OnProgress(20, 40)); });
  // The next job's first call passes its own gate, but the percentage was
  // shown less than 200 ms ago by the job before it.
  ConsoleEncodingJob next;
  std::string nextShown = CaptureOutput([&] { EXPECT_FALSE(next.OnProgress(1, 2)); });
  if (TicksSince(first) < 150) {
    EXPECT_EQ(shown, "");
    EXPECT_EQ(nextShown, "");
    EXPECT_NE(next.LastProgressTick, 0u);
  }
}

// ---------------------------------------------------------------------------
// The program on a pseudo-terminal. The test holds both ends, so that it can
// type, read what is shown and look at the terminal's mode after the
// program ended.
class TerminalProgram {
 public:
  TerminalProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    winsize size = {};
    size.ws_col = 200;
    size.ws_row = 25;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) abort();
    // Signal keys would otherwise throw away output not read yet.
    termios mode;
    tcgetattr(slave_, &mode);
    mode.c_lflag |= NOFLSH;
    tcsetattr(slave_, TCSANOW, &mode);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      login_tty(slave_);
      for (const std::string& entry : env) putenv(strdup(entry.c_str()));
      std::vector<char*> argv = {const_cast<char*>(KESTRIL_BINARY)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(KESTRIL_BINARY, argv.data());
      _exit(127);
    }
  }

  ~TerminalProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // Reads what the program shows until it contains text at or after from;
  // false when that did not happen within timeoutMs.
  bool WaitForOutput(const std::string& text, int timeoutMs, size_t from = 0) {
    for (int waited = 0; output_.find(text, from) == std::string::npos; waited += 20) {
      if (waited > timeoutMs) return false;
      Pump(20);
    }
    return true;
  }

  // Waits until the program has put the terminal into its key mode.
  bool WaitForKeyMode(int timeoutMs) {
    for (int waited = 0; Mode().c_lflag & ECHO; waited += 20) {
      if (waited > timeoutMs) return false;
      Pump(20);
    }
    return true;
  }

  void Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) abort();
  }

  void Signal(int signal) { kill(pid_, signal); }

  // Stops the program and waits until it is stopped.
  void Stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    waitpid(pid_, &status, WUNTRACED);
  }

  // Waits until signal is pending for the (stopped) program.
  bool WaitForPending(int signal, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (signal - 1))) return true;
      }
      Pump(20);
    }
    return false;
  }

  // Waits for the end and returns the exit status (128 + the signal that
  // ended it), or -1 when it did not end within timeoutMs.
  int Wait(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (Pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      Pump(20);
    }
    return -1;
  }

  // What was shown, with the terminal's CR LF for a line feed made CR LF
  // again.
  std::string Output() const {
    std::string text = output_;
    for (size_t at; (at = text.find("\r\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }

  size_t OutputSize() const { return output_.size(); }

  termios Mode() const {
    termios mode = {};
    tcgetattr(slave_, &mode);
    return mode;
  }

 private:
  // Reads what is available within timeoutMs; false when nothing came.
  bool Pump(int timeoutMs) {
    pollfd screen = {master_, POLLIN, 0};
    if (poll(&screen, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

// Generous: the program runs under the sanitizers on a busy machine.
constexpr int kTimeoutMs = 30000;

// A folder with a long source (sparse, so it costs no disk space and reads
// fast) and a private temporary folder for the program.
class AbortTest : public ::testing::Test {
 protected:
  AbortTest() {
    mkdir(Temp().c_str(), 0700);
    WriteLongWav(Source(), 3600);
  }

  std::string Source() const { return dir_ / "long.wav"; }
  std::string Target() const { return dir_ / "long.flac"; }
  std::string Temp() const { return dir_ / "tmp"; }

  // Stereo 16-bit 44.1 kHz silence of the given length.
  static void WriteLongWav(const std::string& path, int seconds) {
    WavLayout layout;
    layout.dataSize = int64_t{44100} * 4 * seconds;
    WriteBytes(path, MakeWav(layout));
    if (truncate(path.c_str(), static_cast<off_t>(ReadBytes(path).size() + layout.dataSize)) != 0) {
      abort();
    }
  }

  // Starts the program on the source; true once it shows a percentage and
  // reads keys.
  bool StartEncoding(TerminalProgram& program) {
    return program.WaitForOutput("%\r", kTimeoutMs) && program.WaitForKeyMode(kTimeoutMs);
  }

  // After the program ended: nothing left in the temporary folder and the
  // terminal back in its line mode with echo.
  void ExpectCleanEnd(const TerminalProgram& program) {
    EXPECT_EQ(ListFolder(Temp()), std::vector<std::string>()) << "temporary files left behind";
    tcflag_t lineMode = program.Mode().c_lflag;
    EXPECT_TRUE(lineMode & ECHO) << "echo not restored";
    EXPECT_TRUE(lineMode & ICANON) << "line mode not restored";
  }

  std::vector<std::string> Env() const { return {"TMPDIR=" + Temp()}; }

  TempDir dir_;
};

TEST_F(AbortTest, EscapeCtrlCAndSignalsAbortTheEncoding) {
  struct Case {
    const char* name;
    std::function<void(TerminalProgram&)> stop;  // what the user does
    std::string oldTarget;  // content of a target that exists before the run
  };
  const Case cases[] = {
      {"Escape", [](TerminalProgram& p) { p.Type("\x1b"); }, ""},
      {"Escape, existing target", [](TerminalProgram& p) { p.Type("\x1b"); }, "old content"},
      {"Ctrl+C", [](TerminalProgram& p) { p.Type("\x03"); }, ""},
      {"SIGTERM", [](TerminalProgram& p) { p.Signal(SIGTERM); }, ""},
      {"SIGHUP", [](TerminalProgram& p) { p.Signal(SIGHUP); }, "old content"},
  };
  const std::string expected = EncodingLine(Source()) + SourceDetails(2, 44100, 16) +
                               "<progress>Aborted by the user.\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.oldTarget.empty()) WriteBytes(Target(), c.oldTarget);
    TerminalProgram program({"-nologo", Source()}, Env());
    ASSERT_TRUE(StartEncoding(program)) << program.Output();
    c.stop(program);
    EXPECT_EQ(program.Wait(kTimeoutMs), 255);
    EXPECT_EQ(MaskRunReport(program.Output()), expected);
    if (c.oldTarget.empty()) {
      EXPECT_FALSE(PathExists(Target()));
    } else {
      EXPECT_EQ(ReadBytes(Target()), c.oldTarget);
    }
    ExpectCleanEnd(program);
    remove(Target().c_str());
  }
}

// A second signal ends the process at once. Both signals are made pending
// while the program is stopped, so that neither can be lost or merged; the
// lower-numbered one is delivered first.
TEST_F(AbortTest, SecondSignalEndsTheProcessAtOnce) {
  TerminalProgram program({"-nologo", Source()}, Env());
  ASSERT_TRUE(StartEncoding(program)) << program.Output();
  // The next percentage comes after the program has fully taken the key
  // mode, which a signal arriving while it does so can miss.
  ASSERT_TRUE(program.WaitForOutput("%\r", kTimeoutMs, program.OutputSize()));
  program.Stop();
  program.Type("\x03");
  ASSERT_TRUE(program.WaitForPending(SIGINT, kTimeoutMs));
  program.Signal(SIGTERM);
  program.Signal(SIGCONT);
  EXPECT_EQ(program.Wait(kTimeoutMs), 128 + SIGTERM);
  EXPECT_EQ(program.Output().find("Aborted"), std::string::npos) << program.Output();
  EXPECT_FALSE(PathExists(Target()));
  ExpectCleanEnd(program);
}

// Keys other than Escape are read and ignored; the encoding runs to its end
// and the report overwrites the percentage line.
TEST_F(AbortTest, OtherKeysDoNotAbort) {
  WriteLongWav(Source(), 120);
  TerminalProgram program({"-nologo", "-nis", Source()}, Env());
  ASSERT_TRUE(StartEncoding(program)) << program.Output();
  program.Type("x q\r");
  EXPECT_EQ(program.Wait(kTimeoutMs), 0);
  std::string shown = MaskRunReport(program.Output());
  EXPECT_EQ(shown.rfind(EncodingLine(Source()) + "<progress>FLAC encode successful.  <duration>\r\n"
                        "Output file: " + Target() + "\r\n", 0), 0u)
      << shown;
  EXPECT_TRUE(PathExists(Target()));
  ExpectCleanEnd(program);
}

}  // namespace
