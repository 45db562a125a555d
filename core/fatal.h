// The fatal path: reports that end the process with exit status 1, and the
// allocation layer under String and the containers, which asks the memory
// releasers (core/releaser.h) before it gives up.
#ifndef KESTRIL_CORE_FATAL_H_
#define KESTRIL_CORE_FATAL_H_

#include <cstddef>
#include <cstdint>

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
// the out-of-memory report. A failed attempt goes to OutOfMemoryHandler
// and is retried while it answers 1, 100 attempts at most; before the last
// handler call the releasers are abandoned, so that call reports.
void* MustRealloc(void* block, size_t size);
// Runtime-heap reallocation that returns null on failure; a failed attempt
// is retried while the releasers free memory, 100 attempts at most. It
// never reports.
void* TryRealloc(void* block, size_t size);

// Called when an allocation of size bytes failed: 1 when a releaser gave
// memory back and the allocation may be retried; otherwise it shows the
// out-of-memory report and ends the process.
int OutOfMemoryHandler(size_t size);

// Abandons the releasers, calls OutOfMemoryHandler (which reports) and, were
// it to return, throws the standard allocation failure ("bad allocation").
[[noreturn]] void RaiseAllocationFailure(size_t size);

#ifdef KESTRIL_ALLOCATION_FAULTS
// Test builds only: the next count heap requests of minimumSize bytes or
// more (reallocations and object allocations) fail as if memory had run
// out, after the first granted such requests that succeed; a count of 0
// ends that.
void FailAllocations(size_t minimumSize, int32_t count, int32_t granted = 0);
// Test builds only: how many objects the global object allocator has freed.
int64_t ObjectsFreed();
#endif

#endif  // KESTRIL_CORE_FATAL_H_
