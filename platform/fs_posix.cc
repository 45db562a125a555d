// File-system services on POSIX: descriptors with flock sharing, stat,
// folder listing, attributes, rename with a copy across file systems,
// copies, durability, the user's trash, exclusive temporary names, the
// registry of temporary files that an interrupted run removes, and C streams.
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/fatal.h"
#include "platform/os.h"
#include "platform/terminal.h"

// A folder's descriptor and what its listing has read and not yet handed
// out: the records of one getdents64 call, in a buffer that the folder
// holds only while records are left in it.
struct OsDirectory {
  int fd;
  char* buffer = nullptr;
  int32_t filled = 0;  // the bytes of records in buffer
  int32_t next = 0;    // the offset of the next record
  bool ended = false;  // the system has told the end of the listing
};

namespace {

// The system's bytes of a path, zero-terminated.
class NativePath {
 public:
  explicit NativePath(const char16_t* path) { NativeFromPath(path, bytes_); }
  const char* c_str() const { return bytes_.TextA(); }
  const String& bytes() const { return bytes_; }

 private:
  String bytes_;
};

// A path as the *at calls take it: a folder descriptor and a name relative
// to it. A path shorter than PATH_MAX goes whole (relative to the current
// folder); the system refuses a longer one, so its folder part is opened
// piece by piece, each piece shorter than PATH_MAX, and the last component
// is then looked up in that folder. Every function here that takes a path
// goes through this, so no path is too long for any of them.
class AtPath {
 public:
  explicit AtPath(const char* path);
  ~AtPath() {
    if (fd_ >= 0) close(fd_);
  }
  AtPath(const AtPath&) = delete;
  AtPath& operator=(const AtPath&) = delete;

  // False when the folder part could not be opened (the reason in errno).
  bool Ok() const { return ok_; }
  int Folder() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  const char* Name() const { return name_; }

 private:
  int fd_ = -1;
  const char* name_;
  bool ok_ = true;
};

AtPath::AtPath(const char* path) : name_(path) {
  const size_t length = strlen(path);
  if (length < PATH_MAX) return;
  // The last component begins after the last "/" that is not trailing.
  size_t end = length;
  while (end > 0 && path[end - 1] == '/') --end;
  size_t nameStart = end;
  while (nameStart > 0 && path[nameStart - 1] != '/') --nameStart;
  name_ = path + nameStart;
  size_t position = 0;
  if (path[0] == '/') {
    fd_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    position = 1;
    ok_ = fd_ >= 0;
  }
  String piece;
  while (ok_ && position < nameStart) {
    // As many whole components as fit below PATH_MAX.
    size_t stop = nameStart - position < PATH_MAX ? nameStart : position + PATH_MAX - 1;
    if (stop < nameStart) {
      while (stop > position && path[stop - 1] != '/') --stop;
      if (stop == position) {
        errno = ENAMETOOLONG;
        ok_ = false;
        break;
      }
    }
    piece.SetA(path + position, static_cast<int32_t>(stop - position));
    const int next = openat(Folder(), piece.TextA(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = next;
    errno = err;
    ok_ = next >= 0;
    position = stop;
  }
}

// The system calls on a native path of any length, through AtPath: each
// answers as its plain form does (-1 with errno on failure).
int OpenPath(const char* path, int flags, mode_t mode = 0) {
  AtPath at(path);
  return at.Ok() ? openat(at.Folder(), at.Name(), flags, mode) : -1;
}
int StatPath(const char* path, struct stat* st, int flags = 0) {
  AtPath at(path);
  return at.Ok() ? fstatat(at.Folder(), at.Name(), st, flags) : -1;
}
int UnlinkPath(const char* path) {
  AtPath at(path);
  return at.Ok() ? unlinkat(at.Folder(), at.Name(), 0) : -1;
}
int MkdirPath(const char* path, mode_t mode) {
  AtPath at(path);
  return at.Ok() ? mkdirat(at.Folder(), at.Name(), mode) : -1;
}
int ChmodPath(const char* path, mode_t mode) {
  AtPath at(path);
  return at.Ok() ? fchmodat(at.Folder(), at.Name(), mode, 0) : -1;
}
int ChownPath(const char* path, uid_t owner, gid_t group) {
  AtPath at(path);
  return at.Ok() ? fchownat(at.Folder(), at.Name(), owner, group, 0) : -1;
}
int SetTimesPath(const char* path, const timespec times[2]) {
  AtPath at(path);
  return at.Ok() ? utimensat(at.Folder(), at.Name(), times, 0) : -1;
}
int RenamePath(const char* from, const char* to) {
  AtPath source(from);
  if (!source.Ok()) return -1;
  AtPath target(to);
  if (!target.Ok()) return -1;
  // Paths the system takes whole go to rename itself.
  if (source.Folder() == AT_FDCWD && target.Folder() == AT_FDCWD) return rename(from, to);
  return renameat(source.Folder(), source.Name(), target.Folder(), target.Name());
}

// The folder part of a native path: "." for a bare name, "/" for the root.
void NativeFolder(const char* path, String& folder) {
  const char* slash = strrchr(path, '/');
  if (!slash) {
    folder.SetA(".", 1);
  } else if (slash == path) {
    folder.SetA("/", 1);
  } else {
    folder.SetA(path, static_cast<int32_t>(slash - path));
  }
}

// True when nativePath names a folder, links followed.
bool IsFolderNative(const char* nativePath) {
  struct stat st;
  return StatPath(nativePath, &st) == 0 && S_ISDIR(st.st_mode);
}

void SetErrnoError(const char* nativePath) {
  const int err = errno;
  if (err == ENOENT && nativePath != nullptr && strlen(nativePath) >= PATH_MAX) {
    // Too long for the general test of the parent folder: tested here.
    String folder;
    NativeFolder(nativePath, folder);
    OsSetLastError(IsFolderNative(folder.TextA()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return;
  }
  OsSetLastErrorFromErrnoNative(err, nativePath);
}

// Sets the last error from errno and answers false.
bool FailErrno(const char* nativePath) {
  SetErrnoError(nativePath);
  return false;
}

// Opens nativePath with access, sharing and disposition as OsOpenFile does.
// A file is truncated only once its lock is held, so a refused open never
// harms a file another program has open.
int OpenNative(const char* nativePath, uint32_t access, uint32_t share, uint32_t disposition) {
  int flags = O_CLOEXEC;
  bool read = (access & OS_ACCESS_READ) != 0;
  bool write = (access & OS_ACCESS_WRITE) != 0;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case OS_OPEN_ALWAYS:
    case OS_CREATE_ALWAYS:
      flags |= O_CREAT;
      break;
    case OS_OPEN_EXISTING:
      break;
    case OS_CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    default:
      OsSetLastError(ERROR_INVALID_PARAMETER);
      return -1;
  }
  // O_NONBLOCK keeps the open of a named pipe without a writer from
  // waiting forever; reads and writes block as usual afterwards.
  int fd = OpenPath(nativePath, flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    SetErrnoError(nativePath);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    SetErrnoError(nativePath);
    close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    // Folders are not files: opening one is refused as access denied.
    close(fd);
    OsSetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  int lock = share == 0 ? LOCK_EX : LOCK_SH;
  int result;
  while ((result = flock(fd, lock | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    OsSetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : OsErrorFromErrno(errno));
    close(fd);
    return -1;
  }
  if (disposition == OS_CREATE_ALWAYS && S_ISREG(st.st_mode) && st.st_size != 0 &&
      ftruncate(fd, 0) != 0) {
    SetErrnoError(nativePath);
    close(fd);
    return -1;
  }
  return fd;
}

// Copies the whole content of in to out, from the start of both.
bool CopyContent(int in, int out) {
  bool kernelCopy = true;
  for (;;) {
    ssize_t n = -1;
    if (kernelCopy) {
      n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;
      }
    }
    if (!kernelCopy) n = sendfile(out, in, nullptr, 1 << 30);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      OsSetLastError(OsErrorFromErrno(errno));
      return false;
    }
  }
}

// Copies source to target with the source's mode bits. The target is
// created (or truncated unless failIfExists) under an exclusive lock; a
// failed copy removes what was written.
bool CopyNative(const char* source, const char* target, bool failIfExists, bool keepTimes) {
  int in = OpenNative(source, OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0) {
    SetErrnoError(source);
    close(in);
    return false;
  }
  int out =
      OpenNative(target, OS_ACCESS_WRITE, 0, failIfExists ? OS_CREATE_NEW : OS_CREATE_ALWAYS);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = CopyContent(in, out);
  if (ok && fchmod(out, st.st_mode & 07777) != 0) ok = FailErrno(target);
  // The times as they were before the copy read the source.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok && keepTimes && futimens(out, times) != 0) ok = FailErrno(target);
  close(in);
  if (close(out) != 0 && ok) ok = FailErrno(target);
  if (!ok) {
    uint32_t error = OsLastError();
    UnlinkPath(target);
    OsSetLastError(error);
  }
  return ok;
}

// Makes path end in exactly one "/" unless it is empty.
void EnsureTrailingSlash(String& path) {
  if (!path.IsEmpty() && path.TextA()[path.Length() - 1] != '/') path.AppendByte('/');
}

bool FsyncPath(const char* path, int flags) {
  int fd = OpenPath(path, flags | O_CLOEXEC);
  if (fd < 0) return FailErrno(path);
  bool ok = fsync(fd) == 0;
  if (!ok) SetErrnoError(path);
  close(fd);
  return ok;
}

// Flushes the folder that holds path. Some file systems cannot flush a
// folder (EINVAL), and a folder may refuse to be opened (EACCES): the file
// itself is on disk then, which is what counts.
bool FlushFolderOf(const char* path) {
  String folder;
  NativeFolder(path, folder);
  int fd = OpenPath(folder.TextA(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || FailErrno(folder.TextA());
  bool ok = fsync(fd) == 0 || errno == EINVAL || FailErrno(folder.TextA());
  close(fd);
  return ok;
}

// Flushes a file, then its folder.
bool FlushNative(const char* path) { return FsyncPath(path, O_RDONLY) && FlushFolderOf(path); }

// The number of the last name tried, shared by the threads that make
// temporary files.
std::atomic<uint16_t> g_tempCounter{0};

// Creates prefix + hex number + ".tmp" exclusively in the folder given as
// bytes; the full path in created.
bool CreateTempNative(const String& folder, const char* prefix, String& created) {
  uint16_t unset = 0;
  g_tempCounter.compare_exchange_strong(unset, static_cast<uint16_t>(OsTickCount()));
  String base(folder);
  EnsureTrailingSlash(base);
  for (uint32_t attempt = 0; attempt < 0xFFFF; ++attempt) {
    uint16_t number = ++g_tempCounter;
    if (number == 0) number = ++g_tempCounter;
    char name[32];
    snprintf(name, sizeof name, "%.3s%X.tmp", prefix, number);
    created.Set(base);
    created.AppendA(name);
    int fd = OpenPath(created.TextA(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == ENOTDIR) {
      OsSetLastError(ERROR_DIRECTORY);
    } else {
      SetErrnoError(created.TextA());
    }
    created.MakeEmpty();
    return false;
  }
  created.MakeEmpty();
  OsSetLastError(ERROR_FILE_EXISTS);
  return false;
}

uint32_t TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return OS_TYPE_FILE;
  if (S_ISDIR(mode)) return OS_TYPE_FOLDER;
  if (S_ISFIFO(mode)) return OS_TYPE_PIPE;
  return OS_TYPE_OTHER;
}

uint32_t AttributesOf(const struct stat& st) {
  bool readOnly = (st.st_mode & S_IWUSR) == 0;
  if (S_ISDIR(st.st_mode)) return OS_ATTR_DIRECTORY | (readOnly ? OS_ATTR_READONLY : 0);
  return readOnly ? OS_ATTR_READONLY : OS_ATTR_NORMAL;
}

// The registry of temporary files: fixed storage, so that a signal
// handler can walk it and delete the files without allocating. Threads
// register and unregister at the same time: a slot is claimed by one
// atomic step (free, then being filled, then in use), and the handler
// deletes only the files of slots in use.
constexpr int kTempSlots = 16;
constexpr int kTempPathMax = 4096;
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotUsed = 2;
struct TempSlot {
  std::atomic<int> state{kSlotFree};
  char path[kTempPathMax];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
TempSlot g_tempSlots[kTempSlots];

// False when the path cannot be registered: longer than the handler can
// delete by name, or the table is full.
bool RegisterNative(const String& path) {
  if (path.Length() >= kTempPathMax) {
    OsSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  for (TempSlot& slot : g_tempSlots) {
    if (slot.state == kSlotUsed && strcmp(slot.path, path.TextA()) == 0) return true;
  }
  for (TempSlot& slot : g_tempSlots) {
    int expected = kSlotFree;
    if (slot.state.compare_exchange_strong(expected, kSlotFilling)) {
      memcpy(slot.path, path.TextA(), static_cast<size_t>(path.Length()) + 1);
      slot.state = kSlotUsed;
      return true;
    }
  }
  OsSetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return false;
}

void UnregisterNative(const char* path) {
  for (TempSlot& slot : g_tempSlots) {
    int expected = kSlotUsed;
    if (slot.state == kSlotUsed && strcmp(slot.path, path) == 0) {
      slot.state.compare_exchange_strong(expected, kSlotFree);
    }
  }
}

// Percent-encodes a path for a trash information file.
void AppendUriPath(String& out, const char* path) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(path); *p; ++p) {
    uint8_t c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 strchr("/-_.~", c) != nullptr;
    if (plain) {
      out.AppendByte(static_cast<char>(c));
    } else {
      char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.AppendA(escaped, 3);
    }
  }
}

// Creates folder and every missing parent (mode 0700, as the trash wants).
bool CreateFolderTree(const String& folder) {
  String partial;
  const char* text = folder.TextA();
  for (int32_t i = 1; i <= folder.Length(); ++i) {
    if (i < folder.Length() && text[i] != '/') continue;
    partial.SetA(text, i);
    if (MkdirPath(partial.TextA(), 0700) != 0 && errno != EEXIST) return FailErrno(partial.TextA());
  }
  return true;
}

// The trash folder of the user, ending in "/".
bool TrashFolder(String& folder) {
  const char* dataHome = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  if (dataHome && *dataHome == '/') {
    folder.SetA(dataHome);
  } else if (home && *home == '/') {
    folder.SetA(home);
    EnsureTrailingSlash(folder);
    folder.AppendA(".local/share");
  } else {
    OsSetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  EnsureTrailingSlash(folder);
  folder.AppendA("Trash/");
  return true;
}

// Writes all n bytes to fd, at offset when it is not negative, else at the
// file position.
bool WriteAll(int fd, const char* bytes, int32_t n, int64_t offset = -1) {
  while (n > 0) {
    ssize_t written = offset < 0 ? write(fd, bytes, static_cast<size_t>(n))
                                 : pwrite(fd, bytes, static_cast<size_t>(n), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      OsSetLastError(OsErrorFromErrno(errno));
      return false;
    }
    bytes += written;
    n -= static_cast<int32_t>(written);
    if (offset >= 0) offset += written;
  }
  return true;
}

}  // namespace

int OsOpenFile(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition) {
  NativePath native(path);
  return OpenNative(native.c_str(), access, share, disposition);
}

int32_t OsReadFile(int fd, void* buffer, int32_t n) {
  char* p = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < n) {
    ssize_t got = read(fd, p + total, static_cast<size_t>(n - total));
    if (got < 0) {
      // A source that is a pipe may wait for its writer; a stop asked for
      // ends the wait.
      if (errno == EINTR && !OsInterruptRequested()) continue;
      OsSetLastError(OsErrorFromErrno(errno));
      return -1;
    }
    if (got == 0) break;
    total += static_cast<int32_t>(got);
  }
  return total;
}

int32_t OsWriteFile(int fd, const void* buffer, int32_t n) {
  return WriteAll(fd, static_cast<const char*>(buffer), n) ? n : -1;
}

int32_t OsWriteFileAt(int fd, int64_t offset, const void* buffer, int32_t n) {
  return WriteAll(fd, static_cast<const char*>(buffer), n, offset) ? n : -1;
}

bool OsSeekFile(int fd, int64_t position) {
  if (lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) return FailErrno(nullptr);
  return true;
}

int64_t OsFileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetErrnoError(nullptr);
    return -1;
  }
  return st.st_size;
}

bool OsTruncateFile(int fd, int64_t length) {
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) return FailErrno(nullptr);
  return true;
}

bool OsFlushFile(int fd) {
  if (fsync(fd) != 0) return FailErrno(nullptr);
  return true;
}

bool OsCloseFile(int fd) {
  if (close(fd) != 0) return FailErrno(nullptr);
  return true;
}

namespace {

OsTime TimeOf(const timespec& time) {
  OsTime result;
  result.seconds = time.tv_sec;
  result.nanoseconds = static_cast<int32_t>(time.tv_nsec);
  return result;
}

void IdentityOf(const struct stat& st, OsFileId& id) {
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<uint64_t>(st.st_size);
  id.type = TypeOf(st.st_mode);
  id.accessTime = TimeOf(st.st_atim);
  id.writeTime = TimeOf(st.st_mtim);
  id.changeTime = TimeOf(st.st_ctim);
}

}  // namespace

bool OsFileIdentity(int fd, OsFileId& id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailErrno(nullptr);
  IdentityOf(st, id);
  return true;
}

bool OsPathIdentity(const char16_t* path, OsFileId& id) {
  NativePath native(path);
  struct stat st;
  if (StatPath(native.c_str(), &st) != 0) return FailErrno(native.c_str());
  IdentityOf(st, id);
  return true;
}

namespace {

// The entry of native (relative to the folder dirFd; with AT_EMPTY_PATH in
// flags, of dirFd itself), links followed. An error's text names errorPath
// (may be null).
bool StatAt(int dirFd, const char* native, int flags, const char* errorPath, OsEntry& entry) {
  struct statx sx;
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
  if (statx(dirFd, native, flags, mask, &sx) == 0) {
    struct stat st;
    st.st_mode = sx.stx_mode;
    entry.attributes = AttributesOf(st);
    entry.size = sx.stx_size;
    entry.accessTime = sx.stx_atime.tv_sec;
    entry.writeTime = sx.stx_mtime.tv_sec;
    entry.writeNanoseconds = static_cast<int32_t>(sx.stx_mtime.tv_nsec);
    entry.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    entry.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);  // as st_dev gives it
    entry.inode = sx.stx_ino;
    entry.type = TypeOf(sx.stx_mode);
    entry.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return true;
  }
  if (errno != ENOSYS) return FailErrno(errorPath);
  struct stat st;
  if (fstatat(dirFd, native, &st, flags) != 0) return FailErrno(errorPath);
  entry.attributes = AttributesOf(st);
  entry.size = static_cast<uint64_t>(st.st_size);
  entry.accessTime = st.st_atime;
  entry.writeTime = st.st_mtime;
  entry.writeNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  entry.creationTime = st.st_mtime;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.type = TypeOf(st.st_mode);
  entry.mount = 0;
  return true;
}

// The bytes one getdents64 call may fill.
constexpr size_t kListingBufferBytes = 32768;

// The listing buffer that no folder holds. A folder takes it (or a new one)
// when it reads and gives it back once the end of its listing is read or
// it closes, so a search that lists one folder after another allocates
// one buffer in all, where the C library's listing stream allocates one
// per folder and checks the descriptor three times.
std::atomic<char*> spareListingBuffer{nullptr};

// A listing without memory for its buffer is no empty folder: memory is
// asked of the releasers, and when none comes the out-of-memory report
// ends the run.
char* TakeListingBuffer() {
  char* buffer = spareListingBuffer.exchange(nullptr);
  if (buffer != nullptr) return buffer;
  return static_cast<char*>(MustRealloc(nullptr, kListingBufferBytes));
}

void GiveBackListingBuffer(OsDirectory* dir) {
  if (dir->buffer != nullptr) free(spareListingBuffer.exchange(dir->buffer));
  dir->buffer = nullptr;
  dir->filled = dir->next = 0;
}

// Takes a folder descriptor for listing: its listing, or null with the
// reason in the last-error value.
OsDirectory* DirectoryOf(int fd) {
  if (fd < 0) {
    // The missing thing is a folder, so "not found" is a path error.
    OsSetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : OsErrorFromErrno(errno));
    return nullptr;
  }
  return new OsDirectory{fd};
}

// The next record of a listing that names an entry, or null at the end
// or on an error, with the reason in the last-error value. Records of
// deleted entries (inode 0) are passed over, a read interrupted by a
// signal is made again, and a folder removed while it is listed (ENOENT)
// ends as an empty one does, as readdir has them.
const dirent64* NextRecord(OsDirectory* dir) {
  for (;;) {
    if (dir->next >= dir->filled) {
      if (dir->ended) {
        OsSetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
      }
      if (dir->buffer == nullptr) dir->buffer = TakeListingBuffer();
      ssize_t n;
      do {
        n = getdents64(dir->fd, dir->buffer, kListingBufferBytes);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        dir->ended = n == 0 || errno == ENOENT;
        OsSetLastError(dir->ended ? ERROR_NO_MORE_FILES : OsErrorFromErrno(errno));
        GiveBackListingBuffer(dir);
        return nullptr;
      }
      dir->filled = static_cast<int32_t>(n);
      dir->next = 0;
    }
    const dirent64* record = reinterpret_cast<const dirent64*>(dir->buffer + dir->next);
    dir->next += record->d_reclen;
    if (record->d_ino != 0) return record;
  }
}

// OsReadDirectory, passing over the entries that the listing tells are no
// folders, without converting their names, when maybeFolders is set.
bool ReadDirectory(OsDirectory* dir, String& name, uint32_t* kind, bool maybeFolders) {
  for (;;) {
    const dirent64* record = NextRecord(dir);
    if (record == nullptr) {
      name.MakeEmpty();
      return false;
    }
    const unsigned char type = record->d_type;
    const uint32_t listed = type == DT_DIR                         ? OS_LISTED_FOLDER
                            : type == DT_UNKNOWN || type == DT_LNK ? OS_LISTED_UNKNOWN
                                                                   : OS_LISTED_OTHER;
    if (maybeFolders && listed == OS_LISTED_OTHER) continue;
    PathFromNative(record->d_name, kToEnd, name);
    if (kind != nullptr) *kind = listed;
    return true;
  }
}

constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

bool OsStat(const char16_t* path, OsEntry& entry) {
  NativePath native(path);
  AtPath at(native.c_str());
  if (!at.Ok()) return FailErrno(native.c_str());
  return StatAt(at.Folder(), at.Name(), 0, native.c_str(), entry);
}

OsDirectory* OsOpenDirectory(const char16_t* folder) {
  NativePath native(folder);
  return DirectoryOf(OpenPath(native.c_str(), kListingFlags));
}

OsDirectory* OsOpenSubdirectory(OsDirectory* parent, const char16_t* name) {
  NativePath native(name);
  return DirectoryOf(openat(parent->fd, native.c_str(), kListingFlags));
}

OsDirectory* OsOpenParentDirectory(OsDirectory* dir) {
  return DirectoryOf(openat(dir->fd, "..", kListingFlags));
}

bool OsReadDirectory(OsDirectory* dir, String& name, uint32_t* kind) {
  return ReadDirectory(dir, name, kind, false);
}

bool OsReadPossibleFolder(OsDirectory* dir, String& name, uint32_t& kind) {
  return ReadDirectory(dir, name, &kind, true);
}

bool OsStatEntry(OsDirectory* dir, const char16_t* name, OsEntry& entry) {
  NativePath native(name);
  return StatAt(dir->fd, native.c_str(), 0, nullptr, entry);
}

bool OsStatDirectory(OsDirectory* dir, OsEntry& entry) {
  return StatAt(dir->fd, "", AT_EMPTY_PATH, nullptr, entry);
}

void OsCloseDirectory(OsDirectory* dir) {
  if (!dir) return;
  GiveBackListingBuffer(dir);
  close(dir->fd);
  delete dir;
}

bool OsGetAttributes(const char16_t* path, uint32_t& attributes) {
  NativePath native(path);
  struct stat st;
  if (StatPath(native.c_str(), &st) != 0) return FailErrno(native.c_str());
  attributes = AttributesOf(st);
  return true;
}

bool OsSetAttributes(const char16_t* path, uint32_t attributes) {
  NativePath native(path);
  struct stat st;
  if (StatPath(native.c_str(), &st) != 0) return FailErrno(native.c_str());
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & OS_ATTR_READONLY) ? mode & ~0222 : mode | S_IWUSR;
  if (wanted != mode && ChmodPath(native.c_str(), wanted) != 0) return FailErrno(native.c_str());
  return true;
}

bool OsIsSymbolicLink(const char16_t* path) {
  NativePath native(path);
  struct stat st;
  return StatPath(native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool OsGetMode(const char16_t* path, uint32_t& mode) {
  NativePath native(path);
  struct stat st;
  if (StatPath(native.c_str(), &st) != 0) return FailErrno(native.c_str());
  mode = st.st_mode & 07777;
  return true;
}

bool OsSetMode(const char16_t* path, uint32_t mode) {
  NativePath native(path);
  if (ChmodPath(native.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    return FailErrno(native.c_str());
  }
  return true;
}

bool OsDeleteFile(const char16_t* path) {
  NativePath native(path);
  bool ok = UnlinkPath(native.c_str()) == 0;
  if (ok || errno == ENOENT) UnregisterNative(native.c_str());
  return ok || FailErrno(native.c_str());
}

bool OsCreateDirectory(const char16_t* path) {
  NativePath native(path);
  if (MkdirPath(native.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) {
    OsSetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return FailErrno(native.c_str());
}

bool OsMoveFile(const char16_t* source, const char16_t* target) {
  NativePath from(source);
  NativePath to(target);
  if (RenamePath(from.c_str(), to.c_str()) == 0) {
    UnregisterNative(from.c_str());
    return true;
  }
  if (errno == ENOENT) {
    // Either the source is missing or the target's folder is.
    struct stat st;
    if (StatPath(from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(from.c_str());
    OsSetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (errno != EXDEV) return FailErrno(nullptr);
  struct stat st;
  if (StatPath(from.c_str(), &st) != 0) return FailErrno(from.c_str());
  if (!S_ISREG(st.st_mode)) {
    OsSetLastError(ERROR_NOT_SAME_DEVICE);
    return false;
  }
  // Another file system: the target name only ever sees a complete file.
  String folder;
  NativeFolder(to.c_str(), folder);
  String temp;
  if (!CreateTempNative(folder, "KVT", temp)) return false;
  // An interrupted copy must not leave the partial file behind: a copy
  // that could not be removed then is not made.
  if (!RegisterNative(temp)) {
    uint32_t error = OsLastError();
    UnlinkPath(temp.TextA());
    OsSetLastError(error);
    return false;
  }
  // The copy keeps the file's times, as a rename does.
  bool ok = CopyNative(from.c_str(), temp.TextA(), false, true) && FlushNative(temp.TextA());
  if (ok && RenamePath(temp.TextA(), to.c_str()) != 0) ok = FailErrno(to.c_str());
  if (!ok) {
    uint32_t error = OsLastError();
    UnlinkPath(temp.TextA());
    OsSetLastError(error);
  }
  UnregisterNative(temp.TextA());
  if (!ok) return false;
  FlushNative(to.c_str());
  if (UnlinkPath(from.c_str()) != 0) return FailErrno(from.c_str());
  UnregisterNative(from.c_str());
  return true;
}

bool OsCopyFile(const char16_t* source, const char16_t* target, bool failIfExists,
                bool keepTimes) {
  NativePath from(source);
  NativePath to(target);
  return CopyNative(from.c_str(), to.c_str(), failIfExists, keepTimes);
}

bool OsSetFileTimes(const char16_t* path, const OsTime& access, const OsTime& write) {
  NativePath native(path);
  timespec times[2] = {{static_cast<time_t>(access.seconds), access.nanoseconds},
                       {static_cast<time_t>(write.seconds), write.nanoseconds}};
  if (SetTimesPath(native.c_str(), times) != 0) return FailErrno(native.c_str());
  return true;
}

bool OsCopySecurity(const char16_t* source, const char16_t* target) {
  NativePath from(source);
  NativePath to(target);
  struct stat st;
  if (StatPath(from.c_str(), &st) != 0) return FailErrno(from.c_str());
  // Owner and group only where permitted; the mode bits always.
  if (ChownPath(to.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    return FailErrno(to.c_str());
  }
  if (ChmodPath(to.c_str(), st.st_mode & 07777) != 0) return FailErrno(to.c_str());
  return true;
}

bool OsFlushFileToDisk(const char16_t* path) {
  NativePath native(path);
  return FsyncPath(native.c_str(), O_RDONLY);
}

bool OsFlushFolderToDisk(const char16_t* path) {
  NativePath native(path);
  return FlushFolderOf(native.c_str());
}

bool OsMoveToTrash(const char16_t* path) {
  NativePath native(path);
  struct stat st;
  if (StatPath(native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(native.c_str());
  String trash;
  if (!TrashFolder(trash)) return false;
  String filesFolder(trash);
  filesFolder.AppendA("files");
  String infoFolder(trash);
  infoFolder.AppendA("info");
  if (!CreateFolderTree(filesFolder) || !CreateFolderTree(infoFolder)) return false;

  // The absolute path recorded in the information file.
  String absolute;
  if (native.c_str()[0] != '/') {
    String current;
    NativeFromPath(OsCurrentDirectory().TextW(), current);
    if (current.IsEmpty()) return false;
    absolute.Set(current);
    EnsureTrailingSlash(absolute);
  }
  absolute.AppendA(native.c_str());
  const char* slash = strrchr(native.c_str(), '/');
  const char* name = slash ? slash + 1 : native.c_str();

  // Reserve a name in the trash by creating its information file; a name
  // whose file is already in the trash is passed over as well.
  String trashName;
  String infoPath;
  String filePath;
  int fd = -1;
  for (int number = 1; number < 10000 && fd < 0; ++number) {
    trashName.SetA(name);
    if (number > 1) {
      char suffix[16];
      snprintf(suffix, sizeof suffix, ".%d", number);
      trashName.AppendA(suffix);
    }
    infoPath.Set(infoFolder);
    infoPath.AppendByte('/');
    infoPath.Append(trashName);
    infoPath.AppendA(".trashinfo");
    filePath.Set(filesFolder);
    filePath.AppendByte('/');
    filePath.Append(trashName);
    fd = OpenPath(infoPath.TextA(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return FailErrno(infoPath.TextA());
    struct stat taken;
    if (fd >= 0 && StatPath(filePath.TextA(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      close(fd);
      UnlinkPath(infoPath.TextA());
      fd = -1;
    }
  }
  if (fd < 0) {
    OsSetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  String info;
  info.AppendA("[Trash Info]\nPath=");
  AppendUriPath(info, absolute.TextA());
  info.AppendA("\nDeletionDate=");
  info.AppendA(date);
  info.AppendA("\n");
  bool ok = WriteAll(fd, info.TextA(), info.Length());
  if (close(fd) != 0 && ok) ok = FailErrno(infoPath.TextA());
  // Only a rename: a trash on another file system cannot take the file.
  if (ok && RenamePath(native.c_str(), filePath.TextA()) != 0) ok = FailErrno(native.c_str());
  if (!ok) {
    uint32_t error = OsLastError();
    UnlinkPath(infoPath.TextA());
    OsSetLastError(error);
    return false;
  }
  UnregisterNative(native.c_str());
  return true;
}

bool OsCreateTempFile(const char16_t* folder, const char16_t* prefix, String& out) {
  NativePath nativeFolder(folder);
  NativePath nativePrefix(prefix);
  String created;
  if (!CreateTempNative(nativeFolder.bytes(), nativePrefix.c_str(), created)) {
    out.MakeEmpty();
    return false;
  }
  PathFromNative(created.TextA(), created.Length(), out);
  return true;
}

String OsTempFolder() {
  String folder;
  const char* variable = getenv("TMPDIR");
  struct stat st;
  if (!variable || !*variable || StatPath(variable, &st) != 0 || !S_ISDIR(st.st_mode)) {
    variable = "/tmp";
  }
  int32_t n = static_cast<int32_t>(strlen(variable));
  while (n > 1 && variable[n - 1] == '/') --n;
  PathFromNative(variable, n, folder);
  return folder;
}

bool OsRegisterTempFile(const char16_t* path) {
  NativePath native(path);
  return RegisterNative(native.bytes());
}

void OsDeleteRegisteredTempFiles() {
  for (TempSlot& slot : g_tempSlots) {
    if (slot.state != kSlotUsed) continue;
    unlink(slot.path);
    int expected = kSlotUsed;
    slot.state.compare_exchange_strong(expected, kSlotFree);
  }
}

// A C stream for libraries that take a FILE* (the FLAC decoder).
FILE* OsOpenStdioRead(const char16_t* path) {
  NativePath native(path);
  // Reading for a report is no use of the file: its access time stays,
  // where the system lets this process keep it (the owner, or root).
  int fd = OpenPath(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = OpenPath(native.c_str(), O_RDONLY | O_CLOEXEC);
  FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!file) {
    SetErrnoError(native.c_str());
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // A folder opens for reading here but is no file to read from.
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(file);
    OsSetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

FILE* OsOpenStdioWrite(const char16_t* path) {
  NativePath native(path);
  const int fd = OpenPath(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  FILE* file = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (!file) {
    SetErrnoError(native.c_str());
    if (fd >= 0) close(fd);
  }
  return file;
}

bool OsWriteStdio(FILE* file, const void* bytes, size_t n) {
  if (fwrite(bytes, 1, n, file) == n) return true;
  return FailErrno(nullptr);
}

bool OsSeekStdio(FILE* file, int64_t position) {
  if (fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0) return true;
  return FailErrno(nullptr);
}

bool OsCloseStdio(FILE* file) {
  if (fclose(file) == 0) return true;
  return FailErrno(nullptr);
}

void OsStartWriteBack(FILE* file) { sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE); }
