// libFuzzer target for the file specification. At start it makes a small
// folder tree in a temporary folder (odd names, a subfolder tree, links that
// lead to a folder, back to the root and nowhere), removed at exit. Each
// input is text: a first line of three hexadecimal numbers, and the
// specification after it (UTF-8 with surrogate escape).
//   flags    the flags word, every bit as given;
//   options  bits 0-1 the default path (the tree, its subfolder, a folder
//            that does not exist, none), then whether the complaint text,
//            the line list, the folder list and the total are asked for,
//            whether a default name is given, and whether the first line
//            is also searched as a pattern of the tree by SearchPattern;
//   filter   none when 0, else bits 0-2 skip every n-th entry, bits 3-7
//            abort at the n-th entry (0: never).
// While a search runs, only folders inside the tree can be listed, so that
// no input walks the machine's file system; the fuzzer stops at its start
// when a search can list a folder outside the tree all the same.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "files/file_spec.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The tree, made once and removed when the process ends.
class Tree {
 public:
  Tree() {
    String temp = OsTempFolder();
    String native;
    NativeFromPath(temp.TextW(), native);
    std::string pattern = std::string(native.TextA()) + "/kestril-spec-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    char resolved[PATH_MAX];
    if (realpath(pattern.c_str(), resolved) == nullptr) __builtin_trap();
    root_ = resolved;
    const fs::path root(root_);
    const char* files[] = {"a.wav", "B.WAV", "c.txt", "noext", "with space.wav", "-dash.wav",
                           ".hidden.wav", "caf\xe9.wav", "semi;colon.wav", "star*.wav",
                           "q?.wav", "%KFS_SUB%.wav", "thumbs.db", "Desktop.ini",
                           "sub/x.wav", "sub/y.WAV", "sub/deeper/z.wav", "sub/deeper/a.wav"};
    fs::create_directories(root / "sub/deeper");
    fs::create_directories(root / "empty");
    int64_t age = 0;
    for (const char* name : files) {
      std::ofstream(root / name) << std::string(static_cast<size_t>(age * 37 % 500), 'x');
      // Distinct times, so that sorting by time has an order to find.
      fs::last_write_time(root / name, fs::file_time_type::clock::now() - std::chrono::hours(++age));
    }
    fs::create_directory_symlink("sub", root / "link");
    fs::create_directory_symlink(".", root / "loop");
    fs::create_symlink("missing", root / "dangling");
    setenv("KFS_SUB", "sub", 1);
    setenv("KFS_ROOT", root_.c_str(), 1);
    PathFromNative(root_.c_str(), static_cast<int32_t>(root_.size()), path_);
  }
  ~Tree() { fs::remove_all(root_); }

  // True when the folder lies inside the tree (links resolved).
  bool Holds(const char* folder) const {
    char resolved[PATH_MAX];
    if (realpath(folder, resolved) == nullptr) return false;
    size_t n = root_.size();
    return strncmp(resolved, root_.c_str(), n) == 0 && (resolved[n] == 0 || resolved[n] == '/');
  }
  const String& Path() const { return path_; }

 private:
  std::string root_;
  String path_;
};

const Tree* g_tree = nullptr;  // set while a search runs

// The filter's rules and what it did.
struct FilterState {
  uint32_t skipEvery = 0;
  uint32_t abortAt = 0;
  uint32_t seen = 0;
  bool aborted = false;
};

int32_t Filter(const FileInfoW&, const String&, void* data) {
  FilterState& state = *static_cast<FilterState*>(data);
  ++state.seen;
  if (state.abortAt != 0 && state.seen == state.abortAt) {
    state.aborted = true;
    return FILTER_ABORT;
  }
  return state.skipEvery != 0 && state.seen % state.skipEvery == 0 ? FILTER_SKIP : FILTER_ACCEPT;
}

// The complaint text starts with one line of its own, which only
// SPEC_CLEAR_ERRORS removes.
const char16_t kEarlierComplaint[] = u"earlier\r\n";

void CheckResult(int32_t code, const Vector<FileInfoW>& result, uint32_t flags,
                 const String* complaints, const ScalarVector<int32_t>* lines,
                 const Vector<String>* folders, const uint64_t* total,
                 const FilterState& filter) {
  Check(code == SPEC_DONE || code == SPEC_ABORTED || code == SPEC_BLANK);
  Check((code == SPEC_ABORTED) == filter.aborted);
  Check(code != SPEC_BLANK || (flags & SPEC_REQUIRE_SOME));
  if (lines) Check(lines->Count() == result.Count());
  if (folders) Check(folders->Count() == result.Count());
  if (complaints) {
    Check(complaints->IsEmpty() || complaints->EndsWithAnyW(u"\n"));
    if (!(flags & SPEC_CLEAR_ERRORS)) Check(complaints->StartsWithW(kEarlierComplaint));
  }
  if (code != SPEC_DONE) return;

  const bool fullNames = !(flags & (SPEC_NAMES_ONLY | SPEC_NO_EXTENSION));
  std::set<std::u16string> names;
  uint64_t sizes = 0;
  for (int32_t i = 0; i < result.Count(); i++) {
    const String& name = result[i].name;
    if (fullNames) Check(name.CharAtW(0) == u'/');
    names.insert(std::u16string(name.TextW(), static_cast<size_t>(name.LengthW())));
    sizes += result[i].Size();
    if (i > 0 && fullNames && (flags & SPEC_SORT_MASK) == SPEC_SORT_BY_NAME) {
      int32_t order = result[i - 1].name.CompareTextNoCase(name);
      Check((flags & SPEC_SORT_REVERSE) ? order >= 0 : order <= 0);
    }
  }
  if (fullNames && !(flags & SPEC_ALLOW_DUPLICATES)) {
    Check(names.size() == static_cast<size_t>(result.Count()));
  }
  if (total && (flags & SPEC_ALLOW_DUPLICATES)) Check(*total == sizes);
}

// The next hexadecimal number of the first line (0 when there is none).
uint32_t NextNumber(const uint8_t*& p, const uint8_t* end) {
  while (p < end && *p == ' ') ++p;
  uint32_t value = 0;
  for (; p < end && isxdigit(*p); ++p) {
    value = value << 4 | static_cast<uint32_t>(isdigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
  }
  return value;
}

}  // namespace

// The search reads every folder's listing through getdents64 (the
// platform's listing calls this definition): a folder outside the tree
// fails while a search runs, as if it could not be read. Folders are
// listed through a descriptor, so the folder is known by the descriptor's
// path.
extern "C" ssize_t getdents64(int fd, void* buffer, size_t length) noexcept {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (g_tree != nullptr && !g_tree->Holds(self)) {
    errno = EACCES;
    return -1;
  }
  return syscall(SYS_getdents64, fd, buffer, length);
}

namespace {

// A recursive search of the root sees no entry inside the confinement.
// When it sees one, the search lists folders some other way and any input
// could walk the whole machine until the fuzzer times out: it fails at
// once instead. The first entry ends that search.
void CheckConfinement(const Tree& tree) {
  bool listed = false;
  auto firstEntry = [](const FileInfoW&, const String&, void* data) {
    *static_cast<bool*>(data) = true;
    return FILTER_ABORT;
  };
  g_tree = &tree;
  Vector<FileInfoW> list;
  SearchPattern(String::FromW(u"/* /s"), list, 0, firstEntry, &listed);
  g_tree = nullptr;
  if (listed) {
    fprintf(stderr,
            "file_spec_fuzzer: a search listed a folder outside its tree: the confinement no "
            "longer holds where the search lists folders\n");
    abort();
  }
}

const Tree& TheTree() {
  static const Tree tree;
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckConfinement(TheTree());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Tree& tree = TheTree();
  const uint8_t* end = data + size;
  const uint8_t* lineEnd = static_cast<const uint8_t*>(memchr(data, '\n', size));
  if (lineEnd == nullptr) lineEnd = end;
  const uint8_t* p = data;
  const uint32_t flags = NextNumber(p, lineEnd);
  const uint32_t options = NextNumber(p, lineEnd);
  const uint32_t filterRules = NextNumber(p, lineEnd) & 0xFF;
  FilterState filter;
  filter.skipEvery = filterRules & 7;
  filter.abortAt = filterRules >> 3;
  const bool filtered = filterRules != 0;
  const uint8_t* textStart = lineEnd < end ? lineEnd + 1 : end;
  String text;
  PathFromNative(reinterpret_cast<const char*>(textStart), static_cast<int32_t>(end - textStart),
                 text);

  String defaultPath;
  switch (options & 3) {
    case 0:
      defaultPath = tree.Path();
      break;
    case 1:
      defaultPath = tree.Path();
      defaultPath.AppendW(u"/sub");
      break;
    case 2:
      defaultPath = tree.Path();
      defaultPath.AppendW(u"/missing");
      break;
  }
  String complaints = String::FromW(kEarlierComplaint);
  ScalarVector<int32_t> lines;
  Vector<String> folders;
  uint64_t total = 0;
  String* complaintsArg = (options & 4) ? &complaints : nullptr;
  ScalarVector<int32_t>* linesArg = (options & 8) ? &lines : nullptr;
  Vector<String>* foldersArg = (options & 16) ? &folders : nullptr;
  uint64_t* totalArg = (options & 32) ? &total : nullptr;

  g_tree = &tree;
  Vector<FileInfoW> result;
  int32_t code = ParseFileSpecification(text, result, defaultPath, complaintsArg, linesArg,
                                        totalArg, flags, foldersArg, filtered ? Filter : nullptr,
                                        &filter, (options & 64) ? u"a.wav" : nullptr);
  CheckResult(code, result, flags, complaintsArg, linesArg, foldersArg, totalArg, filter);

  if (options & 128) {
    String pattern = tree.Path();
    pattern.AppendCharW(u'/');
    pattern.Append(text.PopLineW());
    FilterState patternFilter = filter;
    patternFilter.seen = 0;
    patternFilter.aborted = false;
    Vector<FileInfoW> list;
    int64_t found = SearchPattern(pattern, list, flags, filtered ? Filter : nullptr,
                                  &patternFilter);
    Check(found >= 0 || found == SEARCH_ABORTED);
    Check((found == SEARCH_ABORTED) == patternFilter.aborted);
  }
  g_tree = nullptr;
  return 0;
}
