// Temporary file names, the delete, copy and move functions with their
// flags words, and ReplaceWithBackup, which installs a finished file under
// its target name.
//
// Paths are UTF-16 except in the functions ending in A, which take and give
// the narrow path form (8-bit text, or "|" followed by UTF-8). Every
// function leaves the reason of a failure in the platform's last-error
// value; only ReplaceWithBackup also writes a message.
#ifndef KESTRIL_FILES_TEMP_FILE_H_
#define KESTRIL_FILES_TEMP_FILE_H_

#include <cstdint>
#include <functional>

#include "core/string.h"

// Flags of RemoveFile.
constexpr uint32_t REMOVE_KEEP_READONLY = 0x001;  // do not clear read-only first
constexpr uint32_t REMOVE_AT_RESTART = 0x002;
constexpr uint32_t REMOVE_RESTART_ON_FAILURE = 0x010;
constexpr uint32_t REMOVE_TO_TRASH = 0x080;
constexpr uint32_t REMOVE_ONLY_EMPTY = 0x100;
constexpr uint32_t REMOVE_MISSING_OK = 0x800;

// Flags of CopyFileFlags.
constexpr uint32_t COPY_FAIL_IF_EXISTS = 0x001;
constexpr uint32_t COPY_CREATE_FOLDER = 0x002;
constexpr uint32_t COPY_RETRY = 0x004;          // up to 10 attempts, 100 ms apart
constexpr uint32_t COPY_INTO_FOLDER = 0x020;    // append the source's name
constexpr uint32_t COPY_NUMBERED_NAME = 0x040;  // "name (2).ext" while taken
constexpr uint32_t COPY_SECURITY = 0x080;
constexpr uint32_t COPY_KEEP_NONEMPTY = 0x100;  // fail when the target has content
constexpr uint32_t COPY_TIMES = 0x200;

// Flags of MoveFileFlags.
constexpr uint32_t MOVE_TARGET_MUST_EXIST = 0x001;
constexpr uint32_t MOVE_FAIL_IF_EXISTS = 0x002;
constexpr uint32_t MOVE_CREATE_FOLDER = 0x004;
constexpr uint32_t MOVE_AT_RESTART = 0x008;
constexpr uint32_t MOVE_REFUSE_READONLY = 0x040;
constexpr uint32_t MOVE_INTO_FOLDER = 0x080;
constexpr uint32_t MOVE_RELATIVE_TO_SOURCE = 0x200;

// Flags of MakeTempName.
constexpr uint32_t TEMP_ONLY_IN_FOLDER = 0x1;  // no fallback folders

// Flags of ReplaceWithBackup.
constexpr uint32_t REPLACE_KEEP_SECURITY = 0x100;
constexpr uint32_t REPLACE_RETRY_SHARING = 0x800;

// The folder for temporary files, without a trailing separator: $TMPDIR
// when it names a folder, else /tmp, else /var/tmp. Computed once.
String TempFolder();

// A unique name in folder (null or empty: TempFolder()). Without an
// extension the file is created empty as "KVT" + hex digits + ".tmp" (when
// the folder refuses that, a free "KVT%4X.tmp" is named, not created); with
// one it is "KVT%4X.<extension>", created empty. Empty on failure.
// Every file created here is registered as temporary until it is moved or
// deleted by the functions of this module.
String MakeTempName(const char16_t* folder, const char16_t* extension, uint32_t flags);
// MakeTempName with narrow arguments; the result in narrow form, "|" +
// UTF-8 when it holds non-ASCII characters.
String MakeTempNameA(const char* folder, const char* extension, uint32_t flags);

// True when the file is gone afterwards.
bool RemoveFile(const char16_t* path, uint32_t flags);
bool RemoveFileA(const char* path, uint32_t flags);

// True when the read-only attribute is off afterwards.
bool ClearReadOnly(const char16_t* path);

bool CopyFileFlags(const char16_t* source, String target, uint32_t flags);
bool MoveFileFlags(const char16_t* source, String target, uint32_t flags);

// True when both paths name the same file.
bool SameFile(const char16_t* a, const char16_t* b);
// True when another program holds the file so that it cannot be opened for
// reading and writing.
bool IsFileLocked(const char16_t* path);

// Adds the entry "destination=source" right under the "[rename]" header of
// the restart rename list iniFile (narrow path form), creating the file or
// the header when missing.
bool AddRestartRename(const char* iniFile, const char* destination, const char* source);
// Schedules a rename at the next restart. This platform keeps no restart
// rename list: the answer is false with ERROR_NOT_SUPPORTED.
bool ScheduleRestartRename(const char* destination, const char* source);

// The system's sentence for an error code; empty for 0, "Error 0x%08X"
// for a code without one.
String SystemErrorText(uint32_t code);

// The checks ReplaceWithBackup makes before it changes anything: a target
// that is a folder or another file that is not a regular one, or whose name
// is longer than the file system allows. False, with the message
// ReplaceWithBackup would give (when message is not null), when target
// cannot be replaced.
bool CanReplace(const char16_t* target, String* message);

// Takes from file the group and other permission bits that model lacks,
// so that what is made of a private file is private too; null takes none.
// The owner keeps reading and writing it.
bool LimitPermissions(const char16_t* file, const char16_t* model);

// Puts newFile in target's place. No backup is made: the new content takes
// the target's name by one rename, so that the name holds the old file or
// the complete new one at every instant and nothing else is left in the
// target's folder. In these steps: a target that CanReplace refuses is
// refused before anything changes; a newFile on another file system is
// first copied into the target's folder (registered as temporary, so that
// an interrupted run removes it) and flushed; a target that another
// program holds without sharing is reported as locked and left alone; the
// new content is flushed and renamed onto the target's name, which is
// flushed with its folder. Where no name for that copy can be made, the
// target is left as it is: it is never written over in place. The target
// gets newFile's access and modification times with its content, as a
// rename gives them, also where a copy stands for the rename.
// stillWanted (may be empty) is asked right before the rename, after every
// step that takes time: false stops the replacement with
// ERROR_REQUEST_ABORTED and no message, the target untouched.
// True when target holds newFile's content. On failure message (when
// given) describes it and newFile stays where it was.
bool ReplaceWithBackup(const char16_t* target, const char16_t* newFile, String* message,
                       uint32_t flags, const std::function<bool()>& stillWanted = nullptr);

#endif  // KESTRIL_FILES_TEMP_FILE_H_
