// File-system services: open, read, write, close, stat, directory listing,
// rename, copy, delete, attributes, folders and exclusive temporary names.
// Paths are UTF-16, of any length (a path longer than the system takes
// whole is followed folder by folder); failures return false (or -1) and
// leave the reason in the last-error value of platform/os.h. No retries or
// policies here.
#ifndef KESTRIL_PLATFORM_FS_H_
#define KESTRIL_PLATFORM_FS_H_

#include <cstdint>
#include <cstdio>

#include "core/string.h"

// Access, sharing and creation values of OsOpenFile.
constexpr uint32_t OS_ACCESS_READ = 1;
constexpr uint32_t OS_ACCESS_WRITE = 2;
constexpr uint32_t OS_SHARE_READ = 1;
constexpr uint32_t OS_SHARE_WRITE = 2;
enum OsDisposition : uint32_t {
  OS_OPEN_ALWAYS = 0,
  OS_OPEN_EXISTING = 1,
  OS_CREATE_NEW = 2,
  OS_CREATE_ALWAYS = 3,
};

// Attribute bits.
constexpr uint32_t OS_ATTR_READONLY = 0x01;
constexpr uint32_t OS_ATTR_DIRECTORY = 0x10;
constexpr uint32_t OS_ATTR_NORMAL = 0x80;

// Opens a file; a descriptor, or -1. A handle that shares nothing holds an
// exclusive lock, any other a shared one; a refused lock is a sharing
// violation. OS_CREATE_ALWAYS truncates only once the lock is held. A
// folder is refused with ERROR_ACCESS_DENIED.
int OsOpenFile(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition);
// Reads until n bytes or the end of the file; the count, or -1.
int32_t OsReadFile(int fd, void* buffer, int32_t n);
// Waits until a pipe opened for reading has data, or had a writer that has
// closed it: a named pipe that no writer has opened yet reads as ended.
// False when a stop request or an error ends the wait, or the key check
// (OsSetWaitKeyCheck, platform/terminal.h: it lives with the terminal's
// keys) ends it with ERROR_REQUEST_ABORTED.
bool OsWaitForPipeData(int fd);
// Writes all n bytes; n, or -1.
int32_t OsWriteFile(int fd, const void* buffer, int32_t n);
// Writes all n bytes at offset, leaving the file position alone; n, or -1.
int32_t OsWriteFileAt(int fd, int64_t offset, const void* buffer, int32_t n);
bool OsSeekFile(int fd, int64_t position);
int64_t OsFileSize(int fd);  // -1 on failure
bool OsTruncateFile(int fd, int64_t length);
bool OsFlushFile(int fd);
bool OsCloseFile(int fd);

// Opens a file for reading as a C stream ("rb"), for libraries that take a
// FILE*; null on failure, with the reason in the last-error value. The
// reading leaves the file's access time alone where the system permits.
FILE* OsOpenStdioRead(const char16_t* path);
// Opens a file for writing as a C stream, created or emptied, the way
// libFLAC opens the file it encodes into ("w+b"); null on failure. Written
// through the functions below, the bytes reach the disk in the pieces
// libFLAC's own file does, so a full disk is met at the same point.
FILE* OsOpenStdioWrite(const char16_t* path);
// Writes all n bytes to the stream; false on failure.
bool OsWriteStdio(FILE* file, const void* bytes, size_t n);
// Moves to an offset from the start, writing what the stream holds first.
bool OsSeekStdio(FILE* file, int64_t position);
// Writes what the stream holds and closes it; false when either failed.
bool OsCloseStdio(FILE* file);
// Starts writing to the disk what the stream has handed to the system so
// far, without waiting for it: the flush at the end then has less to wait
// for.
void OsStartWriteBack(FILE* file);

// Kinds of file-system entry.
enum OsFileType : uint32_t {
  OS_TYPE_FILE = 0,  // a regular file
  OS_TYPE_FOLDER = 1,
  OS_TYPE_PIPE = 2,
  OS_TYPE_OTHER = 3,  // a device or a socket
};

// A file time to the nanosecond, seconds since 1970, UTC.
struct OsTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  bool operator==(const OsTime& other) const {
    return seconds == other.seconds && nanoseconds == other.nanoseconds;
  }
};

// Identity and state of a file: which file it is (device, inode), and what
// tells that its content has not changed since (size, modification and
// change times; the change time moves with every write, also with one whose
// modification time was set back).
struct OsFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint32_t type = OS_TYPE_FILE;
  OsTime accessTime;
  OsTime writeTime;
  OsTime changeTime;
  // True when other is the same file in the same state.
  bool SameState(const OsFileId& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           type == other.type && writeTime == other.writeTime && changeTime == other.changeTime;
  }
};
// Of an open file.
bool OsFileIdentity(int fd, OsFileId& id);
// Of the file at path, links followed.
bool OsPathIdentity(const char16_t* path, OsFileId& id);

// A time as seconds since 1970, UTC.
struct OsEntry {
  uint32_t attributes = 0;
  uint64_t size = 0;
  int64_t accessTime = 0;
  int64_t writeTime = 0;
  int32_t writeNanoseconds = 0;  // the part of the write time below a second
  int64_t creationTime = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t type = OS_TYPE_FILE;
  // The mount the entry lies on, where the system tells it (else 0): a
  // rename cannot cross from one mount to another, even of one device.
  uint64_t mount = 0;
};
// The entry of path itself, never a pattern; follows symbolic links.
bool OsStat(const char16_t* path, OsEntry& entry);

// Directory listing: names only, "." and ".." included as the system gives.
// A listing also stands for its folder: entries are looked up and
// subfolders opened relative to it, so no path grows too long for them. A
// missing folder is ERROR_PATH_NOT_FOUND; the end of the listing leaves
// ERROR_NO_MORE_FILES.
struct OsDirectory;
OsDirectory* OsOpenDirectory(const char16_t* folder);
// The folder name, an entry of parent (links followed).
OsDirectory* OsOpenSubdirectory(OsDirectory* parent, const char16_t* name);
// The folder's parent, "..": through a link, not the folder the link is in.
OsDirectory* OsOpenParentDirectory(OsDirectory* dir);
// What a listing tells of an entry without a stat.
enum OsListedKind : uint32_t {
  OS_LISTED_UNKNOWN = 0,  // a symbolic link, or the file system does not say
  OS_LISTED_FOLDER = 1,
  OS_LISTED_OTHER = 2,  // not a folder
};
// The next name, and its OsListedKind when kind is given; false at the end
// (ERROR_NO_MORE_FILES) or when the system failed to read on (the failure's
// code: the listing is then incomplete; a later call tries again).
bool OsReadDirectory(OsDirectory* dir, String& name, uint32_t* kind = nullptr);
// OsReadDirectory for a caller that wants folders alone: the entries the
// listing tells are no folders (OS_LISTED_OTHER) are passed over, their
// names never converted.
bool OsReadPossibleFolder(OsDirectory* dir, String& name, uint32_t& kind);
// OsStat of the entry name of the folder.
bool OsStatEntry(OsDirectory* dir, const char16_t* name, OsEntry& entry);
// OsStat of the folder itself.
bool OsStatDirectory(OsDirectory* dir, OsEntry& entry);
void OsCloseDirectory(OsDirectory* dir);

bool OsGetAttributes(const char16_t* path, uint32_t& attributes);
// Only the read-only bit is applied: set clears all write bits, clear sets
// the owner's write bit.
bool OsSetAttributes(const char16_t* path, uint32_t attributes);

// True when path itself is a symbolic link.
bool OsIsSymbolicLink(const char16_t* path);
// The permission bits (07777) of a file, links followed.
bool OsGetMode(const char16_t* path, uint32_t& mode);
bool OsSetMode(const char16_t* path, uint32_t mode);
// Deleting or moving a registered temporary file also unregisters it, as
// does deleting one that is gone already.
bool OsDeleteFile(const char16_t* path);
// An existing path fails with ERROR_ALREADY_EXISTS.
bool OsCreateDirectory(const char16_t* path);
// Replaces an existing target. Across file systems: copy (with the source's
// times) to a temporary name in the target's folder, flush, rename onto the
// target, delete the source
// (a folder cannot cross: ERROR_NOT_SAME_DEVICE).
bool OsMoveFile(const char16_t* source, const char16_t* target);
// Copies content and mode bits, and with keepTimes the access and
// modification times the source had before the copy read it; failIfExists
// refuses an existing target. The source is read under a shared lock and
// the target written under an exclusive one; a failed copy removes the
// partial target.
bool OsCopyFile(const char16_t* source, const char16_t* target, bool failIfExists,
                bool keepTimes = false);
// Sets the access and modification times of path, links followed.
bool OsSetFileTimes(const char16_t* path, const OsTime& access, const OsTime& write);
// Mode bits, and owner and group where permitted.
bool OsCopySecurity(const char16_t* source, const char16_t* target);
// Flushes the content of a file to disk, not its folder.
bool OsFlushFileToDisk(const char16_t* path);
// Flushes the folder that holds path (its entries, such as a rename into
// it) to disk. A folder flush that the file system refuses (EINVAL, or
// EACCES on a folder that cannot be opened) is passed over.
bool OsFlushFolderToDisk(const char16_t* path);
// Moves a file into the user's freedesktop.org trash ($XDG_DATA_HOME/Trash,
// else ~/.local/share/Trash) with its .trashinfo; fails when the trash is
// on another file system.
bool OsMoveToTrash(const char16_t* path);

// The GetTempFileNameW equivalent: creates the first three bytes of prefix
// + up to four upper-case hex digits + ".tmp" exclusively in folder; the
// full path in out. The number comes from a counter seeded from the time,
// never 0, passing over taken names. A missing folder is ERROR_DIRECTORY,
// all names taken ERROR_FILE_EXISTS.
bool OsCreateTempFile(const char16_t* folder, const char16_t* prefix, String& out);
// The folder for temporary files: $TMPDIR when it names a folder, else /tmp.
String OsTempFolder();

// Temporary files the program created are registered until moved or
// deleted, so that an interrupted run removes them. The table is fixed (16
// paths) so that a signal handler can delete them; registering a path twice
// keeps one entry. False when the path cannot be registered: a full table
// (ERROR_TOO_MANY_OPEN_FILES), or a path too long for the handler to delete
// by its name (ERROR_FILENAME_EXCED_RANGE).
bool OsRegisterTempFile(const char16_t* path);
void OsDeleteRegisteredTempFiles();

#endif  // KESTRIL_PLATFORM_FS_H_
