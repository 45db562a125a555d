// File error codes, their texts, the file object and ProbeOpen.
#include "files/file_error.h"

#include "core/fatal.h"
#include "core/text.h"
#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

// Opens a file on a reusable FileObject and reports the outcome as a small code with a matching
// sentence. ProbeOpen resets the object, turns the mode bits into access and sharing, and tries
// the open until it succeeds or no retry applies. A failed open goes through MapOpenError, which
// reads the platform error and looks at the path again to choose a narrower code. A successful one
// may be loaded into memory and closed. This table is indexed directly by FileError, so its order
// must match the enum in the header.
const char* const kFileErrorTexts[] = {
    "Success.",
    "An unknown error occurred.",
    "The filename is invalid.",
    "The file was not found.",
    "The directory does not exist.",
    "The file is locked by another application.",
    "Failed to read the file into memory.",
    "Failed to write data to the file.",
    "Too many files are already open.",
    "An invalid parameter was used.",
    "The file already exists.",
    "Too many indexed files exist.",
    "Access denied.",
    "The file's Read-Only attribute is set.",
    "The file's contents are corrupted.",
    "Deletion failed.",
    "The file is too large to load into memory.",
    "Aborted by the user.",
    "Failed to create the directory.",
    "The network path is not valid.",
    "The device is not ready (usually because no disk is inserted).",
    "The drive does not exist.",
    "Erasure verification failed.",
    "The filepath points to a folder, not a file.",
    "Too many tabs are open.",
    "No change was necessary.",
    "The file is not open.",
};

// Counts waits, not attempts: a file that stays locked is tried six times, over about 5 * 100 =
// 500 ms.
constexpr int32_t kSharingRetries = 5;
constexpr uint32_t kRetryOnceWait = 150;
constexpr uint32_t kSharingWait = 100;

// Network and remote-name errors of the platform's numbering.
bool IsNetworkError(uint32_t error) {
  return error == 51 || error == 53 || error == 64 || error == 65 || error == 67 || error == 1203;
}

// The FileError for the platform error of a failed open. The folder and
// attribute tests made here leave the last-error value as it was.
FileError MapOpenError(uint32_t error, const String& path, bool wantsWrite) {
  FileError code;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      code = IsValidPath(path, 0) ? FILE_NOT_FOUND : FILE_INVALID_NAME;
      break;
    case ERROR_PATH_NOT_FOUND:
      code = FolderExists(path.TextW()) ? FILE_IS_FOLDER : FILE_NO_DIRECTORY;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      code = FILE_TOO_MANY_OPEN;
      break;
    case ERROR_ACCESS_DENIED:
      // The folder test comes first, so a folder is reported as one even when its read-only
      // attribute is set too.
      if (FolderExists(path.TextW())) {
        code = FILE_IS_FOLDER;
      } else if (wantsWrite && IsReadOnly(path.TextW())) {
        code = FILE_READ_ONLY;
      } else {
        code = FILE_ACCESS_DENIED;
      }
      break;
    case ERROR_INVALID_DRIVE:
      code = FILE_NO_DRIVE;
      break;
    case ERROR_NOT_READY:
      code = FILE_NOT_READY;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      code = FILE_LOCKED;
      break;
    case ERROR_FILE_EXISTS:
      code = FILE_EXISTS;
      break;
    case ERROR_INVALID_PARAMETER:
      code = FILE_INVALID_PARAMETER;
      break;
    case ERROR_INVALID_NAME:
      code = FILE_INVALID_NAME;
      break;
    default:
      // Network errors are looked for only after the cases above, so a code listed there keeps its
      // own meaning.
      code = IsNetworkError(error) ? FILE_BAD_NETWORK_PATH : FILE_UNKNOWN_ERROR;
      break;
  }
  OsSetLastError(error);
  return code;
}

}  // namespace

const char* FileErrorText(FileError code) {
  const int32_t count = static_cast<int32_t>(sizeof kFileErrorTexts / sizeof kFileErrorTexts[0]);
  // The table has 27 entries, so 27 and -1 both become 1. The lower bound matters because
  // FileError is signed.
  if (code < 0 || code >= count) code = FILE_UNKNOWN_ERROR;
  return kFileErrorTexts[code];
}

String FileErrorTextW(FileError code) {
  String text;
  WideFromNarrow(FileErrorText(code), kToEnd, text, CP_ANSI);
  return text;
}

FileObject::~FileObject() { Close(); }

// May be called repeatedly, since the handle becomes -1. The loaded data and error text stay, so
// Data() still works after PROBE_LOAD with PROBE_CLOSE.
void FileObject::Close() {
  if (handle_ >= 0) OsCloseFile(handle_);
  handle_ = -1;
}

bool FileObject::Load() {
  int64_t size = OsFileSize(handle_);
  if (size < 0 || size >= kToEnd) return false;
  const int32_t n = static_cast<int32_t>(size);
  char* buffer = data_.TrySetLength(n);
  // An empty file needs no buffer, so a null one counts as failure only when there are bytes to
  // read.
  if (!buffer && n > 0) return false;
  if (!OsSeekFile(handle_, 0)) return false;
  // A read may return less than asked: for 10 bytes, a first read of 6 leaves 4 to request at
  // offset 6. Getting nothing before n bytes are in, as when the file shrank meanwhile, fails the
  // load.
  for (int32_t done = 0; done < n;) {
    int32_t got = OsReadFile(handle_, buffer + done, n - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

FileError ProbeOpen(FileObject& file, const String& path, uint32_t mode, uint32_t) {
  file.Close();
  file.data_.Free();
  file.errorText_.Free();
  String widePath;
  if (mode & PROBE_WIDE_PATH) {
    widePath = path;
  } else {
    FromNarrowPath(path, widePath, CP_ANSI);
  }

  // A handle that does not read lets others read too, one that does not
  // write lets others write too.
  if ((mode & PROBE_NO_READ) && (mode & PROBE_SHARE_WRITE)) mode |= PROBE_SHARE_READ;
  // A share bit is only added beside one the caller passed: 0x0110 (no write, share read) becomes
  // 0x0310, while with neither bit given both stay off.
  if ((mode & PROBE_NO_WRITE) && (mode & PROBE_SHARE_READ)) mode |= PROBE_SHARE_WRITE;
  uint32_t access = 0;
  if (!(mode & PROBE_NO_READ)) access |= OS_ACCESS_READ;
  if (!(mode & PROBE_NO_WRITE)) access |= OS_ACCESS_WRITE;
  uint32_t share = 0;
  if (mode & PROBE_SHARE_READ) share |= OS_SHARE_READ;
  if (mode & PROBE_SHARE_WRITE) share |= OS_SHARE_WRITE;
  const uint32_t disposition = mode & PROBE_DISPOSITION;

  FileError code = FILE_SUCCESS;
  // An empty path fails even with PROBE_LITERAL_NAME, which skips only the syntax check.
  if (widePath.IsEmpty() || (!(mode & PROBE_LITERAL_NAME) && !IsValidPath(widePath, 0))) {
    OsSetLastError(ERROR_INVALID_NAME);
    code = FILE_INVALID_NAME;
  } else {
    int32_t retries = 0;
    for (;;) {
      file.handle_ = OsOpenFile(widePath.TextW(), access, share, disposition);
      if (file.handle_ >= 0) break;
      // This retry follows any error, not just a sharing violation, and uses the same counter. On
      // a locked file it therefore takes the first of the five waits: 150 + 4 * 100 = 550 ms.
      if ((mode & PROBE_RETRY_ONCE) && retries == 0) {
        OsSleep(kRetryOnceWait);
      } else if (OsLastError() == ERROR_SHARING_VIOLATION && !(mode & PROBE_NO_SHARING_RETRY) &&
                 retries < kSharingRetries) {
        OsSleep(kSharingWait);
      } else {
        break;
      }
      ++retries;
    }
    if (file.handle_ < 0) {
      code = MapOpenError(OsLastError(), widePath, (access & OS_ACCESS_WRITE) != 0);
    } else if ((mode & PROBE_LOAD) && !file.Load()) {
      // Load may stop partway, so the partial content is dropped along with the handle.
      file.Close();
      file.data_.Free();
      code = FILE_READ_FAILED;
    } else if (mode & PROBE_CLOSE) {
      file.Close();
    }
  }

  if (code != FILE_SUCCESS) {
    file.errorText_ = FileErrorTextW(code);
    if (mode & PROBE_REQUIRED) {
      FatalPrintfW(u"Failed to open required file:\r\n%s\r\n\r\n%s", widePath.TextW(),
                   file.errorText_.TextW());
    }
  }
  return code;
}
