// Process services: the thread-local last-error value with its Windows
// numbers, system error texts, ticks, sleeping, the environment and the
// conversion of file names between String and the system's bytes.
#ifndef KESTRIL_PLATFORM_OS_H_
#define KESTRIL_PLATFORM_OS_H_

#include <cstddef>
#include <cstdint>

#include "core/string.h"

// Last-error codes; the numbers are those the program's design relies on.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_DRIVE = 15;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_REQUEST_ABORTED = 1235;
// A system error without a Windows number travels as this bit plus errno.
constexpr uint32_t ERROR_ERRNO_BASE = 0x20000000;

uint32_t OsLastError();
void OsSetLastError(uint32_t code);
// Sets the last error from errno (ENOENT with a missing parent folder gives
// ERROR_PATH_NOT_FOUND when path is given).
void OsSetLastErrorFromErrno(int err, const char16_t* path = nullptr);
// The same for a path already in the system's bytes.
void OsSetLastErrorFromErrnoNative(int err, const char* nativePath);
// The Windows number for an errno value (ENOENT gives ERROR_FILE_NOT_FOUND).
uint32_t OsErrorFromErrno(int err);
// A short English sentence (UTF-16) for a code, or an empty String when the code has
// none. Codes made from an errno without a Windows number give the
// system's own text.
String OsErrorMessage(uint32_t code);

// Milliseconds of CLOCK_MONOTONIC, truncated to 32 bits.
uint32_t OsTickCount();

// The CPUs this process may run on (at least 1).
uint32_t OsProcessorCount();
// Makes threads started from now on allocate from the memory the main
// thread allocates from, instead of from an area of their own each: what
// one thread frees then serves the others, and the peak stays lower.
void OsShareAllocatorMemory();
// A thread with a stack of its own, mapped when the thread starts and
// unmapped when it is joined: its address space is given back at once
// (the system keeps the stacks of the threads it made for later threads,
// which a memory limit goes on counting), and it takes only the stack it
// needs, not the system's default of 8 MB.
struct OsThread;
// Runs body(argument) on a new thread with stackBytes of stack (rounded up
// to what the system accepts) and the calling thread's signal mask; null
// when the system refuses the thread or the memory for its stack.
OsThread* OsStartThread(void (*body)(void*), void* argument, size_t stackBytes);
// Waits for the thread's end and gives its stack back.
void OsJoinThread(OsThread* thread);
// Keeps memory that is freed in the process instead of giving it back to
// the system: for a run of several files, whose next file needs again what
// the last one freed (pages given back and taken again each cost a fault).
void OsKeepFreedMemory();
void OsSleep(uint32_t milliseconds);

// Splits seconds since 1970 (UTC) into year, month (1-12), day, hour,
// minute and second, in UTC or in the local time zone; false when the time
// cannot be represented.
bool OsSplitTime(int64_t seconds, bool local, int32_t fields[6]);

// The value of an environment variable; false when it is not set.
bool OsGetEnvironment(const char16_t* name, String& value);

// The current directory; empty on failure.
String OsCurrentDirectory();

// File names: UTF-16 with surrogate escape <-> the system's bytes. A byte
// that is not part of valid UTF-8 travels as U+DC80 + (byte - 0x80).
// NativeFromPath fills out with 8-bit bytes (zero-terminated by String).
// A unit outside any pair that is not an escape is written in the 3-byte
// form UTF-8 would give it. PathFromNative reads n bytes, or up to the
// terminating zero when n is kToEnd.
void NativeFromPath(const char16_t* path, String& out);
void PathFromNative(const char* bytes, int32_t n, String& out);

#endif  // KESTRIL_PLATFORM_OS_H_
