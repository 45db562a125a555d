// File error codes with their fixed texts, the file object that files are
// opened on, and ProbeOpen, which opens a file on that object and turns the
// platform's last-error value into a FileError code.
#ifndef KESTRIL_FILES_FILE_ERROR_H_
#define KESTRIL_FILES_FILE_ERROR_H_

#include <cstdint>

#include "core/string.h"

// The outcome of opening a file: 0 to 26, each with a sentence.
using FileError = int32_t;
enum : FileError {
  FILE_SUCCESS = 0,
  FILE_UNKNOWN_ERROR = 1,
  FILE_INVALID_NAME = 2,
  FILE_NOT_FOUND = 3,
  FILE_NO_DIRECTORY = 4,
  FILE_LOCKED = 5,
  FILE_READ_FAILED = 6,
  FILE_WRITE_FAILED = 7,
  FILE_TOO_MANY_OPEN = 8,
  FILE_INVALID_PARAMETER = 9,
  FILE_EXISTS = 10,
  FILE_TOO_MANY_INDEXED = 11,
  FILE_ACCESS_DENIED = 12,
  FILE_READ_ONLY = 13,
  FILE_CORRUPTED = 14,
  FILE_DELETE_FAILED = 15,
  FILE_TOO_LARGE = 16,
  FILE_ABORTED = 17,
  FILE_MKDIR_FAILED = 18,
  FILE_BAD_NETWORK_PATH = 19,
  FILE_NOT_READY = 20,
  FILE_NO_DRIVE = 21,
  FILE_ERASE_UNVERIFIED = 22,
  FILE_IS_FOLDER = 23,
  FILE_TOO_MANY_TABS = 24,
  FILE_NO_CHANGE = 25,
  FILE_NOT_OPEN = 26,
};

// The 8-bit sentence for a code; "An unknown error occurred." for 1 and
// for every value outside 0 to 26.
const char* FileErrorText(FileError code);
// The same sentence as UTF-16.
String FileErrorTextW(FileError code);

// Mode bits of ProbeOpen. The low two bits are the creation disposition.
constexpr uint32_t PROBE_OPEN_ALWAYS = 0;    // open or create
constexpr uint32_t PROBE_OPEN_EXISTING = 1;  // the file must exist
constexpr uint32_t PROBE_CREATE_NEW = 2;     // fail when it exists
constexpr uint32_t PROBE_CREATE_ALWAYS = 3;  // create or truncate
constexpr uint32_t PROBE_DISPOSITION = 3;
constexpr uint32_t PROBE_NO_READ = 0x0008;
constexpr uint32_t PROBE_NO_WRITE = 0x0010;
constexpr uint32_t PROBE_REQUIRED = 0x0020;    // a failure is fatal
constexpr uint32_t PROBE_RETRY_ONCE = 0x0040;  // retry once after 150 ms
constexpr uint32_t PROBE_LOAD = 0x0080;        // read the whole file into memory
constexpr uint32_t PROBE_SHARE_READ = 0x0100;
constexpr uint32_t PROBE_SHARE_WRITE = 0x0200;
constexpr uint32_t PROBE_CLOSE = 0x0800;  // close again after opening
constexpr uint32_t PROBE_NO_SHARING_RETRY = 0x1000;
constexpr uint32_t PROBE_WIDE_PATH = 0x2000;  // else the narrow path form
// The path names one existing file exactly: no check of the name's syntax,
// since "*", "?" and ";" are ordinary name characters here.
constexpr uint32_t PROBE_LITERAL_NAME = 0x4000;

// An open file: the handle, the content loaded by PROBE_LOAD and the text of
// the last failure. Closing it, or destroying it, releases the handle.
class FileObject {
 public:
  FileObject() = default;
  ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  bool IsOpen() const { return handle_ >= 0; }
  int Handle() const { return handle_; }
  void Close();

  // The whole file as read by PROBE_LOAD.
  const String& Data() const { return data_; }
  // FileErrorTextW of the last failed ProbeOpen; empty after a success.
  const String& ErrorText() const { return errorText_; }

  friend FileError ProbeOpen(FileObject& file, const String& path, uint32_t mode,
                             uint32_t attributes);

 private:
  bool Load();

  int handle_ = -1;
  String data_;
  String errorText_;
};

// Opens path on file with the PROBE_ mode bits; 0 when the file is open.
// The path is UTF-16 with PROBE_WIDE_PATH, else 8-bit text in the narrow
// path form. Sharing violations are retried up to 5 times, 100 ms apart,
// unless PROBE_NO_SHARING_RETRY. On failure the object holds no handle, its
// error text is set, and the platform's last-error value tells the reason.
// The attributes word (the program passes 128) has no POSIX counterpart on
// opening and is not used.
FileError ProbeOpen(FileObject& file, const String& path, uint32_t mode, uint32_t attributes);

#endif  // KESTRIL_FILES_FILE_ERROR_H_
