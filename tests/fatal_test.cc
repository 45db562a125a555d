// Tests of the fatal path, the out-of-memory report and the allocation
// layer with its retries and memory releasers. Each fatal case runs in a
// death-test child; the displays write the shown text to standard error,
// where the test looks for it.
#include "core/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "core/releaser.h"
#include "tests/test_util.h"

// The allocations below are meant to fail; the address checker must answer
// them with null as the runtime heap does instead of stopping the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;
using ::testing::StartsWith;

// A size no heap can give.
constexpr size_t kHugeSize = size_t{1} << 62;

// Keeps the allocations under test from being optimised away.
char* volatile allocated = nullptr;

void ShowA(const char* text) { std::fputs(text, stderr); }
void ShowW(const char16_t* text) { std::fputs(("W:" + U8(text)).c_str(), stderr); }

// Shows the text, then fails again while reporting.
void ShowAndFailAgain(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  FatalErrorA("second report");
}

void WithDisplays(FatalDisplayFnA a, FatalDisplayFnW w) {
  SetFatalDisplayA(a);
  SetFatalDisplayW(w);
}

TEST(FatalDeathTest, InternalErrorNamesModuleAndLine) {
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        InternalError("kv_core", 1234);
      },
      ExitedWithCode(1), Eq("Internal Fatal Error\r\nModule: kv_core\r\nLine: 1234"));
}

TEST(FatalDeathTest, ReportsEndThroughTheNormalExit) {
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        std::atexit([] { std::fputs(" [exit handlers ran]", stderr); });
        FatalErrorA("text");
      },
      ExitedWithCode(1), Eq("text [exit handlers ran]"));
}

TEST(FatalDeathTest, FatalErrorWhileReportingShowsNothingMore) {
  EXPECT_EXIT(
      {
        WithDisplays(ShowAndFailAgain, ShowW);
        std::atexit([] { std::fputs(" [exit handlers ran]", stderr); });
        FatalErrorA("first report");
      },
      ExitedWithCode(1), Eq("first report [exit handlers ran]"));
  // From an exit handler of the ending process: no second report, and the
  // handlers are not run again.
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        std::atexit([] {
          std::fputs(" [exit handler]", stderr);
          FatalErrorW(u"second report");
        });
        FatalErrorA("first report");
      },
      ExitedWithCode(1), Eq("first report [exit handler]"));
}

// A report on another thread than the first ends the process by the quick
// exit: its handlers run, the normal exit's do not (the first thread may
// still use what they would tear down), and a report that the first thread
// begins meanwhile is not shown; it waits for the process to end.
std::atomic<bool> firstThreadReports{false};

void ShowAndLetTheFirstThreadFail(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  firstThreadReports = true;
}

TEST(FatalDeathTest, AReportOnAnotherThreadEndsByTheQuickExit) {
  EXPECT_EXIT(
      {
        WithDisplays(ShowAndLetTheFirstThreadFail, ShowW);
        std::atexit([] { std::fputs(" [exit handlers ran]", stderr); });
        std::at_quick_exit([] { std::fputs(" [quick exit handlers ran]", stderr); });
        std::thread other([] { FatalErrorA("other thread"); });
        while (!firstThreadReports) std::this_thread::yield();
        FatalErrorA("first thread");
      },
      ExitedWithCode(1), Eq("other thread [quick exit handlers ran]"));
}

TEST(FatalDeathTest, WideTextsGoToTheMatchingDisplay) {
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        FatalErrorW(u"caf\u00e9");
      },
      ExitedWithCode(1), Eq("W:caf\xC3\xA9"));
  // Only an 8-bit display: the text is converted for it.
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, nullptr);
        FatalErrorW(u"caf\u00e9 \U0001F600");
      },
      ExitedWithCode(1), Eq("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EXIT(
      {
        WithDisplays(nullptr, ShowW);
        FatalErrorA("not shown");
      },
      ExitedWithCode(1), Eq(""));
  EXPECT_EXIT(
      {
        WithDisplays(nullptr, nullptr);
        FatalErrorW(u"not shown");
      },
      ExitedWithCode(1), Eq(""));
}

TEST(FatalDeathTest, PrintfFormsFormatAndCut) {
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        FatalPrintfW(u"Invalid command line switch:\r\n%s", u"-x");
      },
      ExitedWithCode(1), Eq("W:Invalid command line switch:\r\n-x"));
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        FatalPrintfA("Vector<%s>[%d]\r\nmax_index = %d", "String", 5, 4);
      },
      ExitedWithCode(1), Eq("Vector<String>[5]\r\nmax_index = 4"));
  // Texts of 5000 units are cut to their first 4095.
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        std::u16string long_text(5000, u'w');
        FatalPrintfW(u"%s", long_text.c_str());
      },
      ExitedWithCode(1), Eq("W:" + std::string(4095, 'w')));
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        std::string long_text(5000, 'a');
        FatalPrintfA("%s", long_text.c_str());
      },
      ExitedWithCode(1), Eq(std::string(4095, 'a')));
}

// Checks the out-of-memory report: the heading lines for size, then ten
// rows of eight hexadecimal words, each row begun by a lone CR, the first
// row starting with the two marker words. The address checker may put a
// warning of its own before the report.
bool IsOutOfMemoryReport(const std::string& output, size_t size) {
  size_t start = output.find("Out Of Memory.");
  if (start == std::string::npos) return false;
  std::string report = output.substr(start);
  char heading[256];
  std::snprintf(heading, sizeof heading,
                "Out Of Memory.\r\nAdvice: Make sure the hard drive is not full.\r\n"
                "Requested size = %zu (0x%08zX)\r\n\r\nStack contents:",
                size, size);
  if (report.compare(0, std::strlen(heading), heading) != 0) return false;
  std::string rows = report.substr(std::strlen(heading));
  if (rows.size() != 10 * (1 + 8 * 9 - 1)) return false;
  for (size_t row = 0; row < 10; ++row) {
    std::string line = rows.substr(row * 72, 72);
    if (line[0] != '\r') return false;
    for (size_t word = 0; word < 8; ++word) {
      std::string digits = line.substr(1 + word * 9, 8);
      if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
      if (word < 7 && line[1 + word * 9 + 8] != ' ') return false;
    }
  }
  return rows.compare(0, 18, "\r11223344 55667788") == 0;
}

TEST(FatalDeathTest, FailedAllocationsShowTheOutOfMemoryReport) {
  auto report = [](const std::string& text) { return IsOutOfMemoryReport(text, kHugeSize); };
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        MustRealloc(nullptr, kHugeSize);
      },
      ExitedWithCode(1), ::testing::Truly(report));
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        void* block = MustRealloc(nullptr, 16);
        MustRealloc(block, kHugeSize);
      },
      ExitedWithCode(1), ::testing::Truly(report));
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        allocated = new char[kHugeSize];
      },
      ExitedWithCode(1), ::testing::Truly(report));
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        allocated = new (std::nothrow) char[kHugeSize];
      },
      ExitedWithCode(1), ::testing::Truly(report));
  EXPECT_EXIT(
      {
        WithDisplays(ShowA, ShowW);
        OutOfMemoryHandler(123);
      },
      ExitedWithCode(1),
      StartsWith("Out Of Memory.\r\nAdvice: Make sure the hard drive is not "
                 "full.\r\nRequested size = 123 (0x0000007B)\r\n\r\n"));
}

TEST(FatalTest, TryReallocAnswersNullAndKeepsTheBlock) {
  EXPECT_EQ(TryRealloc(nullptr, kHugeSize), nullptr);
  char* block = static_cast<char*>(MustRealloc(nullptr, 4));
  std::memcpy(block, "abc", 4);
  EXPECT_EQ(TryRealloc(block, kHugeSize), nullptr);
  EXPECT_STREQ(block, "abc");
  block = static_cast<char*>(MustRealloc(block, 100000));
  EXPECT_STREQ(block, "abc");
  block = static_cast<char*>(TryRealloc(block, 8));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  std::free(block);
  EXPECT_FALSE(FatalInProgress());
}

// A size that only the allocations under test ask for; the test build
// makes requests of it fail on purpose.
constexpr size_t kShortSize = size_t{1} << 24;

// Counts how often it is asked, and answers as told.
int releaseCalls = 0;
class CountingReleaser : public MemoryReleaser {
 public:
  explicit CountingReleaser(bool frees) : frees_(frees) {}
  bool ReleaseMemory() override {
    releaseCalls++;
    return frees_;
  }

 private:
  bool frees_;
};

// Runs an allocation of kShortSize of one kind; true when it got memory.
using Allocation = bool (*)();
bool MustReallocGets() {
  void* block = MustRealloc(nullptr, kShortSize);
  std::free(block);
  return block != nullptr;
}
bool TryReallocGets() {
  void* block = TryRealloc(nullptr, kShortSize);
  std::free(block);
  return block != nullptr;
}
// The block goes through a volatile pointer: a new/delete pair whose block
// is never used could be left out by the compiler.
bool NewGets() {
  allocated = new char[kShortSize];
  bool got = allocated != nullptr;
  delete[] allocated;
  return got;
}

TEST(FatalTest, ReleasersThatFreeMemoryLetAllocationsSucceed) {
  const Allocation allocations[] = {MustReallocGets, TryReallocGets, NewGets};
  for (Allocation allocate : allocations) {
    CountingReleaser releaser(true);
    releaseCalls = 0;
    FailAllocations(kShortSize, 3);
    EXPECT_TRUE(allocate());
    EXPECT_EQ(3, releaseCalls);
  }
  FailAllocations(0, 0);
}

TEST(FatalTest, TryReallocRetriesOnlyWhileReleasersFreeMemory) {
  FailAllocations(kShortSize, 1000);
  {
    CountingReleaser idle(false);
    releaseCalls = 0;
    EXPECT_EQ(nullptr, TryRealloc(nullptr, kShortSize));
    EXPECT_EQ(1, releaseCalls);
  }
  CountingReleaser busy(true);
  releaseCalls = 0;
  EXPECT_EQ(nullptr, TryRealloc(nullptr, kShortSize));
  EXPECT_EQ(100, releaseCalls);
  FailAllocations(0, 0);
  EXPECT_FALSE(FatalInProgress());
}

// Shows how often the releasers were asked, then the text, and ends the
// child at once: the registry was abandoned, and the leak checker of the
// test build would count its table.
void ShowCountAndQuit(const char* text) {
  std::fprintf(stderr, "%d:%s", releaseCalls, text);
  std::fflush(stderr);
  std::_Exit(1);
}

TEST(FatalDeathTest, MustReallocReportsAfterOneHundredAttempts) {
  // Attempts 1 to 99 ask the releasers; the 100th abandons them, so that
  // its handler call finds nobody and reports.
  EXPECT_EXIT(
      {
        WithDisplays(ShowCountAndQuit, ShowW);
        CountingReleaser releaser(true);
        releaseCalls = 0;
        FailAllocations(kShortSize, 1000);
        MustRealloc(nullptr, kShortSize);
      },
      ExitedWithCode(1), ::testing::Truly([](const std::string& output) {
        return output.compare(0, 3, "99:") == 0 && IsOutOfMemoryReport(output, kShortSize);
      }));
  // Raising the failure abandons the releasers before the report.
  EXPECT_EXIT(
      {
        WithDisplays(ShowCountAndQuit, ShowW);
        CountingReleaser releaser(true);
        releaseCalls = 0;
        RaiseAllocationFailure(kShortSize);
      },
      ExitedWithCode(1), ::testing::Truly([](const std::string& output) {
        return output.compare(0, 2, "0:") == 0 && IsOutOfMemoryReport(output, kShortSize);
      }));
}

}  // namespace
