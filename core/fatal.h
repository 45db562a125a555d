// The fatal path: reports that end the process with exit status 1, and the
// must-succeed allocation under String.
#ifndef KESTRIL_CORE_FATAL_H_
#define KESTRIL_CORE_FATAL_H_

#include <cstddef>

using FatalDisplayFnA = void (*)(const char* text);
using FatalDisplayFnW = void (*)(const char16_t* text);

void SetFatalDisplayA(FatalDisplayFnA display);
void SetFatalDisplayW(FatalDisplayFnW display);

[[noreturn]] void FatalErrorA(const char* text);
[[noreturn]] void FatalErrorW(const char16_t* text);
[[noreturn]] void FatalPrintfA(const char* format, ...);
[[noreturn]] void FatalPrintfW(const char16_t* format, ...);
[[noreturn]] void InternalError(const char* module, int line);

// True once the first fatal report has begun.
bool FatalInProgress();

// Runtime-heap reallocation that returns a block or ends the process with
// the out-of-memory report.
void* MustRealloc(void* block, size_t size);
// Runtime-heap reallocation that returns null on failure.
void* TryRealloc(void* block, size_t size);

// Called when an allocation of size bytes failed: 1 when memory was given
// back and the allocation may be retried; otherwise it shows the
// out-of-memory report and ends the process.
int OutOfMemoryHandler(size_t size);

#endif  // KESTRIL_CORE_FATAL_H_
