// The fatal path, the out-of-memory report, the reallocations under String
// and the containers with their retries, and the global object allocator
// that routes its failures to the out-of-memory handler.
#include "core/fatal.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/format.h"
#include "core/releaser.h"
#include "core/string.h"
#include "core/text.h"

namespace {

// 0 until the first fatal report begins, then 1; 2 once the process is
// being ended. Only one thread reports: reportingHere marks it.
constexpr uint8_t kReporting = 1;
constexpr uint8_t kExiting = 2;
std::atomic<uint8_t> fatalFlag{0};
thread_local bool reportingHere = false;
// The thread the process started on, which runs the program's run loop.
const std::thread::id firstThread = std::this_thread::get_id();
FatalDisplayFnA displayA = nullptr;
FatalDisplayFnW displayW = nullptr;

// Advice line of the out-of-memory report; constant-initialised, so it is
// in place before any static constructor can run out of memory.
const char* OutOfMemoryAdvice = "Make sure the hard drive is not full.";

// Reallocations tried before giving up.
constexpr int kAllocationAttempts = 100;

constexpr int32_t kFatalBufferSize = 4096;
constexpr int32_t kReportSize = 2048;
constexpr int kStackWords = 80;
constexpr int kWordsPerRow = 8;

// The standard allocation failure, with the message the program reports.
class AllocationFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Reads word i upward from base. The words above the markers belong to the
// caller frames, outside of any object the address checker knows about.
__attribute__((no_sanitize_address, noinline)) uint32_t StackWord(const volatile uint32_t* base,
                                                                  int i) {
  return base[i];
}

// Appends formatted text to a fixed report buffer, cutting at its end.
void AppendReport(char* report, int32_t& used, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = FormatIntoA(report + used, kReportSize - used, format, args);
  va_end(args);
  if (n > 0) {
    used += n;
    if (used > kReportSize - 1) used = kReportSize - 1;
  }
}

#ifdef KESTRIL_ALLOCATION_FAULTS
std::atomic<size_t> failingSize{0};
std::atomic<int32_t> failuresLeft{0};
std::atomic<int32_t> grantsLeft{0};
std::atomic<int64_t> objectsFreed{0};

bool FailsOnPurpose(size_t size) {
  if (size < failingSize.load() || failuresLeft.load() <= 0) return false;
  for (int32_t grants = grantsLeft.load(); grants > 0;) {
    if (grantsLeft.compare_exchange_weak(grants, grants - 1)) return false;
  }
  failuresLeft--;
  return true;
}
#endif

// The runtime heap: every allocation and reallocation of the program.
void* HeapRealloc(void* block, size_t size) {
#ifdef KESTRIL_ALLOCATION_FAULTS
  if (FailsOnPurpose(size)) return nullptr;
#endif
  return std::realloc(block, size);
}

// An object allocation with retries while the handler answers 1; null only
// when it gave up.
void* AllocateObject(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    void* block = HeapRealloc(nullptr, size);
    if (block != nullptr || OutOfMemoryHandler(size) == 0) return block;
  }
}

void FreeObject(void* block) {
#ifdef KESTRIL_ALLOCATION_FAULTS
  if (block != nullptr) objectsFreed++;
#endif
  std::free(block);
}

// Ends the process with exit status 1 through the normal exit, which runs
// the exit handlers; a fatal error raised by one of those handlers ends at
// once instead of entering exit a second time. On another thread than the
// first, the quick exit runs the handlers registered for it and leaves the
// objects of static storage alone, which the first thread may still use.
[[noreturn]] void EndProcess() {
  if (fatalFlag.exchange(kExiting) == kExiting) std::_Exit(1);
  if (std::this_thread::get_id() != firstThread) std::quick_exit(1);
  std::exit(1);
}

// Makes this thread the one that reports. False when a report was already
// begun on this thread (a fatal error while reporting or in an exit
// handler): it ends without a second one. A thread that meets another's
// report waits for that one to end the process.
bool BeginReport() {
  uint8_t none = 0;
  if (fatalFlag.compare_exchange_strong(none, kReporting)) {
    reportingHere = true;
    return true;
  }
  while (!reportingHere) std::this_thread::sleep_for(std::chrono::hours(1));
  return false;
}

}  // namespace

void SetFatalDisplayA(FatalDisplayFnA display) { displayA = display; }
void SetFatalDisplayW(FatalDisplayFnW display) { displayW = display; }

bool FatalInProgress() { return fatalFlag != 0; }

void FatalErrorA(const char* text) {
  if (!BeginReport()) EndProcess();
  if (displayA != nullptr) displayA(text != nullptr ? text : EmptyTextA);
  EndProcess();
}

void FatalErrorW(const char16_t* text) {
  if (!BeginReport()) EndProcess();
  if (text == nullptr) text = EmptyTextW;
  if (displayW != nullptr) {
    displayW(text);
  } else if (displayA != nullptr) {
    String narrow;
    NarrowFromWide(text, TextLengthW(text), narrow, CP_ANSI, "?");
    displayA(narrow.TextA());
  }
  EndProcess();
}

void FatalPrintfA(const char* format, ...) {
  char buffer[kFatalBufferSize];
  buffer[0] = 0;
  va_list args;
  va_start(args, format);
  FormatIntoA(buffer, kFatalBufferSize, format, args);
  va_end(args);
  buffer[kFatalBufferSize - 1] = 0;
  FatalErrorA(buffer);
}

void FatalPrintfW(const char16_t* format, ...) {
  char16_t buffer[kFatalBufferSize];
  buffer[0] = 0;
  va_list args;
  va_start(args, format);
  FormatIntoW(buffer, kFatalBufferSize, format, args);
  va_end(args);
  buffer[kFatalBufferSize - 1] = 0;
  FatalErrorW(buffer);
}

void InternalError(const char* module, int line) {
  FatalPrintfA("Internal Fatal Error\r\nModule: %s\r\nLine: %d", module, line);
}

int OutOfMemoryHandler(size_t size) {
  if (AskReleasers()) return 1;
  char report[kReportSize];
  int32_t used = 0;
  report[0] = 0;
  AppendReport(report, used,
               "%s.\r\nAdvice: %s\r\nRequested size = %zu (0x%08zX)\r\n\r\nStack contents:",
               "Out Of Memory", OutOfMemoryAdvice, size, size);
  // Two markers, the first at the lower address, then the stack upward
  // from them in rows of eight words, each row begun by a lone CR.
  volatile uint32_t markers[2] = {0x11223344, 0x55667788};
  for (int i = 0; i < kStackWords; ++i) {
    AppendReport(report, used, i % kWordsPerRow == 0 ? "\r%08X" : " %08X",
                 StackWord(markers, i));
  }
  FatalErrorA(report);
}

void RaiseAllocationFailure(size_t size) {
  AbandonReleasers();
  OutOfMemoryHandler(size);
  throw AllocationFailure();
}

void* MustRealloc(void* block, size_t size) {
  if (size == 0) size = 1;  // realloc would free the block and answer null
  for (int attempt = 1;; ++attempt) {
    void* result = HeapRealloc(block, size);
    if (result != nullptr) return result;
    if (attempt == kAllocationAttempts) AbandonReleasers();
    if (OutOfMemoryHandler(size) == 0 || attempt >= kAllocationAttempts) {
      RaiseAllocationFailure(size);
    }
  }
}

void* TryRealloc(void* block, size_t size) {
  if (size == 0) size = 1;
  for (int attempt = 1;; ++attempt) {
    void* result = HeapRealloc(block, size);
    if (result != nullptr || !AskReleasers() || attempt >= kAllocationAttempts) return result;
  }
}

#ifdef KESTRIL_ALLOCATION_FAULTS
void FailAllocations(size_t minimumSize, int32_t count, int32_t granted) {
  failingSize = minimumSize;
  grantsLeft = granted;
  failuresLeft = count;
}

int64_t ObjectsFreed() { return objectsFreed; }
#endif

// The global object allocator: malloc and free, with failures going to the
// out-of-memory handler.
void* operator new(size_t size) {
  void* block = AllocateObject(size);
  if (block == nullptr) throw AllocationFailure();
  return block;
}

void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateObject(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateObject(size); }
void operator delete(void* block) noexcept { FreeObject(block); }
void operator delete[](void* block) noexcept { FreeObject(block); }
void operator delete(void* block, size_t) noexcept { FreeObject(block); }
void operator delete[](void* block, size_t) noexcept { FreeObject(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeObject(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeObject(block); }
