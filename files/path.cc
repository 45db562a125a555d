// Path names: splitting, building, checking, file-system queries and the
// narrow path form.
#include "files/path.h"

#include <cstdarg>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

const char16_t kSeparator = u'/';

// Never returns null: a null text becomes an empty one, so callers can read the first unit without
// a test.
const char16_t* SkipBlanks(const char16_t* text) {
  if (text == nullptr) return u"";
  while (IsSpace(*text)) ++text;
  return text;
}

char16_t LastUnit(const String& s) { return s.CharAtW(s.LengthW() - 1); }

// Appends one component, with a separator unless out is empty or already
// ends in one.
void AppendComponent(String& out, const char16_t* p, int32_t n) {
  if (!out.IsEmpty() && LastUnit(out) != kSeparator) out.AppendCharW(kSeparator);
  out.AppendW(p, n);
}

// Removes the last component of out, keeping the root of an absolute path.
void DropComponent(String& out, bool absolute) {
  int32_t pos = out.FindCharBackW(kSeparator);
  // With "/a" the separator is at 0 and "/" must stay; with "a" there is none (-1) and nothing
  // stays.
  if (pos <= 0) {
    out.TruncateW(absolute ? 1 : 0);
  } else {
    out.TruncateW(pos);
  }
}

// True when "//" occurs anywhere but at the start.
bool HasDoubledSeparator(const String& path) {
  const char16_t* p = path.TextW();
  // Starting at 2 lets a "//" at the very start pass, while "///" is still caught.
  for (int32_t i = 2; i < path.LengthW(); ++i) {
    if (p[i] == kSeparator && p[i - 1] == kSeparator) return true;
  }
  return false;
}

}  // namespace

// Index of the first ";" outside double quotes, or the length when there is none. For "a;b";c with
// its quotes the answer is 5, since the ";" at 2 is quoted. An unclosed quote hides every later
// ";".
int32_t FirstItemEnd(const String& path) {
  const char16_t* p = path.TextW();
  int32_t n = path.LengthW();
  bool quoted = false;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] == u'"') {
      quoted = !quoted;
    } else if (p[i] == u';' && !quoted) {
      return i;
    }
  }
  return n;
}

// Looks only inside the first item: "a/b;c/d" gives 1, not the separator after the ";". -1 means
// that the item has no folder.
int32_t PathSeparatorIndex(const String& path) {
  const char16_t* p = path.TextW();
  int32_t n = path.LengthW();
  int32_t limit = FirstItemEnd(path);
  for (int32_t i = limit < n ? limit : n - 1; i >= 0; --i) {
    if (p[i] == kSeparator) return i;
  }
  return -1;
}

String PathFolder(const char16_t* path) {
  String s = String::FromW(path);
  int32_t i = PathSeparatorIndex(s);
  if (i < 0) return String();
  s.TruncateW(i == 0 ? 1 : i);  // the root keeps its "/"
  return s;
}

// Splits path in two: "/a/b" returns "/a" and leaves "b". The separator is cut along with the
// folder and then dropped from it, except when it is the root itself. Without a separator path
// stays unchanged.
String CutPathFolder(String& path) {
  int32_t i = PathSeparatorIndex(path);
  if (i < 0) return String();
  String folder = path.CutW(0, i + 1);
  if (i > 0) folder.DropLastIfW(kSeparator);
  return folder;
}

int32_t PathNameStart(const char16_t* path) {
  return path == nullptr ? 0 : IndexOfLastCharW(path, kSeparator) + 1;
}

// Unlike PathFolder, this takes ";" as an ordinary character of a name: "/a;b/c" gives "/a;b" here
// but "/" there. The root keeps its separator, so "/x" gives "/".
String FolderOfFile(const char16_t* path) {
  const int32_t nameStart = PathNameStart(path);
  return String::FromW(path, nameStart > 1 ? nameStart - 1 : nameStart);
}

String PathName(const char16_t* path) {
  if (path == nullptr) return String();
  return String::FromW(path + PathNameStart(path));
}

int32_t PathExtensionIndex(const char16_t* path) {
  int32_t candidate = -1;
  if (path == nullptr) return candidate;
  for (int32_t i = 0; path[i] != 0; ++i) {
    if (path[i] == u'.') {
      candidate = i;
    } else if (path[i] == kSeparator) {
      // A dot in a folder name does not count: "a.b/c" has no extension.
      candidate = -1;
    }
  }
  return candidate;
}

String PathExtension(const char16_t* path) {
  int32_t i = PathExtensionIndex(path);
  if (i < 0) return String();
  return String::FromW(path + i + 1);
}

// The extensions are given without their dot, and the list must end with a null const char16_t
// pointer, because nothing else stops the loop. Upper and lower case are equal.
bool HasExtension(const char16_t* path, ...) {
  String extension = PathExtension(path);
  va_list list;
  va_start(list, path);
  bool found = false;
  for (const char16_t* e = va_arg(list, const char16_t*); e != nullptr && !found;
       e = va_arg(list, const char16_t*)) {
    found = extension.EqualsNoCaseW(e);
  }
  va_end(list);
  return found;
}

void AppendExtension(String& path, const char16_t* extension) {
  if (extension == nullptr) return;
  if (extension[0] != u'.') path.AppendCharW(u'.');
  path.AppendW(extension);
}

// Replaces the extension or adds one where there was none: "a.wav" and "a" both become "a.mp3". A
// blank path is left alone, so that it does not turn into a bare extension.
void ChangeExtension(String& path, const char16_t* extension) {
  if (extension == nullptr || IsBlankW(path.TextW())) return;
  int32_t i = PathExtensionIndex(path.TextW());
  if (i >= 0) path.TruncateW(i);
  AppendExtension(path, extension);
}

bool RemoveExtension(String& path) {
  int32_t i = PathExtensionIndex(path.TextW());
  if (i < 0) return false;
  path.TruncateW(i);
  return true;
}

void RemoveFolder(String& path) { path.DropFrontW(PathNameStart(path.TextW())); }

void AppendPathComponent(String& path, const char16_t* name) {
  if (name == nullptr || name[0] == 0) return;
  // The name brings its own separator, so one at the end of path goes: "a/" and "/b" give "a/b".
  if (name[0] == kSeparator) {
    path.DropLastIfW(kSeparator);
  } else if (!path.IsEmpty() && LastUnit(path) != kSeparator) {
    path.AppendCharW(kSeparator);
  }
  path.AppendW(name);
}

String JoinPath(const char16_t* first, const char16_t* second) {
  String result;
  // One block for the whole path instead of one for each piece appended.
  result.Reserve(2 * (TextLengthW(first) + 1 + TextLengthW(second)) + 2);
  result.AppendW(first);
  AppendPathComponent(result, second);
  return result;
}

// The tail is joined first, so an empty second or third part adds no separator of its own.
String JoinPath3(const char16_t* first, const char16_t* second, const char16_t* third) {
  String tail = JoinPath(second, third);
  return JoinPath(first, tail.TextW());
}

// Puts base in front of a relative path. False means that path was left untouched: it or base is
// blank, it is already absolute, or base is relative without ABSOLUTE_ANY_BASE. With base
// "/music/rock", "../../a.wav" shortens base to "/music", then to "/", and gives "/a.wav".
bool MakeAbsolute(String& path, String base, uint32_t flags) {
  String p = path;
  p.TrimLeftW();
  p.TrimRightW();
  base.TrimLeftW();
  if (p.IsEmpty() || base.IsEmpty()) return false;
  if ((flags & ABSOLUTE_ANY_BASE) == 0 && !IsAbsolutePath(base.TextW())) return false;
  // A base with "." or ".." components ("/music/rock/..") is resolved
  // first, so that each "../" of the path takes away a real folder.
  if (p.StartsWithW(u"../")) CanonicalizePath(base);
  // An absolute base stops at its root, so surplus "../" vanish there. A relative base of one
  // component cannot be shortened; the remaining "../" then stay in the joined path.
  while (p.StartsWithW(u"../") && RemoveLastComponent(base)) {
    p.DropFrontW(3);
    while (p.CharAtW(0) == kSeparator) p.DropFrontW(1);  // "..//" is "../"
  }
  if (p.CharAtW(0) == kSeparator) return false;  // already absolute
  if (LastUnit(base) != kSeparator) base.AppendCharW(kSeparator);
  base.Append(p);
  path.Take(base);
  return true;
}

// "/music/rock/" becomes "/music", then "/", which stays "/" and still answers true. A relative
// folder of one component answers false and is not changed.
bool RemoveLastComponent(String& folder) {
  String f = folder;
  bool absolute = f.CharAtW(0) == kSeparator;
  // An absolute path can always be cut back to its root.
  int32_t start = absolute ? 1 : 0;
  int32_t fallback = absolute ? 1 : -1;
  if (f.LengthW() > start) f.DropLastIfW(kSeparator);
  int32_t cut = f.FindCharBackW(kSeparator);
  if (cut < start) cut = fallback;
  if (cut < 0) return false;
  f.TruncateW(cut);
  folder.Take(f);
  return true;
}

bool IsAbsolutePath(const char16_t* path) { return *SkipBlanks(path) == kSeparator; }

// Not the opposite of IsAbsolutePath: a null or blank path is neither.
bool IsRelativePath(const char16_t* path) {
  char16_t first = *SkipBlanks(path);
  return first != 0 && first != kSeparator;
}

const char16_t* InvalidPathChars(uint32_t flags) {
  static const char16_t* const kSets[4] = {u"\\\"<>|*?;", u"\\\"<>|?;", u"\\\"<>|*;", u"\\\"<>|;"};
  // The masked flags are the index, so PATH_ALLOW_WILDCARDS must not exceed 3. Set 0 forbids both
  // wildcards, 1 allows "*", 2 allows "?" and 3 allows both.
  return kSets[flags & PATH_ALLOW_WILDCARDS];
}

// Works on its own copy, so the trimming and the removal of enclosing quotes never reach the
// caller's path.
bool IsValidPath(String path, uint32_t flags) {
  if (flags & PATH_TRIM) {
    path.TrimLeftW();
    path.TrimRightW();
  } else if (IsSpace(path.CharAtW(0)) || IsSpace(LastUnit(path))) {
    return false;
  }
  if (path.IsEmpty()) return false;
  if ((flags & PATH_TRAILING_SLASH) == 0 && LastUnit(path) == kSeparator) return false;
  path.StripEnclosingW(u'"');
  if (path.IsEmpty()) return false;  // nothing but quotes
  if ((flags & PATH_MUST_BE_ABSOLUTE) && !IsAbsolutePath(path.TextW())) return false;
  return !ContainsAnyW(path.TextW(), InvalidPathChars(flags)) && !HasDoubledSeparator(path);
}

bool IsValidFolderSyntax(const char16_t* path) {
  const String folder = String::FromW(path);
  return !folder.IsEmpty() && !ContainsAnyW(folder.TextW(), u"*?;") &&
         !HasDoubledSeparator(folder);
}

// Works on the text alone and does not look at the disk, so links are not followed.
// "/music/rock/../jazz/" becomes "/music/jazz/". False means empty or already in this form, not a
// failure.
bool CanonicalizePath(String& path) {
  const char16_t* p = path.TextW();
  int32_t n = path.LengthW();
  if (n == 0) return false;
  bool absolute = p[0] == kSeparator;
  String out;
  if (absolute) out.AppendCharW(kSeparator);
  int32_t kept = 0;  // components in out that a ".." may remove
  for (int32_t i = 0; i < n;) {
    int32_t end = i;
    while (end < n && p[end] != kSeparator) ++end;
    int32_t length = end - i;
    bool dot = length == 1 && p[i] == u'.';
    bool dotDot = length == 2 && p[i] == u'.' && p[i + 1] == u'.';
    // Only real names count in kept, so a ".." that was itself kept is not removed by the next
    // one: "../../a" stays as it is. At the root of an absolute path a ".." matches no branch and
    // disappears.
    if (dotDot && kept > 0) {
      DropComponent(out, absolute);
      --kept;
    } else if (dotDot && !absolute) {
      AppendComponent(out, p + i, 2);  // a relative path keeps what it cannot resolve
    } else if (length > 0 && !dot && !dotDot) {
      AppendComponent(out, p + i, length);
      ++kept;
    }
    i = end + 1;
  }
  // Everything cancelled out, as in "a/..": the current folder is written as ".".
  if (out.IsEmpty()) out.AppendCharW(u'.');
  if (p[n - 1] == kSeparator && LastUnit(out) != kSeparator) out.AppendCharW(kSeparator);
  if (out.EqualsTextW(path)) return false;
  path.Take(out);
  return true;
}

String ShortPathOf(const char16_t* path) { return String::FromW(path); }

String CurrentFolder() { return OsCurrentDirectory(); }

bool FolderExists(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return false;
  OsEntry entry;
  if (!OsStat(path, entry)) return false;
  if ((entry.attributes & OS_ATTR_DIRECTORY) == 0) {
    // Something exists under this name but is no folder; the last error tells this apart from a
    // missing path.
    OsSetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

bool FileExists(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return false;
  OsEntry entry;
  // Anything but a folder counts, devices and pipes included.
  return OsStat(path, entry) && entry.type != OS_TYPE_FOLDER;
}

bool IsNonRegularFile(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return false;
  OsEntry entry;
  // Folders count as non-regular too; a missing path answers false.
  return OsStat(path, entry) && entry.type != OS_TYPE_FILE;
}

int64_t FileSizeOf(const char16_t* path) {
  OsEntry entry;
  if (path == nullptr || path[0] == 0 || !OsStat(path, entry)) return -1;
  return static_cast<int64_t>(entry.size);
}

bool IsReadOnly(const char16_t* path) {
  uint32_t attributes = 0;
  if (path == nullptr || path[0] == 0 || !OsGetAttributes(path, attributes)) return false;
  return (attributes & OS_ATTR_READONLY) != 0;
}

// Creates missing parents first, by recursion: for "/a/b/c" with only "/a" present, "/a/b" is made
// before "/a/b/c".
bool CreateFolderPath(const char16_t* path) {
  if (path == nullptr || path[0] == 0) {
    OsSetLastError(ERROR_DIRECTORY);
    return false;
  }
  if (FolderExists(path)) return true;
  String parent = PathFolder(path);
  if (!parent.IsEmpty() && !parent.EqualsW(u"/") && !FolderExists(parent.TextW()) &&
      !CreateFolderPath(parent.TextW())) {
    return false;
  }
  OsCreateDirectory(path);
  uint32_t error = OsLastError();
  // The folder's existence decides, not the result of the creation: for "/a/b/" the parent step
  // has already made the folder, and the last call finds it there. The creation's error is put
  // back because this check may overwrite it.
  bool exists = FolderExists(path);
  OsSetLastError(error);
  return exists;
}

// Plain ASCII is copied. Other names use the code page only if converting back gives the same
// text, since a lossy name would lead to another file or none; codePage -1 skips that attempt.
void ToNarrowPath(const String& source, String& destination, int32_t codePage) {
  String out;
  // A leading "|" is a legal character of a name here; as the first byte
  // of the narrow form it would be taken for the mark, so such a path
  // always gets the UTF-8 form with a mark of its own.
  bool leadingBar = source.CharAtW(0) == u'|';
  if (!leadingBar && source.IsAsciiW()) {
    out.SetNarrowedW(source.TextW(), source.LengthW());
  } else {
    String back;
    bool roundTrips = !leadingBar && codePage != -1 && NarrowFromWide(source, out, codePage) &&
                      WideFromNarrow(out, back, codePage) && back.Equals(source);
    if (!roundTrips) {
      // "|" + UTF-8; names that are not valid UTF-16 keep their bytes.
      NativeFromPath(source.TextW(), out);
      out.Replace(0, 0, "|", 1);
    }
  }
  // Taken last because the in-place overload passes the same string as source and destination.
  destination.Take(out);
}

void ToNarrowPath(String& path, int32_t codePage) { ToNarrowPath(path, path, codePage); }

bool FromNarrowPath(const String& narrow, String& destination, int32_t codePage) {
  String out;
  bool ok = true;
  // The mark outranks codePage: what follows it is always UTF-8.
  if (narrow.ByteAt(0) == '|') {
    PathFromNative(narrow.TextA() + 1, narrow.Length() - 1, out);
  } else if (codePage == CP_ANSI || codePage == -1 || codePage == CP_UTF8) {
    PathFromNative(narrow.TextA(), narrow.Length(), out);
  } else {
    ok = WideFromNarrow(narrow, out, codePage);
  }
  // Replaced even when the conversion failed; only the answer tells.
  destination.Take(out);
  return ok;
}

bool FromNarrowPath(String& path, int32_t codePage) { return FromNarrowPath(path, path, codePage); }
