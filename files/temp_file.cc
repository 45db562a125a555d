// Temporary file names, delete, copy and move with their flags words, the
// restart rename list, system error texts and ReplaceWithBackup.
#include "files/temp_file.h"

#include <cstring>
#include <functional>

#include "core/format.h"
#include "core/random.h"
#include "core/text.h"
#include "files/file_error.h"
#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

// Used when neither the temporary folder nor the given one will do.
const char16_t kLastResortFolder[] = u"/var/tmp";

constexpr int32_t kTempNameAttempts = 400;
constexpr int32_t kCopyAttempts = 10;
constexpr uint32_t kCopyRetryWait = 100;
constexpr int32_t kSharingRetries = 5;

bool IsEmptyText(const char16_t* text) { return text == nullptr || *text == 0; }

bool Fail(uint32_t error) {
  OsSetLastError(error);
  return false;
}

// A narrow path argument as UTF-16; null stays null.
struct WidePath {
  explicit WidePath(const char* narrow) : given(narrow != nullptr) {
    if (given) FromNarrowPath(String::FromA(narrow), text, CP_ANSI);
  }
  const char16_t* get() const { return given ? text.TextW() : nullptr; }

  bool given;
  String text;
};

// The path in the 8-bit form the restart rename list holds.
String RestartListPath(const char16_t* path) {
  String narrow;
  NarrowFromWide(ShortPathOf(path), narrow, CP_ANSI);
  return narrow;
}

// Makes target name a file that does not exist yet: "name (2).ext",
// "name (3).ext" and so on.
void MakeNumberedName(String& target) {
  String extension = PathExtension(target.TextW());
  String stem(target);
  if (PathExtensionIndex(stem.TextW()) >= 0) RemoveExtension(stem);
  for (int32_t number = 2; FileExists(target.TextW()); ++number) {
    target = FormatW(u"%s (%d)", stem.TextW(), number);
    if (!extension.IsEmpty()) AppendExtension(target, extension.TextW());
  }
}

// Runs operation again while it fails with a sharing violation, up to 5
// times with a random wait of 25 to 75 ms, when flags ask for it.
template <typename Operation>
bool RetrySharing(uint32_t flags, Operation operation) {
  for (int32_t retries = 0;; ++retries) {
    if (operation()) return true;
    if (!(flags & REPLACE_RETRY_SHARING) || OsLastError() != ERROR_SHARING_VIOLATION ||
        retries == kSharingRetries) {
      return false;
    }
    OsSleep(static_cast<uint32_t>(RandomBetween(25, 75)));
  }
}

// Opens an existing file for reading, shared for reading and writing; more
// adds ProbeOpen mode bits.
bool OpenShared(FileObject& file, const char16_t* path, uint32_t more = 0) {
  const uint32_t mode = PROBE_WIDE_PATH | PROBE_LITERAL_NAME | PROBE_SHARE_READ | PROBE_NO_WRITE |
                        PROBE_OPEN_EXISTING | more;
  return ProbeOpen(file, String::FromW(path), mode, OS_ATTR_NORMAL) == FILE_SUCCESS;
}

// Deletes a temporary file of ours and takes it off the interrupt
// clean-up list, also when it is gone already.
void DiscardTempFile(const String& path) {
  if (!path.IsEmpty()) RemoveFile(path.TextW(), REMOVE_MISSING_OK);
}

// True when both paths exist and a rename cannot take a file from one to
// the other: they lie on different file systems, or on different mounts.
bool OnOtherMount(const char16_t* a, const char16_t* b) {
  OsEntry first;
  OsEntry second;
  if (!OsStat(a, first) || !OsStat(b, second)) return false;
  return first.device != second.device ||
         (first.mount != 0 && second.mount != 0 && first.mount != second.mount);
}

// One replacement in progress: what the steps of ReplaceWithBackup share.
struct Replacement {
  Replacement(const char16_t* target, const char16_t* newFile, String* message, uint32_t flags,
              const std::function<bool()>& stillWanted = nullptr)
      : target(target), newFile(newFile), message(message), flags(flags),
        stillWanted(stillWanted) {}

  // The file that is moved onto the target's name.
  const char16_t* Incoming() const { return staged.IsEmpty() ? newFile : staged.TextW(); }

  const char16_t* target;
  const char16_t* newFile;
  String* message;  // may be null
  uint32_t flags;
  const std::function<bool()>& stillWanted;  // may be empty
  String folder;  // the target's folder
  String staged;  // newFile copied into that folder, when needed
  bool targetExisted = false;
};

// The message of a replacement that failed with error, for the reason text.
void SetFailureMessage(const Replacement& r, uint32_t error, const String& text) {
  if (r.message) {
    FormatSetW(*r.message, u"Failed to replace file \"%s\", code %d: %s\r\n", r.target,
               static_cast<int32_t>(error), text.TextW());
  }
}

// The message of a failed move: the system's text for the error, or the
// read-only note. A link's destination is not the target: its attribute
// is not looked at.
void ReportMoveFailure(const Replacement& r, uint32_t error) {
  String text = SystemErrorText(error);
  if (error == ERROR_ACCESS_DENIED && !OsIsSymbolicLink(r.target) && IsReadOnly(r.target)) {
    text.SetW(u"the read-only attribute is set.");
  }
  SetFailureMessage(r, error, text);
}

// Step 1: a target that cannot be replaced is refused before anything of it
// is changed. Notes whether the target exists.
bool ExamineTarget(Replacement& r) {
  if (!CanReplace(r.target, r.message)) return false;
  OsEntry entry;
  r.targetExisted = OsStat(r.target, entry);
  r.folder = FolderOfFile(r.target);
  if (IsBlankW(r.folder.TextW())) r.folder = CurrentFolder();
  return true;
}

enum Staging { STAGING_READY, STAGING_NO_NAME, STAGING_FAILED };

// Step 2: a new file on another file system is first copied into the
// target's folder and flushed, so that it too reaches the target's name by
// one rename and the name is never without a complete file. The copy keeps
// the new file's times, as the rename it stands for would. It is
// registered, so that an interrupted run removes it.
Staging StageNewFile(Replacement& r) {
  if (!OnOtherMount(r.newFile, r.folder.TextW())) return STAGING_READY;
  r.staged = MakeTempName(r.folder.TextW(), nullptr, TEMP_ONLY_IN_FOLDER);
  if (r.staged.IsEmpty()) return STAGING_NO_NAME;
  // A copy that an interrupted run could not remove is not made.
  if (!OsRegisterTempFile(r.staged.TextW())) {
    const uint32_t error = OsLastError();
    DiscardTempFile(r.staged);
    OsSetLastError(error);
    return STAGING_NO_NAME;
  }
  if (CopyFileFlags(r.newFile, r.staged, COPY_TIMES) && OsFlushFileToDisk(r.staged.TextW())) {
    return STAGING_READY;
  }
  const uint32_t error = OsLastError();
  DiscardTempFile(r.staged);
  ReportMoveFailure(r, error);
  OsSetLastError(error);
  return STAGING_FAILED;
}

// Step 3: a target that another program holds without sharing is not
// replaced under it. The target is opened as a copy of it would be, for
// reading and shared, and closed again; a refusal is retried when the
// flags ask for it, and a target still locked then is reported. Nothing
// else that keeps the target from opening stops the replacement: the
// rename does not read it.
bool TargetIsFree(const Replacement& r) {
  FileObject file;
  const uint32_t probe = PROBE_CLOSE | PROBE_NO_SHARING_RETRY;
  if (RetrySharing(r.flags, [&] { return OpenShared(file, r.target, probe); }) ||
      OsLastError() != ERROR_SHARING_VIOLATION || !IsFileLocked(r.target)) {
    return true;
  }
  if (r.message) {
    FormatSetW(*r.message, u"The file \"%s\" is locked by another application.", r.target);
  }
  return false;
}

// Step 4, with REPLACE_KEEP_SECURITY: the new content takes the old
// target's mode, owner and group before it takes its name. A failure is
// told in the message and does not stop the replacement.
void KeepSecurity(const Replacement& r) {
  if (!(r.flags & REPLACE_KEEP_SECURITY) || !r.targetExisted ||
      OsCopySecurity(r.target, r.Incoming()) || !r.message) {
    return;
  }
  *r.message = SystemErrorText(OsLastError());
  r.message->InsertW(0, u"Failed to preserve security settings:  ");
}

// Without a name for the copy in the target's folder (or one that an
// interrupted run could remove), the new file cannot reach the target's
// name by one rename. The target is left as it is: a
// copy over it in place would leave a partial file under its name, and
// lose the old one, when it failed partway.
bool RefuseWithoutName(const Replacement& r) {
  const uint32_t error = OsLastError();
  if (r.message) {
    FormatSetW(*r.message, u"Unable to replace the file \"%s\".\r\n%s\r\n", r.target,
               SystemErrorText(error).TextW());
  }
  return Fail(error);
}

// Step 5: the new content, made durable first, takes the target's name by
// one rename, which replaces an existing target in one step. The caller's
// last word comes after every step that takes time, right before the name
// changes hands.
bool MoveIntoPlace(const Replacement& r) {
  const uint32_t moveFlags = r.flags & ~REPLACE_KEEP_SECURITY;
  if (!OsFlushFileToDisk(r.Incoming())) return false;
  if (r.stillWanted && !r.stillWanted()) return Fail(ERROR_REQUEST_ABORTED);
  return RetrySharing(r.flags, [&] {
    return MoveFileFlags(r.Incoming(), String::FromW(r.target), moveFlags);
  });
}

// Step 6: the rename is flushed with the target's folder (the content was
// flushed before it; the temporary folder is none of our business), and a
// new file that was copied goes.
void FinishReplacement(const Replacement& r) {
  OsFlushFolderToDisk(r.target);
  if (!r.staged.IsEmpty()) RemoveFile(r.newFile, 0);
}

}  // namespace

String TempFolder() {
  // Found once, also when several threads ask first at the same time.
  static const String cached = [] {
    String folder = OsTempFolder();
    if (!FolderExists(folder.TextW())) {
      folder.SetW(kLastResortFolder);
      CreateFolderPath(folder.TextW());
    }
    if (folder.LengthW() > 1) folder.DropLastIfW(u'/');
    return folder;
  }();
  return cached;
}

String MakeTempName(const char16_t* folderText, const char16_t* extensionText, uint32_t flags) {
  String folder = String::FromW(folderText);
  if (folder.IsEmpty()) {
    folder = TempFolder();
  } else if (!CreateFolderPath(folder.TextW())) {
    return String();
  }
  String extension = String::FromW(extensionText);
  if (extension.CharAtW(0) == u'.') extension.DropFrontW(1);
  const bool createFile = !extension.IsEmpty();

  String name;
  if (!createFile) {
    if (OsCreateTempFile(folder.TextW(), u"KVT", name)) {
      OsRegisterTempFile(name.TextW());
      return name;
    }
    extension.SetW(u"tmp");
  }
  for (int32_t n = 0; n < kTempNameAttempts; ++n) {
    uint32_t number = static_cast<uint32_t>(RandomNext64() & 0xFFFF);
    name = JoinPath(folder.TextW(), FormatW(u"KVT%4X.%s", number, extension.TextW()).TextW());
    if (createFile) {
      FileObject file;
      if (ProbeOpen(file, name, PROBE_WIDE_PATH | PROBE_CREATE_NEW, OS_ATTR_NORMAL) ==
          FILE_SUCCESS) {
        OsRegisterTempFile(name.TextW());
        return name;
      }
    } else if (!FileExists(name.TextW())) {
      return name;
    }
    if (!(flags & TEMP_ONLY_IN_FOLDER)) {
      if (n == 200) folder = TempFolder();
      if (n == 300 && CreateFolderPath(kLastResortFolder)) folder.SetW(kLastResortFolder);
    }
  }
  return String();
}

String MakeTempNameA(const char* folder, const char* extension, uint32_t flags) {
  WidePath wideFolder(folder);
  WidePath wideExtension(extension);
  String name = MakeTempName(wideFolder.get(), wideExtension.get(), flags);
  ToNarrowPath(name, -1);
  return name;
}

bool ClearReadOnly(const char16_t* path) {
  uint32_t attributes = 0;
  if (IsEmptyText(path) || !OsGetAttributes(path, attributes)) return false;
  if (!(attributes & OS_ATTR_READONLY)) return true;
  return OsSetAttributes(path, attributes & ~OS_ATTR_READONLY);
}

bool RemoveFile(const char16_t* path, uint32_t flags) {
  if (IsEmptyText(path)) return Fail(ERROR_INVALID_PARAMETER);
  for (;;) {
    if (flags & REMOVE_ONLY_EMPTY) {
      int64_t size = FileSizeOf(path);
      if (size > 0) return Fail(ERROR_ACCESS_DENIED);
      if (size < 0) return false;
    }
    const bool wasReadOnly = !(flags & REMOVE_KEEP_READONLY) && IsReadOnly(path);
    if (wasReadOnly) ClearReadOnly(path);
    bool done;
    if (flags & REMOVE_AT_RESTART) {
      done = ScheduleRestartRename("NUL", RestartListPath(path).TextA());
    } else if (flags & REMOVE_TO_TRASH) {
      done = OsMoveToTrash(path);
    } else {
      done = OsDeleteFile(path);
    }
    if (done) return true;
    const uint32_t error = OsLastError();
    // A file that stays keeps its protection.
    if (wasReadOnly) {
      OsSetAttributes(path, OS_ATTR_READONLY);
      OsSetLastError(error);
    }
    if (flags & (REMOVE_AT_RESTART | REMOVE_TO_TRASH)) return false;
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if ((flags & REMOVE_MISSING_OK) && missing) return true;
    if (!(flags & REMOVE_RESTART_ON_FAILURE) || missing) return false;
    flags |= REMOVE_AT_RESTART;
  }
}

bool RemoveFileA(const char* path, uint32_t flags) {
  WidePath widePath(path);
  return RemoveFile(widePath.text.TextW(), flags);
}

bool CopyFileFlags(const char16_t* source, String target, uint32_t flags) {
  if (IsEmptyText(source) || IsBlankW(target.TextW())) return Fail(ERROR_INVALID_PARAMETER);
  OsSetLastError(ERROR_SUCCESS);
  if (flags & COPY_INTO_FOLDER) AppendPathComponent(target, PathName(source).TextW());
  if (flags & COPY_NUMBERED_NAME) MakeNumberedName(target);
  if ((flags & COPY_KEEP_NONEMPTY) && FileSizeOf(target.TextW()) > 0) {
    return Fail(ERROR_FILE_EXISTS);
  }
  if (flags & COPY_CREATE_FOLDER) CreateFolderPath(PathFolder(target.TextW()).TextW());
  for (int32_t attempt = 1;; ++attempt) {
    if (OsCopyFile(source, target.TextW(), (flags & COPY_FAIL_IF_EXISTS) != 0,
                   (flags & COPY_TIMES) != 0)) {
      if (flags & COPY_SECURITY) OsCopySecurity(source, target.TextW());
      return true;
    }
    if (!(flags & COPY_RETRY) || attempt == kCopyAttempts) return false;
    OsSleep(kCopyRetryWait);
  }
}

bool MoveFileFlags(const char16_t* source, String target, uint32_t flags) {
  if (IsEmptyText(source) || IsBlankW(target.TextW())) return Fail(ERROR_INVALID_PARAMETER);
  if (!FileExists(source)) return Fail(ERROR_FILE_NOT_FOUND);
  if (target.EqualsW(source)) return true;
  if (flags & MOVE_INTO_FOLDER) AppendPathComponent(target, PathName(source).TextW());
  if (flags & MOVE_RELATIVE_TO_SOURCE) MakeAbsolute(target, PathFolder(source), 0);
  if ((flags & MOVE_REFUSE_READONLY) && IsReadOnly(target.TextW())) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  // A target that names the same file under another name is no other file.
  // An existing target is not deleted first: the rename replaces it in one
  // step, so its name holds the old file or the new one at every instant.
  if (!SameFile(source, target.TextW())) {
    const bool targetExists = FileExists(target.TextW());
    if ((flags & MOVE_TARGET_MUST_EXIST) && !targetExists) return Fail(ERROR_FILE_NOT_FOUND);
    if ((flags & MOVE_FAIL_IF_EXISTS) && targetExists) return Fail(ERROR_FILE_EXISTS);
  }
  if (flags & MOVE_CREATE_FOLDER) CreateFolderPath(PathFolder(target.TextW()).TextW());
  if (flags & MOVE_AT_RESTART) {
    if (!ScheduleRestartRename(RestartListPath(target.TextW()).TextA(),
                               RestartListPath(source).TextA())) {
      return false;
    }
    OsSetLastError(ERROR_BUSY);
    return true;
  }
  return OsMoveFile(source, target.TextW());
}

bool SameFile(const char16_t* a, const char16_t* b) {
  if (String::FromW(a).EqualsW(b)) return true;
  FileObject first;
  FileObject second;
  OsFileId firstId;
  OsFileId secondId;
  if (!OpenShared(first, a) || !OpenShared(second, b) || !OsFileIdentity(first.Handle(), firstId) ||
      !OsFileIdentity(second.Handle(), secondId)) {
    return false;
  }
  return firstId.inode != 0 && firstId.device == secondId.device &&
         firstId.inode == secondId.inode &&
         static_cast<uint32_t>(firstId.size) == static_cast<uint32_t>(secondId.size);
}

bool IsFileLocked(const char16_t* path) {
  FileObject file;
  const uint32_t mode = PROBE_WIDE_PATH | PROBE_LITERAL_NAME | PROBE_CLOSE | PROBE_SHARE_WRITE |
                        PROBE_SHARE_READ | PROBE_OPEN_EXISTING;
  return ProbeOpen(file, String::FromW(path), mode, OS_ATTR_NORMAL) == FILE_LOCKED;
}

bool AddRestartRename(const char* iniFile, const char* destination, const char* source) {
  OsSetLastError(ERROR_SUCCESS);
  if (TextLengthA(iniFile) == 0 || TextLengthA(destination) == 0 || TextLengthA(source) == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  FileObject file;
  if (ProbeOpen(file, String::FromA(iniFile), PROBE_OPEN_ALWAYS | PROBE_LOAD, OS_ATTR_NORMAL) !=
      FILE_SUCCESS) {
    return false;
  }
  String text(file.Data());
  const char kRenameHeader[] = "[rename]";
  const int32_t headerLength = TextLengthA(kRenameHeader);
  int32_t at =
      SearchA(text.TextA(), text.Length(), kRenameHeader, headerLength, 0, SEARCH_IGNORE_CASE);
  if (at < 0) {
    if (!text.IsEmpty() && !EndsWithLineBreakA(text.TextA())) text.AppendA("\r\n");
    FormatAppendA(text, "[rename]\r\n%s=%s", destination, source);
  } else {
    String entry = FormatA("\r\n%s=%s", destination, source);
    text.Replace(at + headerLength, 0, entry.TextA(), entry.Length());
  }
  return OsSeekFile(file.Handle(), 0) &&
         OsWriteFile(file.Handle(), text.TextA(), text.Length()) == text.Length() &&
         OsTruncateFile(file.Handle(), text.Length());
}

bool ScheduleRestartRename(const char* destination, const char* source) {
  OsSetLastError(ERROR_SUCCESS);
  if (TextLengthA(destination) == 0 || TextLengthA(source) == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Nothing here renames or deletes files when the system starts.
  return Fail(ERROR_NOT_SUPPORTED);
}

String SystemErrorText(uint32_t code) {
  if (code == ERROR_SUCCESS) return String();
  String text = OsErrorMessage(code);
  text.TrimRightW();
  if (text.IsEmpty()) text = FormatW(u"Error 0x%08X", code);
  return text;
}

bool CanReplace(const char16_t* target, String* message) {
  Replacement r(target, nullptr, message, 0);
  if (IsNonRegularFile(target)) {
    SetFailureMessage(r, ERROR_ACCESS_DENIED, String::FromW(u"the target is not a regular file."));
    return Fail(ERROR_ACCESS_DENIED);
  }
  OsEntry entry;
  if (!OsStat(target, entry) && OsLastError() == ERROR_INVALID_NAME) {
    SetFailureMessage(r, ERROR_INVALID_NAME, SystemErrorText(ERROR_INVALID_NAME));
    return Fail(ERROR_INVALID_NAME);
  }
  return true;
}

bool LimitPermissions(const char16_t* file, const char16_t* model) {
  uint32_t mode = 0;
  uint32_t modelMode = 07777;
  if (!OsGetMode(file, mode) || (model && !OsGetMode(model, modelMode))) return false;
  const uint32_t limited = (mode & (modelMode | 0700)) | 0600;
  return limited == mode || OsSetMode(file, limited);
}

bool ReplaceWithBackup(const char16_t* target, const char16_t* newFile, String* message,
                       uint32_t flags, const std::function<bool()>& stillWanted) {
  if (IsEmptyText(target)) {
    if (message) message->SetW(u"No old file was specified.");
    return false;
  }
  if (IsEmptyText(newFile)) {
    if (message) message->SetW(u"No new file was specified.");
    return false;
  }
  Replacement r(target, newFile, message, flags, stillWanted);
  if (!ExamineTarget(r)) return false;
  const Staging staging = StageNewFile(r);
  if (staging == STAGING_NO_NAME) return RefuseWithoutName(r);
  if (staging == STAGING_FAILED) return false;
  if (!TargetIsFree(r)) {
    DiscardTempFile(r.staged);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  KeepSecurity(r);
  if (MoveIntoPlace(r)) {
    FinishReplacement(r);
    return true;
  }
  const uint32_t error = OsLastError();
  if (error != ERROR_REQUEST_ABORTED) ReportMoveFailure(r, error);
  DiscardTempFile(r.staged);
  return Fail(error);
}
