// Tests of the progress display and the user abort: the percentage line of
// a console job and its time gates, and the kestril program on a
// pseudo-terminal stopped by Escape, Ctrl+C, the termination signals and
// Ctrl+Z.
#include "app/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/report.h"
#include "core/releaser.h"
#include "encoding/parallel_encoder.h"
#include "encoding/wave_reader.h"
#include "platform/terminal.h"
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

// A clock the tests set, in place of the system's tick counter. Each test
// starts at a time of its own, far from the times of the tests before, so
// that the percentage last shown by another test does not hold its first
// one back.
uint32_t fakeNow = 0;
uint32_t FakeTicks() { return fakeNow; }

class ProgressClockTest : public ::testing::Test {
 protected:
  ProgressClockTest() {
    static uint32_t nextStart = 0x10000;
    nextStart += 0x100000;
    fakeNow = nextStart;
    SetProgressTickSource(FakeTicks);
  }
  ~ProgressClockTest() override { SetProgressTickSource(OsTickCount); }

  // What a progress call of job at the given clock time shows.
  static std::string CallAt(ConsoleEncodingJob& job, uint32_t now, int64_t done, int64_t total) {
    fakeNow = now;
    return CaptureOutput([&] { EXPECT_FALSE(job.OnProgress(done, total)); });
  }
};

TEST_F(ProgressClockTest, PercentageIsTruncatedAndSixtyFourBit) {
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
    fakeNow += 201;  // past the display interval
    std::string shown = CaptureOutput([&] { EXPECT_FALSE(ShowPercentAndPollAbort(c.done, c.total)); });
    EXPECT_EQ(shown, c.shown) << c.done << "/" << c.total;
  }
}

// A job's progress calls are let through at most every 250 ms: those in
// between show nothing and do not look at the keyboard. The percentage is
// shown at most every 200 ms across jobs, so a new job's first call, let
// through at once, shows nothing when the job before it has just shown one.
TEST_F(ProgressClockTest, CallsAreLetThroughEvery250Milliseconds) {
  const uint32_t t = fakeNow;
  ConsoleEncodingJob job;
  EXPECT_EQ(CallAt(job, t, 10, 40), "25%\r");
  EXPECT_EQ(job.LastProgressTick, t);
  EXPECT_EQ(CallAt(job, t + 100, 15, 40), "");
  EXPECT_EQ(CallAt(job, t + 249, 20, 40), "");
  EXPECT_EQ(job.LastProgressTick, t);
  EXPECT_EQ(CallAt(job, t + 250, 30, 40), "75%\r");
  EXPECT_EQ(job.LastProgressTick, t + 250);

  ConsoleEncodingJob next;
  EXPECT_EQ(CallAt(next, t + 450, 1, 4), "");
  EXPECT_EQ(next.LastProgressTick, t + 450);
  EXPECT_EQ(CallAt(next, t + 699, 2, 4), "");
  EXPECT_EQ(CallAt(next, t + 700, 3, 4), "75%\r");

  ConsoleEncodingJob third;
  EXPECT_EQ(CallAt(third, t + 901, 1, 2), "50%\r");
}

// The tick counter wraps after 49 days; distances are taken across the wrap.
TEST_F(ProgressClockTest, GatesHoldAcrossTheWrapOfTheTickCounter) {
  ConsoleEncodingJob job;
  EXPECT_EQ(CallAt(job, 0xFFFFFF80u, 1, 4), "25%\r");
  EXPECT_EQ(CallAt(job, 0x00000070u, 2, 4), "");
  EXPECT_EQ(CallAt(job, 0x0000007Au, 3, 4), "75%\r");
}

// ---------------------------------------------------------------------------
// The program on a pseudo-terminal, run by a job-control shell.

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

  // The program on a terminal with the private temporary folder and the
  // extra environment entries env.
  std::unique_ptr<TerminalJob> Start(const std::vector<std::string>& args,
                                     std::vector<std::string> env = {}) const {
    env.push_back("TMPDIR=" + Temp());
    return std::make_unique<TerminalJob>(KESTRIL_BINARY, args, TerminalJob::Options{200, env, ""});
  }

  // True once the program shows a percentage after from and reads keys.
  static bool Encoding(TerminalJob& program, size_t from = 0) {
    return program.WaitForOutput("%\r", from) && program.WaitForKeyMode();
  }

  // After the program ended: nothing left in the temporary folder and the
  // terminal back in its line mode with echo.
  void ExpectCleanEnd(const TerminalJob& program) const {
    EXPECT_EQ(ListFolder(Temp()), std::vector<std::string>()) << "temporary files left behind";
    tcflag_t lineMode = program.Mode().c_lflag;
    EXPECT_TRUE(lineMode & ECHO) << "echo not restored";
    EXPECT_TRUE(lineMode & ICANON) << "line mode not restored";
  }

  TempDir dir_;
};

// Escape aborts with status 255; Ctrl+C, Ctrl+\ and the other signals
// that end a process abort the same way and then end the process by the
// signal, as the shell must see to stop a loop.
TEST_F(AbortTest, EscapeCtrlCAndSignalsAbortTheEncoding) {
  struct Case {
    const char* name;
    std::function<void(TerminalJob&)> stop;  // what the user does
    int status;
    std::string oldTarget;  // content of a target that exists before the run
  };
  const Case cases[] = {
      {"Escape", [](TerminalJob& p) { p.Type("\x1b"); }, 255, ""},
      {"Escape, existing target", [](TerminalJob& p) { p.Type("\x1b"); }, 255, "old content"},
      {"Ctrl+C", [](TerminalJob& p) { p.Type("\x03"); }, 128 + SIGINT, ""},
      {"SIGTERM", [](TerminalJob& p) { p.Signal(SIGTERM); }, 128 + SIGTERM, ""},
      {"SIGHUP", [](TerminalJob& p) { p.Signal(SIGHUP); }, 128 + SIGHUP, "old content"},
      {"Ctrl+\\", [](TerminalJob& p) { p.Type("\x1c"); }, 128 + SIGQUIT, "old content"},
      {"SIGUSR1", [](TerminalJob& p) { p.Signal(SIGUSR1); }, 128 + SIGUSR1, ""},
  };
  // Ctrl+\ ends the process by SIGQUIT, which would dump core.
  rlimit core;
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  const std::string expected = EncodingLine(Source()) + SourceDetails(2, 44100, 16) +
                               "<progress>Aborted by the user.\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.oldTarget.empty()) WriteBytes(Target(), c.oldTarget);
    auto program = Start({"-nologo", Source()});
    ASSERT_TRUE(Encoding(*program)) << program->Output();
    c.stop(*program);
    EXPECT_EQ(program->Wait(), c.status);
    EXPECT_EQ(MaskRunReport(program->Output()), expected);
    if (c.oldTarget.empty()) {
      EXPECT_FALSE(PathExists(Target()));
    } else {
      EXPECT_EQ(ReadBytes(Target()), c.oldTarget);
    }
    ExpectCleanEnd(*program);
    remove(Target().c_str());
  }
}

// A second signal ends the process at once, by that signal. Both signals
// are made pending while the program is stopped, so that neither can be
// lost or merged; the lower-numbered one is delivered first. The
// percentage line the program leaves open is closed for the prompt.
TEST_F(AbortTest, SecondSignalEndsTheProcessAtOnce) {
  auto program = Start({"-nologo", Source()});
  ASSERT_TRUE(Encoding(*program)) << program->Output();
  program->Signal(SIGSTOP);
  ASSERT_TRUE(program->WaitForStop());
  program->Signal(SIGINT);
  program->Signal(SIGTERM);
  program->Resume();
  EXPECT_EQ(program->Wait(), 128 + SIGTERM);
  const std::string& shown = program->Output();
  EXPECT_EQ(shown.find("Aborted"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "%\r\r\n");
  EXPECT_FALSE(PathExists(Target()));
  ExpectCleanEnd(*program);
}

// Ctrl+Z stops the program with the terminal back in the user's mode (for
// a parent that does not put its own mode back); after the shell's "fg" it
// goes on, takes its key mode again, and both Escape and Ctrl+C work.
TEST_F(AbortTest, KeysWorkAfterCtrlZAndFg) {
  const struct {
    const char* key;
    int status;
  } cases[] = {{"\x1b", 255}, {"\x03", 128 + SIGINT}};
  const std::string expected = EncodingLine(Source()) + SourceDetails(2, 44100, 16) +
                               "<progress>Aborted by the user.\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    auto program = Start({"-nologo", Source()});
    ASSERT_TRUE(Encoding(*program)) << program->Output();
    program->Type("\x1a");
    ASSERT_TRUE(program->WaitForStop());
    EXPECT_EQ(program->StopMode().c_lflag, program->InitialMode().c_lflag);
    program->Resume();
    ASSERT_TRUE(Encoding(*program, program->Output().size())) << program->Output();
    program->Type(c.key);
    EXPECT_EQ(program->Wait(), c.status);
    EXPECT_EQ(MaskRunReport(program->Output()), expected);
    EXPECT_FALSE(PathExists(Target()));
    ExpectCleanEnd(*program);
  }
}

// ---------------------------------------------------------------------------
// A console job in a child of this test on a pseudo-terminal, encoding
// noise, which keeps the encoder busy, with a clock that lets every progress
// call through (each comes 250 ms after the one before), so that the keys
// are read at every call.

uint32_t steppedNow = 0x40000000;
uint32_t SteppedTicks() { return steppedNow += 250; }

// Stereo 16-bit noise of a given length. Once the frames handed out reach
// pauseAt, it calls pause once (the test's moment to type or signal) and
// notes how many it had handed out then.
class NoiseSource : public ByteSource {
 public:
  NoiseSource(uint64_t frames, uint64_t pauseAt, std::function<void()> pause)
      : frames_(frames), pauseAt_(pauseAt), pause_(std::move(pause)) {}

  bool ReadExactly(void* buffer, int32_t n) override { return ReadSome(buffer, n) == n; }
  int32_t ReadSome(void* buffer, int32_t n) override {
    if (!paused_ && handedOut >= pauseAt_) {
      paused_ = true;
      atPause = handedOut;
      pause_();
    }
    uint64_t frames = std::min<uint64_t>(static_cast<uint64_t>(n) / 4, frames_ - handedOut);
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < frames * 4; ++i) {
      state_ = state_ * 1103515245u + 12345u;
      bytes[i] = static_cast<uint8_t>(state_ >> 16);
    }
    handedOut += frames;
    return static_cast<int32_t>(frames * 4);
  }

  uint64_t handedOut = 0;  // frames
  uint64_t atPause = 0;

 private:
  uint64_t frames_;
  uint64_t pauseAt_;
  std::function<void()> pause_;
  bool paused_ = false;
  uint32_t state_ = 1;
};

// About 24 s of noise; the test's moment comes after a few chunks.
constexpr uint64_t kNoiseFrames = 64 * kChunkFrames;
constexpr uint64_t kPauseAt = 4 * kChunkFrames;
// How far an encoding may read past a stop before it notices it: the
// chunks a parallel encoding reads ahead, and the one being written.
constexpr uint64_t kFramesAfterStop = (kMaxEncodingThreads * kChunksPerWorker + 2) * kChunkFrames;

// In the child: tells the test that its moment has come.
void ChildReady() {
  if (write(1, "!", 1) != 1) _exit(98);
}

// In the child: tells the test that its moment has come and waits for the
// key the test types: Escape is read by the job, Ctrl+C comes as a signal.
void WaitForKey(bool escape) {
  ChildReady();
  if (escape) {
    pollfd key = {0, POLLIN, 0};
    poll(&key, 1, -1);
  } else {
    while (!OsInterruptRequested()) OsSleep(5);
  }
}

// Bytes typed and not yet read on the terminal.
int PendingInput() {
  int pending = 0;
  return ioctl(0, FIONREAD, &pending) == 0 ? pending : -1;
}

// The child's part: encodes the noise into target with a job of the given
// threads; pause runs at the test's moment, once pauseAt frames were handed
// out.
struct NoiseRun {
  bool encoded = false;
  bool aborted = false;
  uint64_t handedOut = 0;
  uint64_t afterPause = 0;
};
NoiseRun EncodeNoise(const std::string& target, uint32_t threads,
                     const std::function<void()>& pause, uint64_t pauseAt = kPauseAt) {
  OsStartProcess();
  SetProgressTickSource(SteppedTicks);
  ConsolePollKey();  // the terminal is in key mode from here on
  NoiseSource source(kNoiseFrames, pauseAt, pause);
  WaveFormat format;
  format.formatTag = WAVE_FORMAT_PCM;
  format.channels = 2;
  format.sampleRate = 44100;
  format.bitsPerSample = 16;
  ConsoleEncodingJob job;
  job.Threads = threads;
  String output = PathFromBytes(target);
  NoiseRun run;
  run.encoded = job.EncodeStream(source, output, format, kNoiseFrames);
  run.aborted = job.Aborted;
  run.handedOut = source.handedOut;
  run.afterPause = source.handedOut - source.atPause;
  return run;
}

class NoiseJobTest : public ::testing::Test {
 protected:
  void SetUp() override { UsePrivateTempFolder(); }
  void TearDown() override { EXPECT_EQ(Leftovers(), std::vector<std::string>()); }

  // Writes take.wav, a stereo 16-bit ramp of frames frames; its path.
  std::string WriteTake(uint32_t frames) const {
    const std::string source = dir_ / "take.wav";
    WavLayout layout;
    layout.samples = RampSamples16(static_cast<int>(frames), 2);
    WriteBytes(source, MakeWav(layout));
    return source;
  }

  TempDir dir_;
};

// Escape and Ctrl+C end a busy encoding at the next progress call, on one
// thread and on several: the job reads little more of the source than it
// had when the key came, far from the source's end.
TEST_F(NoiseJobTest, EscapeAndCtrlCEndABusyEncodingPromptly) {
  const struct {
    const char* name;
    const char* key;
    uint32_t threads;
  } cases[] = {
      {"Escape, one thread", "\x1b", 1},
      {"Escape, two threads", "\x1b", 2},
      {"Ctrl+C, one thread", "\x03", 1},
      {"Ctrl+C, two threads", "\x03", 2},
  };
  const std::string target = dir_ / "noise.flac";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool escape = c.key[0] == 0x1b;
    TerminalJob job([&] {
      NoiseRun run = EncodeNoise(target, c.threads, [&] { WaitForKey(escape); });
      if (!run.encoded || !run.aborted) return 1;
      return run.afterPause <= kFramesAfterStop ? 0 : 2;
    }, TerminalJob::Options{});
    ASSERT_TRUE(job.WaitForOutput("!"));
    job.Type(c.key);
    EXPECT_EQ(job.Wait(), 0) << "1: not aborted, 2: went on encoding";
    EXPECT_FALSE(PathExists(target));
  }
}

// Keys other than Escape are read and ignored: with every progress call
// reading a key, all of them are taken, and the encoding runs to its end.
TEST_F(NoiseJobTest, OtherKeysDoNotAbort) {
  const std::string typed = "x q\r";
  const std::string target = dir_ / "noise.flac";
  TerminalJob job([&] {
    NoiseRun run = EncodeNoise(target, 1, [&] {
      ChildReady();
      while (PendingInput() < static_cast<int>(typed.size())) OsSleep(5);
    });
    if (!run.encoded || run.aborted || run.handedOut != kNoiseFrames) return 1;
    return PendingInput() == 0 ? 0 : 2;
  }, TerminalJob::Options{});
  ASSERT_TRUE(job.WaitForOutput("!"));
  job.Type(typed);
  EXPECT_EQ(job.Wait(), 0) << "1: aborted, 2: the keys were not read";
  EXPECT_TRUE(PathExists(target));
}

// Type-ahead: a line typed during the encoding, of which the progress
// calls take only the first keys, is discarded as the terminal is
// restored; the shell never gets its tail.
TEST_F(NoiseJobTest, TheRestOfALineTypedAheadIsDiscarded) {
  const std::string typed = "echo touch x\r";
  const std::string target = dir_ / "noise.flac";
  TerminalJob job([&] {
    // The moment comes one FLAC block before the end: a call or two follow.
    NoiseRun run = EncodeNoise(target, 1, [&] {
      ChildReady();
      while (PendingInput() < static_cast<int>(typed.size())) OsSleep(5);
    }, kNoiseFrames - kFlacBlockFrames);
    if (!run.encoded || run.aborted) return 1;
    if (PendingInput() == static_cast<int>(typed.size())) return 2;
    OsRestoreTerminal();
    return PendingInput() == 0 ? 0 : 3;
  }, TerminalJob::Options{});
  ASSERT_TRUE(job.WaitForOutput("!"));
  job.Type(typed);
  EXPECT_EQ(job.Wait(), 0) << "1: aborted, 2: no key read, 3: the rest was left for the shell";
}

// The threads of this process.
size_t ThreadCount() { return ListFolder("/proc/self/task").size(); }

// Waits until condition holds, up to a generous guard time; false when it
// never did.
bool WaitFor(const std::function<bool()>& condition) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    OsSleep(1);
  }
  return true;
}

// True when the calling thread blocks the stop signals, Ctrl+Z and the
// continuing after it.
bool StopSignalsBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGTSTP, SIGCONT}) {
    if (sigismember(&mask, signal) != 1) return false;
  }
  return true;
}

// A job whose encoding ahead is watched from its progress calls on the
// thread ahead: the first one notes whether that thread blocks the stop
// signals, then holds the encoding until the job asks it to abort (or a
// guard time has passed); every one notes how far the encoding got.
class HeldJob : public ConsoleEncodingJob {
 public:
  ~HeldJob() override { Discard(); }

  bool OnProgress(int64_t done, int64_t total) override {
    if (std::this_thread::get_id() == tester_) return ConsoleEncodingJob::OnProgress(done, total);
    lastDone = done;
    totalFrames = total;
    if (held) return ConsoleEncodingJob::OnProgress(done, total);
    signalsBlocked = StopSignalsBlocked();
    held = true;
    cancelled = WaitFor([&] { return ConsoleEncodingJob::OnProgress(done, total); });
    return cancelled;
  }

  std::atomic<bool> held{false};
  std::atomic<bool> signalsBlocked{false};
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> lastDone{0};
  std::atomic<int64_t> totalFrames{0};

 private:
  const std::thread::id tester_ = std::this_thread::get_id();
};

// The encoding ahead runs on a thread that the stop signals do not reach
// (they belong to the thread that shows the run, whose mask stays as it
// was). Dropping it cancels it: the drop does not wait for the rest of the
// encoding, on one thread or on several.
TEST_F(NoiseJobTest, AnEncodingAheadBlocksTheStopSignalsAndIsCancelledWhenDropped) {
  const std::string source = dir_ / "minute.wav";
  WriteLongWav(source, 60);
  for (const uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    HeldJob job;
    job.Threads = threads;
    ASSERT_TRUE(job.StartAhead(PathFromBytes(source)));
    EXPECT_FALSE(StopSignalsBlocked()) << "the mask of the thread that started it changed";
    ASSERT_TRUE(WaitFor([&] { return job.held.load(); }));
    job.Discard();
    EXPECT_FALSE(job.IsAhead());
    EXPECT_TRUE(job.signalsBlocked);
    EXPECT_TRUE(job.cancelled) << "the drop did not abort the encoding";
    EXPECT_LT(job.lastDone.load(), job.totalFrames.load()) << "the encoding ran to its end";
  }
  EXPECT_FALSE(PathExists(dir_ / "minute.flac"));
}

// A file encoded ahead of its turn, in a child on a terminal: the source
// is a long WAV file, its target an older file that must stay as it is
// unless the encoding is published.
class AheadJobTest : public NoiseJobTest {
 protected:
  AheadJobTest() {
    WriteLongWav(source_, 1800);
    WriteBytes(target_, "old");
  }

  // Starts job ahead on source, in the child: key mode on, the clock
  // stepped so that every progress call is let through.
  static bool StartAhead(ConsoleEncodingJob& job, const std::string& source) {
    OsStartProcess();
    SetProgressTickSource(SteppedTicks);
    ConsolePollKey();
    return job.StartAhead(PathFromBytes(source));
  }

  const std::string source_ = dir_ / "long.wav";
  const std::string target_ = dir_ / "long.flac";
};

// Escape or Ctrl+C at the turn of a file encoded ahead aborts it as it
// aborts a file encoded at its turn, also when the encoding ended before
// the turn, after its last progress call: nothing is published, its
// temporary file is gone.
TEST_F(AheadJobTest, EscapeOrCtrlCAtItsTurnAbortIt) {
  const std::string shortSource = WriteTake(3 * kChunkFrames);
  const std::string shortTarget = dir_ / "take.flac";
  const struct {
    const char* name;
    const char* key;
    bool ended;  // the encoding ahead ended before the turn
  } cases[] = {
      {"Escape", "\x1b", false},
      {"Ctrl+C", "\x03", false},
      {"Escape after the encoding ended", "\x1b", true},
      {"Ctrl+C after the encoding ended", "\x03", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool escape = c.key[0] == 0x1b;
    const std::string& source = c.ended ? shortSource : source_;
    const std::string& target = c.ended ? shortTarget : target_;
    WriteBytes(target, "old");
    TerminalJob child([&] {
      const size_t threads = ThreadCount();
      ConsoleEncodingJob job;
      if (!StartAhead(job, source)) return 1;
      // The thread ahead ends with its encoding.
      if (c.ended && !WaitFor([&] { return ThreadCount() == threads; })) return 4;
      WaitForKey(escape);
      String path;
      if (!job.FinishAhead(path) || !job.Aborted) return 2;
      return path.EqualsW(PathFromBytes(target).TextW()) ? 0 : 3;
    }, TerminalJob::Options{});
    ASSERT_TRUE(child.WaitForOutput("!"));
    child.Type(c.key);
    EXPECT_EQ(child.Wait(), 0) << "1: not started, 2: not aborted, 3: another target, 4: no end";
    EXPECT_TRUE(ReadBytes(target) == "old") << "the target was replaced";
  }
}

// A job destroyed while its encoding ahead runs drops it first: its thread
// is gone with it, and so is its temporary file.
TEST_F(AheadJobTest, AJobDestroyedWhileItsEncodingAheadRunsEndsIt) {
  const int status = RunInChild([&] {
    const size_t threads = ThreadCount();
    auto job = std::make_unique<ConsoleEncodingJob>();
    if (!job->StartAhead(PathFromBytes(source_))) return 1;
    if (!WaitFor([] { return !Leftovers().empty(); })) return 2;
    job.reset();
    if (ThreadCount() != threads) return 3;
    return Leftovers().empty() ? 0 : 4;
  });
  EXPECT_EQ(status, 0) << "1: not started, 2: no temporary file, 3: its thread runs on, "
                          "4: its temporary file is left";
  EXPECT_TRUE(ReadBytes(target_) == "old") << "the target was replaced";
}

// While a file is encoded ahead, the keys and the stop signals belong to
// the file shown: Escape or Ctrl+C aborts it, the file ahead reads no key,
// and once dropped it leaves nothing behind.
TEST_F(AheadJobTest, KeysBelongToTheFileShownAndTheFileAheadIsDropped) {
  const std::string shown = dir_ / "noise.flac";
  for (const char* key : {"\x1b", "\x03"}) {
    const bool escape = key[0] == 0x1b;
    SCOPED_TRACE(escape ? "Escape" : "Ctrl+C");
    TerminalJob child([&] {
      ConsoleEncodingJob ahead;
      if (!StartAhead(ahead, source_)) return 1;
      NoiseRun run = EncodeNoise(shown, 2, [&] { WaitForKey(escape); });
      if (!run.encoded || !run.aborted) return 2;
      ahead.Discard();
      return ahead.IsAhead() ? 3 : 0;
    }, TerminalJob::Options{});
    ASSERT_TRUE(child.WaitForOutput("!"));
    child.Type(key);
    EXPECT_EQ(child.Wait(), 0) << "1: not started, 2: the file shown went on, 3: still ahead";
    EXPECT_FALSE(PathExists(shown));
    EXPECT_TRUE(ReadBytes(target_) == "old") << "the target was replaced";
  }
}

// That threads are to spare is heard once, on the thread that shows the
// job, whether it was encoded at its turn or ahead of it, on one thread or
// in parallel; all give the same file.
TEST_F(NoiseJobTest, ThreadsToSpareAreHeardOnTheThreadThatShowsTheJob) {
  const std::string source = WriteTake(5 * kChunkFrames + 7);
  std::vector<std::string> outputs;
  for (const char* threads : {"1", "2"}) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(ahead ? "ahead" : "at its turn") + ", threads " + threads);
      ScopedEnv count("KESTRIL_THREADS", threads);
      const std::thread::id shower = std::this_thread::get_id();
      int heard = 0;
      bool onShower = true;
      ConsoleEncodingJob job;
      job.WhenThreadsToSpare = [&] {
        ++heard;
        onShower = onShower && std::this_thread::get_id() == shower;
      };
      String target;
      CaptureOutput([&] {
        if (ahead) {
          ASSERT_TRUE(job.StartAhead(PathFromBytes(source)));
          EXPECT_TRUE(job.FinishAhead(target));
        } else {
          EXPECT_TRUE(job.Encode(PathFromBytes(source).TextW(), target));
        }
      });
      EXPECT_EQ(heard, 1);
      EXPECT_TRUE(onShower);
      outputs.push_back(ReadBytes(dir_ / "take.flac"));
      remove((dir_ / "take.flac").c_str());
    }
  }
  EXPECT_FALSE(outputs[0].empty());
  for (const std::string& output : outputs) EXPECT_TRUE(output == outputs[0]);
}

// An encoding ahead that failed (here its stream could not be started), that
// was stopped because the thread that shows the jobs ran out of memory, or
// whose reserve another thread took when it ran out, is done again at the
// file's turn: the file is converted as if it had never been ahead, and
// nothing is left of the first try.
TEST_F(NoiseJobTest, AnEncodingAheadThatFailedOrWasStoppedIsDoneAtItsTurn) {
  ScopedEnv threads("KESTRIL_THREADS", "2");
  const std::string source = WriteTake(5 * kChunkFrames);
  const std::string target = dir_ / "take.flac";
  {
    ConsoleEncodingJob job;
    String path;
    CaptureOutput([&] { ASSERT_TRUE(job.Encode(PathFromBytes(source).TextW(), path)); });
  }
  const std::string expected = ReadBytes(target);
  remove(target.c_str());
  enum Case { kFailed, kStopped, kStarved };
  for (const Case c : {kFailed, kStopped, kStarved}) {
    SCOPED_TRACE(c == kFailed ? "failed" : c == kStopped ? "stopped" : "starved");
    // The first init is the stream's start on the thread ahead.
    std::atomic<int> inits{0};
    ScopedEncoderInitHook hook([&] {
      return inits++ == 0 && c == kFailed ? static_cast<int>(FLAC__STREAM_ENCODER_CLIENT_ERROR) : 0;
    });
    ConsoleEncodingJob job;
    ASSERT_TRUE(job.StartAhead(PathFromBytes(source)));
    if (c == kStopped) {
      EXPECT_TRUE(AskReleasers());
    }
    if (c == kStarved) {
      bool freed = false;
      std::thread other([&] { freed = AskReleasers(); });
      other.join();
      EXPECT_TRUE(freed) << "the reserve is given to another thread";
    }
    String path;
    bool encoded = false;
    CaptureOutput([&] { encoded = job.FinishAhead(path); });
    EXPECT_TRUE(encoded) << job.ErrorText.Data().TextA();
    EXPECT_FALSE(job.Aborted);
    EXPECT_TRUE(ReadBytes(target) == expected);
    EXPECT_GT(inits.load(), 0);
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
    EXPECT_FALSE(AskReleasers()) << "a job shown gives nothing back";
    remove(target.c_str());
  }
}

// An encoding that fails while another file is encoded beside it is done
// once more when the other one was dropped (WhenFailedBeside answers true):
// here its first chunk fails once. Without another try, or with the answer
// false, the failure stands.
TEST_F(NoiseJobTest, AFailureBesideAnotherFileIsTriedOnceMore) {
  ScopedEnv threads("KESTRIL_THREADS", "2");
  const std::string source = WriteTake(5 * kChunkFrames);
  const std::string target = dir_ / "take.flac";
  for (const bool dropped : {true, false}) {
    SCOPED_TRACE(dropped ? "the other file dropped" : "no other file");
    // The second init is the first chunk's, after the stream's start.
    std::atomic<int> inits{0};
    ScopedEncoderInitHook hook(
        [&] { return ++inits == 2 ? static_cast<int>(FLAC__STREAM_ENCODER_CLIENT_ERROR) : 0; });
    int asked = 0;
    ConsoleEncodingJob job;
    job.WhenFailedBeside = [&] {
      ++asked;
      return dropped;
    };
    String path;
    bool encoded = false;
    CaptureOutput([&] { encoded = job.Encode(PathFromBytes(source).TextW(), path); });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(encoded, dropped) << job.ErrorText.Data().TextA();
    EXPECT_EQ(PathExists(target), dropped);
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
    remove(target.c_str());
  }
}

// What can happen to a source between its opening and its publication; the
// source is take.wav, a link to take-a.wav for the re-link.
struct SourceChange {
  const char* name;
  std::function<void(const std::string& source)> apply;
};

std::vector<SourceChange> SourceChanges() {
  auto other = [](int frames) {
    WavLayout layout;
    layout.samples = RampSamples16(frames, 1);
    return MakeWav(layout);
  };
  return {
      {"rewritten in place, its times set back",
       [](const std::string& source) {
         struct stat before;
         ASSERT_EQ(0, stat(source.c_str(), &before));
         int fd = open(source.c_str(), O_WRONLY);
         ASSERT_EQ(4, pwrite(fd, "\x7f\x7f\x7f\x7f", 4, 100));
         close(fd);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(0, utimensat(AT_FDCWD, source.c_str(), times, 0));
       }},
      {"cut short",
       [](const std::string& source) {
         struct stat before;
         ASSERT_EQ(0, stat(source.c_str(), &before));
         ASSERT_EQ(0, truncate(source.c_str(), before.st_size - 400));
       }},
      {"replaced",
       [&](const std::string& source) {
         WriteBytes(source + ".new", other(3000));
         ASSERT_EQ(0, rename((source + ".new").c_str(), source.c_str()));
       }},
      {"deleted", [](const std::string& source) { ASSERT_EQ(0, unlink(source.c_str())); }},
      {"re-linked",
       [&](const std::string& source) {
         const std::string b = source.substr(0, source.size() - 4) + "-b.wav";
         WriteBytes(b, other(2000));
         ASSERT_EQ(0, symlink(b.c_str(), (source + ".new").c_str()));
         ASSERT_EQ(0, rename((source + ".new").c_str(), source.c_str()));
       }},
  };
}

// A job that changes its source once, right after its encoding opened it.
class ChangingJob : public ConsoleEncodingJob {
 public:
  explicit ChangingJob(std::function<void()> change) : change_(std::move(change)) {}
  uint32_t OutputPadding() override {
    if (change_) change_();
    change_ = nullptr;
    return ConsoleEncodingJob::OutputPadding();
  }

 private:
  std::function<void()> change_;
};

// A source that changes after the encoding opened it is never published as
// converted. Changed during its own encoding, the file fails and the target
// stays as it was. Changed while the file was encoded ahead of its turn, it
// is encoded again at its turn: the result is the one an encoding at its
// turn would give, the changed file or the failure to open a deleted one.
// On one thread and in parallel.
TEST_F(NoiseJobTest, WhatIsPublishedIsWhatWasRead) {
  const std::string source = dir_ / "take.wav";
  const std::string target = dir_ / "take.flac";
  for (const char* threads : {"1", "2"}) {
    ScopedEnv count("KESTRIL_THREADS", threads);
    for (const SourceChange& change : SourceChanges()) {
      for (const bool ahead : {false, true}) {
        SCOPED_TRACE(std::string(change.name) + (ahead ? ", ahead" : ", at its turn") +
                     ", threads " + threads);
        WavLayout layout;
        layout.samples = RampSamples16(static_cast<int>(5 * kChunkFrames), 2);
        WriteBytes(dir_ / "take-a.wav", MakeWav(layout));
        remove(source.c_str());
        ASSERT_EQ(0, symlink((dir_ / "take-a.wav").c_str(), source.c_str()));
        WriteBytes(target, "old");
        bool changed = false;
        ChangingJob job([&] {
          change.apply(source);
          changed = true;
        });
        String path;
        bool encoded = false;
        CaptureOutput([&] {
          if (ahead) {
            ASSERT_TRUE(job.StartAhead(PathFromBytes(source)));
            encoded = job.FinishAhead(path);
          } else {
            encoded = job.Encode(PathFromBytes(source).TextW(), path);
          }
        });
        ASSERT_TRUE(changed);
        const std::string published = ReadBytes(target);
        const std::string error = job.ErrorText.Data().TextA();
        if (!ahead) {
          EXPECT_FALSE(encoded);
          EXPECT_EQ(error, "The source \"" + source +
                               "\" changed while it was encoded; its output was not written.\r\n");
          EXPECT_TRUE(published == "old") << "the target was replaced";
          continue;
        }
        // What an encoding at the file's turn gives now.
        WriteBytes(target, "old");
        ConsoleEncodingJob atItsTurn;
        String turnPath;
        bool turnEncoded = false;
        CaptureOutput(
            [&] { turnEncoded = atItsTurn.Encode(PathFromBytes(source).TextW(), turnPath); });
        EXPECT_EQ(encoded, turnEncoded);
        EXPECT_EQ(error, atItsTurn.ErrorText.Data().TextA());
        EXPECT_TRUE(published == ReadBytes(target)) << "the file read ahead was published";
      }
      EXPECT_EQ(Leftovers(), std::vector<std::string>());
      for (const char* name : {"take.wav", "take-a.wav", "take-b.wav", "take.flac"}) {
        remove((dir_ / name).c_str());
      }
    }
  }
}

// A source that is a named pipe the test writes, so that the program waits
// on the test at known points. The test holds the pipe open from the start
// (for reading and writing, which never waits), so the program's reads wait
// for data instead of finding the end.
class FifoSourceTest : public AbortTest {
 protected:
  FifoSourceTest() {
    if (mkfifo(Fifo().c_str(), 0600) != 0) abort();
  }
  ~FifoSourceTest() override {
    if (writer_ >= 0) close(writer_);
  }

  std::string Fifo() const { return dir_ / "fifo.wav"; }
  std::string FifoTarget() const { return dir_ / "fifo.flac"; }

  void OpenWriter() { writer_ = open(Fifo().c_str(), O_RDWR); }

  void Feed(const std::string& bytes) {
    ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void CloseWriter() {
    close(writer_);
    writer_ = -1;
  }

  // The start of a stereo 16-bit WAV that announces an hour of data and
  // holds frames frames of it; the format record carries its 2-byte
  // extension size, so a reader never needs to seek back in the pipe.
  static std::string WavStart(int frames) {
    WavLayout layout;
    std::string format = WavFormatPayload(layout) + Le16(0);
    uint32_t hour = 44100u * 4 * 3600;
    return "RIFF" + Le32(hour + 38) + "WAVE" + RiffChunk("fmt ", format) + "data" + Le32(hour) +
           std::string(static_cast<size_t>(frames) * 4, '\0');
  }

  int writer_ = -1;
};

// A stop asked for after the encoder's last progress poll is noticed before
// the target is replaced: the encoding is aborted as Escape does, and the
// process ends by the signal. The signal comes while the encoder waits for
// more of the source: before any frame was written (so no poll can follow),
// or after a percentage was shown. With two threads the source holds more
// chunks than the program reads ahead, so that it writes frames before it
// waits.
TEST_F(FifoSourceTest, InterruptAfterTheLastProgressPollAborts) {
  const int parallelFrames = (2 * kChunksPerWorker + 1) * kChunkFrames + 1000;
  const struct {
    const char* name;
    const char* threads;
    int frames;
    std::string shown;
  } cases[] = {
      {"no frame written yet", "1", 0, ""},
      {"after a percentage", "1", 5100, "<progress>"},
      {"no frame written yet, two threads", "2", 0, ""},
      {"after a percentage, two threads", "2", parallelFrames, "<progress>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWriter();
    auto program = Start({"-nologo", "-nis", Fifo()}, {std::string("KESTRIL_THREADS=") + c.threads});
    Feed(WavStart(c.frames));
    if (c.frames == 0) {
      // The temporary file exists once the encoder is set up.
      ASSERT_TRUE(program->WaitUntil([&] { return !ListFolder(Temp()).empty(); }));
    } else {
      ASSERT_TRUE(program->WaitForOutput("%\r"));
    }
    program->Signal(SIGINT);
    CloseWriter();
    EXPECT_EQ(program->Wait(), 128 + SIGINT);
    EXPECT_EQ(MaskRunReport(program->Output()),
              EncodingLine(Fifo()) + c.shown + "Aborted by the user.\r\n");
    EXPECT_FALSE(PathExists(FifoTarget()));
    ExpectCleanEnd(*program);
  }
}

// A named pipe whose writer comes only after the run started: the job waits
// for it instead of finding the pipe's end at once, and once the writer has
// sent the whole file and closed the pipe the file is converted. The tags
// are not read from the pipe again (that open would wait for a writer for
// good).
TEST_F(FifoSourceTest, AWriterThatComesLaterIsWaitedFor) {
  auto program = Start({"-nologo", "-nis", Fifo()});
  ASSERT_TRUE(program->WaitUntil([&] { return WaitsOnPipe(program->Pid()); }))
      << program->Output();
  writer_ = open(Fifo().c_str(), O_WRONLY);
  WavLayout layout;
  layout.samples = std::string(44100 * 4, '\1');
  Feed(PipeableWav(layout));
  CloseWriter();
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(MaskRunReport(program->Output())
                .find(EncodingLine(Fifo()) + "<progress>Failed to copy meta tags.\r\n"
                                             "FLAC encode successful."),
            0u)
      << program->Output();
  EXPECT_TRUE(PathExists(FifoTarget()));
  const std::string flac = FindTool("flac");
  if (!flac.empty()) {
    EXPECT_EQ(RunProgram(flac, {"-t", "-s", FifoTarget()}).status, 0);
  }
  ExpectCleanEnd(*program);
}

// The source details never read a pipe (they would consume its content),
// so the encoding job is the one that waits for a source that sends
// nothing. Escape (after a key that is ignored) or a signal ends that wait;
// the job is reported as aborted, not as a fault of the file, and the run
// ends as it does after an abort during the encoding.
TEST_F(FifoSourceTest, EscapeOrInterruptWhileTheJobWaitsForTheSourceAborts) {
  const struct {
    const char* name;
    std::function<void(TerminalJob&)> stop;
    int status;
  } cases[] = {
      {"Escape", [](TerminalJob& p) { p.Type("x\x1b"); }, 255},
      {"SIGINT", [](TerminalJob& p) { p.Signal(SIGINT); }, 128 + SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWriter();
    auto program = Start({"-nologo", Fifo()});
    ASSERT_TRUE(program->WaitUntil([&] { return WaitsOnPipe(program->Pid()); }));
    ASSERT_TRUE(program->WaitForKeyMode());
    c.stop(*program);
    EXPECT_EQ(program->Wait(), c.status);
    EXPECT_EQ(program->Output(), EncodingLine(Fifo()) + "Aborted by the user.\r\n");
    EXPECT_FALSE(PathExists(FifoTarget()));
    ExpectCleanEnd(*program);
    CloseWriter();
  }
}

}  // namespace
