// Directory search over the platform's folder listing, with the wildcard
// matching of a pattern's last component done here.
#include "files/dir_search.h"

#include <cstring>

#include "core/text.h"
#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

// text with each unit upper-cased as the no-case comparisons do.
void Fold(String& text) {
  char16_t* p = text.MutableTextW();
  for (int32_t i = 0; i < text.LengthW(); i++) p[i] = FoldCaseW(p[i]);
}

// "*" matches any run of units (also none), "?" exactly one; letter case
// does not count, as both texts come folded (Fold). "*.*" matches every
// name, also one without a dot.
bool MatchesPattern(const char16_t* pattern, const char16_t* name) {
  if (pattern[0] == u'*' && pattern[1] == u'.' && pattern[2] == u'*' && pattern[3] == 0) {
    return true;
  }
  const char16_t* star = nullptr;  // the last "*" seen
  const char16_t* resume = name;   // where that "*" stops matching
  while (*name != 0) {
    if (*pattern == u'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != 0 && (*pattern == u'?' || *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // Let the last "*" take one more unit and try again.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  return *pattern == 0;
}

// "", "." and "..": no entry of their own.
bool IsDotName(const String& name) {
  return name.IsEmpty() || name.EqualsW(u".") || name.EqualsW(u"..");
}

// A listing passes over names that a file specification cannot express
// (a semicolon separates its items).
bool IsValidEntryName(const String& name) {
  return !IsDotName(name) && !name.ContainsCharW(u';');
}

// The order of a folder's names: upper-cased units (keyA and keyB, the
// names folded, of na and nb units), the shorter of two equal beginnings
// first, ties by the units of a and b as they are (names equal but for case
// have the same length).
int32_t CompareNames(const char16_t* keyA, const char16_t* a, int32_t na, const char16_t* keyB,
                     const char16_t* b, int32_t nb) {
  int32_t order = CompareW(keyA, keyB, na < nb ? na : nb);
  if (order == 0) order = na < nb ? -1 : (na > nb ? 1 : 0);
  return order != 0 ? order : CompareW(a, b, na);
}

int32_t CompareNames(const String& a, const String& b) {
  const int32_t order = a.CompareTextNoCase(b);
  return order != 0 ? order : CompareW(a.TextW(), b.TextW(), a.LengthW());
}

// Keeps the first of each run of equal neighbours in a sorted list: a
// listing that met a name twice (a folder changed while it was read) names
// one entry.
template <typename List, typename Compare>
void DropRepeats(List& list, Compare compare) {
  int32_t kept = 0;
  for (int32_t i = 0; i < list.Count(); i++) {
    if (kept == 0 || compare(list[kept - 1], list[i]) != 0) list.Swap(kept++, i);
  }
  list.Resize(kept);
}

void SplitTime(int64_t seconds, int32_t timeMode, DateTime& time) {
  int32_t fields[6];
  if (!OsSplitTime(seconds, timeMode == TIME_MODE_LOCAL, fields)) {
    time = DateTime();
    return;
  }
  time.year = fields[0];
  time.month = fields[1];
  time.day = fields[2];
  time.hour = fields[3];
  time.minute = fields[4];
  time.second = fields[5];
}

}  // namespace

DirectorySearch::~DirectorySearch() { Close(); }

void DirectorySearch::SetFilter(SearchFilterW filter, void* data) {
  filter_ = filter;
  filterData_ = data;
}

void DirectorySearch::SetNarrowFilter(SearchFilterA filter, void* data) {
  narrowFilter_ = filter;
  filterData_ = data;
}

void DirectorySearch::Close() {
  if (handle_ != nullptr && ownsHandle_) OsCloseDirectory(handle_);
  handle_ = nullptr;
  names_.Clear();
  pool_.MakeEmpty();
  next_ = 0;
}

void DirectorySearch::SetFolder(const String& folder) {
  folder_ = &folder;
  // Only the narrow filter is given the narrow form: a deep search would
  // otherwise convert every folder's whole path for nothing.
  if (narrowFilter_ != nullptr) {
    ToNarrowPath(folder, narrowFolder_, codePage_);
  } else {
    narrowFolder_.Free();
  }
}

bool DirectorySearch::Abort() {
  Close();
  aborted_ = true;
  OsSetLastError(ERROR_REQUEST_ABORTED);
  return false;
}

int32_t DirectorySearch::Offer(const OsEntry& found, const char16_t* name, int32_t length,
                               FileInfoW* entry, bool times) {
  FileInfoW local;
  FileInfoW& info = entry != nullptr ? *entry : local;
  info.attributes = found.attributes;
  info.sizeHigh = static_cast<uint32_t>(found.size >> 32);
  info.sizeLow = static_cast<uint32_t>(found.size);
  info.name.SetW(name, length);
  info.shortName.Free();
  if (times) {
    SplitTime(found.accessTime, timeMode_, info.lastAccessTime);
    SplitTime(found.writeTime, timeMode_, info.lastWriteTime);
    SplitTime(found.creationTime, timeMode_, info.creationTime);
  } else {
    info.lastAccessTime = info.lastWriteTime = info.creationTime = DateTime();
  }
  if (narrowFilter_ != nullptr) {
    FileInfoW copy = info;
    ToNarrowPath(copy.name, codePage_);
    return narrowFilter_(copy, narrowFolder_, filterData_);
  }
  if (filter_ != nullptr) return filter_(info, *folder_, filterData_);
  return FILTER_ACCEPT;
}

bool DirectorySearch::FindFirst(const char16_t* pattern, FileInfoW* entry) {
  Close();
  aborted_ = false;
  listingError_ = ERROR_SUCCESS;
  String copy = String::FromW(pattern);
  if (copy.LengthW() > 1) copy.DropLastIfW(u'/');
  ownFolder_ = FolderOfFile(copy.TextW());
  SetFolder(ownFolder_);
  namePattern_ = PathName(copy.TextW());

  if (!ContainsAnyW(namePattern_.TextW(), u"*?")) {
    // No wildcards: the one entry of the path itself. The caller named it
    // exactly, so any character the system allows in a name is accepted.
    OsEntry found;
    if (!OsStat(copy.TextW(), found)) return false;
    if (IsDotName(namePattern_)) {
      OsSetLastError(ERROR_INVALID_NAME);
      return false;
    }
    int32_t answer = Offer(found, namePattern_.TextW(), namePattern_.LengthW(), entry);
    if (answer == FILTER_ACCEPT) return true;
    if (answer == FILTER_ABORT) return Abort();
    OsSetLastError(ERROR_NO_MORE_FILES);
    return false;
  }

  handle_ = OsOpenDirectory(ownFolder_.IsEmpty() ? u"." : ownFolder_.TextW());
  if (handle_ == nullptr) return false;
  ownsHandle_ = true;
  List(true, nullptr);
  return Start(entry);
}

bool DirectorySearch::FindFirstIn(OsDirectory* dir, const String& folder,
                                  const String& namePattern, FileInfoW* entry,
                                  Vector<String>* subfolders) {
  Close();
  aborted_ = false;
  listingError_ = ERROR_SUCCESS;
  SetFolder(folder);
  namePattern_ = namePattern;
  handle_ = dir;
  ownsHandle_ = false;
  const bool wild = ContainsAnyW(namePattern_.TextW(), u"*?");
  if (wild || subfolders != nullptr) List(wild, subfolders);
  // Named exactly: looked up, whatever characters it holds.
  if (!wild && !IsDotName(namePattern_)) {
    String key = namePattern_;
    Fold(key);
    AddName(namePattern_, key, OS_LISTED_UNKNOWN);
  }
  return Start(entry);
}

bool DirectorySearch::FindNext(FileInfoW* entry) {
  if (aborted_) {
    OsSetLastError(ERROR_REQUEST_ABORTED);
    return false;
  }
  return IsOpen() && Advance(entry);
}

void DirectorySearch::AddName(const String& name, const String& key, uint32_t kind) {
  const int32_t start = pool_.LengthW();
  const int32_t n = name.LengthW();
  // The block doubles, so that a folder of many names costs few moves.
  const int32_t bytes = pool_.Length() + 2 * (2 * n + 2);
  if (bytes + 2 > pool_.Capacity()) pool_.Reserve(2 * bytes);
  char16_t* p = reinterpret_cast<char16_t*>(pool_.SetLengthSlack(bytes, 2)) + start;
  std::memcpy(p, name.TextW(), name.Length());
  p[n] = 0;
  std::memcpy(p + n + 1, key.TextW(), name.Length());
  p[2 * n + 1] = 0;
  names_.Add(Listed{start, n, kind});
}

void DirectorySearch::List(bool match, Vector<String>* subfolders) {
  String pattern = namePattern_;
  Fold(pattern);
  String name;
  String key;
  uint32_t kind = OS_LISTED_UNKNOWN;
  OsEntry found;
  // Without a pattern to match, only the subfolders are wanted: the names
  // of the files are not even converted.
  while (match ? OsReadDirectory(handle_, name, &kind)
               : OsReadPossibleFolder(handle_, name, kind)) {
    if (!IsValidEntryName(name)) continue;
    if (subfolders != nullptr &&
        (kind == OS_LISTED_FOLDER ||
         (kind == OS_LISTED_UNKNOWN && OsStatEntry(handle_, name.TextW(), found) &&
          found.type == OS_TYPE_FOLDER))) {
      subfolders->Add(name);
    }
    if (!match) continue;
    key = name;
    Fold(key);
    if (MatchesPattern(pattern.TextW(), key.TextW())) AddName(name, key, kind);
  }
  if (OsLastError() != ERROR_NO_MORE_FILES) listingError_ = OsLastError();
  const char16_t* pool = pool_.TextW();
  auto compare = [pool](const Listed& a, const Listed& b) {
    const char16_t* nameA = pool + a.start;
    const char16_t* nameB = pool + b.start;
    return CompareNames(nameA + a.length + 1, nameA, a.length, nameB + b.length + 1, nameB,
                        b.length);
  };
  names_.Sort(compare);
  DropRepeats(names_, compare);
  if (subfolders != nullptr) {
    auto order = [](const String& a, const String& b) { return CompareNames(a, b); };
    subfolders->Sort(order);
    DropRepeats(*subfolders, order);
  }
}

bool DirectorySearch::Start(FileInfoW* entry) {
  if (names_.IsEmpty()) {
    Close();
    OsSetLastError(listingError_ != ERROR_SUCCESS ? listingError_ : ERROR_FILE_NOT_FOUND);
    return false;
  }
  return Advance(entry);
}

bool DirectorySearch::Advance(FileInfoW* entry) {
  while (next_ < names_.Count()) {
    const Listed listed = names_[next_++];
    const char16_t* name = pool_.TextW() + listed.start;
    OsEntry found;
    const bool light = namesAndKinds_ && listed.kind != OS_LISTED_UNKNOWN;
    if (light) {
      found.type = listed.kind == OS_LISTED_FOLDER ? OS_TYPE_FOLDER : OS_TYPE_OTHER;
      found.attributes = listed.kind == OS_LISTED_FOLDER ? FILE_ATTR_DIRECTORY : FILE_ATTR_NORMAL;
    } else if (!OsStatEntry(handle_, name, found)) {
      continue;  // gone meanwhile, or a dangling link
    }
    int32_t answer = Offer(found, name, listed.length, entry, !light);
    if (answer == FILTER_ACCEPT) return true;
    if (answer == FILTER_ABORT) return Abort();
  }
  Close();
  OsSetLastError(ERROR_NO_MORE_FILES);
  return false;
}

bool QueryEntry(FileInfoW& entry, const char16_t* path, int32_t timeMode) {
  DirectorySearch search;
  search.SetTimeMode(timeMode);
  return search.FindFirst(path, &entry);
}
