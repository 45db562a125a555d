// Test helpers: private temporary folders, files, WAV layouts, running the
// kestril program as a child process with its output captured, and running
// a job on a pseudo-terminal.
#ifndef KESTRIL_TESTS_TEST_UTIL_H_
#define KESTRIL_TESTS_TEST_UTIL_H_

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/string.h"

// A fresh folder below the system's temporary folder, removed with all its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The program chooses its temporary folder once per process: a test
// program that runs encoding jobs itself gives them a private one, set as
// TMPDIR at the first call and removed when the process ends.
void UsePrivateTempFolder();
// What the jobs left in that folder, the tests' own folders left out.
std::vector<std::string> Leftovers();

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& path);

// A path as the system's bytes <-> the program's text: names that are not
// UTF-8 survive both ways.
String PathFromBytes(const std::string& bytes);
std::string BytesOfPath(const String& path);

// UTF-8 <-> String (UTF-16) for assertions.
String W(const std::string& utf8);
std::string U8(const String& s);
std::string U8(const char16_t* s);

// RIFF/WAVE building blocks. Numbers are little-endian.
std::string Le16(uint32_t value);
std::string Le32(uint32_t value);
// A chunk: id, size (declared: -1 means the payload's size), payload, and a
// pad byte when the payload's length is odd.
std::string RiffChunk(const std::string& id, const std::string& payload, int64_t declared = -1);
// A "RIFF" chunk with the form type and the body.
std::string RiffFile(const std::string& body, const std::string& form = "WAVE");

struct WavLayout {
  uint16_t formatTag = 1;  // 1 PCM, 3 float, or any other value
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint16_t bitsPerSample = 16;
  // Written as format tag 0xFFFE with a 22-byte extension naming formatTag.
  bool extensible = false;
  uint16_t validBits = 0;     // of the extension; 0: bitsPerSample
  uint32_t channelMask = 0;   // of the extension
  std::string before;    // raw chunks before "fmt "
  std::string between;   // raw chunks between "fmt " and "data"
  std::string after;     // raw chunks after "data"
  std::string samples;   // content of the data chunk
  int64_t dataSize = -1;  // declared data size; -1: the samples' length
};
// The "fmt " payload: 16 bytes for plain PCM, 18 for other tags, 40 when
// extensible.
std::string WavFormatPayload(const WavLayout& layout);
std::string MakeWav(const WavLayout& layout);
// The layout's format and data chunks with a format record that carries its
// 2-byte extension size, so that a reader never needs to seek back: a pipe
// can carry it.
std::string PipeableWav(const WavLayout& layout);
// A layout with the given format and data chunk, everything else default.
WavLayout Layout(uint16_t tag, uint16_t channels, uint16_t bits, const std::string& samples);
// The audio frames of a FLAC file's bytes: everything after its last
// metadata block; empty when it is not a FLAC stream.
std::string FlacFrames(const std::string& bytes);
// Stereo 16-bit 44.1 kHz silence of the given length, written sparse: long
// to encode, cheap to make.
void WriteLongWav(const std::string& path, int seconds);
// count frames of interleaved 16-bit samples, channel c of frame i = i * 7 + c.
std::string RampSamples16(int count, int channels);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // everything the program wrote to standard output
  std::string errors;  // everything it wrote to standard error
};

// Runs program with args in folder cwd (empty: the current one), with the
// extra environment entries "NAME=value" and standard input fed from input
// (closed at its end).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::vector<std::string>& env = {},
                     const std::string& input = "");

#ifdef KESTRIL_BINARY
inline RunResult RunKestril(const std::vector<std::string>& args, const std::string& cwd = "",
                            const std::vector<std::string>& env = {},
                            const std::string& input = "") {
  return RunProgram(KESTRIL_BINARY, args, cwd, env, input);
}
#endif

// A program, or a function of the test binary, run as the foreground job of
// a small job-control shell on a new pseudo-terminal: the terminal is the
// job's controlling terminal and its standard input, output and error. The
// test holds the other side: it types, reads what is shown (the bytes as
// written: output processing is off), looks at the terminal's mode, and can
// let the job be stopped (Ctrl+Z, SIGSTOP) and continue it as a shell's
// "fg" does. On a stop the shell puts the terminal mode of the start back,
// as interactive shells do. Every wait has a generous guard time, after
// which the test fails and the job is killed, so that a hang cannot block
// the run.
class TerminalJob {
 public:
  struct Options {
    int columns = 80;
    std::vector<std::string> env;  // extra "NAME=value" entries
    std::string cwd;               // empty: the current folder
  };
  TerminalJob(const std::string& program, const std::vector<std::string>& args,
              const Options& options);
  // Runs body in a child process; its result is the exit status.
  TerminalJob(const std::function<int()>& body, const Options& options);
  ~TerminalJob();
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  void Type(const std::string& keys);
  void Signal(int signal);  // to the job's process
  pid_t Pid() const { return job_; }

  // Reads what is shown until text appears at or after from; false when
  // the job ended without showing it.
  bool WaitForOutput(const std::string& text, size_t from = 0);
  // The next line shown, without its CR LF; empty when the job ends first.
  std::string NextLine();
  // Reads what is shown until condition holds; false when the job ended
  // without it.
  bool WaitUntil(const std::function<bool()>& condition);
  // Until the job has put the terminal into its key mode (no echo, no line
  // mode).
  bool WaitForKeyMode();
  // Until the shell has seen the job stop and has put its mode back.
  bool WaitForStop();
  // The terminal's mode as the job left it when it stopped last.
  const termios& StopMode() const { return stopMode_; }
  // Gives the terminal back to the stopped job and continues it ("fg").
  void Resume();
  // Waits for the job's end and everything it showed; the exit status, or
  // 128 + the signal that ended it.
  int Wait();

  const std::string& Output() const { return output_; }
  // What was shown after the lines NextLine returned.
  std::string Rest() const { return output_.substr(lineStart_); }
  // The terminal's mode now, or as the job left it once it ended.
  termios Mode() const;
  const termios& InitialMode() const { return initial_; }

 private:
  void Start(const std::function<void()>& launch, const Options& options);
  // Reads output and the shell's reports for up to timeoutMs.
  void Pump(int timeoutMs);

  int master_ = -1;
  int events_ = -1;    // reports of the shell
  int commands_ = -1;  // "fg" for the shell
  pid_t shell_ = -1;
  pid_t job_ = -1;
  bool stopped_ = false;
  bool ended_ = false;
  bool drained_ = false;  // everything shown has been read
  int status_ = -1;
  termios initial_ = {};
  termios endMode_ = {};
  termios stopMode_ = {};
  std::string output_;
  size_t lineStart_ = 0;
};

// A child process that holds a flock on a file (exclusive or shared) until
// it is released or the object goes.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool exclusive);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // Lets the lock go and waits for the child to end.
  void Release();

 private:
  int pid_ = -1;
  int commandFd_ = -1;
};

// Runs body in a child process; its exit status, or 128 + the signal that
// ended it.
int RunInChild(const std::function<int()>& body);
// Sets an environment variable, or with a null value unsets it, for the
// life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// True while process pid sleeps in a read from or a write to a pipe, or in
// a wait for a pipe's data.
bool WaitsOnPipe(pid_t pid);
// RunInChild with a child that is bound by permission bits: root without
// the capabilities that pass over them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER), so that the owner's bits of root's
// files apply. -1 when this process is not root.
int RunUnprivileged(const std::function<int()>& body);

// The full path of a tool found on PATH, or empty when it is missing.
std::string FindTool(const std::string& name);

// Pieces of the report of one converted file, as the program prints them.
std::string EncodingLine(const std::string& path);  // "Encoding \"path\" to FLAC"
std::string SourceDetails(int channels, int sampleRate, int bitsPerSample);
// A report with its variable parts masked: each run of percentages
// ("0%\r50%\r...") becomes "<progress>" and the duration after
// "FLAC encode successful.  " becomes "<duration>". A run with a value
// above 100 or a falling value stays as it is, so that a comparison shows it.
std::string MaskRunReport(const std::string& output);

// Sets or clears the immutable flag (chattr +i) or the append-only flag
// (chattr +a: entries of a folder can be added but not removed or
// renamed); false where the file system does not support it.
bool SetImmutable(const std::string& path, bool on);
bool SetAppendOnly(const std::string& path, bool on);

// A folder on another file system than near: a tmpfs of the given size
// mounted for the test below near (possible as root), else a fresh folder
// in /dev/shm when that is another file system. Removed with the object.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::string& near, const std::string& size = "16m");
  ~OtherFileSystem();
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  bool ok() const { return !path_.empty(); }
  // True when it is a tmpfs of the size asked for.
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
};

#define REQUIRE_OTHER_FILE_SYSTEM(other)                                                \
  if (!(other).ok())                                                                    \
  GTEST_SKIP() << "no second file system: cannot mount a tmpfs and /dev/shm is on the " \
                  "same file system as the temporary folder"

// Fault injection. A test program linked with these helpers has its own
// copy_file_range, sendfile, rename, flock, fsync, pwrite, getdents64,
// poll and utimensat, through which the program's file operations and
// waits go. Each asks its hook first, when one is set: the hook answers 0
// to let the system's call run, or an errno value to make the call fail
// with it; it may also wait, act or end the process.
struct FileCallHooks {
  std::function<int(int in, int out)> copy;
  std::function<int(int in, int out)> send;  // sendfile
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(int fd, int operation)> lock;
  std::function<int(int fd)> flush;
  std::function<int(int fd, int64_t offset)> writeAt;  // pwrite
  std::function<int(int fd)> list;                     // getdents64, a folder's listing
  std::function<int(pollfd* fds, int n)> wait;         // poll, a wait for descriptors
  std::function<int(const char* name)> setTimes;       // utimensat, a file's times
};
// Sets the hooks for the life of the object.
class ScopedFileCallHooks {
 public:
  explicit ScopedFileCallHooks(FileCallHooks hooks);
  ~ScopedFileCallHooks();
  ScopedFileCallHooks(const ScopedFileCallHooks&) = delete;
  ScopedFileCallHooks& operator=(const ScopedFileCallHooks&) = delete;
};
// Listings: a test program linked with these helpers has its own
// getdents64, through which the program lists folders. While a
// ScopedUnknownKinds lives, every entry listed is of unknown kind
// (DT_UNKNOWN), as on a file system that keeps no kinds in its folders.
class ScopedUnknownKinds {
 public:
  ScopedUnknownKinds();
  ~ScopedUnknownKinds();
  ScopedUnknownKinds(const ScopedUnknownKinds&) = delete;
  ScopedUnknownKinds& operator=(const ScopedUnknownKinds&) = delete;
};

// While a ScopedRepeatedNames lives, each read of a listing gives every
// record it read a second time after them (as far as the caller's buffer
// has room), as a folder that changes while it is listed may give a name
// twice.
class ScopedRepeatedNames {
 public:
  ScopedRepeatedNames();
  ~ScopedRepeatedNames();
  ScopedRepeatedNames(const ScopedRepeatedNames&) = delete;
  ScopedRepeatedNames& operator=(const ScopedRepeatedNames&) = delete;
};

// The bytes of the blocks the process's heap holds now, as its allocator
// counts them: what a piece of code keeps at one point is the difference
// from a count taken before it.
int64_t HeapBytesInUse();

// Thread starts: a test program linked with these helpers has its own
// pthread_create, through which the program's threads start. After
// RefuseThreadStarts(allowed), allowed more starts succeed and every later
// one fails with EAGAIN, as at the process limit; -1 refuses none. The
// result is the number of starts refused since the previous call.
int32_t RefuseThreadStarts(int32_t allowed);
// Its own pthread_join too: the threads started and not yet joined.
int32_t ThreadsNotJoined();

// Timed waits: a test program linked with these helpers has its own
// pthread_cond_clockwait, through which condition variables wait with a
// time limit. The longest limit, in milliseconds, that a wait was given
// since the previous call; 0 when none waited.
int64_t LongestTimedWait();

// Encoder inits: a test program linked with these helpers has its own
// FLAC__stream_encoder_init_stream and FLAC__stream_encoder_get_state,
// through which the program's encoders that write to memory start. While
// a hook is set, it is asked before each such init, on the thread that
// makes it: 0 lets libFLAC's init run; an encoder state makes the init fail
// with FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR, and the encoder's
// state reads as that one until its next init, as after an init that
// failed for that reason (FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR: for
// lack of memory). The hook is called from several threads at once.
class ScopedEncoderInitHook {
 public:
  explicit ScopedEncoderInitHook(std::function<int()> hook);
  ~ScopedEncoderInitHook();
  ScopedEncoderInitHook(const ScopedEncoderInitHook&) = delete;
  ScopedEncoderInitHook& operator=(const ScopedEncoderInitHook&) = delete;
};

// Encoder calls: a test program linked with these helpers also has its own
// FLAC__stream_encoder_process_interleaved. While a hook is set, it is
// asked before each call, on the thread that makes it: 0 lets libFLAC
// encode; an encoder state makes the call fail, and the encoder's state
// reads as that one until its next init to memory, as after a frame buffer
// that could not grow (FLAC__STREAM_ENCODER_FRAMING_ERROR). The hook is
// called from several threads at once.
class ScopedEncoderProcessHook {
 public:
  explicit ScopedEncoderProcessHook(std::function<int()> hook);
  ~ScopedEncoderProcessHook();
  ScopedEncoderProcessHook(const ScopedEncoderProcessHook&) = delete;
  ScopedEncoderProcessHook& operator=(const ScopedEncoderProcessHook&) = delete;
};

// Decoder states: a test program linked with these helpers has its own
// FLAC__stream_decoder_get_state; while this object lives, it answers that
// every decoder ran out of memory.
class ScopedDecoderOutOfMemory {
 public:
  ScopedDecoderOutOfMemory();
  ~ScopedDecoderOutOfMemory();
  ScopedDecoderOutOfMemory(const ScopedDecoderOutOfMemory&) = delete;
  ScopedDecoderOutOfMemory& operator=(const ScopedDecoderOutOfMemory&) = delete;
};

// True when fd is open on the file that path names.
bool IsOpenOn(int fd, const std::string& path);

#endif  // KESTRIL_TESTS_TEST_UTIL_H_
