// Tests of the directory search over real folders: wildcard matching,
// rejected names, entry fields, filters and QueryEntry.
#include "files/dir_search.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "tests/test_util.h"

namespace {

using Names = std::vector<std::string>;

// Every accepted name of a search, sorted (the listing order is the
// system's).
Names Collect(DirectorySearch& search, const std::string& pattern) {
  Names names;
  FileInfoW entry;
  for (bool found = search.FindFirst(W(pattern).TextW(), &entry); found;
       found = search.FindNext(&entry)) {
    names.push_back(U8(entry.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Names Collect(const std::string& pattern) {
  DirectorySearch search;
  return Collect(search, pattern);
}

void SetTimes(const std::string& path, time_t access, time_t write) {
  struct timeval times[2] = {{access, 0}, {write, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.wav", "B.WAV", "c.flac", "noext", ".hidden", "a;b.wav",
                             "abab.txt", "\xc3\xa9t\xc3\xa9.wav"}) {
      WriteBytes(dir_ / name, "12345");
    }
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    WriteBytes(dir_ / "sub/d.wav", "");
  }

  TempDir dir_;
};

TEST_F(DirSearchTest, WildcardPatterns) {
  const std::string ete = "\xc3\xa9t\xc3\xa9.wav";  // été.wav
  const Names all = {".hidden", "B.WAV", "a.wav", "abab.txt", "c.flac", "noext", "sub", ete};
  struct Case {
    const char* pattern;
    Names names;
  };
  const Case cases[] = {
      {"*", all},
      {"*.*", all},  // also the names without a dot
      {"*.wav", {"B.WAV", "a.wav", ete}},
      {"*.WAV", {"B.WAV", "a.wav", ete}},
      {"?.wav", {"B.WAV", "a.wav"}},
      {"??.wav", {}},
      {"a*", {"a.wav", "abab.txt"}},  // never "a;b.wav"
      {"*ab.txt", {"abab.txt"}},
      {"a*b*.t?t", {"abab.txt"}},
      {"*ext", {"noext"}},
      {".*", {".hidden"}},
      {"*.fla?", {"c.flac"}},
      {"*a*", {"B.WAV", "a.wav", "abab.txt", "c.flac", ete}},
      {"*d*", {".hidden"}},
      {"\xc3\x89T*", {ete}},  // ÉT*: Latin-1 letters ignore case too
      {"s*", {"sub"}},
      {"x*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Collect(dir_ / c.pattern), c.names);
  }
}

// Every name Linux allows is listed and matched literally, except those
// holding ";" (a file specification cannot name them), "." and "..".
TEST_F(DirSearchTest, ListingsPassOverOnlyNamesWithASemicolon) {
  TempDir only;
  const Names odd = {"a\"b.wav", "a*b.wav", "a<b>.wav", "a?b.wav", "a\\b.wav", "a|b.wav"};
  for (const std::string& name : odd) WriteBytes(only / name, "xyz");
  WriteBytes(only / "a;b.wav", "xyz");
  for (const char* pattern : {"*.*", "*", "a*", "A*.WAV"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(Collect(only / pattern), odd);
  }
  struct Case {
    const char* pattern;
    Names names;
  };
  const Case literal[] = {
      {"*\\*", {"a\\b.wav"}}, {"*|*", {"a|b.wav"}},   {"*\"*", {"a\"b.wav"}},
      {"*<*>*", {"a<b>.wav"}},  {"*;*", {}},             {"a\\b.wav", {"a\\b.wav"}},
      {"a?b.wav", {"a\"b.wav", "a*b.wav", "a?b.wav", "a\\b.wav", "a|b.wav"}},
  };
  for (const Case& c : literal) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Collect(only / c.pattern), c.names);
  }
  // Named exactly, any such file is found: it exists and has a size.
  for (const char* name : {"a;b.wav", "a\\b.wav", "a|b.wav"}) {
    SCOPED_TRACE(name);
    String path = W(only / name);
    EXPECT_TRUE(FileExists(path.TextW()));
    EXPECT_EQ(FileSizeOf(path.TextW()), 3);
  }
  // "", "." and ".." name no entry of their own.
  for (const std::string& path : {only / ".", only / "..", std::string("/")}) {
    SCOPED_TRACE(path);
    FileInfoW entry;
    EXPECT_FALSE(QueryEntry(entry, W(path).TextW()));
  }
}

// A folder's entries come sorted by name: units compared upper-cased, ties
// by the units themselves, whatever order the files were made in.
TEST_F(DirSearchTest, EntriesComeSortedByName) {
  TempDir album;
  const char* scrambled[] = {"03.wav", "b.wav", "10.wav", "01.wav", "x.wav", "C.wav",
                             "\xc3\xa9.wav", "02.wav", "X.wav", "_.wav", "E.wav", "1.wav"};
  for (const char* name : scrambled) WriteBytes(album / name, "");
  Names order;
  DirectorySearch search;
  FileInfoW entry;
  for (bool found = search.FindFirst(W(album / "*.wav").TextW(), &entry); found;
       found = search.FindNext(&entry)) {
    order.push_back(U8(entry.name));
  }
  // "_" (0x5F) after the upper-case letters; "\xc3\xa9" is U+00E9, upper
  // U+00C9, after every ASCII letter.
  EXPECT_EQ(order, (Names{"01.wav", "02.wav", "03.wav", "1.wav", "10.wav", "b.wav", "C.wav", "E.wav",
                          "X.wav", "x.wav", "_.wav", "\xc3\xa9.wav"}));
}

TEST_F(DirSearchTest, PatternWithoutWildcardsNamesOneEntry) {
  DirectorySearch search;
  FileInfoW entry;
  ASSERT_TRUE(search.FindFirst(W(dir_ / "a.wav").TextW(), &entry));
  EXPECT_EQ(U8(entry.name), "a.wav");
  EXPECT_EQ(entry.Size(), 5u);
  EXPECT_EQ(entry.attributes, FILE_ATTR_NORMAL);
  EXPECT_FALSE(search.FindNext(&entry));
  EXPECT_EQ(U8(search.Folder()), dir_.path());

  // A folder path gives the folder's own entry, with or without the "/".
  for (const std::string& path : {dir_ / "sub", dir_ / "sub/"}) {
    SCOPED_TRACE(path);
    FileInfoW folder;
    ASSERT_TRUE(QueryEntry(folder, W(path).TextW()));
    EXPECT_EQ(U8(folder.name), "sub");
    EXPECT_EQ(folder.attributes, FILE_ATTR_DIRECTORY);
  }
}

TEST_F(DirSearchTest, RelativePatternsUseTheCurrentFolder) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  Names wav = Collect("*.wav");
  Names sub = Collect("sub/*.wav");
  FileInfoW entry;
  bool single = QueryEntry(entry, u"a.wav");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(wav.size(), 3u);
  EXPECT_EQ(sub, Names{"d.wav"});
  EXPECT_TRUE(single);
}

TEST_F(DirSearchTest, NothingFound) {
  struct Case {
    std::string pattern;
    uint32_t error;
  };
  const Case cases[] = {
      {dir_ / "x*.wav", ERROR_FILE_NOT_FOUND},
      {dir_ / "missing.wav", ERROR_FILE_NOT_FOUND},
      {dir_ / "missing/*.wav", ERROR_PATH_NOT_FOUND},
      {dir_ / "missing/a.wav", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    DirectorySearch search;
    OsSetLastError(0);
    EXPECT_FALSE(search.FindFirst(W(c.pattern).TextW(), nullptr));
    EXPECT_EQ(OsLastError(), c.error);
    EXPECT_FALSE(search.IsOpen());
    EXPECT_FALSE(search.FindNext(nullptr));
  }
}

// A listing that fails partway: the search gives the names (and the
// subfolders) read before the failure and tells it by ListingError; one
// that failed before any name answers with the failure's code, not "not
// found". The next search starts clean, and a name without wildcards needs
// no listing.
TEST_F(DirSearchTest, ListingThatFails) {
  const Names whole = Collect(dir_ / "*.wav");
  int failing = 0;  // the read of the folder's listing that fails; 0: none
  int calls = 0;
  FileCallHooks hooks;
  hooks.list = [&](int fd) { return IsOpenOn(fd, dir_.path()) && ++calls == failing ? EIO : 0; };
  ScopedFileCallHooks scoped(std::move(hooks));
  const uint32_t kFailure = ERROR_ERRNO_BASE | EIO;
  DirectorySearch search;
  // The folder is read whole by its first read; the second would tell the end.
  failing = 2;
  EXPECT_EQ(Collect(search, dir_ / "*.wav"), whole);
  EXPECT_EQ(search.ListingError(), kFailure);

  failing = 1;
  calls = 0;
  OsSetLastError(0);
  EXPECT_FALSE(search.FindFirst(W(dir_ / "*.wav").TextW(), nullptr));
  EXPECT_EQ(OsLastError(), kFailure);
  EXPECT_EQ(search.ListingError(), kFailure);
  EXPECT_TRUE(search.FindFirst(W(dir_ / "a.wav").TextW(), nullptr));
  EXPECT_EQ(search.ListingError(), 0u);

  failing = 2;
  calls = 0;
  OsDirectory* folder = OsOpenDirectory(W(dir_.path()).TextW());
  ASSERT_NE(folder, nullptr);
  Vector<String> subfolders;
  EXPECT_TRUE(search.FindFirstIn(folder, W(dir_.path()), W("*.wav"), nullptr, &subfolders));
  EXPECT_EQ(search.ListingError(), kFailure);
  ASSERT_EQ(subfolders.Count(), 1);
  EXPECT_EQ(U8(subfolders[0]), "sub");
  search.Close();
  OsCloseDirectory(folder);

  failing = 0;
  EXPECT_EQ(Collect(search, dir_ / "*.wav"), whole);
  EXPECT_EQ(search.ListingError(), 0u);
}

// A listing that gives a name twice (a folder changed while it was read)
// names one entry: each name comes once, in order, and so does each
// subfolder.
TEST_F(DirSearchTest, NameListedTwice) {
  const Names once = Collect(dir_ / "*");
  auto listed = [&] {
    OsDirectory* folder = OsOpenDirectory(W(dir_.path()).TextW());
    String name;
    int count = 0;
    while (folder != nullptr && OsReadDirectory(folder, name)) count++;
    OsCloseDirectory(folder);
    return count;
  };
  const int listedOnce = listed();
  ScopedRepeatedNames repeated;
  ASSERT_EQ(listed(), 2 * listedOnce);
  EXPECT_EQ(Collect(dir_ / "*"), once);
  OsDirectory* folder = OsOpenDirectory(W(dir_.path()).TextW());
  ASSERT_NE(folder, nullptr);
  DirectorySearch search;
  Vector<String> subfolders;
  Names names;
  FileInfoW entry;
  for (bool found = search.FindFirstIn(folder, W(dir_.path()), W("*.*"), &entry, &subfolders);
       found; found = search.FindNext(&entry)) {
    names.push_back(U8(entry.name));
  }
  OsCloseDirectory(folder);
  EXPECT_EQ(names, (Names{".hidden", "a.wav", "abab.txt", "B.WAV", "c.flac", "noext", "sub",
                          "\xc3\xa9t\xc3\xa9.wav"}));
  ASSERT_EQ(subfolders.Count(), 1);
  EXPECT_EQ(U8(subfolders[0]), "sub");
}

TEST_F(DirSearchTest, EntryFields) {
  // A sparse file above 4 GiB needs both size halves.
  int fd = open((dir_ / "big.wav").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (int64_t{1} << 32) + 7), 0);
  close(fd);
  ASSERT_EQ(chmod((dir_ / "a.wav").c_str(), 0444), 0);
  ASSERT_EQ(symlink("c.flac", (dir_ / "link.flac").c_str()), 0);
  ASSERT_EQ(symlink("gone", (dir_ / "dangling.flac").c_str()), 0);
  SetTimes(dir_ / "c.flac", 981173106, 1700000000);  // 2001-02-03 04:05:06, 2023-11-14 22:13:20

  FileInfoW big;
  ASSERT_TRUE(QueryEntry(big, W(dir_ / "big.wav").TextW()));
  EXPECT_EQ(big.sizeHigh, 1u);
  EXPECT_EQ(big.sizeLow, 7u);
  EXPECT_EQ(FileSizeOf(W(dir_ / "big.wav").TextW()), (int64_t{1} << 32) + 7);

  FileInfoW readOnly;
  ASSERT_TRUE(QueryEntry(readOnly, W(dir_ / "a.wav").TextW()));
  EXPECT_EQ(readOnly.attributes, FILE_ATTR_READONLY);

  FileInfoW flac;
  ASSERT_TRUE(QueryEntry(flac, W(dir_ / "c.flac").TextW()));
  const DateTime& a = flac.lastAccessTime;
  const DateTime& w = flac.lastWriteTime;
  EXPECT_EQ((std::vector<int32_t>{a.year, a.month, a.day, a.hour, a.minute, a.second}),
            (std::vector<int32_t>{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ((std::vector<int32_t>{w.year, w.month, w.day, w.hour, w.minute, w.second}),
            (std::vector<int32_t>{2023, 11, 14, 22, 13, 20}));
  EXPECT_NE(flac.creationTime.month, 0);
  EXPECT_TRUE(flac.shortName.IsEmpty());

  // Links are followed; a link to nothing is passed over.
  EXPECT_EQ(Collect(dir_ / "*.flac"), (Names{"c.flac", "link.flac"}));
  FileInfoW link;
  ASSERT_TRUE(QueryEntry(link, W(dir_ / "link.flac").TextW()));
  EXPECT_EQ(link.lastWriteTime.year, 2023);
}

TEST_F(DirSearchTest, LocalTimeMode) {
  SetTimes(dir_ / "c.flac", 981173106, 981173106);  // 2001-02-03 04:05:06 UTC
  FileInfoW utc;
  FileInfoW local;
  bool foundUtc, foundLocal;
  {
    ScopedEnv zone("TZ", "UTC-3");  // three hours east of UTC
    tzset();
    foundUtc = QueryEntry(utc, W(dir_ / "c.flac").TextW(), TIME_MODE_UTC);
    foundLocal = QueryEntry(local, W(dir_ / "c.flac").TextW(), TIME_MODE_LOCAL);
  }
  tzset();
  ASSERT_TRUE(foundUtc);
  ASSERT_TRUE(foundLocal);
  EXPECT_EQ(utc.lastWriteTime.hour, 4);
  EXPECT_EQ(local.lastWriteTime.hour, 7);
  EXPECT_EQ(local.lastWriteTime.day, 3);
  EXPECT_EQ(local.lastWriteTime.minute, 5);
  EXPECT_EQ(local.lastAccessTime.hour, 7);
}

// Counts its calls and answers from a fixed script.
struct Script {
  int32_t answer = FILTER_ACCEPT;
  int calls = 0;
  std::string folder;
  std::string name;
};

int32_t ScriptFilter(const FileInfoW& entry, const String& folder, void* data) {
  Script* script = static_cast<Script*>(data);
  ++script->calls;
  script->folder = U8(folder);
  script->name = U8(entry.name);
  return script->answer;
}

int32_t NarrowScriptFilter(const FileInfoW& entry, const String& folder, void* data) {
  Script* script = static_cast<Script*>(data);
  ++script->calls;
  script->folder.assign(folder.TextA(), folder.Length());
  script->name.assign(entry.name.TextA(), entry.name.Length());
  return script->answer;
}

TEST_F(DirSearchTest, FilterSkippingEverything) {
  for (const char* pattern : {"*.*", "a.wav"}) {
    SCOPED_TRACE(pattern);
    Script script;
    script.answer = FILTER_SKIP;
    DirectorySearch search;
    search.SetFilter(ScriptFilter, &script);
    EXPECT_FALSE(search.FindFirst(W(dir_ / pattern).TextW(), nullptr));
    EXPECT_FALSE(search.IsOpen());
    EXPECT_FALSE(search.Aborted());
    EXPECT_EQ(script.calls, pattern[0] == '*' ? 8 : 1);
    EXPECT_EQ(script.folder, dir_.path());
  }
}

TEST_F(DirSearchTest, FilterAborting) {
  for (const char* pattern : {"*.*", "a.wav"}) {
    SCOPED_TRACE(pattern);
    Script script;
    script.answer = FILTER_ABORT;
    DirectorySearch search;
    search.SetFilter(ScriptFilter, &script);
    OsSetLastError(0);
    EXPECT_FALSE(search.FindFirst(W(dir_ / pattern).TextW(), nullptr));
    EXPECT_EQ(OsLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_TRUE(search.Aborted());
    EXPECT_FALSE(search.IsOpen());
    EXPECT_EQ(script.calls, 1);
    OsSetLastError(0);
    EXPECT_FALSE(search.FindNext(nullptr));
    EXPECT_EQ(OsLastError(), ERROR_REQUEST_ABORTED);
    // The next search starts afresh.
    script.answer = FILTER_ACCEPT;
    EXPECT_TRUE(search.FindFirst(W(dir_ / "a.wav").TextW(), nullptr));
    EXPECT_FALSE(search.Aborted());
  }
}

// Accepts only names that begin with "a".
int32_t PickyFilter(const FileInfoW& entry, const String&, void*) {
  return entry.name.CharAtW(0) == u'a' ? FILTER_ACCEPT : FILTER_SKIP;
}

// Accepts the first entry and aborts at the next.
int32_t SecondAbortsFilter(const FileInfoW&, const String&, void* data) {
  return ++*static_cast<int*>(data) == 1 ? FILTER_ACCEPT : FILTER_ABORT;
}

TEST_F(DirSearchTest, FilterChoosesEntries) {
  DirectorySearch picky;
  picky.SetFilter(PickyFilter, nullptr);
  EXPECT_EQ(Collect(picky, dir_ / "*"), (Names{"a.wav", "abab.txt"}));
  EXPECT_FALSE(picky.Aborted());

  int calls = 0;
  DirectorySearch search;
  search.SetFilter(SecondAbortsFilter, &calls);
  EXPECT_TRUE(search.FindFirst(W(dir_ / "*").TextW(), nullptr));
  OsSetLastError(0);
  EXPECT_FALSE(search.FindNext(nullptr));
  EXPECT_EQ(OsLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_TRUE(search.Aborted());
  EXPECT_FALSE(search.IsOpen());
  EXPECT_EQ(calls, 2);
}

TEST_F(DirSearchTest, FolderWithASemicolonIsTheWholeFolder) {
  const std::string folder = dir_ / "x;y";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteBytes(folder + "/d.wav", "");
  for (const char* name : {"*.wav", "d.wav"}) {
    SCOPED_TRACE(name);
    Script script;
    DirectorySearch search;
    search.SetFilter(ScriptFilter, &script);
    EXPECT_TRUE(search.FindFirst(W(folder + "/" + name).TextW(), nullptr));
    EXPECT_EQ(script.folder, folder);
    EXPECT_EQ(script.name, "d.wav");
    EXPECT_EQ(U8(search.Folder()), folder);
  }
}

TEST_F(DirSearchTest, NarrowFilter) {
  struct Case {
    int32_t codePage;
    std::string name;
    std::string folder;
  };
  TempDir narrowDir;
  const std::string folder = narrowDir / "f\xc3\xbc";  // fü
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteBytes(folder + "/\xc3\xa9.wav", "");
  const Case cases[] = {
      {-1, "|\xc3\xa9.wav", "|" + folder},
      {0, "\xc3\xa9.wav", folder},
      {1252, "\xe9.wav", narrowDir.path() + "/f\xfc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    Script script;
    DirectorySearch search;
    search.SetCodePage(c.codePage);
    search.SetNarrowFilter(NarrowScriptFilter, &script);
    FileInfoW entry;
    ASSERT_TRUE(search.FindFirst(W(folder + "/*.wav").TextW(), &entry));
    EXPECT_EQ(script.name, c.name);
    EXPECT_EQ(script.folder, c.folder);
    EXPECT_EQ(U8(entry.name), "\xc3\xa9.wav");  // the entry itself keeps UTF-16
  }
}

TEST_F(DirSearchTest, NamesThatAreNotUtf8) {
  WriteBytes(dir_ / "caf\xe9.wav", "xy");
  Names found = Collect(dir_ / "caf*.wav");
  ASSERT_EQ(found.size(), 1u);
  FileInfoW entry;
  DirectorySearch search;
  ASSERT_TRUE(search.FindFirst(W(dir_ / "caf*.wav").TextW(), &entry));
  EXPECT_EQ(entry.name.CharAtW(3), 0xDCE9);
  String path = JoinPath(search.Folder().TextW(), entry.name.TextW());
  EXPECT_EQ(FileSizeOf(path.TextW()), 2);
}

// The subfolders of a listing: a link to a folder counts as the folder; a
// file, a pipe and a dangling link are none. Names and kinds only: an
// entry the listing types comes with the folder attribute alone (no size,
// no times), while a link is still looked up and followed.
TEST_F(DirSearchTest, SubfoldersAndNamesAndKindsOnly) {
  ASSERT_EQ(symlink("sub", (dir_ / "to-sub").c_str()), 0);
  ASSERT_EQ(symlink("a.wav", (dir_ / "to-a.wav").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir_ / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  OsDirectory* folder = OsOpenDirectory(W(dir_.path()).TextW());
  ASSERT_NE(folder, nullptr);
  DirectorySearch search;
  Vector<String> subfolders;
  FileInfoW first;
  EXPECT_TRUE(search.FindFirstIn(folder, W(dir_.path()), W("*.wav"), &first, &subfolders));
  EXPECT_EQ(U8(first.name), "a.wav");
  Names names;
  for (Walker<String> w(subfolders); String* name = w.Next();) names.push_back(U8(*name));
  EXPECT_EQ(names, (Names{"sub", "to-sub"}));
  search.Close();
  OsCloseDirectory(folder);  // the caller's, left open by the search

  struct Seen {
    uint32_t attributes;
    uint64_t size;
    int32_t writeMonth;  // 0: no times
  };
  DirectorySearch light;
  light.SetNamesAndKindsOnly(true);
  std::map<std::string, Seen> seen;
  FileInfoW entry;
  for (bool found = light.FindFirst(W(dir_ / "*").TextW(), &entry); found;
       found = light.FindNext(&entry)) {
    seen[U8(entry.name)] = {entry.attributes, entry.Size(), entry.lastWriteTime.month};
  }
  EXPECT_EQ(seen.count("dangling"), 0u);
  const std::pair<const char*, bool> kinds[] = {
      {"a.wav", false}, {"pipe", false}, {"sub", true}, {"to-sub", true}, {"to-a.wav", false}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.first);
    ASSERT_EQ(seen.count(kind.first), 1u);
    EXPECT_EQ(seen[kind.first].attributes & FILE_ATTR_DIRECTORY,
              kind.second ? FILE_ATTR_DIRECTORY : 0u);
  }
  // The links were looked up: their size and times are there.
  EXPECT_EQ(seen["to-a.wav"].size, 5u);
  EXPECT_NE(seen["to-a.wav"].writeMonth, 0);
  // Where the listing tells the kind (as the file systems of the tests do),
  // nothing else is known.
  EXPECT_EQ(seen["a.wav"].attributes, FILE_ATTR_NORMAL);
  EXPECT_EQ(seen["a.wav"].size, 0u);
  EXPECT_EQ(seen["a.wav"].writeMonth, 0);
}

}  // namespace
