// Process services on POSIX: the last-error value and its texts, ticks,
// sleeping, the threads' allocator and stacks, the environment, the current
// folder, the file-name conversion with surrogate escape, and splitting
// times into calendar fields.
#include "platform/os.h"

#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "core/fatal.h"
#include "core/text.h"

namespace {

// Each thread has its own value, so a failure on one thread cannot overwrite the code another is
// about to read. The setters store a number here, and nothing clears it on success, so read it
// only after a call has reported failure.
thread_local uint32_t g_lastError = ERROR_SUCCESS;

struct ErrorText {
  uint32_t code;
  const char* text;
};

// OsErrorMessage scans this from the start and stops at the first match, so order is free but a
// second entry for a code would never be reached.
const ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_REQUEST_ABORTED, "The request was aborted."},
};

// True when the folder that would hold nativePath exists.
bool ParentFolderExists(const char* nativePath) {
  // Cuts at the last slash: "a/b/c" checks "a/b", and a bare name counts as having a parent. Any
  // stat failure, not just absence, gives false.
  const char* slash = strrchr(nativePath, '/');
  if (!slash) return true;  // the current folder
  String parent;
  // For "/name" the cut would leave an empty path, so the root itself is checked.
  if (slash == nativePath) {
    parent.SetA("/", 1);
  } else {
    parent.SetA(nativePath, static_cast<int32_t>(slash - nativePath));
  }
  struct stat st;
  return stat(parent.TextA(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the UTF-8 form of code point cp.
void AppendUtf8(String& out, uint32_t cp) {
  // Four bytes is the longest UTF-8 form; EncodeUtf8 fills them and its result is the length to
  // append.
  char bytes[4];
  out.AppendA(bytes, EncodeUtf8(cp, bytes));
}

}  // namespace

uint32_t OsLastError() { return g_lastError; }

void OsSetLastError(uint32_t code) { g_lastError = code; }

uint32_t OsErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      // Keeps the errno recoverable: EIO, 5 on Linux, becomes 0x20000005, and OsErrorMessage masks
      // the low 16 bits to get 5 back.
      return ERROR_ERRNO_BASE | static_cast<uint32_t>(err);
  }
}

void OsSetLastErrorFromErrnoNative(int err, const char* nativePath) {
  uint32_t code = OsErrorFromErrno(err);
  // ENOENT alone doesn't tell a missing file from a missing folder, so the parent is looked up.
  // That stat may change errno, which is harmless because err was passed by value.
  if (err == ENOENT && nativePath && !ParentFolderExists(nativePath)) {
    code = ERROR_PATH_NOT_FOUND;
  }
  g_lastError = code;
}

void OsSetLastErrorFromErrno(int err, const char16_t* path) {
  if (!path) {
    OsSetLastErrorFromErrnoNative(err, nullptr);
    return;
  }
  String native;
  NativeFromPath(path, native);
  OsSetLastErrorFromErrnoNative(err, native.TextA());
}

String OsErrorMessage(uint32_t code) {
  String text;
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) {
      PathFromNative(entry.text, kToEnd, text);
      return text;
    }
  }
  // Accepts only codes whose upper 16 bits are exactly the errno marker; any other unknown code
  // falls through to the empty text.
  if ((code & ~0xFFFFu) == ERROR_ERRNO_BASE) {
    char buffer[256];
    // The GNU form returns the text, which may or may not be in buffer.
    PathFromNative(strerror_r(static_cast<int>(code & 0xFFFF), buffer, sizeof buffer), kToEnd,
                   text);
  }
  return text;
}

uint32_t OsTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened before multiplying so the product is exact. The 32-bit result wraps about
  // every 49.7 days: 4294967296 ms gives 0. Compare ticks by unsigned subtraction, not by order.
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

uint32_t OsProcessorCount() {
  cpu_set_t set;
  // The affinity mask can be smaller than the machine, for example under taskset. If the call
  // fails, the count of online CPUs serves instead, and 1 if that is unknown too.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<uint32_t>(CPU_COUNT(&set));
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

void OsShareAllocatorMemory() { mallopt(M_ARENA_MAX, 1); }

// Allocated by OsStartThread and released by OsJoinThread. It must outlive the thread, which reads
// body and argument from it.
struct OsThread {
  pthread_t id;
  void* mapping;     // the stack, with a guard page below it
  size_t mapped;     // and its bytes
  void (*body)(void*);
  void* argument;
};

namespace {

// Doesn't read id, which pthread_create may still be writing when the new thread begins. It frees
// nothing, as it is running on the mapped stack.
void* RunThread(void* thread) {
  OsThread* self = static_cast<OsThread*>(thread);
  self->body(self->argument);
  return nullptr;
}

}  // namespace

OsThread* OsStartThread(void (*body)(void*), void* argument, size_t stackBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 100000 becomes 25 pages, 102400 bytes. The
  // guard page comes on top, so 106496 bytes are mapped.
  const size_t bytes =
      std::max<size_t>((stackBytes + page - 1) / page * page, PTHREAD_STACK_MIN);
  auto* thread = static_cast<OsThread*>(TryRealloc(nullptr, sizeof(OsThread)));
  if (!thread) return nullptr;
  *thread = OsThread{{}, nullptr, bytes + page, body, argument};
  thread->mapping = mmap(nullptr, thread->mapped, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (thread->mapping == MAP_FAILED) {
    free(thread);
    return nullptr;
  }
  // An overflow meets the guard page instead of other memory.
  mprotect(thread->mapping, page, PROT_NONE);
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    // The usable stack begins one page above the mapping's start, leaving the guard below. The
    // guard is made by hand because pthreads adds none to a stack the caller supplies.
    started = pthread_attr_setstack(&attributes, static_cast<char*>(thread->mapping) + page,
                                    bytes) == 0 &&
              pthread_create(&thread->id, &attributes, RunThread, thread) == 0;
    pthread_attr_destroy(&attributes);
  }
  // Nothing runs on the stack if creation failed, so both the mapping and the record can be
  // released here.
  if (!started) {
    munmap(thread->mapping, thread->mapped);
    free(thread);
    return nullptr;
  }
  return thread;
}

void OsJoinThread(OsThread* thread) {
  // The join must come first: until the thread has ended it still uses the stack and the record.
  // Call this once per started thread; the pointer is invalid afterwards.
  pthread_join(thread->id, nullptr);
  munmap(thread->mapping, thread->mapped);
  free(thread);
}

// Free memory at the top of the heap goes back to the system only once it exceeds 8 MiB.
void OsKeepFreedMemory() { mallopt(M_TRIM_THRESHOLD, 8 << 20); }

void OsSleep(uint32_t milliseconds) {
  timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  // A signal can end the sleep early; nanosleep then writes the remaining time into wait, so the
  // loop sleeps only the rest.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool OsGetEnvironment(const char16_t* name, String& value) {
  String nativeName;
  NativeFromPath(name, nativeName);
  const char* bytes = getenv(nativeName.TextA());
  // A variable set to nothing also yields an empty value; only the return value tells it from an
  // unset one.
  if (!bytes) {
    value.MakeEmpty();
    return false;
  }
  PathFromNative(bytes, kToEnd, value);
  return true;
}

String OsCurrentDirectory() {
  String folder;
  size_t size = 256;
  for (;;) {
    char* buffer = static_cast<char*>(malloc(size));
    if (!buffer) break;
    if (getcwd(buffer, size)) {
      PathFromNative(buffer, kToEnd, folder);
      free(buffer);
      break;
    }
    // Saved before free, which may change errno. ERANGE means the buffer was too small, so the
    // size doubles (256, 512, ...) and the call is repeated.
    int err = errno;
    free(buffer);
    if (err != ERANGE) {
      OsSetLastErrorFromErrnoNative(err, nullptr);
      break;
    }
    size *= 2;
  }
  return folder;
}

void NativeFromPath(const char16_t* path, String& out) {
  out.MakeEmpty();
  if (!path) return;
  for (const char16_t* p = path; *p; ++p) {
    uint32_t unit = *p;
    // Pairs are tested before escapes, since a low half may lie in the escape range. D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Reading p[1] is fine at the end, where it is the
    // terminator.
    if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00));
      ++p;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      // Restores the original byte: U+DCE9 becomes 0xE9, undoing the escape PathFromNative makes.
      out.AppendByte(static_cast<char>(unit - 0xDC00));
    } else {
      AppendUtf8(out, unit);
    }
  }
}

void PathFromNative(const char* bytes, int32_t n, String& out) {
  out.MakeEmpty();
  if (!bytes) return;
  if (n == kToEnd) n = static_cast<int32_t>(strlen(bytes));
  // Room for the most the bytes can give (a unit each); the units are
  // gathered here and appended a run at a time.
  out.Reserve(2 * n + 2);
  char16_t units[256];
  int32_t count = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  for (int32_t i = 0; i < n;) {
    // At 254 units a pair still fits in the last two places; at 255 it would not, so the run is
    // flushed first.
    if (count > 254) {  // room for a surrogate pair
      out.AppendW(units, count);
      count = 0;
    }
    if (p[i] < 0x80) {  // most names are ASCII
      units[count++] = p[i++];
      continue;
    }
    uint32_t cp;
    int32_t used = DecodeUtf8(p + i, n - i, cp);
    // An undecodable byte is escaped alone, 0xE9 as U+DCE9, and decoding resumes at the very next
    // byte, so no input is lost.
    if (used == 0) {
      units[count++] = static_cast<char16_t>(0xDC00 + p[i]);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into halves of ten bits: 0x1F600 less 0x10000 is 0xF600, giving D83D
      // and DE00.
      units[count++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[count++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units[count++] = static_cast<char16_t>(cp);
    }
    i += used;
  }
  if (count > 0) out.AppendW(units, count);
}

bool OsSplitTime(int64_t seconds, bool local, int32_t fields[6]) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (local) {
    tzset();  // picks up a changed TZ
    if (localtime_r(&t, &parts) == nullptr) return false;
  } else if (gmtime_r(&t, &parts) == nullptr) {
    return false;
  }
  // tm_year counts from 1900, so a larger value would overflow the 32-bit year. On every false
  // return fields is left untouched.
  if (parts.tm_year > INT32_MAX - 1900) return false;
  fields[0] = parts.tm_year + 1900;
  // tm_mon starts at 0, hence the added 1: second 0 in UTC gives 1970, 1, 1, 0, 0, 0.
  fields[1] = parts.tm_mon + 1;
  fields[2] = parts.tm_mday;
  fields[3] = parts.tm_hour;
  fields[4] = parts.tm_min;
  fields[5] = parts.tm_sec;
  return true;
}
