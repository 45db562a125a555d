// Tests of the console writers, the key reader and the fatal display hooks.
// They run this test binary again as a child whose standard input and output
// are a pipe or a pseudo-terminal, so the results do not depend on the
// terminal the tests are started from. main() below picks the child's part.
#include "app/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fatal.h"
#include "platform/terminal.h"
#include "tests/test_util.h"

namespace {

constexpr char kModeVar[] = "KESTRIL_CONSOLE_CHILD";
constexpr char kTextVar[] = "KESTRIL_CONSOLE_TEXT";
// Set: the fatal children report with every heap request failing.
constexpr char kNoMemoryVar[] = "KESTRIL_CONSOLE_NO_MEMORY";

// ---------------------------------------------------------------------------
// Child side. Each mode is a small program using the console; the text it
// works on comes in the environment variable kTextVar (UTF-8).

std::string ChildText() {
  const char* text = getenv(kTextVar);
  return text != nullptr ? text : "";
}

int ChildWriters() {
  ConsoleWriteTextA("plain 8-bit\r\n");
  ConsoleWriteA("abcdef", 3);
  ConsoleWriteA("ignored", 0);
  ConsoleWriteA("ignored", -1);
  ConsoleWriteTextA(nullptr);
  ConsoleWriteW(u"\r\nwide text!", 11);
  ConsoleWriteLineW(u" caf\u00e9 \u20ac \U0001F600");
  ConsoleWriteListW(u"list", u" of ", u"texts\r\n", nullptr);
  ConsolePrintA("%d %s %I64d\r\n", 42, "text", static_cast<int64_t>(1) << 40);
  return 0;
}

// File names carry their bytes that are not UTF-8 as lone surrogates
// U+DC80 to U+DCFF; other lone surrogates are no characters at all. Every
// UTF-16 writer is given both.
int ChildLoneSurrogates() {
  ConsoleWriteListW(u"lone ", u"\xD800", u" and ", u"caf\xDCE9", u"\r\n", nullptr);
  ConsoleWriteLineW(u"\xDC80\xDCFF \xDC7F\xDD00\xDBFF \xD800\xDC80");
  ConsoleWriteWrappedW(u"wrapped caf\xDCE9 \xDFFF\r\n");
  FatalDisplayW(u"fatal caf\xDCE9 \xD800");
  return 0;
}

int ChildWrapA() {
  ConsoleWriteWrappedA(ChildText().c_str());
  return 0;
}

int ChildWrapW() {
  ConsoleWriteWrappedW(W(ChildText()).TextW());
  return 0;
}

int ChildPrintWrapped() {
  ConsolePrintWrappedA("%s", ChildText().c_str());
  return 0;
}

int ChildSize() {
  int32_t width = -1, height = -1;
  bool known = ConsoleBufferSize(width, height);
  ConsolePrintA("%d %d %d %d", known ? 1 : 0, width, height, ConsoleWidth());
  return 0;
}

// Reports every key until 'q'.
int ChildKeys() {
  ConsolePrintA("poll %08X\r\n", ConsolePollKey());
  for (;;) {
    uint32_t key = ConsoleWaitKey();
    ConsolePrintA("key %08X\r\n", key);
    if (key == 'q') return 0;
  }
}

// Asks a question the way the run loop does: status 3 for yes, 0 for no;
// a signal that asked to stop meanwhile ends the process by that signal.
int ChildAnswer() {
  ConsolePrintA("poll %08X\r\n", ConsolePollKey());
  uint32_t key = ConsoleWaitKey();
  if (OsInterruptRequested()) OsEndByInterrupt();
  ConsolePrintA("answer %08X\r\n", key);
  return KeyToUpper(key) == 'Y' ? 3 : 0;
}

// Makes every heap request fail from now on when the parent asked for it:
// the report of exhausted memory must get by without memory.
void UseUpMemoryWhenAsked() {
  if (getenv(kNoMemoryVar) != nullptr) FailAllocations(0, INT32_MAX);
}

// A fatal report after the first key, while the terminal is in key mode.
int ChildFatalA() {
  ConsolePrintA("poll %08X\r\n", ConsolePollKey());
  ConsoleWaitKey();
  std::string text = ChildText();
  UseUpMemoryWhenAsked();
  FatalErrorA(text.c_str());
}

int ChildFatalW() {
  ConsolePrintA("poll %08X\r\n", ConsolePollKey());
  ConsoleWaitKey();
  String text = W(ChildText());
  UseUpMemoryWhenAsked();
  FatalErrorW(text.TextW());
}

int RunChild(const std::string& mode) {
  static const struct {
    const char* name;
    int (*run)();
  } kModes[] = {
      {"writers", ChildWriters}, {"surrogates", ChildLoneSurrogates}, {"wrapA", ChildWrapA},   {"wrapW", ChildWrapW},
      {"printWrapped", ChildPrintWrapped}, {"size", ChildSize}, {"keys", ChildKeys},
      {"answer", ChildAnswer},   {"fatalA", ChildFatalA}, {"fatalW", ChildFatalW},
  };
  for (const auto& m : kModes) {
    if (mode == m.name) return m.run();
  }
  return 99;
}

// ---------------------------------------------------------------------------
// Parent side.

std::string SelfPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> ChildEnv(const std::string& mode, const std::string& text) {
  return {std::string(kModeVar) + "=" + mode, std::string(kTextVar) + "=" + text};
}

// Runs a child mode with standard input and output on pipes.
RunResult RunPiped(const std::string& mode, const std::string& text = "",
                   const std::string& input = "") {
  return RunProgram(SelfPath(), {}, "", ChildEnv(mode, text), input);
}

// A child mode on a pseudo-terminal of the given width.
class PtyChild : public TerminalJob {
 public:
  PtyChild(const std::string& mode, const std::string& text = "", int columns = 80)
      : TerminalJob(SelfPath(), {}, Options{columns, ChildEnv(mode, text), ""}) {}
};

// The terminal modes that key reading changes.
void ExpectModeRestored(const PtyChild& child) {
  termios now = child.Mode();
  EXPECT_EQ(now.c_lflag, child.InitialMode().c_lflag);
  EXPECT_EQ(now.c_iflag, child.InitialMode().c_iflag);
}

void ExpectKeyMode(const PtyChild& child) {
  termios now = child.Mode();
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(now.c_lflag & ISIG, 0u);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------------------
// Writers.

// The same bytes go to a terminal and to a redirected output.
void ExpectOutputEverywhere(const std::string& mode, const std::string& expected) {
  RunResult piped = RunPiped(mode);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.output, expected);
  EXPECT_EQ(piped.errors, "");

  PtyChild terminal(mode);
  EXPECT_EQ(terminal.Wait(), 0);
  EXPECT_EQ(terminal.Output(), expected);
}

TEST(ConsoleWriters, WriteUtf16AsUtf8) {
  ExpectOutputEverywhere("writers",
                         "plain 8-bit\r\nabc\r\nwide text caf\xC3\xA9 \xE2\x82\xAC "
                         "\xF0\x9F\x98\x80\r\nlist of texts\r\n42 text 1099511627776\r\n");
}

// The bytes of a file name come out as they are, so that a log names the
// file exactly; a unit that stands for no character and no byte shows "?".
TEST(ConsoleWriters, FileNameBytesComeOutAsTheyAre) {
  ExpectOutputEverywhere("surrogates",
                         "lone ? and caf\xE9\r\n"
                         "\x80\xFF ??? \xF0\x90\x82\x80\r\n"
                         "wrapped caf\xE9 ?\r\n"
                         "\r\nfatal caf\xE9 ?\r\n");
}

struct WrapCase {
  const char* mode;
  int columns;
  std::string text;
  std::string expected;
};

TEST(ConsoleWriters, WrapToTerminalWidthLessTwo) {
  const WrapCase kCases[] = {
      {"wrapA", 7, "hello world", "hello \r\nworld"},
      {"wrapW", 7, "hello world", "hello \r\nworld"},
      {"wrapA", 7, "aaa bbbbbb", "aaa \r\nbbbbb\r\nb"},
      {"wrapA", 10, "The end.  Next", "The end.  \r\nNext"},
      {"wrapW", 10, "The end.  Next", "The end.  \r\nNext"},
      {"wrapA", 12, "/music/rock/song.wav", "/music/\r\nrock/\r\nsong.wav"},
      {"wrapA", 7, "ab\r\nhello world", "ab\r\nhello \r\nworld"},
      // Both writers count characters, not UTF-8 bytes, and a wide
      // character takes two columns.
      {"wrapW", 7, "h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo \r\nw\xC3\xB6rld"},
      {"wrapA", 7, "h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo \r\nw\xC3\xB6rld"},
      {"wrapA", 7, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE",
       "\xE6\x97\xA5\xE6\x9C\xAC\r\n\xE8\xAA\x9E\xE3\x81\xAE"},
      {"wrapA", 80, Repeat('x', 100), Repeat('x', 78) + "\r\n" + Repeat('x', 22)},
      {"printWrapped", 7, "hello world", "hello \r\nworld"},
  };
  for (const WrapCase& c : kCases) {
    SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(c.columns) + ": " + c.text);
    PtyChild child(c.mode, c.text, c.columns);
    EXPECT_EQ(child.Wait(), 0);
    // At its end the program closes the line it left open.
    EXPECT_EQ(child.Output(), c.expected + "\r\n");
  }
}

std::string RemoveBreaks(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

TEST(ConsoleWriters, LongErrorTextFitsEightyColumns) {
  const std::string text =
      "The file \"/home/user/Music/Some rather long album name/01 - A track with a long "
      "title.flac\" could not be written because there is not enough space on the disk. "
      "Free some space and try again.\r\nA second line that is long enough to be wrapped on "
      "its own, separately from the first one, as its break stays where it is.\r\n" +
      Repeat('z', 200);
  for (const char* mode : {"wrapA", "wrapW"}) {
    SCOPED_TRACE(mode);
    PtyChild child(mode, text, 80);
    EXPECT_EQ(child.Wait(), 0);
    std::string out = child.Output();
    EXPECT_EQ(RemoveBreaks(out), RemoveBreaks(text));
    EXPECT_NE(out.find("\r\n" + Repeat('z', 78) + "\r\n"), std::string::npos);
    size_t lines = 0;
    for (size_t start = 0; start <= out.size(); ++lines) {
      size_t end = out.find("\r\n", start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      line.erase(line.find_last_not_of(' ') + 1);
      EXPECT_LE(line.size(), 78u) << line;
      start = end + 2;
    }
    EXPECT_GT(lines, 5u);
  }
}

TEST(ConsoleWriters, RedirectedOutputIsNotWrapped) {
  const std::string text = "words " + Repeat('w', 120) + " and more words after a long run\r\n";
  for (const char* mode : {"wrapA", "wrapW", "printWrapped"}) {
    SCOPED_TRACE(mode);
    RunResult result = RunPiped(mode, text);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, text);
  }
}

TEST(ConsoleWriters, PrintWrappedCutsAfter4095Bytes) {
  RunResult result = RunPiped("printWrapped", Repeat('a', 5000));
  EXPECT_EQ(result.output, Repeat('a', 4095));
}

TEST(ConsoleWriters, BufferSizeIsTheTerminalSize) {
  PtyChild terminal("size", "", 100);
  EXPECT_EQ(terminal.Wait(), 0);
  EXPECT_EQ(terminal.Output(), "1 100 24 100\r\n");
  EXPECT_EQ(RunPiped("size").output, "0 0 0 0");
}

// ---------------------------------------------------------------------------
// Keys.

TEST(ConsoleKeys, KeyToUpper) {
  const struct {
    uint32_t key, upper;
  } kCases[] = {
      {'y', 'Y'}, {'Y', 'Y'}, {'a', 'A'}, {'z', 'Z'}, {'`', '`'}, {'{', '{'}, {'1', '1'},
      {25 | KEY_CTRL, 25 | KEY_CTRL}, {'y' | KEY_ALT, 'y' | KEY_ALT}, {0xE9, 0xE9},
  };
  for (const auto& c : kCases) EXPECT_EQ(KeyToUpper(c.key), c.upper) << c.key;
}

TEST(ConsoleKeys, DecodeTerminalInput) {
  const struct {
    const char* bytes;
    uint32_t key;
  } kCases[] = {
      {"\x1b", 27},
      {"\r", 13},
      {"\t", 9},
      {"\x7f", 8},
      {"\x08", 8},
      {"y", 'y'},
      {"Y", 'Y'},
      {"7", '7'},
      {"\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x20AC},
      // Beyond the first plane: the first unit, as the Windows console gives.
      {"\xF0\x9F\x98\x80", 0xD83D},
      {"\x19", 25 | KEY_CTRL},
      {"\x01", 1 | KEY_CTRL},
      // Beyond 26 a control character carries no flag (Ctrl+\ is the quit
      // signal).
      {"\x1d", 0x1D},
      {"\x1by", 'y' | KEY_ALT},
      {"\x1b" "1", '1'},
      {"\x1bOP", VK_F1 | KEY_VIRTUAL},
      {"\x1b[11~", VK_F1 | KEY_VIRTUAL},
      {"\x1b[15~", (VK_F1 + 4) | KEY_VIRTUAL},
      {"\x1b[24~", (VK_F1 + 11) | KEY_VIRTUAL},
      {"\x1b[1;5P", VK_F1 | KEY_CTRL},
      {"\x1b[A", VK_UP | KEY_ENHANCED},
      {"\x1b[B", VK_DOWN | KEY_ENHANCED},
      {"\x1b[C", VK_RIGHT | KEY_ENHANCED},
      {"\x1b[D", VK_LEFT | KEY_ENHANCED},
      {"\x1bOA", VK_UP | KEY_ENHANCED},
      {"\x1b[1;5C", VK_RIGHT | KEY_ENHANCED | KEY_CTRL},
      {"\x1b[1;2D", VK_LEFT | KEY_ENHANCED | KEY_SHIFT},
      {"\x1b\x1b[A", VK_UP | KEY_ENHANCED | KEY_ALT},
      {"\x1b[H", VK_HOME | KEY_ENHANCED},
      {"\x1b[4~", VK_END | KEY_ENHANCED},
      {"\x1b[2~", VK_INSERT | KEY_ENHANCED},
      {"\x1b[3~", VK_DELETE | KEY_ENHANCED},
      {"\x1b[5~", VK_PRIOR | KEY_ENHANCED},
      {"\x1b[6~", VK_NEXT | KEY_ENHANCED},
      // Unknown sequences and stray bytes are consumed without a key.
      {"\x1b[99~k", 'k'},
      {"\x1b[I" "k", 'k'},
      {"\x1b[?1;2c" "k", 'k'},
      {"\x80" "k", 'k'},
      {"\xC0\x80" "k", 'k'},
      {"q", 'q'},
  };
  PtyChild child("keys");
  ASSERT_EQ(child.NextLine(), "poll 00000000");
  ExpectKeyMode(child);
  for (const auto& c : kCases) {
    child.Type(c.bytes);
    char expected[32];
    snprintf(expected, sizeof expected, "key %08X", c.key);
    EXPECT_EQ(child.NextLine(), expected) << "bytes " << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(child.Wait(), 0);
  ExpectModeRestored(child);
}

TEST(ConsoleKeys, AnswerFromTerminal) {
  const struct {
    const char* bytes;
    std::string reply;
    int status;
  } kCases[] = {
      {"y", "answer 00000079", 3},
      {"Y", "answer 00000059", 3},
      {"n", "answer 0000006E", 0},
      {"\x1b", "answer 0000001B", 0},
      // Ctrl+C is a signal, not a key: the process ends by it.
      {"\x03", "", 128 + SIGINT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    PtyChild child("answer");
    ASSERT_EQ(child.NextLine(), "poll 00000000");
    child.Type(c.bytes);
    EXPECT_EQ(child.NextLine(), c.reply);
    EXPECT_EQ(child.Wait(), c.status);
    ExpectModeRestored(child);
  }
}

TEST(ConsoleKeys, AnswerFromRedirectedInput) {
  const struct {
    std::string input;
    std::string output;
    int status;
  } kCases[] = {
      {"y\n", "poll 00000000\r\nanswer 00000079\r\n", 3},
      {"N", "poll 00000000\r\nanswer 0000004E\r\n", 0},
      // The end of the input is the answer no.
      {"", "poll 00000000\r\nanswer 0000004E\r\n", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    RunResult result = RunPiped("answer", "", c.input);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
  }
}

// ---------------------------------------------------------------------------
// Fatal reports, shown alike with memory and without: the report of
// exhausted memory needs none.

TEST(ConsoleFatal, ReportLayout) {
  const struct {
    const char* mode;
    std::string text;
    std::string shown;
  } kCases[] = {
      {"fatalA", "Broken", "\r\nBroken\r\n"},
      {"fatalA", "Broken\r\n", "\r\nBroken\r\n"},
      {"fatalA", "Broken\n", "\r\nBroken\n"},
      {"fatalA", "", "\r\n"},
      {"fatalA", "Broken\r", "\r\nBroken\r"},
      {"fatalW", "Fehler in caf\xC3\xA9\r\n\xE2\x98\x95", "\r\nFehler in caf\xC3\xA9\r\n\xE2\x98\x95\r\n"},
      {"fatalW", "Broken\r\n", "\r\nBroken\r\n"},
      // Redirected: not wrapped.
      {"fatalA", Repeat('f', 90) + " end", "\r\n" + Repeat('f', 90) + " end\r\n"},
  };
  for (const char* noMemory : {static_cast<const char*>(nullptr), "1"}) {
    ScopedEnv memory(kNoMemoryVar, noMemory);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.mode) + ": " + c.text + (noMemory ? " (no memory)" : ""));
      RunResult result = RunPiped(c.mode, c.text, "x");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, "poll 00000000\r\n" + c.shown);
    }
  }
}

// count times the wide character U+65E5 in UTF-8.
std::string Nichi(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += "\xE6\x97\xA5";
  return text;
}

// On a terminal the report is wrapped and the key mode restored; a report
// that leaves its last line open gets it closed at the end.
TEST(ConsoleFatal, ReportOnTerminalIsWrappedAndRestoresTheMode) {
  const struct {
    const char* mode;
    std::string text;
    std::string shown;
  } kCases[] = {
      {"fatalA", "Invalid command line switch:\r\n-x",
       "\r\nInvalid command line \r\nswitch:\r\n-x\r\n"},
      {"fatalW", "Invalid command line switch:\r\n-x",
       "\r\nInvalid command line \r\nswitch:\r\n-x\r\n"},
      {"fatalA", "Broken\r", "\r\nBroken\r\r\n"},
      // Wide characters take two columns each.
      {"fatalW", Nichi(12), "\r\n" + Nichi(10) + "\r\n" + Nichi(2) + "\r\n"},
  };
  for (const char* noMemory : {static_cast<const char*>(nullptr), "1"}) {
    ScopedEnv memory(kNoMemoryVar, noMemory);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.mode) + ": " + c.text + (noMemory ? " (no memory)" : ""));
      PtyChild child(c.mode, c.text, 22);
      ASSERT_EQ(child.NextLine(), "poll 00000000");
      ExpectKeyMode(child);
      child.Type("x");
      EXPECT_EQ(child.Wait(), 1);
      EXPECT_EQ(child.Rest(), c.shown);
      ExpectModeRestored(child);
    }
  }
}

// Under every memory limit the program converts its file or says why it
// stopped, also when the memory runs out in a library's initialiser, before
// any of the program's own: such a failure gives the out-of-memory report.
// Only a limit too low for the system's loader to start the program ends it
// without a word of its own: the loader says so on standard error (status
// 127), or, below every limit at which the program ran, fails by a fault.
TEST(ConsoleFatal, EveryRunUnderAMemoryLimitSaysWhyItEnded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  TempDir dir;
  WriteBytes(dir / "a.wav", MakeWav(Layout(1, 2, 16, RampSamples16(4410, 2))));
  const std::string report =
      "\r\nOut Of Memory.\r\nAdvice: Make sure the hard drive is not full.\r\nRequested size = ";
  bool ran = false;
  int reports = 0, conversions = 0, conversionsInARow = 0;
  // Up from below what the loader needs, until the program has converted
  // the file at a run of limits.
  for (int kilobytes = 6000; kilobytes <= 16000 && conversionsInARow < 8; kilobytes += 16) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
    RunResult result = RunProgram(
        "/bin/sh",
        {"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" -nologo -nis a.wav",
         KESTRIL_BINARY},
        dir.path(), {"TMPDIR=" + dir.path()});
    remove((dir / "a.flac").c_str());
    const bool silent = result.output.empty();
    if (silent && result.status == 127 && !result.errors.empty()) continue;
    if (silent && !ran && result.status == 128 + SIGSEGV) continue;
    ran = true;
    EXPECT_FALSE(silent) << "ended with status " << result.status << " and no output";
    conversionsInARow = result.status == 0 ? conversionsInARow + 1 : 0;
    if (result.status == 0) {
      ++conversions;
    } else if (result.status == 1) {
      ++reports;
      EXPECT_NE(result.output.find(report), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.status, 255) << result.output;
    }
  }
  EXPECT_GT(reports, 0);
  EXPECT_GT(conversions, 0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* mode = getenv(kModeVar)) {
    // The child starts as the program does.
    OsStartProcess();
    return RunChild(mode);
  }
  // Started with standard input closed, the pipes made for a child could
  // take descriptor 0 and be closed again while it is being set up.
  if (fcntl(0, F_GETFD) < 0) open("/dev/null", O_RDONLY);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
