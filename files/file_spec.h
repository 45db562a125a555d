// The file specification: the source argument's lines and semicolon-
// separated items, each a path or a wildcard pattern (optionally searched
// through subfolders), turned into the list of files found and a text of
// complaints about the parts that are wrong or match nothing, and the
// folders whose listings failed partway.
#ifndef KESTRIL_FILES_FILE_SPEC_H_
#define KESTRIL_FILES_FILE_SPEC_H_

#include <cstdint>

#include "core/string.h"
#include "core/vector.h"
#include "files/dir_search.h"

// The flags word of FindFiles, ParseFileSpecification and SearchPattern.
constexpr uint32_t SPEC_FOLDER_DEFAULT = 0x1;  // list folders; a line ending in "/" keeps its base
constexpr uint32_t SPEC_RECURSE = 0x2;         // search all subfolders too
constexpr uint32_t SPEC_NAMES_ONLY = 0x4;      // bare names, no folder in front
constexpr uint32_t SPEC_NO_EXTENSION = 0x8;    // remove the extensions at the end
constexpr uint32_t SPEC_KEEP_LIST = 0x10;      // do not clear the result list first
constexpr uint32_t SPEC_SORT_REVERSE = 0x20;
constexpr uint32_t SPEC_SORT_BY_TIME = 0x40;  // newest first
constexpr uint32_t SPEC_SORT_BY_NAME = 0x80;  // ascending
constexpr uint32_t SPEC_SORT_MASK = 0xC0;
constexpr uint32_t SPEC_NO_LINE_NUMBERS = 0x100;
constexpr uint32_t SPEC_ALLOW_DUPLICATES = 0x200;
constexpr uint32_t SPEC_REQUIRE_SOME = 0x400;  // a blank specification is an error
constexpr uint32_t SPEC_CLEAR_ERRORS = 0x800;
constexpr uint32_t SPEC_CLEAR_LINE_LIST = 0x2000;
constexpr uint32_t SPEC_QUIET_MISSING = 0x8000;        // no complaint for parts that match nothing
constexpr uint32_t SPEC_FOLDERS_ONLY = 0x10000;        // SearchPattern only
constexpr uint32_t SPEC_LOCAL_TIMES = 0x20000;         // SearchPattern only
constexpr uint32_t SPEC_COMMENTS = 0x40000;            // skip lines that begin with ";"
constexpr uint32_t SPEC_SKIP_SHELL_FILES = 0x80000;    // pass over thumbs.db and desktop.ini
constexpr uint32_t SPEC_KEEP_DEFAULT_PATH = 0x100000;  // no resolution of the default path

// Result codes of FindFiles and ParseFileSpecification.
constexpr int32_t SPEC_DONE = 0;
constexpr int32_t SPEC_ABORTED = 2;  // the filter aborted
constexpr int32_t SPEC_BLANK = 3;    // blank specification under SPEC_REQUIRE_SOME

// SearchPattern's answer when the filter aborted the search.
constexpr int64_t SEARCH_ABORTED = -2;

// Searches one pattern (a trailing " /s" in any case adds SPEC_RECURSE)
// and appends the entries found to list: those of the pattern's folder
// sorted by name (as DirectorySearch gives them), then with SPEC_RECURSE
// those of each subfolder, depth first and in the same order, each
// subfolder's own entries before its subfolders; a pattern without a name
// after its folder ("", "/") matches nothing and is not searched below
// it. Each folder is listed once; the depth of a tree and the length of
// its paths set no limit. Symbolic links are followed; a folder reached
// again in the same search (the same device and inode) is not entered
// twice. Each name is the full path unless SPEC_NAMES_ONLY. Answers the
// sum of the sizes added, or SEARCH_ABORTED (last error
// ERROR_REQUEST_ABORTED).
int64_t SearchPattern(String pattern, Vector<FileInfoW>& list, uint32_t flags, SearchFilterW filter,
                      void* filterData);

// Parses the specification text line by line and item by item, resolving
// relative items against each line's base folder (or defaultPath), and
// appends the entries found to result. Every optional output may be null:
// complaints receives one CRLF-ended message per problem (also per folder
// whose listing failed partway: the entries read before the failure are
// kept); lines the 0-based line number of each entry; total the sum of
// their sizes; folders the base folder of each entry's line. filter sees every entry of the
// searches; defaultName is appended to an item that names a folder.
int32_t ParseFileSpecification(const String& text, Vector<FileInfoW>& result, String defaultPath,
                               String* complaints, ScalarVector<int32_t>* lines, uint64_t* total,
                               uint32_t flags, Vector<String>* folders, SearchFilterW filter,
                               void* filterData, const char16_t* defaultName);

// ParseFileSpecification with the full path of each entry as the result.
int32_t FindFiles(const String& text, Vector<String>& result, String defaultPath,
                  String* complaints, ScalarVector<int32_t>* lines, uint64_t* total, uint32_t flags,
                  Vector<String>* folders, SearchFilterW filter, void* filterData,
                  const char16_t* defaultName);

#endif  // KESTRIL_FILES_FILE_SPEC_H_
