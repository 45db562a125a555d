// Path names: taking path texts apart, putting them together, checking their
// syntax, simple questions to the file system, and the narrow (8-bit) path
// form.
//
// The separator is "/"; an absolute path begins with "/". The backslash is
// a forbidden character, the colon an ordinary one. Text arguments may be
// null, which counts as the empty text. Comparisons of extensions ignore
// case; searches for separators and dots compare exact units. Blanks are
// space, CR, LF and tab.
#ifndef KESTRIL_FILES_PATH_H_
#define KESTRIL_FILES_PATH_H_

#include <cstdint>

#include "core/string.h"

// Flags of IsValidPath and InvalidPathChars.
constexpr uint32_t PATH_ALLOW_STAR = 0x01;      // "*" allowed
constexpr uint32_t PATH_ALLOW_QUESTION = 0x02;  // "?" allowed
constexpr uint32_t PATH_ALLOW_WILDCARDS = 0x03;
constexpr uint32_t PATH_TRIM = 0x04;  // trim blanks first
constexpr uint32_t PATH_MUST_BE_ABSOLUTE = 0x20;
constexpr uint32_t PATH_TRAILING_SLASH = 0x80;  // a trailing "/" is allowed

// Flag of MakeAbsolute: accept a base that is not absolute.
constexpr uint32_t ABSOLUTE_ANY_BASE = 0x01;

// Splitting (text only).

// Index of the first semicolon outside double quotes, or the length.
int32_t FirstItemEnd(const String& path);
// Index of the "/" that ends the folder part, or -1. Only the text before
// FirstItemEnd is searched.
int32_t PathSeparatorIndex(const String& path);
// "/a/b.wav" -> "/a", "/b.wav" -> "/", "b.wav" -> "".
String PathFolder(const char16_t* path);
// Removes the folder part and its "/" from the front of path and returns
// the folder ("/" for the root); empty and path unchanged without one.
String CutPathFolder(String& path);
// The folder of a file: the text before its last "/" ("/" for a file in
// the root, empty for a bare name). Unlike PathFolder it does not stop at a
// ";", an ordinary name character in the path of one file.
String FolderOfFile(const char16_t* path);
// Index where the file name begins (0 without a folder part).
int32_t PathNameStart(const char16_t* path);
String PathName(const char16_t* path);
// Index of the extension's dot, or -1. A dot in a folder name never counts;
// a name that begins with a dot is all extension.
int32_t PathExtensionIndex(const char16_t* path);
// The extension without its dot, or empty.
String PathExtension(const char16_t* path);
// True when the extension equals one of the listed ones, ignoring case.
// The list ends with a null pointer: HasExtension(p, u"flac", nullptr).
bool HasExtension(const char16_t* path, ...) __attribute__((sentinel));

// Building and changing.

// Appends a dot (unless extension begins with one) and extension; nothing
// when extension is null.
void AppendExtension(String& path, const char16_t* extension);
// Replaces or adds the extension; nothing for a null extension or a path
// that is empty or all blanks.
void ChangeExtension(String& path, const char16_t* extension);
// Removes dot and extension; false when there was none.
bool RemoveExtension(String& path);
// Keeps only the file-name part.
void RemoveFolder(String& path);
// Appends name with one "/" between.
void AppendPathComponent(String& path, const char16_t* name);
String JoinPath(const char16_t* first, const char16_t* second);
// JoinPath(first, JoinPath(second, third)).
String JoinPath3(const char16_t* first, const char16_t* second, const char16_t* third);
// Resolves a relative path against base (leading "../" steps included, a
// doubled "/" after one counting as one); true when path was changed, false
// (path unchanged) otherwise.
bool MakeAbsolute(String& path, String base, uint32_t flags);
// Removes the last component: "/music/rock" -> "/music", "/music" -> "/",
// "/" stays "/" (true); "rock" answers false and stays.
bool RemoveLastComponent(String& folder);

// Checking.

bool IsAbsolutePath(const char16_t* path);
bool IsRelativePath(const char16_t* path);
// The forbidden characters for the wildcard bits (0-1) of flags.
const char16_t* InvalidPathChars(uint32_t flags);
bool IsValidPath(String path, uint32_t flags);
// The test of a base folder, which may hold any name the system allows but
// what a file specification cannot express: false when it is empty, holds
// "*", "?" (wildcards) or ";" (the item separator), or a doubled "/"
// anywhere but at the start.
bool IsValidFolderSyntax(const char16_t* path);
// Resolves "." and ".." components as text (links are not followed); true
// when the text changed.
bool CanonicalizePath(String& path);
// There are no short names here: a copy of the path.
String ShortPathOf(const char16_t* path);

// File-system queries; failures leave the reason in the last-error value.
// They take a path literally: "*" and "?" are name characters here.

String CurrentFolder();
// True for an existing folder, also one that cannot be entered.
bool FolderExists(const char16_t* path);
// True when the path names an existing entry that is not a folder.
bool FileExists(const char16_t* path);
// True when the path names an existing entry (links followed) that is not
// a regular file: a folder, a pipe, a device or a socket.
bool IsNonRegularFile(const char16_t* path);
// The size of the entry of path, or -1 when there is none.
int64_t FileSizeOf(const char16_t* path);
// True when the file exists and has the read-only attribute.
bool IsReadOnly(const char16_t* path);
// Creates the folder and any missing parents; true when it exists after.
bool CreateFolderPath(const char16_t* path);

// The narrow path form: 8-bit text in a code page, or "|" followed by the
// path in UTF-8 (code page -1: always that form for non-ASCII text; a path
// that begins with "|" always takes it, so that the round trip keeps it).

void ToNarrowPath(const String& source, String& destination, int32_t codePage);
void ToNarrowPath(String& path, int32_t codePage);
// Code page 0 is the ANSI code page (UTF-8 here). False when the text
// cannot be decoded in that code page (destination empty).
bool FromNarrowPath(const String& narrow, String& destination, int32_t codePage);
bool FromNarrowPath(String& path, int32_t codePage);

#endif  // KESTRIL_FILES_PATH_H_
