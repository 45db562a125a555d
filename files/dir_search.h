// Directory search: FileInfoW (one directory entry), DirectorySearch (the
// entries that match a path pattern, offered to an optional filter),
// and QueryEntry (the entry of one path).
//
// The last component of a pattern may hold "*" (any run, also none) and
// "?" (one unit), matched without case distinction; "*.*" matches every
// name. A pattern without wildcards names exactly one entry, the path
// itself (only "", "." and ".." are refused there). Listings pass over
// "", "." and "..", and the names a file specification cannot express:
// those holding ";", its item separator. A folder's entries come sorted by
// name: the UTF-16 units compared upper-cased, ties by the units as they
// are.
#ifndef KESTRIL_FILES_DIR_SEARCH_H_
#define KESTRIL_FILES_DIR_SEARCH_H_

#include <cstdint>

#include "core/string.h"
#include "core/vector.h"

struct OsDirectory;
struct OsEntry;

// A date and time split into fields. Unset: month 0, hour -1.
struct DateTime {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = -1;
  int32_t minute = 0;
  int32_t second = 0;
};

// Attribute bits of FileInfoW.
constexpr uint32_t FILE_ATTR_READONLY = 0x01;
constexpr uint32_t FILE_ATTR_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTR_NORMAL = 0x80;

// One directory entry. Copies are deep.
struct FileInfoW {
  uint32_t attributes = 0;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  String name;       // the entry's name
  String shortName;  // always empty here
  uint32_t reserved = 0;
  DateTime lastAccessTime;
  DateTime lastWriteTime;
  DateTime creationTime;

  uint64_t Size() const { return (uint64_t{sizeHigh} << 32) | sizeLow; }
  bool IsFolder() const { return (attributes & FILE_ATTR_DIRECTORY) != 0; }
};

// Time modes.
constexpr int32_t TIME_MODE_LOCAL = 0;
constexpr int32_t TIME_MODE_UTC = 1;

// Filter answers.
constexpr int32_t FILTER_ACCEPT = 0;
constexpr int32_t FILTER_SKIP = 1;
constexpr int32_t FILTER_ABORT = 2;

// Called with the entry, the folder of the pattern and the filter data. The
// narrow filter gets a copy of the entry whose name is in narrow path form,
// and the narrow folder.
typedef int32_t (*SearchFilterW)(const FileInfoW& entry, const String& folder, void* data);
typedef int32_t (*SearchFilterA)(const FileInfoW& entry, const String& narrowFolder, void* data);

class DirectorySearch {
 public:
  DirectorySearch() = default;
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  void SetFilter(SearchFilterW filter, void* data);
  // The narrow filter takes precedence over the UTF-16 one.
  void SetNarrowFilter(SearchFilterA filter, void* data);
  void SetTimeMode(int32_t mode) { timeMode_ = mode; }
  int32_t TimeMode() const { return timeMode_; }
  // Code page of the narrow folder and the narrow names.
  void SetCodePage(int32_t codePage) { codePage_ = codePage; }
  // Entries whose kind the listing tells (anything but a symbolic link, on
  // most file systems) then come with their name and the folder attribute
  // only (0x10, or 0x80 for a file): no size, times or read-only bit, and
  // no lookup of each entry. For callers that need names alone.
  void SetNamesAndKindsOnly(bool namesAndKinds) { namesAndKinds_ = namesAndKinds; }

  // Starts a new search; true when an entry was accepted (then in *entry,
  // when entry is not null). An abort by the filter answers false with the
  // last error ERROR_REQUEST_ABORTED.
  bool FindFirst(const char16_t* pattern, FileInfoW* entry);
  // FindFirst for the entries of an open folder (named folder in the
  // entries' texts) that match namePattern; dir stays open and the
  // caller's, and so does folder, which must not change while the search
  // goes on (a deep search copies no path for each folder). With
  // subfolders, the names of the folder's subfolders (links followed,
  // whatever namePattern) are added to it in order, each once, from the
  // same one listing.
  bool FindFirstIn(OsDirectory* dir, const String& folder, const String& namePattern,
                   FileInfoW* entry, Vector<String>* subfolders);
  // The next accepted entry; false at the end (the search closes) or after
  // an abort.
  bool FindNext(FileInfoW* entry);
  void Close();

  bool IsOpen() const { return next_ < names_.Count(); }
  bool Aborted() const { return aborted_; }
  // The last-error code of the failure that cut the search's folder listing
  // short, or 0 when the listing was read to its end (or none was needed).
  // The entries of a listing cut short are those read before the failure.
  uint32_t ListingError() const { return listingError_; }
  // The folder of the current pattern (the text before its last "/", the
  // root "/", or empty for the current folder), and its narrow form (made
  // only while a narrow filter is set).
  const String& Folder() const { return *folder_; }
  const String& NarrowFolder() const { return narrowFolder_; }

 private:
  // Fills *entry (or a local record) from a platform entry named by the
  // length units at name (its times too, unless times is false) and offers
  // it to the filters; the filter's answer.
  int32_t Offer(const OsEntry& found, const char16_t* name, int32_t length, FileInfoW* entry,
                bool times = true);
  // Adds a name to names_, its units and those of its key (the name
  // folded as the no-case comparisons fold it) to pool_.
  void AddName(const String& name, const String& key, uint32_t kind);
  // Reads the whole listing of handle_: with match the valid names that
  // match the pattern into names_ (each once), with subfolders the
  // folders' names; both sorted. A failure of the listing ends it, noted
  // in listingError_.
  void List(bool match, Vector<String>* subfolders);
  // Starts on the names listed: the first accepted entry.
  bool Start(FileInfoW* entry);
  // Offers the names left until one is accepted.
  bool Advance(FileInfoW* entry);
  // Sets the folder of the entries (referred to, not copied), and its
  // narrow form for a narrow filter.
  void SetFolder(const String& folder);
  // Ends the search after a filter answered FILTER_ABORT; false.
  bool Abort();

  struct Listed {
    int32_t start;   // the index in pool_ of the name's first unit
    int32_t length;  // its units
    uint32_t kind;   // OsListedKind
  };
  OsDirectory* handle_ = nullptr;  // the folder of the names left
  bool ownsHandle_ = false;
  // The names of a listing, their units in one block (each name followed
  // by a zero unit, its key and another zero unit) that a search keeps from
  // folder to folder.
  ScalarVector<Listed> names_;
  String pool_;
  int32_t next_ = 0;  // the next name of names_ to offer
  String narrowFolder_;
  String ownFolder_;                  // the folder of FindFirst's pattern
  const String* folder_ = &ownFolder_;  // ownFolder_, or that of FindFirstIn
  int32_t timeMode_ = TIME_MODE_UTC;
  int32_t codePage_ = 0;
  SearchFilterA narrowFilter_ = nullptr;
  SearchFilterW filter_ = nullptr;
  void* filterData_ = nullptr;
  bool aborted_ = false;
  uint32_t listingError_ = 0;
  bool namesAndKinds_ = false;
  String namePattern_;  // the pattern's last component
};

// The entry of path (for a pattern: its first match); false when none.
bool QueryEntry(FileInfoW& entry, const char16_t* path, int32_t timeMode = TIME_MODE_UTC);

#endif  // KESTRIL_FILES_DIR_SEARCH_H_
