// The file specification: its parsing into lines, items and parts, the
// search of each part, the duplicate test, sorting and the complaints.
#include "files/file_spec.h"

#include <type_traits>

#include "core/hash_table.h"
#include "core/text.h"
#include "files/path.h"
#include "files/temp_file.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

// The flags of the specification that each part's search gets.
constexpr uint32_t kItemFlags =
    SPEC_FOLDER_DEFAULT | SPEC_RECURSE | SPEC_NAMES_ONLY | SPEC_SKIP_SHELL_FILES;

// The most units an expanded item may have; a longer one stays unexpanded.
constexpr int32_t kExpandLimit = 31999;

// The duplicate set starts with room for 64 paths (81 buckets) and grows
// by 2.5 once it holds more than four per bucket.
constexpr int32_t kSeenSize = 64;
constexpr int32_t kSeenLoad = 4;
constexpr double kSeenGrowth = 2.5;

// A path in the duplicate set: the name of an entry of the result list,
// where it stays (at the same address) while the set lives.
struct SeenPath {
  const String* path = nullptr;
  bool operator==(const SeenPath& other) const { return path->Equals(*other.path); }
};

uint32_t HashOf(const SeenPath& key) { return HashOf(*key.path); }

// A folder's identity, the same through every link that leads to it.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId& other) const {
    return device == other.device && inode == other.inode;
  }
};

uintptr_t HashOf(const FolderId& id) {
  return static_cast<uintptr_t>(id.inode ^ (id.device * 0x9E3779B97F4A7C15u));
}

bool IdentifyFolder(OsDirectory* dir, FolderId& id) {
  OsEntry entry;
  if (!OsStatDirectory(dir, entry)) return false;
  id = FolderId{entry.device, entry.inode};
  return true;
}

bool IsShellFile(const String& name) {
  return name.EqualsNoCaseW(u"thumbs.db") || name.EqualsNoCaseW(u"desktop.ini");
}

bool KeepsEntry(const FileInfoW& entry, uint32_t flags) {
  if (entry.IsFolder()) return (flags & (SPEC_FOLDER_DEFAULT | SPEC_FOLDERS_ONLY)) != 0;
  if (flags & SPEC_FOLDERS_ONLY) return false;
  return !((flags & SPEC_SKIP_SHELL_FILES) && IsShellFile(entry.name));
}

// total + size, unless that overflows.
int64_t AddSize(int64_t total, uint64_t size) {
  int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(total) + size);
  return sum > total ? sum : total;
}

int64_t Aborted() {
  OsSetLastError(ERROR_REQUEST_ABORTED);
  return SEARCH_ABORTED;
}

// The entries of a search's list are whole entries, or only their names
// (the paths FindFiles answers, without an entry object for each).
String& NameOf(FileInfoW& entry) { return entry.name; }
String& NameOf(String& name) { return name; }
const String& NameOf(const FileInfoW& entry) { return entry.name; }
const String& NameOf(const String& name) { return name; }

// Moves an entry that was found, named name, into a new element of list.
void Append(FileInfoW& found, String& name, Vector<FileInfoW>& list) {
  FileInfoW* entry = list.AddDefault();
  *entry = std::move(found);
  entry->name.Take(name);
}
void Append(FileInfoW&, String& name, Vector<String>& list) { list.AddDefault()->Take(name); }

// A folder whose listing failed partway, and the failure's code: its
// entries read before the failure were taken, the others are missing.
struct UnreadFolder {
  String folder;
  uint32_t error = ERROR_SUCCESS;
};

// Appends the entries of one folder's search to list, each named by its
// full path (folder, "/", name) unless SPEC_NAMES_ONLY; start begins the
// search with the receiving entry. A listing cut short is added to unread
// (when given). The sum of the sizes added, or SEARCH_ABORTED.
template <typename Entry, typename Start>
int64_t TakeFolder(DirectorySearch& search, const String& folder, Vector<Entry>& list,
                   uint32_t flags, Vector<UnreadFolder>* unread, Start start) {
  int64_t total = 0;
  FileInfoW receiving;
  for (bool found = start(&receiving); found; found = search.FindNext(&receiving)) {
    if (!KeepsEntry(receiving, flags)) continue;
    total = AddSize(total, receiving.Size());
    String name = flags & SPEC_NAMES_ONLY ? std::move(receiving.name)
                                          : JoinPath(folder.TextW(), receiving.name.TextW());
    Append(receiving, name, list);
  }
  if (search.Aborted()) return Aborted();
  if (unread != nullptr && search.ListingError() != ERROR_SUCCESS) {
    *unread->AddDefault() = UnreadFolder{folder, search.ListingError()};
  }
  return total;
}

// A folder of a recursive search on the way down: the length of the path
// that names it (the path of the deepest folder open, which begins with
// the path of each folder above it), its identity, and its subfolders, in
// order, of which next is the one to enter next.
struct Level {
  int32_t pathLength = 0;
  FolderId id;
  Vector<String> subfolders;
  int32_t next = 0;
};

// The folder of level, named by path (whose subfolder dir is, or null),
// opened again to go on with its next subfolder: by "..", or by its path
// where ".." leads elsewhere (the subfolder was reached through a link).
// Null when the folder is gone; dir is closed.
OsDirectory* BackTo(const Level& level, const String& path, OsDirectory* dir) {
  OsDirectory* parent = dir != nullptr ? OsOpenParentDirectory(dir) : nullptr;
  OsCloseDirectory(dir);
  FolderId id;
  if (parent != nullptr && IdentifyFolder(parent, id) && id == level.id) return parent;
  OsCloseDirectory(parent);
  parent = OsOpenDirectory(path.IsEmpty() ? u"." : path.TextW());
  if (parent != nullptr && IdentifyFolder(parent, id) && id == level.id) return parent;
  OsCloseDirectory(parent);
  return nullptr;
}

// The recursive search of namePattern in folder and every folder below it,
// depth first: each folder is listed once, for its entries and its
// subfolders, which are opened relative to it. Two folders are open at
// most, whatever the depth, and no path is ever too long: a folder stays
// open while the subfolder opened from it is listed, so that the search
// goes on from it when that subfolder has none of its own; otherwise it is
// closed, and opened again (by "..") once its subfolder is done. One path
// names the folder being searched and grows and shrinks with the descent,
// and each folder on the way down keeps only the names of its subfolders
// not yet entered, so the memory grows with the depth times the length of
// a name, not with the square of the depth. Links are followed; a folder
// met again (the same device and inode) is not entered twice. The set of
// folders entered grows as the duplicate set does: a tree may hold tens of
// thousands.
template <typename Entry>
int64_t SearchTree(DirectorySearch& search, const String& folder, const String& namePattern,
                   Vector<Entry>& list, uint32_t flags, Vector<UnreadFolder>* unread) {
  OsDirectory* dir = OsOpenDirectory(folder.IsEmpty() ? u"." : folder.TextW());
  if (dir == nullptr) return 0;
  OsDirectory* parent = nullptr;  // the folder of the level above, while open
  HashTable<bool, FolderId> entered(kSeenSize, kSeenLoad, kSeenGrowth);
  Vector<Level> levels;
  int64_t total = 0;
  String path = folder;  // the folder of the last level
  Level* level = levels.AddDefault();
  level->pathLength = path.LengthW();
  for (;;) {
    // dir is the folder of level, entered now: its entries, then its
    // subfolders.
    if (IdentifyFolder(dir, level->id) && entered.SetValue(level->id, true)) {
      const int64_t size = TakeFolder(search, path, list, flags, unread, [&](FileInfoW* entry) {
        return search.FindFirstIn(dir, path, namePattern, entry, &level->subfolders);
      });
      if (size == SEARCH_ABORTED) {
        OsCloseDirectory(parent);
        OsCloseDirectory(dir);
        return SEARCH_ABORTED;
      }
      total = AddSize(total, static_cast<uint64_t>(size));
    }
    // The next subfolder to enter, from this level or one above.
    OsDirectory* child = nullptr;
    while (child == nullptr && !levels.IsEmpty()) {
      level = levels.Last();
      if (level->next < level->subfolders.Count()) {
        String& name = level->subfolders[level->next++];
        OsCloseDirectory(parent);  // the third folder open
        parent = nullptr;
        if (dir != nullptr) child = OsOpenSubdirectory(dir, name.TextW());
        if (child == nullptr) continue;  // gone, or cannot be listed
        AppendPathComponent(path, name.TextW());
        name.Free();  // entered: never needed again
        level = levels.AddDefault();
        level->pathLength = path.LengthW();
      } else {
        levels.RemoveLast();
        if (levels.IsEmpty()) break;
        path.TruncateW(levels.Last()->pathLength);
        if (parent != nullptr) {
          OsCloseDirectory(dir);
          dir = parent;
          parent = nullptr;
        } else {
          dir = BackTo(*levels.Last(), path, dir);
        }
      }
    }
    if (child == nullptr) break;
    parent = dir;
    dir = child;
  }
  OsCloseDirectory(parent);
  OsCloseDirectory(dir);
  return total;
}

// SearchPattern, with the entries' sizes and times only when details is
// set (without it most entries need no lookup of their own); the folders
// whose listings failed partway go to unread, when given.
template <typename Entry>
int64_t Search(String pattern, Vector<Entry>& list, uint32_t flags, SearchFilterW filter,
               void* filterData, bool details, Vector<UnreadFolder>* unread) {
  if (!(flags & SPEC_KEEP_LIST)) list.Clear();
  if (pattern.DropSuffixNoCaseW(u" /s")) flags |= SPEC_RECURSE;
  DirectorySearch search;
  search.SetFilter(filter, filterData);
  search.SetNamesAndKindsOnly(!details);
  search.SetTimeMode(flags & SPEC_LOCAL_TIMES ? TIME_MODE_LOCAL : TIME_MODE_UTC);
  if (pattern.LengthW() > 1) pattern.DropLastIfW(u'/');  // the root stays
  CanonicalizePath(pattern);
  const String folder = FolderOfFile(pattern.TextW());
  const String name = PathName(pattern.TextW());
  // No entry has an empty name, so a pattern without one ("", "/") has
  // nothing to look for below its folder either.
  if ((flags & SPEC_RECURSE) && !name.IsEmpty()) {
    return SearchTree(search, folder, name, list, flags, unread);
  }
  return TakeFolder(search, folder, list, flags, unread,
                    [&](FileInfoW* entry) { return search.FindFirst(pattern.TextW(), entry); });
}

// Replaces each %NAME% whose variable is set by its value; every other
// percent sign stays as written.
void ExpandEnvironment(String& item) {
  if (item.FindCharW(u'%') < 0) return;
  const char16_t* p = item.TextW();
  const int32_t n = item.LengthW();
  String expanded;
  String value;
  for (int32_t i = 0; i < n;) {
    int32_t close = p[i] == u'%' ? item.FindCharW(u'%', i + 1) : -1;
    if (close > i + 1 && OsGetEnvironment(String::FromW(p + i + 1, close - i - 1).TextW(), value)) {
      expanded.Append(value);
      i = close + 1;
    } else {
      expanded.AppendCharW(p[i++]);
    }
  }
  if (expanded.LengthW() <= kExpandLimit) item.Take(expanded);
}

// Index of the "/" of a " /s" (in any case, blanks after it allowed) that
// ends the first part of an item, or -1.
int32_t RecurseSlashOfFirstPart(const String& item) {
  int32_t end = FirstItemEnd(item);
  while (end > 0 && IsSpace(item.CharAtW(end - 1))) end--;
  if (end < 3 || item.CharAtW(end - 3) != u' ' || item.CharAtW(end - 2) != u'/' ||
      ToLowerW(item.CharAtW(end - 1)) != u's') {
    return -1;
  }
  return end - 2;
}

// CutPathFolder for an item whose first part may end with " /s": that "/"
// is no separator; it stays with the part, whose search takes it off.
String CutItemFolder(String& item) {
  const int32_t slash = RecurseSlashOfFirstPart(item);
  if (slash < 0) return CutPathFolder(item);
  item.MutableTextW()[slash] = u'\\';  // for the moment, no separator
  const int32_t length = item.LengthW();
  String folder = CutPathFolder(item);
  item.MutableTextW()[slash - (length - item.LengthW())] = u'/';
  return folder;
}

// True when nothing but blanks and line separators is left.
bool OnlyBlanksLeft(const String& text) {
  for (int32_t i = 0; i < text.LengthW(); i++) {
    char16_t c = text.CharAtW(i);
    if (c != 0 && !IsSpace(c)) return false;
  }
  return true;
}

// The complaints and the line phrase of one line.
class Complaints {
 public:
  Complaints(String* text, bool lineNumbers) : text_(text), lineNumbers_(lineNumbers) {}

  bool Wanted() const { return text_ != nullptr; }
  // The line that the next complaints are about.
  void SetLine(int32_t number, bool moreLines) {
    line_ = number;
    showLine_ = lineNumbers_ && (number > 1 || moreLines);
  }
  // first + quoted + "\" " + the line phrase + last.
  void AboutPart(const char16_t* first, const String& quoted, const char16_t* last) {
    if (text_ == nullptr) return;
    text_->AppendW(first);
    text_->AppendW(u" \"");
    text_->Append(quoted);
    text_->AppendW(u"\" ");
    if (showLine_) {
      text_->AppendW(u"on line ");
      text_->AppendIntW(line_);
      text_->AppendW(u" ");
    }
    text_->AppendW(last);
  }
  // first + quoted + last, without a line phrase.
  void About(const char16_t* first, const String& quoted, const char16_t* last) {
    if (text_ == nullptr) return;
    text_->AppendW(first);
    text_->Append(quoted);
    text_->AppendW(last);
  }
  void Add(const char16_t* text) {
    if (text_ != nullptr) text_->AppendW(text);
  }
  // "The folder \"" + folder + "\" " + the line phrase + "could not be read
  // completely: " + the failure's text, ended by a full stop.
  void AboutUnreadFolder(const String& folder, uint32_t error) {
    if (text_ == nullptr) return;
    String last = String::FromW(u"could not be read completely: ");
    last.Append(SystemErrorText(error));
    if (!last.EndsWithAnyW(u".")) last.AppendCharW(u'.');
    last.AppendW(u"\r\n");
    AboutPart(u"The folder", folder, last.TextW());
  }

 private:
  String* text_;
  bool lineNumbers_;
  int32_t line_ = 0;
  bool showLine_ = false;
};

// Where the entries of the parts go, with the duplicate test.
template <typename Entry>
struct Results {
  Vector<Entry>& list;
  ScalarVector<int32_t>* lines;
  Vector<String>* folders;
  HashTable<bool, SeenPath>* seen;  // null: duplicates allowed
  int32_t first;                    // the index in list of this call's first entry
  bool bareNames;                   // the entries are named without their folders
};

// Moves the entries found for one part into the results; a path seen
// before is left out with a complaint. One part's full paths are distinct
// (each folder is entered once, and its listing holds each name once), so
// the part that brings the first entries needs no test, and the set is
// filled with them only once another part brings entries; bare names may
// repeat from folder to folder and are always tested.
template <typename Entry>
void TakeEntries(Vector<Entry>& found, Results<Entry>& results, Complaints& complaints,
                 int32_t lineIndex, const String& base) {
  HashTable<bool, SeenPath>* seen = results.seen;
  const int32_t taken = results.list.Count() - results.first;
  if (taken == 0 && !results.bareNames) seen = nullptr;
  if (seen != nullptr) {
    // The set takes its size in one step instead of growing through every
    // size on the way.
    const int32_t wanted = taken + found.Count();
    if (wanted > seen->BucketCount() * kSeenLoad) seen->Rehash(wanted);
    for (int32_t i = results.first + seen->Count(); i < results.list.Count(); i++) {
      seen->SetValue(SeenPath{&NameOf(results.list[i])}, true);
    }
  }
  const int32_t before = results.list.Count();
  if (seen == nullptr) {
    results.list.TakeAll(found);
  } else {
    while (Entry* entry = found.TakeFirst()) {
      // The entry object itself moves into the list, so its name stays put.
      if (!seen->SetValue(SeenPath{&NameOf(*entry)}, true)) {
        complaints.About(u"The file \"", NameOf(*entry), u"\" occurs more than once.\r\n");
        delete entry;
        continue;
      }
      results.list.AddObject(entry);
    }
  }
  for (int32_t i = before; i < results.list.Count(); i++) {
    if (results.lines != nullptr) results.lines->Add(lineIndex);
    if (results.folders != nullptr) results.folders->Add(base);
  }
}

int32_t CompareTimes(const DateTime& a, const DateTime& b) {
  const int32_t fieldsA[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int32_t fieldsB[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int32_t i = 0; i < 6; i++) {
    if (fieldsA[i] != fieldsB[i]) return fieldsA[i] < fieldsB[i] ? -1 : 1;
  }
  return 0;
}

bool SortsByTime(uint32_t flags) { return (flags & SPEC_SORT_MASK) == SPEC_SORT_BY_TIME; }

// Names alone have no times: FindFiles sorts by time through whole entries.
template <typename Entry>
void SortEntries(Vector<Entry>& list, uint32_t flags) {
  const int32_t direction = (flags & SPEC_SORT_REVERSE) ? -1 : 1;
  if ((flags & SPEC_SORT_MASK) == SPEC_SORT_BY_NAME) {
    list.Sort([direction](const Entry& a, const Entry& b) {
      return direction * NameOf(a).CompareTextNoCase(NameOf(b));
    });
  }
  if constexpr (std::is_same<Entry, FileInfoW>::value) {
    if (SortsByTime(flags)) {  // newest first
      list.Sort([direction](const FileInfoW& a, const FileInfoW& b) {
        return direction * CompareTimes(b.lastWriteTime, a.lastWriteTime);
      });
    }
  }
}


// ParseFileSpecification, into whole entries or their names alone.
template <typename Entry>
int32_t Parse(const String& text, Vector<Entry>& result, String defaultPath, String* complaintText,
              ScalarVector<int32_t>* lines, uint64_t* total, uint32_t flags,
              Vector<String>* folders, SearchFilterW filter, void* filterData,
              const char16_t* defaultName) {
  Complaints complaints(complaintText, !(flags & SPEC_NO_LINE_NUMBERS));
  if (complaintText != nullptr) {
    if (flags & SPEC_CLEAR_ERRORS) complaintText->Free();
    if (!defaultPath.IsEmpty() && !FolderExists(defaultPath.TextW())) {
      complaints.About(u"The default path \"", defaultPath, u"\" does not exist.\r\n");
    }
  }
  String rest = text;
  if ((flags & SPEC_REQUIRE_SOME) && OnlyBlanksLeft(rest)) {
    complaints.Add(u"No files were specified.\r\n");
    return SPEC_BLANK;
  }
  if (!(flags & SPEC_KEEP_LIST)) result.Clear();
  if (lines != nullptr && (flags & SPEC_CLEAR_LINE_LIST)) lines->Clear();
  if (total != nullptr) *total = 0;
  if (!(flags & SPEC_KEEP_DEFAULT_PATH)) {
    if (defaultPath.IsEmpty()) {
      defaultPath = CurrentFolder();
    } else {
      MakeAbsolute(defaultPath, CurrentFolder(), 0);
    }
  }
  HashTable<bool, SeenPath> seen(flags & SPEC_ALLOW_DUPLICATES ? 0 : kSeenSize, kSeenLoad,
                                 kSeenGrowth);
  Results<Entry> results{result,
                          lines,
                          folders,
                          (flags & SPEC_ALLOW_DUPLICATES) ? nullptr : &seen,
                          result.Count(),
                          (flags & SPEC_NAMES_ONLY) != 0};
  // Sizes and times are looked up only for what uses them.
  const bool details = total != nullptr || filter != nullptr || SortsByTime(flags);

  for (int32_t number = 1; !rest.IsEmpty(); number++) {
    const String line = rest.PopLineW();
    complaints.SetLine(number, !OnlyBlanksLeft(rest));
    String item = line;
    item.TrimLeftW();
    item.TrimRightW();
    if ((flags & SPEC_COMMENTS) && item.CharAtW(0) == u';') continue;
    uint32_t itemFlags = flags & kItemFlags;
    if (item.DropSuffixW(u" /s")) itemFlags |= SPEC_RECURSE;
    ExpandEnvironment(item);

    String base;
    const bool keepsBase = item.CharAtW(item.LengthW() - 1) == u'/' && !item.ContainsCharW(u';') &&
                           (flags & SPEC_FOLDER_DEFAULT);
    if (!keepsBase) base = CutItemFolder(item);
    // A line that is only a folder ("music/") has nothing left once its
    // folder is cut off; that folder is then its one part, so that it is
    // reported (or gets the default name) instead of passing unseen.
    const bool onlyFolder = item.IsEmpty() && !base.IsEmpty();
    if (!IsBlankW(base.TextW())) {
      MakeAbsolute(base, defaultPath, 0);
    } else {
      base = defaultPath;
    }
    if (!IsValidFolderSyntax(base.TextW())) {
      complaints.About(u"The specification \"", line, u"\" is illegal syntax.\r\n");
      continue;
    }
    if (IsRelativePath(base.TextW())) {
      complaints.About(u"The specification \"", line, u"\" cannot be relative.\r\n");
      continue;
    }
    if (onlyFolder) item = JoinPath(base.TextW(), u"/");  // the folder with one trailing "/"

    while (!item.IsEmpty()) {
      String part = item.SplitAtW(u';');
      if (part.IsEmpty()) continue;
      // A part that is blank once trimmed is still searched (never below
      // its folder), and so draws its complaint.
      part.Trim();
      if (!base.IsEmpty()) {
        MakeAbsolute(part, base, 0);
      } else if (!IsAbsolutePath(part.TextW())) {
        complaints.AboutPart(u"The file specification", part,
                             u"is not an absolute path.  Please include the drive and "
                             u"directory.\r\n");
        continue;
      }
      if (defaultName != nullptr && FolderExists(part.TextW())) {
        base = part;
        AppendPathComponent(part, defaultName);
      }
      Vector<Entry> found;
      Vector<UnreadFolder> unread;
      int64_t size = Search(part, found, itemFlags, filter, filterData, details, &unread);
      if (size == SEARCH_ABORTED) return SPEC_ABORTED;
      // A folder read in part hides files: never passed over in silence,
      // and said beside the part's own complaint, never in its place.
      for (Walker<UnreadFolder> w(unread); UnreadFolder* u = w.Next();) {
        complaints.AboutUnreadFolder(u->folder, u->error);
      }
      if (size >= 0 && !found.IsEmpty()) {
        if (total != nullptr && size > 0) *total += static_cast<uint64_t>(size);
        TakeEntries(found, results, complaints, number - 1, base);
      } else if (complaints.Wanted() && !(flags & SPEC_QUIET_MISSING)) {
        const bool wild = ContainsAnyW(part.TextW(), u"*?");
        const bool folder = part.CharAtW(part.LengthW() - 1) == u'/';
        complaints.AboutPart(folder ? (wild ? u"The folder specification" : u"The folder")
                                    : (wild ? u"The file specification" : u"The file"),
                             part,
                             wild ? u"does not match any files.\r\n" : u"does not exist.\r\n");
      }
    }
  }

  SortEntries(result, flags);
  if (flags & (SPEC_NAMES_ONLY | SPEC_NO_EXTENSION)) {
    for (Walker<Entry> w(result); Entry* entry = w.Next();) {
      if (flags & SPEC_NAMES_ONLY) RemoveFolder(NameOf(*entry));
      if (flags & SPEC_NO_EXTENSION) RemoveExtension(NameOf(*entry));
    }
  }
  return SPEC_DONE;
}

// Moves the names of entries to the end of result: names alone change
// hands whole, and an entry object goes as soon as its name has moved.
void MoveNames(Vector<String>& names, Vector<String>& result) { result.TakeAll(names); }
void MoveNames(Vector<FileInfoW>& entries, Vector<String>& result) {
  while (FileInfoW* entry = entries.TakeFirst()) {
    result.AddObject(new String(std::move(entry->name)));
    delete entry;
  }
}

template <typename Entry>
int32_t FindNames(const String& text, Vector<String>& result, String defaultPath,
                  String* complaints, ScalarVector<int32_t>* lines, uint64_t* total, uint32_t flags,
                  Vector<String>* folders, SearchFilterW filter, void* filterData,
                  const char16_t* defaultName) {
  Vector<Entry> entries;
  int32_t code = Parse(text, entries, defaultPath, complaints, lines, total, flags, folders, filter,
                       filterData, defaultName);
  MoveNames(entries, result);
  return code;
}

}  // namespace

int64_t SearchPattern(String pattern, Vector<FileInfoW>& list, uint32_t flags, SearchFilterW filter,
                      void* filterData) {
  return Search(pattern, list, flags, filter, filterData, true, nullptr);
}

int32_t ParseFileSpecification(const String& text, Vector<FileInfoW>& result, String defaultPath,
                               String* complaints, ScalarVector<int32_t>* lines, uint64_t* total,
                               uint32_t flags, Vector<String>* folders, SearchFilterW filter,
                               void* filterData, const char16_t* defaultName) {
  return Parse(text, result, defaultPath, complaints, lines, total, flags, folders, filter,
               filterData, defaultName);
}

int32_t FindFiles(const String& text, Vector<String>& result, String defaultPath,
                  String* complaints, ScalarVector<int32_t>* lines, uint64_t* total, uint32_t flags,
                  Vector<String>* folders, SearchFilterW filter, void* filterData,
                  const char16_t* defaultName) {
  if (!(flags & SPEC_KEEP_LIST)) result.Clear();
  // Only a sort by time needs more of each entry than its name.
  const auto find = SortsByTime(flags) ? FindNames<FileInfoW> : FindNames<String>;
  return find(text, result, defaultPath, complaints, lines, total, flags, folders, filter,
              filterData, defaultName);
}
