// Test helpers; the harness talks to the system directly.
#include "tests/test_util.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/os.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's own count of the bytes its heap has handed out and not
// taken back (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Makes the folder under TMPDIR, or under /tmp when that variable is unset or empty. A failure
// aborts the whole run, so a constructed object has a real folder in path_.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestril-test-XXXXXX";
  // mkdtemp overwrites the X's in its argument, so it needs a writable copy with its own
  // terminating zero. The final name is then read back from that buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) abort();
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // An immutable file would make rm fail, so the flag that SetImmutable may have left is cleared
  // first. The semicolon lets rm run whatever chattr returned, and the status tested below is that
  // of rm.
  std::string command = "chattr -R -i '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (system(command.c_str()) != 0) {
    // Leave it; a failed clean-up must not fail the test.
  }
}

namespace {

// The base constructor creates the folder under the old TMPDIR before this constructor's body
// points TMPDIR at it. A TempDir made later, and a child that inherits the environment, then land
// inside it.
class PrivateTempFolder : public TempDir {
 public:
  PrivateTempFolder() { setenv("TMPDIR", path().c_str(), 1); }
};

// The folder is created at the first call and removed when the static is destroyed at normal exit.
// Forked children here leave through _exit or exec, which skip that destructor, so they do not
// delete the parent's folder.
TempDir& PrivateTemp() {
  static PrivateTempFolder dir;
  return dir;
}

}  // namespace

// Calling this for its side effect changes TMPDIR, so it must come before the code whose temporary
// files are to be caught.
void UsePrivateTempFolder() { PrivateTemp(); }

// TempDir's own folders share a name prefix and are filtered out; what is left was put there by
// something else. With a start position of 0, rfind matches the prefix at the beginning of the
// name and nowhere else.
std::vector<std::string> Leftovers() {
  std::vector<std::string> names;
  for (const std::string& name : ListFolder(PrivateTemp().path())) {
    if (name.rfind("kestril-test-", 0) != 0) names.push_back(name);
  }
  return names;
}

// Replaces the old content. The stream is flushed and closed when it goes out of scope, so a later
// reader sees all the bytes.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the stream to its end instead of asking for a size first, which also works for /proc
// files that report size 0. A missing file reads as "", just like an empty one; PathExists tells
// them apart.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// readdir gives no particular order, so the names are sorted to let tests compare whole lists. A
// folder that cannot be opened gives an empty list, as an empty folder does.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes UTF-8 by the lead byte and builds UTF-16 units. Malformed input is not rejected, so
// callers should pass well-formed text.
String W(const std::string& utf8) {
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else { cp = c & 0x07; extra = 3; }
    ++i;
    // Each following byte adds its low six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
    // 0xE9. The size check ends a sequence that is cut short by the end of the string.
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (utf8[i] & 0x3F);
    // Code points above 0xFFFF need a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its upper
    // part 0x3D gives D83D and its low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  String s;
  s.SetW(units.c_str(), static_cast<int32_t>(units.size()));
  return s;
}

// The reverse of W for zero-terminated text. A null pointer gives "", and the first zero unit ends
// the text.
std::string U8(const char16_t* p) {
  std::string out;
  for (; p && *p; ++p) {
    uint32_t cp = *p;
    // Looking at p[1] stays within the text because *p is not zero, so the terminator at worst
    // comes next. D83D DE00 joins to 0x1F600; a surrogate without its partner falls through and is
    // written as three bytes.
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Two-byte form: 0xE9 splits into 3 and 0x29, giving C3 A9. The longer forms below split the
      // value into groups of six bits in the same way.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Uses the program's own conversion, so a test can name files by raw bytes and get the path the
// program would build from them.
String PathFromBytes(const std::string& bytes) {
  String path;
  PathFromNative(bytes.data(), static_cast<int32_t>(bytes.size()), path);
  return path;
}

// The length is given along with the pointer, so a zero byte in the converted path would be kept
// and not end the result.
std::string BytesOfPath(const String& path) {
  String bytes;
  NativeFromPath(path.TextW(), bytes);
  return std::string(bytes.TextA(), static_cast<size_t>(bytes.Length()));
}

std::string U8(const String& s) {
  // Only whole UTF-16 units are text; an odd trailing byte is not.
  std::u16string units(s.TextW(), static_cast<size_t>(s.LengthW()));
  // The copy in units supplies the terminating zero that the pointer overload relies on. A zero
  // unit inside the text still ends the result there.
  return U8(units.c_str());
}

// Reads everything from both pipes until both close.
static void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  // Both pipes are watched at once. Reading one to its end first could hang, with the child
  // blocked on the other pipe once that is full.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, since bytes may still be waiting in the pipe; the end
      // shows as a read of 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the slot can stay in the array while the other pipe
        // is still read.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
}

// Runs the program with its three standard streams on pipes and returns once it has ended and both
// output pipes are closed. execv does not search PATH, so program must be a path; FindTool can
// supply one.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& env,
                     const std::string& input) {
  // Without this, a child that ends without reading its input would kill the test through SIGPIPE.
  // An ignored signal stays ignored across exec, so the program starts with SIGPIPE ignored too.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A pipe may have taken one of the standard descriptors when the test
    // itself runs without them; those stay open.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd > 2) close(fd);
    }
    // _exit leaves without flushing stdio buffers copied from the test, which would print its
    // pending output twice. Status 127 stands for a failed chdir as well as a failed execv.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, so each entry, in the form NAME=value, gets a copy
    // that is not freed before exec.
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The test must let go of the child's ends. As long as it held the write ends itself, Drain
  // would never see the pipes close.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
    // The child may have ended without reading; that is its answer.
  }
  // Closing gives the child end of file on its input, also when input is empty, so a program that
  // reads to the end can finish.
  close(inPipe[1]);
  RunResult result;
  // Draining comes before waitpid: a child that fills a pipe cannot end until somebody reads it.
  Drain(outPipe[0], errPipe[0], result.output, result.errors);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is mapped as shells do it: SIGKILL, number 9, gives 137. A program that
  // itself exits with 137 looks the same.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Low byte first, so 0x1234 becomes 34 12. Bits above the lowest 16 are dropped.
std::string Le16(uint32_t value) {
  std::string out;
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
  return out;
}

// Low half first: 44100 is 0xAC44 and becomes 44 AC 00 00.
std::string Le32(uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

// A negative declared size means the true size of the payload. Any other value goes into the size
// field as it is, which lets tests build chunks whose header disagrees with their content.
std::string RiffChunk(const std::string& id, const std::string& payload, int64_t declared) {
  int64_t size = declared < 0 ? static_cast<int64_t>(payload.size()) : declared;
  std::string out = id + Le32(static_cast<uint32_t>(size)) + payload;
  // RIFF chunks start at even offsets. The padding byte follows the real payload length and is not
  // counted in the size field: three bytes of payload give a size of 3 and twelve bytes in all.
  if (payload.size() % 2) out += '\0';
  return out;
}

// The form type is part of the payload, so the outer size covers those bytes plus the body that is
// really there, even if an inner chunk declares another size.
std::string RiffFile(const std::string& body, const std::string& form) {
  return RiffChunk("RIFF", form + body);
}

// Takes just the format and the samples from the layout; its extra chunks and declared data size
// are ignored. The appended zero is an extension size, which makes a plain PCM format chunk 18
// bytes long instead of 16.
std::string PipeableWav(const WavLayout& layout) {
  return RiffFile(RiffChunk("fmt ", WavFormatPayload(layout) + Le16(0)) +
                  RiffChunk("data", layout.samples));
}

// The length depends on the layout: 16 bytes for plain tag 1, 18 for another tag with its empty
// extension, and 40 for the extensible form. There the extension counts 22 bytes: 2 for valid
// bits, 4 for the mask and 16 for the GUID.
std::string WavFormatPayload(const WavLayout& layout) {
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, and at 44100 frames a second
  // the byte rate written below is 176400.
  uint32_t blockAlign = layout.channels * layout.bitsPerSample / 8u;
  uint16_t tag = layout.extensible ? 0xFFFE : layout.formatTag;
  std::string out = Le16(tag) + Le16(layout.channels) + Le32(layout.sampleRate) +
                    Le32(layout.sampleRate * blockAlign) + Le16(blockAlign) +
                    Le16(layout.bitsPerSample);
  if (layout.extensible) {
    // Valid bits, channel mask, then the sub-format GUID whose first two
    // bytes are the real format tag.
    out += Le16(22) + Le16(layout.validBits != 0 ? layout.validBits : layout.bitsPerSample) +
           Le32(layout.channelMask) + Le16(layout.formatTag) +
           std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  } else if (layout.formatTag != 1) {
    out += Le16(0);
  }
  return out;
}

// Returns what follows the metadata, so two files can be compared by their audio alone. Input
// without the marker, or with metadata that runs past the end, gives "".
std::string FlacFrames(const std::string& bytes) {
  if (bytes.compare(0, 4, "fLaC") != 0) return "";
  for (size_t at = 4; at + 4 <= bytes.size();) {
    // The top bit of a block's first byte marks the last metadata block, and the next three bytes
    // hold its length, high byte first. If the first block is the last and 34 bytes long, at goes
    // from 4 to 4 + 4 + 34 = 42, where the frames start.
    bool last = static_cast<uint8_t>(bytes[at]) & 0x80;
    at += 4 + (static_cast<uint8_t>(bytes[at + 1]) << 16 |
               static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
    if (last) return at <= bytes.size() ? bytes.substr(at) : "";
  }
  return "";
}

// Fields not set here keep the defaults of WavLayout, so a test can adjust them on the result.
WavLayout Layout(uint16_t tag, uint16_t channels, uint16_t bits, const std::string& samples) {
  WavLayout layout;
  layout.formatTag = tag;
  layout.channels = channels;
  layout.bitsPerSample = bits;
  layout.samples = samples;
  return layout;
}

// The before, between and after parts are inserted as raw bytes. They must be complete chunks, for
// instance from RiffChunk, if the file is to stay well formed.
std::string MakeWav(const WavLayout& layout) {
  return RiffFile(layout.before + RiffChunk("fmt ", WavFormatPayload(layout)) + layout.between +
                  RiffChunk("data", layout.samples, layout.dataSize) + layout.after);
}

// Writes the headers and then stretches the file, so a long recording costs neither the memory nor
// the time of writing its samples. The rate and frame size used here must agree with WavLayout's
// defaults.
void WriteLongWav(const std::string& path, int seconds) {
  WavLayout layout;
  // Starting from int64_t keeps the product in 64 bits; a 32-bit int would overflow from 12174
  // seconds on. Ten seconds come to 1764000 bytes.
  layout.dataSize = int64_t{44100} * 4 * seconds;
  WriteBytes(path, MakeWav(layout));
  // Growing a file with truncate adds a range that reads as zeros, which is silence in signed PCM.
  if (truncate(path.c_str(), static_cast<off_t>(ReadBytes(path).size() + layout.dataSize)) != 0) {
    abort();
  }
}

// Samples are interleaved, and each frame is 7 above the last: frame 2 on channel 1 holds 2 * 7 +
// 1 = 15. Lost or shifted frames therefore change the values. The mask wraps them at 65536.
std::string RampSamples16(int count, int channels) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) out += Le16(static_cast<uint32_t>(i * 7 + c) & 0xFFFF);
  }
  return out;
}

namespace {

// Guard time of every wait on a terminal job: long enough for a program
// under the sanitizers on a busy machine.
constexpr int kTerminalGuardMs = 60000;

// What the job-control shell reports to the test.
struct ShellEvent {
  char kind;     // 'P' the job's pid, 'S' stopped, 'X' ended
  int value;     // the pid, or the raw wait status at the end
  termios mode;  // the terminal's mode as the job left it at a stop or the end
};

void SendEvent(int fd, char kind, int value, const termios& mode) {
  ShellEvent event = {kind, value, mode};
  // The record is far smaller than the size up to which pipe writes are atomic, so the reader gets
  // it whole. With SIGPIPE ignored, a test that has gone shows up here as a failed write.
  if (write(fd, &event, sizeof event) != sizeof event) _exit(120);
}

// fd moved to a number above the standard descriptors (the test may run
// with some of them closed), closed on exec.
int AboveStandard(int fd) {
  // Picks the lowest free number from 3 up. The original is then closed, so a standard descriptor
  // that was closed before becomes free again.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// The shell's side: makes the terminal its controlling one, starts the
// job in a process group of its own in the foreground, and waits for it.
// A stopped job gets the terminal back on "f" from the test.
[[noreturn]] void RunShell(int terminal, int events, int commands, const termios& shellMode,
                           const std::function<void()>& launch) {
  // Nothing of the test reaches the job, such as the end of a pipe that
  // must close.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != terminal && fd != events && fd != commands) close(fd);
  }
  // A new session has no controlling terminal yet, which the ioctl below requires. The shell was
  // just forked and leads no process group, so setsid can succeed.
  setsid();
  if (ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(121);
  // Once the job is in the foreground the shell is a background process, and its tcsetpgrp and
  // tcsetattr calls would stop it if SIGTTOU were not ignored.
  for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) ::signal(signal, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    // Job and shell both set the group and the foreground, so it does not matter which runs first.
    // In the job this must come before the signals go back to default, as SIGTTOU could otherwise
    // stop it here.
    setpgid(0, 0);
    tcsetpgrp(terminal, getpid());
    for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) {
      ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    // The signal mask survives exec, so a signal blocked in the test would stay blocked in the
    // program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd = 0; fd <= 2; ++fd) dup2(terminal, fd);
    // The terminal was moved above descriptor 2, so closing it leaves the three standard copies
    // open.
    close(terminal);
    close(events);
    close(commands);
    launch();
    // Reached when launch returns, as it does after a failed execv.
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(terminal, job);
  // Sent after the group exists, so the test learns the pid of a job that already has the
  // terminal. The mode only fills the field for this kind of event.
  SendEvent(events, 'P', job, shellMode);
  for (;;) {
    int status = 0;
    // WUNTRACED makes waitpid report a stop as well as the end; without it a suspended job would
    // leave the shell waiting here.
    if (waitpid(job, &status, WUNTRACED) != job) {
      if (errno == EINTR) continue;
      _exit(122);
    }
    if (!WIFSTOPPED(status)) {
      termios mode = {};
      tcgetattr(terminal, &mode);
      SendEvent(events, 'X', status, mode);
      _exit(0);
    }
    // The job's mode has to be read before the shell puts its own back, as the test checks how the
    // job left the terminal.
    termios left = {};
    tcgetattr(terminal, &left);
    tcsetpgrp(terminal, getpgrp());
    tcsetattr(terminal, TCSANOW, &shellMode);
    SendEvent(events, 'S', 0, left);
    char command = 0;
    // The shell stays here until the test resumes the job or closes the pipe. In the second case
    // the group is killed and the loop goes round once more to collect the end.
    if (read(commands, &command, 1) != 1) {
      kill(-job, SIGKILL);  // the test is gone
      continue;
    }
    // The job gets the foreground before it continues; in the other order its first terminal
    // access could stop it again. Its old terminal mode is not restored, so the job has to set
    // that itself.
    tcsetpgrp(terminal, job);
    kill(-job, SIGCONT);
  }
}

}  // namespace

// The lambda runs in the forked job. execv returns just on failure, and RunShell then ends the job
// with 127.
TerminalJob::TerminalJob(const std::string& program, const std::vector<std::string>& args,
                         const Options& options) {
  Start(
      [&] {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
      },
      options);
}

// The body runs in a forked copy of the test, so changes it makes to variables do not reach the
// test. What comes back is its return value as an exit status.
TerminalJob::TerminalJob(const std::function<int()>& body, const Options& options) {
  Start([&] { _exit(body()); }, options);
}

// Builds three processes in a chain: the test, a small shell and the job. The test keeps the
// master side, the reading end for events and the writing end for commands.
void TerminalJob::Start(const std::function<void()>& launch, const Options& options) {
  winsize size = {};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = 24;
  int master = -1, terminal = -1;
  int events[2], commands[2];
  if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0 || pipe(events) != 0 ||
      pipe(commands) != 0) {
    abort();
  }
  master_ = AboveStandard(master);
  terminal = AboveStandard(terminal);
  events_ = AboveStandard(events[0]);
  int eventsOut = AboveStandard(events[1]);
  int commandsIn = AboveStandard(commands[0]);
  commands_ = AboveStandard(commands[1]);
  // Bytes as written, and signal keys that do not throw away output the
  // test has not read yet.
  tcgetattr(terminal, &initial_);
  initial_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  initial_.c_lflag |= NOFLSH;
  tcsetattr(terminal, TCSANOW, &initial_);
  // A report or command pipe whose other end is gone must fail a write,
  // not end the test.
  signal(SIGPIPE, SIG_IGN);
  fflush(nullptr);  // the children must not write the test's buffered output again
  shell_ = fork();
  if (shell_ == 0) {
    close(master_);
    close(events_);
    close(commands_);
    RunShell(terminal, eventsOut, commandsIn, initial_, [&] {
      // This runs in the job and not in the shell, so folder and environment are set for the
      // program alone. Status 126 tells a bad folder from the 127 of a failed start.
      if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
      for (const std::string& entry : options.env) putenv(strdup(entry.c_str()));
      launch();
    });
  }
  // If the test kept its copies, the master side would not report that the last process has let go
  // of the terminal, and a dead shell would not show as the end of the event pipe.
  close(terminal);
  close(eventsOut);
  close(commandsIn);
  ShellEvent event = {};
  // Waiting for the first event means job_ is a real pid before the constructor returns, so Signal
  // and the destructor can use it.
  if (read(events_, &event, sizeof event) != sizeof event || event.kind != 'P') abort();
  job_ = event.value;
}

TerminalJob::~TerminalJob() {
  // The reports that came are read first: once the shell has reported the
  // end, the job's number may belong to another process.
  for (pollfd report = {events_, POLLIN, 0}; !ended_ && poll(&report, 1, 0) > 0;) Pump(0);
  if (!ended_) kill(job_, SIGKILL);
  // This must come before waitpid: a shell waiting for a command after a stop needs the end of
  // this pipe in order to finish.
  close(commands_);
  waitpid(shell_, nullptr, 0);
  close(master_);
  close(events_);
}

// Keys go in on the master side, so the terminal treats them as typed. While signal keys are
// enabled, byte 3 sends SIGINT to the foreground group.
void TerminalJob::Type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    ADD_FAILURE() << "could not type " << testing::PrintToString(keys);
  }
}

// Reaches the job's first process alone, whereas a signal key reaches its whole group.
void TerminalJob::Signal(int signal) { kill(job_, signal); }

// One round of reading: takes at most one piece of output and one event, then returns. A source
// that is finished is given to poll as -1 and skipped.
void TerminalJob::Pump(int timeoutMs) {
  pollfd fds[2] = {{drained_ ? -1 : master_, POLLIN, 0}, {ended_ ? -1 : events_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      drained_ = true;  // EIO: every process has let go of the terminal
    }
  }
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
    ShellEvent event = {};
    if (read(events_, &event, sizeof event) != sizeof event) {
      // A short read means the pipe closed without an end report, so status_ and endMode_ keep
      // their earlier values.
      ended_ = true;  // the shell is gone
    } else if (event.kind == 'S') {
      stopped_ = true;
      stopMode_ = event.mode;
    } else if (event.kind == 'X') {
      // The end does not set drained_: the job's last output may still wait on the master side and
      // is read by later rounds.
      ended_ = true;
      endMode_ = event.mode;
      int status = event.value;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
}

// The condition is tested before any waiting, so output that has already arrived counts. It is
// also tested ahead of the end check, so the last bytes of a finished job can still satisfy it.
bool TerminalJob::WaitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminalGuardMs);
  while (!condition()) {
    if (ended_ && drained_) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the job on the terminal did not get there; shown so far: "
                    << testing::PrintToString(output_);
      // Killing the job lets the loop go on to its end report and remaining output. The deadline
      // is moved on so that the failure is not added again in each round meanwhile.
      kill(job_, SIGKILL);
      deadline += std::chrono::milliseconds(kTerminalGuardMs);
    }
    // The short timeout has the condition tested again even without output, which WaitForKeyMode
    // needs: a mode change sends no bytes.
    Pump(20);
  }
  return true;
}

// output_ keeps everything shown since the start, so from lets a test look for a later repeat of
// the same text.
bool TerminalJob::WaitForOutput(const std::string& text, size_t from) {
  return WaitUntil([&] { return output_.find(text, from) != std::string::npos; });
}

// Hands out output line by line through lineStart_, independently of WaitForOutput. With
// "ab\r\ncd\r\n" the first call finds end 2, returns "ab" and moves to 4. An empty line and a job
// that ended without another line both give "".
std::string TerminalJob::NextLine() {
  size_t end = std::string::npos;
  if (!WaitUntil([&] { return (end = output_.find("\r\n", lineStart_)) != std::string::npos; })) {
    return "";
  }
  std::string line = output_.substr(lineStart_, end - lineStart_);
  lineStart_ = end + 2;
  return line;
}

// Waits until both echo and line buffering are off. Typing sooner could echo the key or hold it
// until a line end.
bool TerminalJob::WaitForKeyMode() {
  return WaitUntil([&] { return (Mode().c_lflag & (ECHO | ICANON)) == 0; });
}

bool TerminalJob::WaitForStop() { return WaitUntil([&] { return stopped_; }); }

// Call it after WaitForStop: the shell reads a command only once the job has stopped, so an early
// one would sit in the pipe and continue the next stop at once. The flag is cleared first so that
// a later stop is noticed anew.
void TerminalJob::Resume() {
  stopped_ = false;
  if (write(commands_, "f", 1) != 1) ADD_FAILURE() << "the shell is gone";
}

int TerminalJob::Wait() {
  // Waiting for the terminal to drain as well as for the end makes output_ complete when the
  // status is returned.
  WaitUntil([&] { return ended_ && drained_; });
  return status_;
}

termios TerminalJob::Mode() const {
  if (ended_) return endMode_;
  // On the master side the terminal's own mode is read.
  termios mode = {};
  tcgetattr(master_, &mode);
  return mode;
}

// The lock is held by a separate process, and the constructor returns once that process reports
// that it has it. If another holder is in the way, the constructor waits too.
LockHolder::LockHolder(const std::string& path, bool exclusive) {
  int ready[2], command[2];
  if (pipe(ready) || pipe(command)) abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(command[1]);
    int fd = open(path.c_str(), O_RDONLY);
    char ok = fd >= 0 && flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char release;
    // The child sits here with the file open. A byte or the end of the pipe wakes it, and its exit
    // drops the lock.
    if (read(command[0], &release, 1) != 1) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  close(command[0]);
  pid_ = pid;
  commandFd_ = command[1];
  char ok = 0;
  if (read(ready[0], &ok, 1) != 1 || !ok) abort();
  close(ready[0]);
}

LockHolder::~LockHolder() { Release(); }

// Can be called early and again by the destructor; the -1 values turn a second call into nothing.
// Waiting for the child means the lock is gone on return.
void LockHolder::Release() {
  if (commandFd_ >= 0) {
    if (write(commandFd_, "x", 1) != 1) abort();
    close(commandFd_);
  }
  commandFd_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

bool SetInodeFlag(const std::string& path, int flag, bool on) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The flags are read first and changed by one bit, because the set call replaces the whole
    // word.
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

bool SetImmutable(const std::string& path, bool on) {
  return SetInodeFlag(path, FS_IMMUTABLE_FL, on);
}

// The test has to switch this off again itself: TempDir's clean-up clears the immutable flag, not
// this one.
bool SetAppendOnly(const std::string& path, bool on) {
  return SetInodeFlag(path, FS_APPEND_FL, on);
}

// Test failures recorded in the child stay in its memory, so body must report through its return
// value. That passes as an exit status and keeps just its low 8 bits.
int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A null value removes the variable for the scope. The old value is copied before the change, and
// had_ keeps apart a variable that was unset and one that was empty. The name is kept as a pointer
// and must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_, old_.c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

// wchan names the kernel function a process sleeps in, such as pipe_read. Any sleep in poll
// matches too, whatever it waits for.
bool WaitsOnPipe(pid_t pid) {
  std::string function = ReadBytes("/proc/" + std::to_string(pid) + "/wchan");
  return function.find("pipe") != std::string::npos || function.find("poll") != std::string::npos;
}

// Root bypasses file permissions, so tests of refused access need these capabilities gone. Gives
// -1 when not run as root, which no exit status can equal; the loss is confined to the child.
int RunUnprivileged(const std::function<int()>& body) {
  if (geteuid() != 0) return -1;
  return RunInChild([&] {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return 125;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // Version 3 of the interface spreads the capabilities over two 32-bit words: number 1 is bit
      // 1 of word 0, number 33 would be bit 1 of word 1.
      const uint32_t bit = 1u << (capability % 32);
      data[capability / 32].effective &= ~bit;
      // Clearing the permitted set as well keeps body from raising the capability again.
      data[capability / 32].permitted &= ~bit;
      data[capability / 32].inheritable &= ~bit;
    }
    if (syscall(SYS_capset, &header, data) != 0) return 125;
    return body();
  });
}

std::string FindTool(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry in PATH means the current folder.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string EncodingLine(const std::string& path) { return "Encoding \"" + path + "\" to FLAC\r\n"; }

std::string SourceDetails(int channels, int sampleRate, int bitsPerSample) {
  return "\r\nSOURCE DETAILS\r\n   Channels: " + std::to_string(channels) +
         "\r\nSamples/sec: " + std::to_string(sampleRate) +
         "\r\nBits/sample: " + std::to_string(bitsPerSample) + "\r\n\r\n";
}

// Replaces what differs from run to run, so that the rest of a report can be compared exactly.
// "0%\r50%\r100%\rDone" becomes "<progress>Done".
std::string MaskRunReport(const std::string& output) {
  // A percentage ends in a carriage return that no line feed follows.
  static const std::regex progress("(\\d{1,3}%\r(?!\n))+");
  static const std::regex duration(
      "(FLAC encode successful\\.  )"
      "(\\d+ milliseconds?|\\d+\\.\\d seconds|\\d+ minutes?, \\d+ seconds)\r\n");
  std::string masked;
  auto tail = output.cbegin();
  for (std::sregex_iterator it(output.begin(), output.end(), progress), end; it != end; ++it) {
    masked.append(tail, (*it)[0].first);
    tail = (*it)[0].second;
    std::stringstream values((*it)[0].str());
    int last = 0;
    bool valid = true;
    for (std::string value; std::getline(values, value, '\r');) {
      // stoi stops at the percent sign, so "50%" gives 50. A run that falls back or passes 100 is
      // left unmasked and then fails the comparison; equal neighbours are allowed.
      int percent = std::stoi(value);
      valid = valid && percent >= last && percent <= 100;
      last = percent;
    }
    masked += valid ? "<progress>" : (*it)[0].str();
  }
  masked.append(tail, output.cend());
  return std::regex_replace(masked, duration, "$1<duration>\r\n");
}

// Needs a folder on another device than near. Mounting a tmpfs takes privileges; the fallback is
// /dev/shm, where size has no effect. If neither works path_ stays empty, which a test has to
// check.
OtherFileSystem::OtherFileSystem(const std::string& near, const std::string& size) {
  const std::string point = near + "/mnt";
  mkdir(point.c_str(), 0755);
  if (mount("tmpfs", point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
    path_ = point;
    mounted_ = true;
    return;
  }
  rmdir(point.c_str());
  struct stat a, b;
  char pattern[] = "/dev/shm/kestril-test-XXXXXX";
  // The device numbers are compared first, so a folder is made in /dev/shm only when it really is
  // another file system than near.
  if (stat(near.c_str(), &a) == 0 && stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
      mkdtemp(pattern)) {
    path_ = pattern;
  }
}

OtherFileSystem::~OtherFileSystem() {
  if (mounted_) {
    // A detached unmount succeeds even while a file there is still open. The mount point can be
    // removed only after it, so this object must go before the folder it was made in.
    umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  } else if (!path_.empty()) {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
      // Leave it; a failed clean-up must not fail the test.
    }
  }
}

namespace {
// One set of hooks serves the whole process and is not locked, so install and remove it while no
// other thread makes these calls.
FileCallHooks g_hooks;

// Runs hook when set; -1 with errno set when it asks for a failure.
template <typename Hook, typename... Args>
bool HookRefuses(const Hook& hook, Args... args) {
  if (!hook) return false;
  // The hook returns an errno value, with 0 to let the call go on. It runs before the system call,
  // so a refused call has changed nothing.
  int error = hook(args...);
  if (error == 0) return false;
  errno = error;
  return true;
}
}  // namespace

ScopedFileCallHooks::ScopedFileCallHooks(FileCallHooks hooks) { g_hooks = std::move(hooks); }
// Goes back to no hooks and not to an earlier set, so these scopes must not be nested.
ScopedFileCallHooks::~ScopedFileCallHooks() { g_hooks = FileCallHooks(); }

namespace {
std::function<int()> g_encoderInitHook;
std::function<int()> g_encoderProcessHook;
// The states of the encoders whose init or call a hook failed.
std::mutex g_failedInitsMutex;
std::map<const FLAC__StreamEncoder*, FLAC__StreamEncoderState> g_failedInits;
}  // namespace

ScopedEncoderInitHook::ScopedEncoderInitHook(std::function<int()> hook) {
  g_encoderInitHook = std::move(hook);
}

ScopedEncoderInitHook::~ScopedEncoderInitHook() {
  g_encoderInitHook = nullptr;
  std::lock_guard<std::mutex> lock(g_failedInitsMutex);
  g_failedInits.clear();
}

// This definition in the test binary is found before the shared library's, so calls made by the
// program arrive here. RTLD_NEXT then finds the library's own function.
extern "C" FLAC__StreamEncoderInitStatus FLAC__stream_encoder_init_stream(
    FLAC__StreamEncoder* encoder, FLAC__StreamEncoderWriteCallback write,
    FLAC__StreamEncoderSeekCallback seek, FLAC__StreamEncoderTellCallback tell,
    FLAC__StreamEncoderMetadataCallback metadata, void* client) {
  // The hook runs outside the lock, so it may itself ask for an encoder's state without blocking.
  const int state = g_encoderInitHook ? g_encoderInitHook() : 0;
  {
    std::lock_guard<std::mutex> lock(g_failedInitsMutex);
    // A new attempt forgets an earlier failure first; otherwise get_state would go on reporting it
    // after a successful init.
    g_failedInits.erase(encoder);
    if (state != 0) {
      g_failedInits[encoder] = static_cast<FLAC__StreamEncoderState>(state);
      return FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
    }
  }
  using Init = FLAC__StreamEncoderInitStatus (*)(
      FLAC__StreamEncoder*, FLAC__StreamEncoderWriteCallback, FLAC__StreamEncoderSeekCallback,
      FLAC__StreamEncoderTellCallback, FLAC__StreamEncoderMetadataCallback, void*);
  static const Init next =
      reinterpret_cast<Init>(dlsym(RTLD_NEXT, "FLAC__stream_encoder_init_stream"));
  return next(encoder, write, seek, tell, metadata, client);
}

ScopedEncoderProcessHook::ScopedEncoderProcessHook(std::function<int()> hook) {
  g_encoderProcessHook = std::move(hook);
}

ScopedEncoderProcessHook::~ScopedEncoderProcessHook() {
  g_encoderProcessHook = nullptr;
  std::lock_guard<std::mutex> lock(g_failedInitsMutex);
  g_failedInits.clear();
}

extern "C" FLAC__bool FLAC__stream_encoder_process_interleaved(FLAC__StreamEncoder* encoder,
                                                               const FLAC__int32 buffer[],
                                                               uint32_t samples) {
  const int state = g_encoderProcessHook ? g_encoderProcessHook() : 0;
  if (state != 0) {
    std::lock_guard<std::mutex> lock(g_failedInitsMutex);
    // The library does not know of this failure, so the state is kept here for the get_state below
    // to report.
    g_failedInits[encoder] = static_cast<FLAC__StreamEncoderState>(state);
    return false;
  }
  using Process = FLAC__bool (*)(FLAC__StreamEncoder*, const FLAC__int32[], uint32_t);
  static const Process next =
      reinterpret_cast<Process>(dlsym(RTLD_NEXT, "FLAC__stream_encoder_process_interleaved"));
  return next(encoder, buffer, samples);
}

// A deleted encoder's state goes with it: a new one may get its address.
extern "C" void FLAC__stream_encoder_delete(FLAC__StreamEncoder* encoder) {
  {
    // Forgetting comes before the real delete: once the memory is freed, another thread could be
    // given the same address and lose its own entry.
    std::lock_guard<std::mutex> lock(g_failedInitsMutex);
    g_failedInits.erase(encoder);
  }
  using Delete = void (*)(FLAC__StreamEncoder*);
  static const Delete next = reinterpret_cast<Delete>(dlsym(RTLD_NEXT, "FLAC__stream_encoder_delete"));
  next(encoder);
}

extern "C" FLAC__StreamEncoderState FLAC__stream_encoder_get_state(
    const FLAC__StreamEncoder* encoder) {
  {
    std::lock_guard<std::mutex> lock(g_failedInitsMutex);
    auto failed = g_failedInits.find(encoder);
    if (failed != g_failedInits.end()) return failed->second;
  }
  using GetState = FLAC__StreamEncoderState (*)(const FLAC__StreamEncoder*);
  static const GetState next =
      reinterpret_cast<GetState>(dlsym(RTLD_NEXT, "FLAC__stream_encoder_get_state"));
  return next(encoder);
}

namespace {
std::atomic<bool> g_decoderOutOfMemory{false};
}  // namespace

ScopedDecoderOutOfMemory::ScopedDecoderOutOfMemory() { g_decoderOutOfMemory = true; }
ScopedDecoderOutOfMemory::~ScopedDecoderOutOfMemory() { g_decoderOutOfMemory = false; }

extern "C" FLAC__StreamDecoderState FLAC__stream_decoder_get_state(
    const FLAC__StreamDecoder* decoder) {
  // While the flag is set this holds for all decoders; their real state is untouched and shows
  // again afterwards.
  if (g_decoderOutOfMemory) return FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
  using GetState = FLAC__StreamDecoderState (*)(const FLAC__StreamDecoder*);
  static const GetState next =
      reinterpret_cast<GetState>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_get_state"));
  return next(decoder);
}

// Device and inode together identify a file, so another hard link or a symbolic link to it counts
// as the same. A path that was replaced by a new file does not.
bool IsOpenOn(int fd, const std::string& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The program's calls of these eight functions resolve to the definitions
// below, which go on to the system calls themselves.
extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                   size_t length, unsigned int flags) {
  if (HookRefuses(g_hooks.copy, in, out)) return -1;
  return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}

extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t count) noexcept {
  // The hook gets in before out, as for copy_file_range, although sendfile takes them the other
  // way round.
  if (HookRefuses(g_hooks.send, in, out)) return -1;
  return syscall(SYS_sendfile, out, in, offset, count);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (HookRefuses(g_hooks.rename, from, to)) return -1;
  // Calling rename here would come back to this function, so the equivalent renameat is used.
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int flock(int fd, int operation) noexcept {
  if (HookRefuses(g_hooks.lock, fd, operation)) return -1;
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

extern "C" int fsync(int fd) {
  if (HookRefuses(g_hooks.flush, fd)) return -1;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  // The hook sees the offset, so a test can fail a write at a chosen place in the file.
  if (HookRefuses(g_hooks.writeAt, fd, static_cast<int64_t>(offset))) return -1;
  return syscall(SYS_pwrite64, fd, bytes, n, offset);
}

extern "C" int poll(pollfd* fds, nfds_t n, int timeoutMs) {
  // The harness's own waits in Drain and Pump come through here as well, so a hook set meanwhile
  // sees them too.
  if (HookRefuses(g_hooks.wait, fds, static_cast<int>(n))) return -1;
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  return next(fds, n, timeoutMs);
}

extern "C" int utimensat(int folder, const char* name, const timespec times[2],
                         int flags) noexcept {
  if (HookRefuses(g_hooks.setTimes, name)) return -1;
  return static_cast<int>(syscall(SYS_utimensat, folder, name, times, flags));
}

namespace {
std::atomic<bool> g_unknownKinds{false};
std::atomic<bool> g_repeatedNames{false};
}  // namespace

ScopedUnknownKinds::ScopedUnknownKinds() { g_unknownKinds = true; }
ScopedUnknownKinds::~ScopedUnknownKinds() { g_unknownKinds = false; }

ScopedRepeatedNames::ScopedRepeatedNames() { g_repeatedNames = true; }
ScopedRepeatedNames::~ScopedRepeatedNames() { g_repeatedNames = false; }

int64_t HeapBytesInUse() {
#ifdef __SANITIZE_ADDRESS__
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  // Large blocks are mapped separately and missing from the first count, so both are added. A test
  // compares two readings to see growth.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

extern "C" ssize_t getdents64(int fd, void* buffer, size_t length) noexcept {
  if (HookRefuses(g_hooks.list, fd)) return -1;
  ssize_t n = syscall(SYS_getdents64, fd, buffer, length);
  char* records = static_cast<char*>(buffer);
  // Copies the records just read behind themselves while they fit. read keeps the original end, so
  // copies are not copied again. Records of 24 and 32 bytes fill 56; with room for 80, the first
  // is repeated and the second is not. An error or the end of the folder skips both loops.
  for (ssize_t at = 0, read = n; g_repeatedNames && at < read;) {
    const unsigned short size = reinterpret_cast<dirent64*>(records + at)->d_reclen;
    if (n + size > static_cast<ssize_t>(length)) break;
    memcpy(records + n, records + at, size);
    n += size;
    at += size;
  }
  // Some file systems do not report an entry's type; this imitates them, so a caller has to look
  // the type up itself. It comes second so that repeated records are changed too.
  for (ssize_t at = 0; g_unknownKinds && at < n;) {
    dirent64* record = reinterpret_cast<dirent64*>(static_cast<char*>(buffer) + at);
    record->d_type = DT_UNKNOWN;
    at += record->d_reclen;
  }
  return n;
}

namespace {
// A negative count means no limit.
std::atomic<int32_t> g_threadStartsAllowed{-1};
std::atomic<int32_t> g_threadStartsRefused{0};
std::atomic<int32_t> g_threadsNotJoined{0};
}  // namespace

// Returns how many starts were refused since the last call and resets that count. After a call
// with 2, two starts pass and a third gets EAGAIN; a call with -1 then returns 1 and lifts the
// limit.
int32_t RefuseThreadStarts(int32_t allowed) {
  g_threadStartsAllowed = allowed;
  return g_threadStartsRefused.exchange(0);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*run)(void*), void* argument) {
  for (int32_t allowed = g_threadStartsAllowed.load(); allowed >= 0;) {
    if (allowed == 0) {
      ++g_threadStartsRefused;
      return EAGAIN;
    }
    // Taking a start by compare-and-exchange keeps two threads from both using the last one. On
    // failure allowed holds the current value and is checked again.
    if (g_threadStartsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int result = next(thread, attributes, run, argument);
  if (result == 0) ++g_threadsNotJoined;
  return result;
}

// Detaching is not tracked, so a detached thread stays in the count.
int32_t ThreadsNotJoined() { return g_threadsNotJoined; }

extern "C" int pthread_join(pthread_t thread, void** result) {
  using Join = int (*)(pthread_t, void**);
  static const Join next = reinterpret_cast<Join>(dlsym(RTLD_NEXT, "pthread_join"));
  const int error = next(thread, result);
  if (error == 0) --g_threadsNotJoined;
  return error;
}

namespace {
std::atomic<int64_t> g_longestTimedWait{0};
}  // namespace

// In milliseconds; reading it starts a new measurement.
int64_t LongestTimedWait() { return g_longestTimedWait.exchange(0); }

extern "C" int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                      clockid_t clock, const timespec* until) {
  timespec now;
  clock_gettime(clock, &now);
  // The deadline is absolute, so the time left is worked out on the same clock. From 10.6 s to
  // 12.1 s this is 2000 - 500 = 1500. A deadline already past gives no positive value and leaves
  // the record alone.
  const int64_t limit =
      (until->tv_sec - now.tv_sec) * 1000 + (until->tv_nsec - now.tv_nsec) / 1000000;
  for (int64_t longest = g_longestTimedWait.load(); limit > longest;) {
    // Keeps the maximum across threads: if another thread stored a value first, longest is
    // reloaded and the loop compares again.
    if (g_longestTimedWait.compare_exchange_weak(longest, limit)) break;
  }
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
  static const Wait next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "pthread_cond_clockwait"));
  return next(condition, mutex, clock, until);
}
