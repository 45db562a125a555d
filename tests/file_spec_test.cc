// Tests of the file specification over real folder trees: lines, items and
// base folders, environment references, the order of the result, odd
// names, links, listings that tell no kinds, folders that cannot be read,
// duplicates, every complaint, the flags, sorting, the filter and its
// abort.
#include "files/file_spec.h"

#include <dirent.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/path.h"
#include "platform/os.h"
#include "tests/test_util.h"

namespace {

using Names = std::vector<std::string>;

struct Found {
  int32_t code = -1;
  Names paths;             // as the system's bytes
  std::string complaints;  // likewise
};

// FindFiles with the optional outputs left out.
Found Find(const std::string& spec, uint32_t flags = 0, const std::string& defaultPath = "") {
  Found found;
  Vector<String> files;
  String complaints;
  found.code = FindFiles(PathFromBytes(spec), files, PathFromBytes(defaultPath), &complaints,
                         nullptr, nullptr, flags, nullptr, nullptr, nullptr, nullptr);
  for (Walker<String> w(files); String* f = w.Next();) found.paths.push_back(BytesOfPath(*f));
  found.complaints = BytesOfPath(complaints);
  return found;
}

void Touch(const std::string& path) { WriteBytes(path, "x"); }

void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Names a listing passes over: a specification cannot express them.
bool Expressible(const std::string& name) { return name.find(';') == std::string::npos; }

// The order of a folder's names, modelled for the names of these tests
// (ASCII, Latin-1 letters, bytes that are not UTF-8): the UTF-16 units
// upper-cased, ties by the units themselves.
bool NameOrder(const std::string& a, const std::string& b) {
  auto units = [](const std::string& name, bool upper) {
    String text = PathFromBytes(name);
    std::u16string out(text.TextW(), text.LengthW());
    for (char16_t& c : out) {
      bool lower = (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
      if (upper && lower) c -= 0x20;
    }
    return out;
  };
  const std::u16string ua = units(a, true), ub = units(b, true);
  return ua != ub ? ua < ub : units(a, false) < units(b, false);
}

// The order the search must give for a pattern: the matching files of a
// folder in name order, then each subfolder in that order the same way
// (when recursing), links followed, no folder twice.
void ExpectedOrder(const std::string& folder, const std::string& pattern, bool recurse,
                   std::set<std::pair<dev_t, ino_t>>& entered, Names& out) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !entered.insert({st.st_dev, st.st_ino}).second) return;
  Names names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && Expressible(name)) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end(), NameOrder);
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
      out.push_back(path);
    }
  }
  if (!recurse) return;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ExpectedOrder(path, pattern, recurse, entered, out);
    }
  }
}

Names ExpectedOrder(const std::string& folder, const std::string& pattern, bool recurse) {
  std::set<std::pair<dev_t, ino_t>> entered;
  Names out;
  ExpectedOrder(folder, pattern, recurse, entered, out);
  return out;
}

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

class FileSpecTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // root: files with every kind of odd name, three levels of folders.
  void MakeTree() {
    for (const char* name :
         {"a.wav", "sp ace.wav", "-lead.wav", "caf\xc3\xa9.wav", "caf\xe9.wav", "st*r.wav",
          "qu?.wav", "semi;colon.wav", "Take.wav", "take.WAV", "notes.txt", ".hidden.wav"}) {
      Touch(Path(name));
    }
    for (const char* folder : {"sub", "sub/deeper", "dir with space", "semi;dir", "-dash",
                               "\xe9t\xe9", "q?", "sub/deeper/deepest"}) {
      MakeFolder(Path(folder));
    }
    for (const char* name : {"sub/x.wav", "sub/deeper/y.WAV", "dir with space/z.wav",
                             "semi;dir/hidden.wav", "-dash/d.wav", "\xe9t\xe9/e.wav",
                             "q?/inside.wav", "sub/deeper/deepest/w.wav", "sub/other.txt"}) {
      Touch(Path(name));
    }
  }

  TempDir dir_;
};

// The search lists a folder's own matches first, then its subfolders depth
// first, both in name order; names with spaces, non-ASCII letters (also
// bytes that are not UTF-8), a leading "-", "*" or "?" are found, and names
// holding ";" are passed over, as are folders so named.
TEST_F(FileSpecTest, OrderAndNamesOfARecursiveSearch) {
  MakeTree();
  struct Case {
    std::string spec;
    uint32_t flags;
    std::string pattern;  // for the expected order
    bool recurse;
  };
  const Case cases[] = {
      {Path("*.wav"), 0, "*.wav", false},
      {Path("*.wav"), SPEC_RECURSE, "*.wav", true},
      {Path("*.wav") + " /s", 0, "*.wav", true},
      // The search takes " /S" off in any case, the line only " /s".
      {Path("*.WAV") + " /S", 0, "*.WAV", true},
      {Path("?.wav"), SPEC_RECURSE, "?.wav", true},
      {Path("*"), SPEC_RECURSE, "*", true},
      {Path("*.*"), 0, "*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    Found found = Find(c.spec, c.flags);
    EXPECT_EQ(found.code, SPEC_DONE);
    EXPECT_EQ(found.complaints, "");
    EXPECT_EQ(found.paths, ExpectedOrder(dir_.path(), c.pattern, c.recurse));
  }
  // What that means for this tree.
  EXPECT_EQ(Find(Path("*.wav"), SPEC_RECURSE).paths,
            (Names{Path("-lead.wav"), Path(".hidden.wav"), Path("a.wav"), Path("caf\xc3\xa9.wav"),
                   Path("caf\xe9.wav"), Path("qu?.wav"), Path("sp ace.wav"), Path("st*r.wav"),
                   Path("Take.wav"), Path("take.WAV"), Path("-dash/d.wav"),
                   Path("dir with space/z.wav"), Path("q?/inside.wav"), Path("sub/x.wav"),
                   Path("sub/deeper/y.WAV"), Path("sub/deeper/deepest/w.wav"),
                   Path("\xe9t\xe9/e.wav")}));
}

// An album made in scrambled order comes in name order, and so do its
// discs, each disc's tracks before the next disc.
TEST_F(FileSpecTest, ScrambledCreationOrder) {
  for (const char* name : {"03 c.wav", "Disc 2", "01 a.wav", "disc 1", "02 b.wav", "Disc 10"}) {
    if (strchr(name, '.') != nullptr) {
      Touch(Path(name));
    } else {
      MakeFolder(Path(name));
    }
  }
  for (const char* name : {"Disc 2/2.wav", "disc 1/B.wav", "Disc 10/x.wav", "disc 1/a.wav"}) {
    Touch(Path(name));
  }
  EXPECT_EQ(Find(Path("*.wav"), SPEC_RECURSE).paths,
            (Names{Path("01 a.wav"), Path("02 b.wav"), Path("03 c.wav"), Path("disc 1/a.wav"),
                   Path("disc 1/B.wav"), Path("Disc 10/x.wav"), Path("Disc 2/2.wav")}));
}

// A folder named in a line's folder part must exist literally; wildcards
// there are illegal syntax, while every other character Linux allows is an
// ordinary one, in the current folder too. A name with a wildcard
// character is searched as a pattern, which the name itself matches.
TEST_F(FileSpecTest, WildcardCharactersInNames) {
  MakeTree();
  Touch(Path("qux.wav"));
  EXPECT_EQ(Find(Path("qu?.wav")).paths, (Names{Path("qu?.wav"), Path("qux.wav")}));
  EXPECT_EQ(Find(Path("q?/inside.wav")).complaints,
            "The specification \"" + Path("q?/inside.wav") + "\" is illegal syntax.\r\n");
  for (const char* folder : {"Blue \"Live\"", "AC|DC", "back\\slash", "<less>"}) {
    SCOPED_TRACE(folder);
    MakeFolder(Path(folder));
    Touch(Path(folder) + "/t.wav");
    EXPECT_EQ(Find(Path(folder) + "/*.wav").paths, Names{Path(folder) + "/t.wav"});
    int status = RunInChild([&] {
      if (chdir(Path(folder).c_str()) != 0) return 2;
      Found found = Find("*.wav");
      return found.paths == Names{Path(folder) + "/t.wav"} && found.complaints.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  // The semicolon separates items: "semi" and "colon.wav".
  EXPECT_EQ(Find(Path("semi;colon.wav")).complaints,
            "The file \"" + Path("semi") + "\" does not exist.\r\nThe file \"" + Path("colon.wav") +
                "\" does not exist.\r\n");
}

// Links are followed, to files and folders alike; a folder reached again
// in one search (a loop back to an ancestor, or a second way to a folder)
// is entered once, so every file is found once and the search ends.
TEST_F(FileSpecTest, LinksAndLoops) {
  for (const char* folder : {"a", "a/b", "c"}) MakeFolder(Path(folder));
  for (const char* name : {"top.wav", "a/one.wav", "a/b/two.wav", "c/three.wav"}) Touch(Path(name));
  const std::pair<const char*, const char*> links[] = {
      {"..", "a/b/up"},         // to an ancestor
      {"../a", "c/to-a"},       // a second way to a folder
      {"top.wav", "link.wav"},  // to a file: a file of its own name
      {"missing.wav", "dangling.wav"},
  };
  for (const auto& link : links) ASSERT_EQ(symlink(link.first, Path(link.second).c_str()), 0);

  Found found = Find(Path("*.wav"), SPEC_RECURSE);
  EXPECT_EQ(found.complaints, "");
  EXPECT_EQ(found.paths, ExpectedOrder(dir_.path(), "*.wav", true));
  // "a" comes before "c", so "c/to-a" is the second way to "a".
  EXPECT_EQ(found.paths, (Names{Path("link.wav"), Path("top.wav"), Path("a/one.wav"),
                                Path("a/b/two.wav"), Path("c/three.wav")}));
  std::multiset<ino_t> files;
  for (const std::string& path : found.paths) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    files.insert(st.st_ino);
  }
  // top.wav twice (itself and link.wav), every other file once.
  EXPECT_EQ(found.paths.size(), 5u);
  EXPECT_EQ(std::set<ino_t>(files.begin(), files.end()).size(), 4u);
  // A pattern through a link names the folder it leads to.
  EXPECT_EQ(Find(Path("c/to-a/b/*.wav")).paths, Names{Path("c/to-a/b/two.wav")});
}

// A folder reached through a link is left for the folder the search came
// from, never for the link target's own parent: with a link to an outside
// folder that has a subfolder, then a real subfolder after it in name
// order, each file is found by the path it is reached by, as find -L
// finds them, and nothing of the outside folder's parent.
TEST_F(FileSpecTest, LinkToAFolderElsewhere) {
  TempDir outside;
  for (const char* folder : {"x", "x/s", "b-real"}) MakeFolder(outside / folder);
  for (const char* name : {"x/x.wav", "x/s/s.wav", "b-real/ghost.wav"}) Touch(outside / name);
  ASSERT_EQ(symlink((outside / "x").c_str(), Path("a-link").c_str()), 0);
  MakeFolder(Path("b-real"));
  Touch(Path("b-real/b.wav"));
  Touch(Path("top.wav"));
  const Found found = Find(Path("*.wav"), SPEC_RECURSE);
  EXPECT_EQ(found.complaints, "");
  EXPECT_EQ(found.paths, (Names{Path("top.wav"), Path("a-link/x.wav"), Path("a-link/s/s.wav"),
                                Path("b-real/b.wav")}));
  EXPECT_EQ(found.paths, ExpectedOrder(dir_.path(), "*.wav", true));
}

// On a file system whose listings tell no kinds every entry is looked up,
// and the searches find what they find where the kinds are told: the
// matches of a pattern, and a name in every folder, whose walk wants the
// subfolders alone; a pipe is no folder to enter. A listing that gives
// every name twice (a folder changed while it was read) finds each file
// once and enters each folder once, with no complaint of a duplicate.
TEST_F(FileSpecTest, ListingsThatTellNoKindsOrRepeatNames) {
  MakeTree();
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::string specs[] = {
      Path("*.wav") + " /s",
      Path("*") + " /s",
      Path("w.wav;none.wav") + " /s",
      Path("*.wav;sub/*.wav"),
  };
  for (const bool repeated : {false, true}) {
    for (const std::string& spec : specs) {
      SCOPED_TRACE(spec + (repeated ? " (names repeated)" : " (no kinds)"));
      const Found told = Find(spec);
      ASSERT_FALSE(told.paths.empty());
      std::optional<ScopedUnknownKinds> unknown;
      std::optional<ScopedRepeatedNames> twice;
      if (repeated) {
        twice.emplace();
      } else {
        unknown.emplace();
      }
      const Found untold = Find(spec);
      EXPECT_EQ(untold.paths, told.paths);
      EXPECT_EQ(untold.complaints, told.complaints);
    }
  }
  EXPECT_EQ(Find(Path("w.wav") + " /s").paths, Names{Path("sub/deeper/deepest/w.wav")});
}

// A folder the program may not read: its own files are not found (the
// complaint says so), and a recursive search passes over it and goes on.
TEST_F(FileSpecTest, FolderThatCannotBeRead) {
  for (const char* folder : {"open", "closed"}) MakeFolder(Path(folder));
  for (const char* name : {"open/a.wav", "closed/b.wav", "c.wav"}) Touch(Path(name));
  chmod(Path("closed").c_str(), 0);
  auto expect = [](const Found& found, const Found& expected) {
    bool same = found.paths == expected.paths && found.complaints == expected.complaints;
    if (!same) {
      fprintf(stderr, "found:");
      for (const std::string& p : found.paths) fprintf(stderr, " %s", p.c_str());
      fprintf(stderr, "\ncomplaints: %s\n", found.complaints.c_str());
    }
    return same;
  };
  Found recursive;
  recursive.code = SPEC_DONE;
  recursive.paths = Sorted({Path("c.wav"), Path("open/a.wav")});
  Found closed;
  closed.complaints =
      "The file specification \"" + Path("closed/*.wav") + "\" does not match any files.\r\n";
  int status = RunUnprivileged([&] {
    Found all = Find(Path("*.wav"), SPEC_RECURSE);
    all.paths = Sorted(all.paths);
    return expect(all, recursive) && expect(Find(Path("closed/*.wav")), closed) ? 0 : 1;
  });
  chmod(Path("closed").c_str(), 0755);
  if (status < 0) GTEST_SKIP() << "a child bound by permission bits needs root";
  EXPECT_EQ(status, 0);
}

// A folder whose listing fails partway (a failing disk) hides no file in
// silence: each such folder draws a complaint with the failure's text,
// also under SPEC_QUIET_MISSING, and a part that then matches nothing
// still draws its own; the files read before the failure stay, in their
// order, and a recursive search goes on with the subfolders it knows of.
TEST_F(FileSpecTest, ListingThatFailsPartway) {
  MakeTree();
  const std::string d = dir_.path();
  // What a listing of the failing folder fails with; its reads are counted.
  std::string failingFolder;
  int failingRead = 0;
  int error = EIO;
  int reads = 0;
  FileCallHooks hooks;
  hooks.list = [&](int fd) {
    return IsOpenOn(fd, failingFolder) && ++reads == failingRead ? error : 0;
  };
  ScopedFileCallHooks scoped(std::move(hooks));
  auto unread = [](const std::string& folder, const std::string& line, const char* text) {
    return "The folder \"" + folder + "\" " + line + "could not be read completely: " + text +
           "\r\n";
  };
  auto nothing = [](const std::string& part, const std::string& line) {
    return "The file specification \"" + part + "\" " + line + "does not match any files.\r\n";
  };
  const std::string kIo = "Input/output error.";
  struct Case {
    std::string spec;
    uint32_t flags;
    std::string folder;  // the folder whose listing fails
    int read;            // at its read: 1 before any name, 2 after all (each
                         // folder here is read whole by one read)
    int error;
    std::string complaints;
    std::string lost;  // the paths that begin with this are not found ("": none)
  };
  const Case cases[] = {
      {Path("*.wav"), 0, d, 2, EIO, unread(d, "", kIo.c_str()), ""},
      {Path("*.wav"), 0, d, 1, EIO, unread(d, "", kIo.c_str()) + nothing(Path("*.wav"), ""),
       d + "/"},
      {Path("*.wav"), SPEC_QUIET_MISSING, d, 1, EIO, unread(d, "", kIo.c_str()), d + "/"},
      // A text of its own that ends with a full stop gets no second one.
      {Path("*.wav"), 0, d, 1, EACCES,
       unread(d, "", "Access is denied.") + nothing(Path("*.wav"), ""), d + "/"},
      {Path("*.wav"), SPEC_RECURSE, Path("sub"), 2, EIO, unread(Path("sub"), "", kIo.c_str()),
       ""},
      // Nothing of sub is known: neither its files nor its subfolders.
      {Path("*.wav /s"), 0, Path("sub"), 1, EIO, unread(Path("sub"), "", kIo.c_str()),
       Path("sub/")},
      {Path("sub/deeper/*") + " /s", 0, Path("sub/deeper/deepest"), 1, EIO,
       unread(Path("sub/deeper/deepest"), "", kIo.c_str()), Path("sub/deeper/deepest/")},
      // The line phrase as for every part; the other parts go on.
      {Path("a.wav") + "\n" + Path("sub/*.wav;../Take.wav"), 0, Path("sub"), 1, EIO,
       unread(Path("sub"), "on line 2 ", kIo.c_str()) + nothing(Path("sub/*.wav"), "on line 2 "),
       Path("sub/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec + " failing at read " + std::to_string(c.read) + " of " + c.folder);
    failingFolder.clear();
    const Found whole = Find(c.spec, c.flags);
    ASSERT_FALSE(whole.paths.empty());
    EXPECT_EQ(whole.complaints, "");
    Names expected;
    for (const std::string& path : whole.paths) {
      if (c.lost.empty() || path.compare(0, c.lost.size(), c.lost) != 0) expected.push_back(path);
    }
    failingFolder = c.folder;
    failingRead = c.read;
    error = c.error;
    reads = 0;
    const Found found = Find(c.spec, c.flags);
    EXPECT_EQ(found.code, SPEC_DONE);
    EXPECT_EQ(found.paths, expected);
    EXPECT_EQ(found.complaints, c.complaints);
  }

  // A folder that takes several reads, failing at its second: the names of
  // the first read are found, in name order, the others hidden, and the
  // complaint says so.
  MakeFolder(Path("many"));
  for (int i = 0; i < 300; i++) Touch(Path("many/" + std::string(200, 'n') + std::to_string(i)));
  failingFolder = Path("many");
  failingRead = 2;
  error = EIO;
  reads = 0;
  const Found found = Find(Path("many/*") + " /s");
  EXPECT_EQ(found.complaints, unread(Path("many"), "", kIo.c_str()));
  EXPECT_FALSE(found.paths.empty());
  EXPECT_LT(found.paths.size(), 300u);
  Names names;
  for (const std::string& path : found.paths) {
    ASSERT_EQ(path.compare(0, Path("many/").size(), Path("many/")), 0) << path;
    names.push_back(path.substr(Path("many/").size()));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), NameOrder));
}

// A blank part of a recursive line names no file, so nothing below the
// current folder is searched for it: its complaint is its own, word for
// word, and no folder there is listed. A listing that fails draws its
// complaint besides a part's own, and names its folder by its full path.
TEST_F(FileSpecTest, BlankPartOfARecursiveLine) {
  MakeTree();
  TempDir music;
  Touch(music / "a.wav");
  Touch(music / "b.wav");
  int listedHere = 0;  // listings of the current folder
  FileCallHooks hooks;
  hooks.list = [&](int fd) {
    if (IsOpenOn(fd, dir_.path())) ++listedHere;
    return IsOpenOn(fd, Path("sub")) ? EIO : 0;
  };
  ScopedFileCallHooks scoped(std::move(hooks));
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (const std::string& spec : {music / "a.wav; ;b.wav", music / "a.wav;\"  \";b.wav"}) {
    SCOPED_TRACE(spec);
    const Found found = Find(spec, SPEC_RECURSE);
    EXPECT_EQ(found.complaints, "The file \"\" does not exist.\r\n");
    EXPECT_EQ(found.paths, (Names{music / "a.wav", music / "b.wav"}));
    EXPECT_EQ(listedHere, 0);
  }
  const Found found = Find("*.xyz", SPEC_RECURSE);
  EXPECT_EQ(found.complaints, "The folder \"" + Path("sub") +
                                  "\" could not be read completely: Input/output error.\r\n"
                                  "The file specification \"" +
                                  Path("*.xyz") + "\" does not match any files.\r\n");
  EXPECT_GT(listedHere, 0);
  ASSERT_EQ(chdir(saved), 0);
}

// Every line and item with its own base folder: an item's folder part sets
// the base for the items after it on that line; relative items go against
// the base; each line starts from the default path again.
TEST_F(FileSpecTest, LinesItemsAndBaseFolders) {
  MakeTree();
  struct Case {
    std::string spec;
    std::string defaultPath;
    Names paths;
  };
  const Case cases[] = {
      {Path("sub/x.wav") + ";deeper/y.WAV", "", {Path("sub/x.wav"), Path("sub/deeper/y.WAV")}},
      {"a.wav;sub/x.wav", dir_.path(), {Path("a.wav"), Path("sub/x.wav")}},
      {" \"sp ace.wav\" ; \"-lead.wav\"", dir_.path(), {Path("sp ace.wav"), Path("-lead.wav")}},
      {"../a.wav", Path("sub"), {Path("a.wav")}},
      // The "/" of a " /s" that ends the first item does not end its folder.
      {Path("sub/*.wav /S ;../a.wav"),
       "",
       {Path("sub/x.wav"), Path("sub/deeper/y.WAV"), Path("sub/deeper/deepest/w.wav"),
        Path("a.wav")}},
      {"sub/*.wav /s",
       dir_.path(),
       {Path("sub/x.wav"), Path("sub/deeper/y.WAV"), Path("sub/deeper/deepest/w.wav")}},
      {"./sub/./deeper/../x.wav", dir_.path(), {Path("sub/x.wav")}},
      // Lines end at CR, LF, either pair or a zero; blank lines are passed.
      {Path("sub/x.wav") + "\r\na.wav\n\r-lead.wav\n\n\r\n" + std::string(1, '\0') + "Take.wav",
       dir_.path(),
       {Path("sub/x.wav"), Path("a.wav"), Path("-lead.wav"), Path("Take.wav")}},
      // The default path is made absolute against the current folder.
      {"x.wav", "sub", {Path("sub/x.wav")}},
      // In a part, a doubled "/" after ".." counts as one.
      {"x.wav;..//a.wav", Path("sub"), {Path("sub/x.wav"), Path("a.wav")}},
      // A first item's "../" folder is the folder it names for the parts
      // after it, also for their own "../".
      {"../x.wav;../a.wav", Path("sub/deeper"), {Path("sub/x.wav"), Path("a.wav")}},
  };
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    Found found = Find(c.spec, 0, c.defaultPath);
    EXPECT_EQ(found.complaints, "");
    EXPECT_EQ(found.paths, c.paths);
  }
  // Without a default path the current folder is the base.
  EXPECT_EQ(Find("sub/x.wav").paths, Names{Path("sub/x.wav")});
  ASSERT_EQ(chdir(saved), 0);
}

// %NAME% is replaced by the variable's value; a name that is not set, a
// lone percent sign and an empty name stay as written.
TEST_F(FileSpecTest, EnvironmentReferences) {
  MakeTree();
  ScopedEnv folder("KESTRIL_SPEC_DIR", dir_.path());
  ScopedEnv sub("KESTRIL_SPEC_SUB", "sub");
  ScopedEnv unset("KESTRIL_SPEC_UNSET", nullptr);
  struct Case {
    std::string spec;
    Names paths;
    std::string complaints;
  };
  const Case cases[] = {
      {"%KESTRIL_SPEC_DIR%/a.wav", {Path("a.wav")}, ""},
      {"%KESTRIL_SPEC_DIR%/%KESTRIL_SPEC_SUB%/*.wav", {Path("sub/x.wav")}, ""},
      {"%KESTRIL_SPEC_UNSET%/a.wav",
       {},
       "The file \"" + Path("%KESTRIL_SPEC_UNSET%/a.wav") + "\" does not exist.\r\n"},
      {"100%/%%/%KESTRIL_SPEC_SUB",
       {},
       "The file \"" + Path("100%/%%/%KESTRIL_SPEC_SUB") + "\" does not exist.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    Found found = Find(c.spec, 0, dir_.path());
    EXPECT_EQ(found.paths, c.paths);
    EXPECT_EQ(found.complaints, c.complaints);
  }
}

// Every complaint, word for word, with the line phrase where it belongs.
TEST_F(FileSpecTest, Complaints) {
  MakeTree();
  const std::string d = dir_.path();
  struct Case {
    std::string spec;
    uint32_t flags;
    std::string defaultPath;
    int32_t code;
    std::string complaints;
    Names paths;
  };
  const Case cases[] = {
      {d + "/missing.wav",
       0,
       "",
       SPEC_DONE,
       "The file \"" + d + "/missing.wav\" does not exist.\r\n",
       {}},
      {d + "/*.xyz",
       0,
       "",
       SPEC_DONE,
       "The file specification \"" + d + "/*.xyz\" does not match any files.\r\n",
       {}},
      // A part that ends with "/" finds the folder itself, never listed.
      {d + "/a.wav;" + d + "/sub/",
       0,
       "",
       SPEC_DONE,
       "The folder \"" + d + "/sub/\" does not exist.\r\n",
       {d + "/a.wav"}},
      // So does a line that is only a folder, also a relative one or the root.
      {d + "/sub/", 0, "", SPEC_DONE, "The folder \"" + d + "/sub/\" does not exist.\r\n", {}},
      {"sub/", 0, d, SPEC_DONE, "The folder \"" + d + "/sub/\" does not exist.\r\n", {}},
      {"/", 0, "", SPEC_DONE, "The folder \"/\" does not exist.\r\n", {}},
      {d + "/a.wav;" + d + "/su*/",
       0,
       "",
       SPEC_DONE,
       "The folder specification \"" + d + "/su*/\" does not match any files.\r\n",
       {d + "/a.wav"}},
      {d + "/a.wav;" + d + "/a.wav",
       0,
       "",
       SPEC_DONE,
       "The file \"" + d + "/a.wav\" occurs more than once.\r\n",
       {d + "/a.wav"}},
      {d + "/*.txt;notes.txt;./notes.txt",
       0,
       "",
       SPEC_DONE,
       "The file \"" + d + "/notes.txt\" occurs more than once.\r\nThe file \"" + d +
           "/notes.txt\" occurs more than once.\r\n",
       {d + "/notes.txt"}},
      {" " + d + "/a//b/x.wav\t",
       0,
       "",
       SPEC_DONE,
       "The specification \" " + d + "/a//b/x.wav\t\" is illegal syntax.\r\n",
       {}},
      {"x.wav",
       SPEC_KEEP_DEFAULT_PATH,
       "relative/folder",
       SPEC_DONE,
       "The default path \"relative/folder\" does not exist.\r\n"
       "The specification \"x.wav\" cannot be relative.\r\n",
       {}},
      {"a.wav",
       0,
       d + "/gone",
       SPEC_DONE,
       "The default path \"" + d + "/gone\" does not exist.\r\nThe file \"" + d +
           "/gone/a.wav\" does not exist.\r\n",
       {}},
      {" \r\n\t", SPEC_REQUIRE_SOME, "", SPEC_BLANK, "No files were specified.\r\n", {}},
      {"", SPEC_REQUIRE_SOME, "", SPEC_BLANK, "No files were specified.\r\n", {}},
      {" \r\n\t", 0, "", SPEC_DONE, "", {}},
      // The line phrase: for any line of a text of several lines.
      {d + "/m1.wav\r\n" + d + "/a.wav;m2.wav",
       0,
       "",
       SPEC_DONE,
       "The file \"" + d + "/m1.wav\" on line 1 does not exist.\r\nThe file \"" + d +
           "/m2.wav\" on line 2 does not exist.\r\n",
       {d + "/a.wav"}},
      {d + "/*.xyz\n\n",
       0,
       "",
       SPEC_DONE,
       "The file specification \"" + d + "/*.xyz\" does not match any files.\r\n",
       {}},
      {d + "/m1.wav\n" + d + "/m2.wav",
       SPEC_NO_LINE_NUMBERS,
       "",
       SPEC_DONE,
       "The file \"" + d + "/m1.wav\" does not exist.\r\nThe file \"" + d +
           "/m2.wav\" does not exist.\r\n",
       {}},
      {d + "/m1.wav;" + d + "/*.xyz", SPEC_QUIET_MISSING, "", SPEC_DONE, "", {}},
      // " /s" is taken off the line only in lower case.
      {d + "/*.xyz /S",
       0,
       "",
       SPEC_DONE,
       "The file specification \"" + d + "/*.xyz /S\" does not match any files.\r\n",
       {}},
      {d + "/*.xyz /s",
       0,
       "",
       SPEC_DONE,
       "The file specification \"" + d + "/*.xyz\" does not match any files.\r\n",
       {}},
      // A part that is blank once trimmed and unquoted is searched, and
      // found missing; an empty one is passed over.
      {"a.wav; ;notes.txt;;", 0, d, SPEC_DONE, "The file \"\" does not exist.\r\n",
       {d + "/a.wav", d + "/notes.txt"}},
      {"a.wav;\"\"", 0, d, SPEC_DONE, "The file \"\" does not exist.\r\n", {d + "/a.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    Found found = Find(c.spec, c.flags, c.defaultPath);
    EXPECT_EQ(found.code, c.code);
    EXPECT_EQ(found.complaints, c.complaints);
    EXPECT_EQ(found.paths, c.paths);
  }
}

// Duplicates are the exact paths found: two files whose names differ only
// in case are two files, while two parts that reach one path, in whatever
// spelling, give the complaint with the path as found.
TEST_F(FileSpecTest, DuplicatesAreExactPaths) {
  Touch(Path("Take.wav"));
  Touch(Path("take.WAV"));
  Found found = Find(Path("*.wav"));
  EXPECT_EQ(found.complaints, "");
  EXPECT_EQ(Sorted(found.paths), Sorted({Path("Take.wav"), Path("take.WAV")}));

  found = Find(Path("*.wav;Take.wav;./take.WAV"));
  EXPECT_EQ(found.complaints, "The file \"" + Path("Take.wav") +
                                  "\" occurs more than once.\r\nThe file \"" + Path("take.WAV") +
                                  "\" occurs more than once.\r\n");
  EXPECT_EQ(Sorted(found.paths), Sorted({Path("Take.wav"), Path("take.WAV")}));
  EXPECT_EQ(Find(Path("Take.wav;take.wav")).complaints,
            "The file \"" + Path("take.wav") + "\" does not exist.\r\n");

  found = Find(Path("*.wav;Take.wav"), SPEC_ALLOW_DUPLICATES);
  EXPECT_EQ(found.complaints, "");
  EXPECT_EQ(found.paths.size(), 3u);

  // Bare names repeat across the folders of one search.
  MakeFolder(Path("sub"));
  Touch(Path("sub/Take.wav"));
  found = Find(Path("Take.wav /s"), SPEC_NAMES_ONLY);
  EXPECT_EQ(found.complaints, "The file \"Take.wav\" occurs more than once.\r\n");
  EXPECT_EQ(found.paths, Names{"Take.wav"});
}

// The flags that shape the result list.
TEST_F(FileSpecTest, ResultFlags) {
  MakeTree();
  Touch(Path("sub/Thumbs.DB"));
  Touch(Path("sub/desktop.ini"));
  struct Case {
    std::string spec;
    uint32_t flags;
    Names paths;
  };
  const Case cases[] = {
      {Path("sub/*"), 0,
       Sorted({Path("sub/x.wav"), Path("sub/other.txt"), Path("sub/Thumbs.DB"),
               Path("sub/desktop.ini")})},
      {Path("sub/*"), SPEC_SKIP_SHELL_FILES, Sorted({Path("sub/x.wav"), Path("sub/other.txt")})},
      {Path("sub/*.wav"), SPEC_NAMES_ONLY, {"x.wav"}},
      {Path("sub/*.wav"), SPEC_NO_EXTENSION, {Path("sub/x")}},
      {Path("sub/*.wav"), SPEC_NAMES_ONLY | SPEC_NO_EXTENSION, {"x"}},
      // Folders are listed too; a line that ends with "/" and has no ";"
      // is searched as it is (the folder itself).
      {Path("sub/*"), SPEC_FOLDER_DEFAULT,
       Sorted({Path("sub/x.wav"), Path("sub/other.txt"), Path("sub/Thumbs.DB"),
               Path("sub/desktop.ini"), Path("sub/deeper")})},
      {Path("sub/deeper/"), SPEC_FOLDER_DEFAULT, {Path("sub/deeper")}},
      {Path("sub/deeper/"), 0, {}},
      {"; a comment\r\n" + Path("a.wav"), SPEC_COMMENTS, {Path("a.wav")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    Found found = Find(c.spec, c.flags);
    Names paths = c.paths.size() > 1 ? Sorted(found.paths) : found.paths;
    EXPECT_EQ(paths, c.paths);
  }
  // Without the flag the comment is an item in the current folder.
  EXPECT_EQ(
      Find("; a comment\r\n" + Path("a.wav")).complaints,
      "The file \"" + BytesOfPath(CurrentFolder()) + "/a comment\" on line 1 does not exist.\r\n");
}

// The optional outputs: the line list and the folder list per file, the
// total of the sizes, and what the clearing flags clear.
TEST_F(FileSpecTest, OptionalOutputs) {
  MakeFolder(Path("sub"));
  WriteBytes(Path("a.wav"), "12345");
  WriteBytes(Path("sub/b.wav"), "123");
  WriteBytes(Path("sub/c.wav"), "");
  Vector<String> files;
  files.Add(PathFromBytes("kept"));
  ScalarVector<int32_t> lines;
  lines.Add(99);
  Vector<String> folders;
  uint64_t total = 77;
  String complaints = PathFromBytes("old\r\n");
  const std::string spec = Path("a.wav") + "\r\n" + Path("sub/b.wav") + ";c.wav\r\nmissing.wav";
  int32_t code = FindFiles(PathFromBytes(spec), files, PathFromBytes(dir_.path()), &complaints,
                           &lines, &total, SPEC_KEEP_LIST, &folders, nullptr, nullptr, nullptr);
  EXPECT_EQ(code, SPEC_DONE);
  Names paths;
  for (Walker<String> w(files); String* f = w.Next();) paths.push_back(BytesOfPath(*f));
  EXPECT_EQ(paths, (Names{"kept", Path("a.wav"), Path("sub/b.wav"), Path("sub/c.wav")}));
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ((std::vector<int32_t>{lines[0], lines[1], lines[2], lines[3]}),
            (std::vector<int32_t>{99, 0, 1, 1}));
  Names bases;
  for (Walker<String> w(folders); String* f = w.Next();) bases.push_back(BytesOfPath(*f));
  EXPECT_EQ(bases, (Names{dir_.path(), Path("sub"), Path("sub")}));
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(BytesOfPath(complaints),
            "old\r\nThe file \"" + Path("missing.wav") + "\" on line 3 does not exist.\r\n");

  code = FindFiles(PathFromBytes(Path("a.wav")), files, String(), &complaints, &lines, &total,
                   SPEC_CLEAR_ERRORS | SPEC_CLEAR_LINE_LIST, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(files.Count(), 1);
  EXPECT_EQ(lines.Count(), 1);
  EXPECT_TRUE(complaints.IsEmpty());
  EXPECT_EQ(total, 5u);
}

// A default name goes after an item that names a folder, and that folder
// becomes the base of the rest of the line.
TEST_F(FileSpecTest, DefaultName) {
  MakeTree();
  Vector<String> files;
  Vector<String> folders;
  String complaints;
  FindFiles(PathFromBytes(Path("sub;deeper/y.WAV;a.wav")), files, String(), &complaints, nullptr,
            nullptr, 0, &folders, nullptr, nullptr, u"x.wav");
  Names paths, bases;
  for (Walker<String> w(files); String* f = w.Next();) paths.push_back(BytesOfPath(*f));
  for (Walker<String> w(folders); String* f = w.Next();) bases.push_back(BytesOfPath(*f));
  EXPECT_EQ(paths, (Names{Path("sub/x.wav"), Path("sub/deeper/y.WAV")}));
  EXPECT_EQ(bases, (Names{Path("sub"), Path("sub")}));
  EXPECT_EQ(BytesOfPath(complaints), "The file \"" + Path("sub/a.wav") + "\" does not exist.\r\n");

  // A line that is only a folder gets the default name too.
  FindFiles(PathFromBytes(Path("sub/")), files, String(), &complaints, nullptr, nullptr,
            SPEC_CLEAR_ERRORS, nullptr, nullptr, nullptr, u"x.wav");
  ASSERT_EQ(files.Count(), 1);
  EXPECT_EQ(BytesOfPath(files[0]), Path("sub/x.wav"));
  EXPECT_EQ(BytesOfPath(complaints), "");
}

// Sorting by name (ascending, letter case ignored) or by last-write time
// (newest first); the reverse bit turns either round.
TEST_F(FileSpecTest, Sorting) {
  const std::pair<const char*, time_t> files[] = {
      {"b.wav", 3000}, {"A.wav", 1000}, {"c.wav", 2000}, {"D.wav", 4000}};
  for (const auto& f : files) {
    Touch(Path(f.first));
    timeval times[2] = {{f.second, 0}, {f.second, 0}};
    ASSERT_EQ(utimes(Path(f.first).c_str(), times), 0);
  }
  struct Case {
    uint32_t flags;
    Names names;
  };
  const Case cases[] = {
      {SPEC_SORT_BY_NAME, {"A.wav", "b.wav", "c.wav", "D.wav"}},
      {SPEC_SORT_BY_NAME | SPEC_SORT_REVERSE, {"D.wav", "c.wav", "b.wav", "A.wav"}},
      {SPEC_SORT_BY_TIME, {"D.wav", "b.wav", "c.wav", "A.wav"}},
      {SPEC_SORT_BY_TIME | SPEC_SORT_REVERSE, {"A.wav", "c.wav", "b.wav", "D.wav"}},
      {SPEC_SORT_BY_NAME | SPEC_NAMES_ONLY, {"A.wav", "b.wav", "c.wav", "D.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Names expected;
    for (const std::string& name : c.names) {
      expected.push_back(c.flags & SPEC_NAMES_ONLY ? name : Path(name));
    }
    EXPECT_EQ(Find(Path("*.wav"), c.flags).paths, expected);
  }
  // Both sort bits: no sorting, the folder's own order (by name, letter
  // case ignored, too).
  EXPECT_EQ(Find(Path("*.wav"), SPEC_SORT_MASK).paths, ExpectedOrder(dir_.path(), "*.wav", false));
}

// SearchPattern on its own: folders only, entry times in UTC or local time,
// the sum of the sizes, and a list it clears or keeps.
TEST_F(FileSpecTest, SearchPatternFlags) {
  MakeFolder(Path("f1"));
  MakeFolder(Path("f1/f2"));
  WriteBytes(Path("a.wav"), "1234");
  WriteBytes(Path("f1/b.wav"), "12");
  timeval times[2] = {{86400 * 365, 0}, {86400 * 365, 0}};
  ASSERT_EQ(utimes(Path("a.wav").c_str(), times), 0);

  Vector<FileInfoW> list;
  EXPECT_GE(
      SearchPattern(PathFromBytes(Path("*") + " /S"), list, SPEC_FOLDERS_ONLY, nullptr, nullptr),
      0);
  Names names;
  for (Walker<FileInfoW> w(list); FileInfoW* e = w.Next();) names.push_back(BytesOfPath(e->name));
  EXPECT_EQ(Sorted(names), Sorted({Path("f1"), Path("f1/f2")}));

  EXPECT_EQ(SearchPattern(PathFromBytes(Path("*.wav")), list, SPEC_RECURSE, nullptr, nullptr), 6);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(SearchPattern(PathFromBytes(Path("a.wav")), list, SPEC_KEEP_LIST, nullptr, nullptr), 4);
  EXPECT_EQ(list.Count(), 3);

  // 1971-01-01 00:00 UTC is 1970-12-31 23:00 an hour west of Greenwich.
  DateTime utc, local;
  {
    ScopedEnv zone("TZ", "UTC+1");
    tzset();
    SearchPattern(PathFromBytes(Path("a.wav")), list, 0, nullptr, nullptr);
    utc = list[0].lastWriteTime;
    SearchPattern(PathFromBytes(Path("a.wav")), list, SPEC_LOCAL_TIMES, nullptr, nullptr);
    local = list[0].lastWriteTime;
  }
  tzset();
  EXPECT_EQ((std::vector<int32_t>{utc.year, utc.month, utc.day, utc.hour}),
            (std::vector<int32_t>{1971, 1, 1, 0}));
  EXPECT_EQ((std::vector<int32_t>{local.year, local.month, local.day, local.hour}),
            (std::vector<int32_t>{1970, 12, 31, 23}));
}

// The filter sees every entry of the searches: it can skip entries or
// abort; an abort ends the specification at once (result 2) with what was
// found before the aborted part, and SearchPattern answers -2.
TEST_F(FileSpecTest, FilterSkipsAndAborts) {
  MakeFolder(Path("one"));
  MakeFolder(Path("two"));
  for (const char* name : {"one/a.wav", "one/b.wav", "two/c.wav", "two/stop.wav"})
    Touch(Path(name));
  struct Filter {
    std::function<int32_t(const std::string&)> answer;
    Names seen;
  };
  auto call = [](const FileInfoW& entry, const String& folder, void* data) {
    auto* filter = static_cast<Filter*>(data);
    std::string path = BytesOfPath(folder) + "/" + BytesOfPath(entry.name);
    filter->seen.push_back(path);
    return filter->answer(path);
  };
  Filter skip{
      [&](const std::string& p) { return p == Path("one/a.wav") ? FILTER_SKIP : FILTER_ACCEPT; },
      {}};
  Vector<String> files;
  String complaints;
  int32_t code = FindFiles(PathFromBytes(Path("one/*.wav")), files, String(), &complaints, nullptr,
                           nullptr, 0, nullptr, call, &skip, nullptr);
  EXPECT_EQ(code, SPEC_DONE);
  ASSERT_EQ(files.Count(), 1);
  EXPECT_EQ(BytesOfPath(files[0]), Path("one/b.wav"));

  Filter stop{[&](const std::string& p) {
                return PathName(PathFromBytes(p).TextW()).EqualsW(u"stop.wav") ? FILTER_ABORT
                                                                               : FILTER_ACCEPT;
              },
              {}};
  code = FindFiles(PathFromBytes(Path("one/*.wav;") + Path("two/*.wav;") + Path("one/a.wav")),
                   files, String(), &complaints, nullptr, nullptr, SPEC_SORT_BY_NAME, nullptr, call,
                   &stop, nullptr);
  EXPECT_EQ(code, SPEC_ABORTED);
  Names paths;
  for (Walker<String> w(files); String* f = w.Next();) paths.push_back(BytesOfPath(*f));
  EXPECT_EQ(Sorted(paths), Sorted({Path("one/a.wav"), Path("one/b.wav")}));

  Vector<FileInfoW> list;
  stop.seen.clear();
  EXPECT_EQ(SearchPattern(PathFromBytes(Path("*.wav /s")), list, 0, call, &stop), SEARCH_ABORTED);
  EXPECT_EQ(OsLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(stop.seen.back(), Path("two/stop.wav"));
}

// A chain of depth folders called name below root, with "middle.wav"
// halfway down and "deep.wav" at the bottom; the paths of both files.
Names MakeChain(const std::string& root, const std::string& name, int depth) {
  Names files;
  std::string path = root;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= depth && fd >= 0; level++) {
    mkdirat(fd, name.c_str(), 0755);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
    const char* file = level == depth / 2 ? "middle.wav" : level == depth ? "deep.wav" : nullptr;
    if (file != nullptr && fd >= 0) {
      close(openat(fd, file, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      files.push_back(path + "/" + file);
    }
  }
  if (fd >= 0) close(fd);
  return files;
}

// A chain of 2,000 folders, deeper than PATH_MAX, searched with only a few
// descriptors to spare: every file is found, in order, with its full path.
TEST_F(FileSpecTest, DeepChainWithFewDescriptors) {
  const Names files = MakeChain(dir_.path(), "dd", 2000);
  ASSERT_EQ(files.size(), 2u);
  ASSERT_GT(files[1].size(), size_t{PATH_MAX});
  int status = RunInChild([&] {
    int highest = 0;
    for (int fd = 0; fd < 1024; fd++) {
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    const rlimit few = {rlim_t(highest + 5), rlim_t(highest + 5)};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
    Found found = Find(Path("*.wav"), SPEC_RECURSE);
    return found.paths == files && found.complaints.empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// At the bottom of a chain of 3,000 folders with names of 40 bytes, a
// recursive search holds memory in proportion to the depth times a name's
// length (one path for the folder it is in, and the names of the
// subfolders left on the way down), not to the square of the depth (a
// path for each folder on the way down: some 360 MB here). The filter
// sees the deepest file while everything the walk keeps is held.
TEST_F(FileSpecTest, DeepChainSearchedInLittleMemory) {
  const int kDepth = 3000;
  const std::string name(40, 'd');
  const Names files = MakeChain(dir_.path(), name, kDepth);
  ASSERT_EQ(files.size(), 2u);
  struct Probe {
    int64_t before = 0;
    int64_t atBottom = -1;
  };
  auto filter = [](const FileInfoW& entry, const String&, void* data) {
    Probe& probe = *static_cast<Probe*>(data);
    if (entry.name.EqualsW(u"deep.wav")) probe.atBottom = HeapBytesInUse() - probe.before;
    return FILTER_ACCEPT;
  };
  Probe probe;
  Vector<String> result;
  String complaints;
  probe.before = HeapBytesInUse();
  EXPECT_EQ(FindFiles(PathFromBytes(Path("*.wav")), result, String(), &complaints, nullptr,
                      nullptr, SPEC_RECURSE, nullptr, filter, &probe, nullptr),
            SPEC_DONE);
  Names paths;
  for (Walker<String> w(result); String* f = w.Next();) paths.push_back(BytesOfPath(*f));
  EXPECT_EQ(paths, files);
  EXPECT_EQ(BytesOfPath(complaints), "");
  // The bottom's path, in UTF-16 units of two bytes.
  const int64_t bottomPath = int64_t{kDepth} * int64_t(name.size() + 1) * 2;
  EXPECT_GE(probe.atBottom, 0);
  EXPECT_LT(probe.atBottom, 16 * bottomPath);
}

// From a current folder deeper than PATH_MAX, its files and the folder
// itself are found, as the run looks for them.
TEST_F(FileSpecTest, CurrentFolderDeeperThanPathMax) {
  const std::string name(200, 'n');
  const Names files = MakeChain(dir_.path(), name, 24);
  ASSERT_GT(files[1].size(), size_t{PATH_MAX});
  int status = RunInChild([&] {
    if (chdir(dir_.path().c_str()) != 0) return 2;
    for (int level = 0; level < 24; level++) {
      if (chdir(name.c_str()) != 0) return 2;
    }
    const std::string current = BytesOfPath(CurrentFolder());
    if (current + "/deep.wav" != files[1] || !FolderExists(CurrentFolder().TextW())) return 3;
    for (const char* spec : {"deep.wav", "*.wav", "*.wav /s"}) {
      Found found = Find(spec, 0, current);
      if (found.paths != Names{files[1]} || !found.complaints.empty()) return 4;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
