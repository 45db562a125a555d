// Tests of the path functions: splitting, building, checking, the file-system
// queries and the narrow path form.
#include "files/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/text.h"
#include "platform/os.h"
#include "tests/test_util.h"

namespace {

// Runs the path functions over tables of inputs and expected results, with a trace that names the
// failing row. W builds a String from bytes and U8 turns a String back into bytes, so the tables
// can hold plain text. Some functions return a new String and others edit the one they are given,
// so the editing ones get a fresh String for each row, and twin forms are checked against the same
// expected text. The tests that need real files make them in a TempDir, and the one that changes
// the current directory puts it back.
TEST(PathTest, FolderAndCut) {
  struct Case {
    const char* path;
    const char* folder;     // PathFolder
    const char* cutFolder;  // CutPathFolder's result
    const char* cutRest;    // what it leaves
  };
  const Case cases[] = {
      {"/a/b.wav", "/a", "/a", "b.wav"},
      {"/b.wav", "/", "/", "b.wav"},
      {"b.wav", "", "", "b.wav"},
      {"/", "/", "/", ""},
      {"/music/*.wav", "/music", "/music", "*.wav"},
      {"/*.wav", "/", "/", "*.wav"},
      {"/music/rock/", "/music/rock", "/music/rock", ""},
      {"a/b", "a", "a", "b"},
      // Only the first item of a specification line counts.
      {"/music/*.wav;/x/y.wav", "/music", "/music", "*.wav;/x/y.wav"},
      {"/a;b/c", "/", "/", "a;b/c"},
      // A semicolon inside double quotes does not end the item.
      {"\"/a;b\"/c", "\"/a;b\"", "\"/a;b\"", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The temporary String from W lives until the end of the whole expression, so the pointer from
    // TextW stays valid during the call.
    EXPECT_EQ(U8(PathFolder(W(c.path).TextW())), c.folder);
    String path = W(c.path);
    // The call edits path: it returns the folder and leaves the rest without the "/" between them.
    // "/a/b.wav" gives "/a" and leaves "b.wav", while "/b.wav" gives "/", since the root's slash
    // is its name.
    EXPECT_EQ(U8(CutPathFolder(path)), c.cutFolder);
    EXPECT_EQ(U8(path), c.cutRest);
  }
  EXPECT_TRUE(PathFolder(nullptr).IsEmpty());
}

// The folder of one file: everything before its last "/", the root for a
// file in the root; a ";" is a name character here.
TEST(PathTest, FolderOfFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.wav", "/a"}, {"/b.wav", "/"},     {"b.wav", ""},
      {"/a;b/c", "/a;b"}, {"a/b/c.wav", "a/b"}, {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The same text gives different folders here and in PathFolder. "/a;b/c" yields "/a;b" here,
    // but "/" there, where the item ends at the ";" and its last slash is the first character.
    EXPECT_EQ(U8(FolderOfFile(W(c.first).TextW())), c.second);
  }
}

TEST(PathTest, NameAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    // Position of the last dot of the name, counted from the start of the whole path: in
    // "/a/b.tar.gz" it is 8, not 4. A dot in a folder name does not count, and -1 means no
    // extension.
    int32_t extensionIndex;
    const char* extension;
  };
  const Case cases[] = {
      {"/a/b.wav", "b.wav", 4, "wav"},
      {"/a.b/c", "c", -1, ""},
      {"/a/.wav", ".wav", 3, "wav"},
      {"/a/b.tar.gz", "b.tar.gz", 8, "gz"},
      {"x", "x", -1, ""},
      {"dir/", "", -1, ""},
      {"c:x.wav", "c:x.wav", 3, "wav"},  // the colon is an ordinary character
      {"", "", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    String path = W(c.path);
    EXPECT_EQ(U8(PathName(path.TextW())), c.name);
    EXPECT_EQ(PathExtensionIndex(path.TextW()), c.extensionIndex);
    EXPECT_EQ(U8(PathExtension(path.TextW())), c.extension);
    // RemoveFolder edits its argument, so it works on a copy. It must leave exactly what PathName
    // returns, which is nothing for "dir/".
    String removed = path;
    RemoveFolder(removed);
    EXPECT_EQ(U8(removed), c.name);
  }
  EXPECT_EQ(PathNameStart(nullptr), 0);
  EXPECT_TRUE(PathName(nullptr).IsEmpty());
}

TEST(PathTest, HasExtension) {
  // The extensions are given without a dot, compared without regard to case, and the list ends
  // with nullptr.
  EXPECT_TRUE(HasExtension(u"x.FLAC", u"flac", nullptr));
  EXPECT_TRUE(HasExtension(u"/a/x.wav", u"flac", u"WAV", nullptr));
  EXPECT_FALSE(HasExtension(u"x.wav", u"flac", nullptr));
  // The ".flac" belongs to a folder, so it is not the file's extension.
  EXPECT_FALSE(HasExtension(u"/a.flac/x", u"flac", nullptr));
  // An empty list matches nothing, even for a file that has an extension.
  EXPECT_FALSE(HasExtension(u"x.flac", nullptr));
}

TEST(PathTest, ChangeAppendAndRemoveExtension) {
  struct Case {
    const char* path;
    // The leading dot is optional: u"flac" and u".flac" both turn "/a/b.wav" into "/a/b.flac".
    // Null leaves the path as it was.
    const char16_t* extension;
    const char* changed;
  };
  const Case cases[] = {
      {"/music/song.wav", u"flac", "/music/song.flac"},
      {"/music/song", u"flac", "/music/song.flac"},
      {"/music.old/song", u"flac", "/music.old/song.flac"},
      {"/a.b/c", u"flac", "/a.b/c.flac"},
      {"/a/.wav", u"flac", "/a/.flac"},
      {"/a/b.wav", u".flac", "/a/b.flac"},
      {"   ", u"flac", "   "},
      {"", u"flac", ""},
      {"/a/b.wav", nullptr, "/a/b.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    String path = W(c.path);
    // Without a dot in the name the extension is added, so "/music.old/song" keeps its folder and
    // becomes "/music.old/song.flac". A name that is all extension, such as ".wav", has it
    // replaced. An empty or blank path stays as it is, so no file named only ".flac" comes out of
    // it.
    ChangeExtension(path, c.extension);
    EXPECT_EQ(U8(path), c.changed);
  }

  String path = W("/a/b");
  AppendExtension(path, u"wav");
  EXPECT_EQ(U8(path), "/a/b.wav");
  // Appending never replaces: the old extension stays and the new one follows it, giving
  // "b.wav.tmp".
  AppendExtension(path, u".tmp");
  EXPECT_EQ(U8(path), "/a/b.wav.tmp");
  AppendExtension(path, nullptr);
  EXPECT_EQ(U8(path), "/a/b.wav.tmp");

  // Takes off the last extension only, from the "/a/b.wav.tmp" left by the calls above. The result
  // tells whether there was one to remove.
  EXPECT_TRUE(RemoveExtension(path));
  EXPECT_EQ(U8(path), "/a/b.wav");
  path = W("/a.b/c");
  EXPECT_FALSE(RemoveExtension(path));
  EXPECT_EQ(U8(path), "/a.b/c");
}

TEST(PathTest, AppendComponentAndJoin) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  };
  const Case cases[] = {
      {"/dir", "x", "/dir/x"},  {"/dir/", "x", "/dir/x"}, {"", "x", "x"},
      {"/a/", "/b", "/a/b"},    {"/a", "/b", "/a/b"},     {"/", "x", "/x"},
      {"/", "/x", "/x"},        {"/a", "", "/a"},         {"", "", ""},
      {"c:", "x", "c:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    // Exactly one "/" stands between the parts, whether neither, one or both bring it. An empty
    // part adds no slash, so "/a" and "" give "/a". "c:" gets a slash like any other name.
    EXPECT_EQ(U8(JoinPath(W(c.first).TextW(), W(c.second).TextW())), c.joined);
    String path = W(c.first);
    AppendPathComponent(path, W(c.second).TextW());
    EXPECT_EQ(U8(path), c.joined);
  }
  EXPECT_EQ(U8(JoinPath(nullptr, u"b")), "b");
  EXPECT_EQ(U8(JoinPath3(u"/a", u"b", u"*.wav")), "/a/b/*.wav");
  // An empty middle part is passed over instead of leaving a doubled "/".
  EXPECT_EQ(U8(JoinPath3(u"/a/", u"", u"x")), "/a/x");
}

TEST(PathTest, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* base;
    // With 0 the base must itself be absolute, or the path is left alone. ABSOLUTE_ANY_BASE
    // accepts a relative base too, and then the result is relative as well.
    uint32_t flags;
    // False when the path is already absolute, is blank, or has no usable base. The text is then
    // untouched, spaces included.
    bool changed;
    const char* result;
  };
  const Case cases[] = {
      {"x.flac", "/music/rock", 0, true, "/music/rock/x.flac"},
      {"../x.flac", "/music/rock", 0, true, "/music/x.flac"},
      {"../../../x", "/music/rock", 0, true, "/x"},
      {"/x.flac", "/music/rock", 0, false, "/x.flac"},
      {"  x.flac \t", "/music/rock", 0, true, "/music/rock/x.flac"},
      {"x", "/music/rock/", 0, true, "/music/rock/x"},
      {"x", "  /music", 0, true, "/music/x"},
      {"../x", "/", 0, true, "/x"},
      {"a/./b", "/m", 0, true, "/m/a/./b"},  // only leading "../" steps are resolved
      {"", "/music", 0, false, ""},
      {"   ", "/music", 0, false, "   "},
      {"x", "", 0, false, "x"},
      {"x", "music", 0, false, "x"},
      {"x", "music", ABSOLUTE_ANY_BASE, true, "music/x"},
      {"../x", "a/music", ABSOLUTE_ANY_BASE, true, "a/x"},
      {"../../x", "a/music", ABSOLUTE_ANY_BASE, true, "a/../x"},
      // A doubled "/" after ".." counts as one: the result is not the root's.
      {"..//y.wav", "/music/rock", 0, true, "/music/y.wav"},
      {"..//..///y.wav", "/music/rock", 0, true, "/y.wav"},
      // A base's own "." and ".." name the folder they lead to.
      {"../y.wav", "/music/rock/..", 0, true, "/y.wav"},
      {"../y.wav", "/music/./rock/../pop", 0, true, "/music/y.wav"},
      {"y.wav", "/music/rock/..", 0, true, "/music/rock/../y.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " against " + c.base);
    String path = W(c.path);
    // Each leading "../" takes one folder off the base and stops at the root, so "../../../x"
    // against "/music/rock" gives "/x". A relative base can run out: for "../../x" against
    // "a/music" the first step leaves "a", and the second stays as text in "a/../x".
    EXPECT_EQ(MakeAbsolute(path, W(c.base), c.flags), c.changed);
    EXPECT_EQ(U8(path), c.result);
  }
}

TEST(PathTest, RemoveLastComponent) {
  struct Case {
    const char* folder;
    // True for "/" as well, although the root stays the root. A loop that climbs until false would
    // never end on an absolute path, so it must check for the root itself. A single relative name
    // gives false and keeps its trailing slash.
    bool removed;
    const char* result;
  };
  const Case cases[] = {
      {"/music/rock", true, "/music"}, {"/music", true, "/"},   {"/", true, "/"},
      {"/music/rock/", true, "/music"}, {"a/b", true, "a"},     {"a/b/", true, "a"},
      {"rock", false, "rock"},          {"rock/", false, "rock/"}, {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    String folder = W(c.folder);
    EXPECT_EQ(RemoveLastComponent(folder), c.removed);
    EXPECT_EQ(U8(folder), c.result);
  }
}

TEST(PathTest, AbsoluteAndRelative) {
  struct Case {
    const char16_t* path;
    // The two answers are not opposites: null, empty and blank paths are neither absolute nor
    // relative. Leading spaces and tabs are skipped, and only "/" makes a path absolute, so "c:/a"
    // and "\a" are relative.
    bool absolute;
    bool relative;
  };
  const Case cases[] = {
      {u"/a", true, false},  {u" \t/a", true, false}, {u"a", false, true},
      {u"c:a", false, true}, {u"c:/a", false, true},  {u"\\a", false, true},
      {u"", false, false},   {u"  ", false, false},   {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? U8(c.path) : "null");
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute);
    EXPECT_EQ(IsRelativePath(c.path), c.relative);
  }
}

TEST(PathTest, InvalidPathChars) {
  const std::string common = "\\\"<>|;";
  const struct {
    // Bit 1 takes "*" out of the set of forbidden characters and bit 2 takes out "?".
    uint32_t flags;
    bool star;
    bool question;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string set = U8(InvalidPathChars(c.flags));
    for (char ch : common) EXPECT_NE(set.find(ch), std::string::npos) << ch;
    EXPECT_EQ(set.find('*') != std::string::npos, c.star);
    EXPECT_EQ(set.find('?') != std::string::npos, c.question);
    // The separator and the colon must stay out of the set, since a whole path is checked against
    // it and ":" is legal in a name.
    EXPECT_EQ(set.find('/'), std::string::npos);
    EXPECT_EQ(set.find(':'), std::string::npos);
  }
}

TEST(PathTest, IsValidPath) {
  struct Case {
    const char* path;
    // Bits 1 and 2 allow "*" and "?", 4 allows spaces around the path, 0x20 demands an absolute
    // path and 0x80 allows one trailing "/".
    uint32_t flags;
    bool valid;
  };
  const Case cases[] = {
      {"/a/b.wav", 0, true},
      {"/a//b", 0x80, false},
      {"/a/b//", 0x80, false},
      {"//srv/share", 0x80, true},
      {"/a/", 0, false},
      {"/a/", 0x80, true},
      {"/", 0x80, true},
      {"/a*", 0x80, false},
      {"/a*", 0x81, true},
      {"/a?", 0x81, false},
      {"/a?", 0x82, true},
      {"/a*?", 0x83, true},
      {" /a", 0, false},
      {"/a\t", 0, false},
      {" /a ", 0x04, true},
      {"\"/a b\"", 0, true},
      {"a", 0x20, false},
      {"/a", 0x20, true},
      {"\"/a\"", 0x20, true},
      {"/a\\b", 3, false},
      {"/a:b", 0, true},
      {"/a;b", 3, false},
      {"/a|b", 0, false},
      {"/a<b", 0, false},
      {"/a\"b", 0, false},
      {"", 0, false},
      {"   ", 0x04, false},
      {"\"\"", 0, false},
      {"\"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    // One pair of quotes around the whole path is dropped before the other checks, so "/a" in
    // quotes still counts as absolute, while a quote inside a name is refused. Nothing between the
    // quotes is as invalid as an empty path.
    EXPECT_EQ(IsValidPath(W(c.path), c.flags), c.valid);
  }
}

// A base folder may hold every name the system allows but what a file
// specification cannot express: wildcards, ";" and a doubled "/".
TEST(PathTest, IsValidFolderSyntax) {
  const std::pair<const char*, bool> cases[] = {
      {"/music/", true},
      {"/Blue \"Live\"", true},
      {"/AC|DC/<x>", true},
      {"/a\\b", true},
      {" /a\t", true},
      {"//srv/share", true},
      {"/music/*", false},
      {"/music/a?", false},
      {"/a;b", false},
      {"/a//b", false},
      {"/a/b//", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // More lenient than IsValidPath about characters: "/a\b" and a name with surrounding blanks
    // pass here without flags. Wildcards are refused with no flag to allow them.
    EXPECT_EQ(IsValidFolderSyntax(W(c.first).TextW()), c.second);
  }
  EXPECT_FALSE(IsValidFolderSyntax(nullptr));
}

TEST(PathTest, CanonicalizePath) {
  struct Case {
    const char* path;
    bool changed;
    const char* result;
  };
  const Case cases[] = {
      {"/a/./b", true, "/a/b"},   {"/a/b/../c", true, "/a/c"}, {"/../x", true, "/x"},
      {"/a/b/..", true, "/a"},    {"/a/b/../", true, "/a/"},  {"/a/./", true, "/a/"},
      {"/a//b", true, "/a/b"},    {"/a/b/", false, "/a/b/"},  {"/a/b", false, "/a/b"},
      {"/", false, "/"},          {"/..", true, "/"},         {"./x", true, "x"},
      {"a/../../x", true, "../x"}, {"../x", false, "../x"},   {"a/..", true, "."},
      {".", false, "."},          {"", false, ""},            {"/a/..b/.c", false, "/a/..b/.c"},
      {"/music/rock/../*.wav", true, "/music/*.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    String path = W(c.path);
    // In "a/../../x" the first ".." cancels "a" and the second has nothing left to cancel, so it
    // stays: "../x". Above the root it vanishes instead, so "/../x" gives "/x". "a/.." becomes "."
    // and not an empty path, and a trailing "/" is kept.
    EXPECT_EQ(CanonicalizePath(path), c.changed);
    EXPECT_EQ(U8(path), c.result);
  }
}

TEST(PathTest, ShortPathIsACopy) {
  EXPECT_EQ(U8(ShortPathOf(u"/music/Long Name.wav")), "/music/Long Name.wav");
  EXPECT_TRUE(ShortPathOf(u"").IsEmpty());
  EXPECT_TRUE(ShortPathOf(nullptr).IsEmpty());
}

TEST(PathTest, NarrowForm) {
  const String ascii = W("/music/a.wav");
  const String latin = W("/m\xc3\xbcsic/\xc3\xa9.wav");  // /müsic/é.wav
  const String cjk = W("/\xe9\x9f\xb3/a.wav");
  const String bar = W("|a");  // a legal name that begins with the mark
  const String barLatin = W("|\xc3\xa9");
  String escaped = W("/caf");
  // A lone low surrogate, 0xDC00 plus the byte, stands for a byte that could not be decoded.
  // Converting back must give that single byte 0xE9 again.
  escaped.AppendCharW(0xDCE9);  // the byte 0xE9 of a name that is not UTF-8
  struct Case {
    const String* path;
    // -1 leaves only ASCII text unmarked, and 0 writes UTF-8 without a mark. Another page is used
    // when it can hold every character; otherwise the path becomes "|" followed by its UTF-8
    // bytes. A path that itself begins with "|" gets one more, so that its own bar is not taken
    // for the mark.
    int32_t codePage;
    std::string narrow;
  };
  const Case cases[] = {
      {&ascii, -1, "/music/a.wav"},
      {&ascii, 0, "/music/a.wav"},
      {&latin, -1, "|/m\xc3\xbcsic/\xc3\xa9.wav"},
      {&latin, 0, "/m\xc3\xbcsic/\xc3\xa9.wav"},
      {&latin, 1252, "/m\xfcsic/\xe9.wav"},
      {&cjk, 1252, "|/\xe9\x9f\xb3/a.wav"},
      {&cjk, 437, "|/\xe9\x9f\xb3/a.wav"},  // a code page this system does not convert
      {&escaped, -1, "|/caf\xe9"},
      {&escaped, 0, "|/caf\xe9"},
      {&bar, -1, "||a"},
      {&bar, 0, "||a"},
      {&barLatin, 1252, "||\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(*c.path) + " cp " + std::to_string(c.codePage));
    String narrow;
    ToNarrowPath(*c.path, narrow, c.codePage);
    EXPECT_EQ(std::string(narrow.TextA(), narrow.Length()), c.narrow);
    String back;
    // Text made with -1 is read back with 0: it is either marked, and so tells its own form, or
    // plain ASCII.
    EXPECT_TRUE(FromNarrowPath(narrow, back, c.codePage == -1 ? 0 : c.codePage));
    EXPECT_TRUE(back.Equals(*c.path));
    // The in-place forms give the same.
    String inPlace = *c.path;
    ToNarrowPath(inPlace, c.codePage);
    EXPECT_TRUE(inPlace.Equals(narrow));
    // Works on the narrow text the previous call left in the same String, so the two calls must
    // keep this order.
    FromNarrowPath(inPlace, c.codePage == -1 ? 0 : c.codePage);
    EXPECT_TRUE(inPlace.Equals(*c.path));
  }
  String narrow = String::FromA("\x80x");
  String wide;
  // Unmarked bytes need the code page, and 437 is not converted here, so the call fails and leaves
  // the output empty.
  EXPECT_FALSE(FromNarrowPath(narrow, wide, 437));
  EXPECT_TRUE(wide.IsEmpty());
  String empty;
  ToNarrowPath(empty, -1);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(PathTest, CurrentFolder) {
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(U8(CurrentFolder()), buffer);
}

TEST(PathTest, FolderAndFileExist) {
  TempDir dir;
  WriteBytes(dir / "file.wav", "data");
  // Would match "out?.flac" and "out*" if those names were taken as patterns, so the rows below
  // that expect nothing can catch such a mistake.
  WriteBytes(dir / "out1.flac", "unrelated");
  WriteBytes(dir / "Why?.flac", "data");
  WriteBytes(dir / "a;b.wav", "data");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0), 0);  // cannot be entered by others
  // A relative link target is resolved from the folder that holds the link, not from the current
  // directory.
  ASSERT_EQ(symlink("file.wav", (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "sublink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);
  struct Case {
    std::string path;
    bool folder;
    bool file;
    // True for whatever exists and is not a regular file, folders included; false for a missing
    // path.
    bool nonRegular;
  };
  const Case cases[] = {
      {dir.path(), true, false, true},
      {dir / "sub", true, false, true},
      {dir / "sub/", true, false, true},
      {dir / "sublink", true, false, true},
      {dir / "closed", true, false, true},
      {dir / "file.wav", false, true, false},
      {dir / "link.wav", false, true, false},
      {dir / "pipe", false, true, true},
      {dir / "device", false, true, true},
      {dir / "missing", false, false, false},
      {dir / "missing/x", false, false, false},
      {"", false, false, false},
      // Names are literal: "*" and "?" are name characters, not patterns.
      {dir / "out?.flac", false, false, false},
      {dir / "out*", false, false, false},
      {dir / "Why?.flac", false, true, false},
      {dir / "a;b.wav", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderExists(W(c.path).TextW()), c.folder);
    // A pipe and a device count as files here, so a caller that needs a regular file must ask
    // IsNonRegularFile as well.
    EXPECT_EQ(FileExists(W(c.path).TextW()), c.file);
    EXPECT_EQ(IsNonRegularFile(W(c.path).TextW()), c.nonRegular);
  }
  EXPECT_FALSE(FolderExists(nullptr));
  EXPECT_FALSE(FileExists(nullptr));
  // The current directory is left alone.
  String before = CurrentFolder();
  FolderExists(W(dir / "sub").TextW());
  EXPECT_TRUE(CurrentFolder().Equals(before));
}

TEST(PathTest, CreateFolderPath) {
  TempDir dir;
  EXPECT_TRUE(CreateFolderPath(W(dir / "a/b/c").TextW()));
  EXPECT_TRUE(PathExists(dir / "a/b/c"));
  EXPECT_TRUE(CreateFolderPath(W(dir / "a/b").TextW()));  // already there
  EXPECT_TRUE(CreateFolderPath(W(dir / "x/y/").TextW()));
  EXPECT_TRUE(PathExists(dir / "x/y"));

  WriteBytes(dir / "file", "");
  // A file in the way, as the last component or as a parent, makes the call fail.
  EXPECT_FALSE(CreateFolderPath(W(dir / "file").TextW()));
  EXPECT_FALSE(CreateFolderPath(W(dir / "file/sub").TextW()));

  // Cleared first, so that the code checked below can only come from this call.
  OsSetLastError(0);
  EXPECT_FALSE(CreateFolderPath(u""));
  EXPECT_EQ(OsLastError(), ERROR_DIRECTORY);

  // A relative path is created below the current directory, parents too.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The result is kept and checked only after the return to the saved directory, which is shared
  // by the whole process and so by the tests that follow.
  bool created = CreateFolderPath(u"r/s");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(created);
  EXPECT_TRUE(PathExists(dir / "r/s"));
}

TEST(PathTest, FileSizeOf) {
  TempDir dir;
  WriteBytes(dir / "empty", "");
  WriteBytes(dir / "five", "12345");
  // -1 keeps a missing file apart from an empty one, whose size is 0.
  EXPECT_EQ(FileSizeOf(W(dir / "missing").TextW()), -1);
  EXPECT_EQ(FileSizeOf(W(dir / "empty").TextW()), 0);
  EXPECT_EQ(FileSizeOf(W(dir / "five").TextW()), 5);
  EXPECT_EQ(FileSizeOf(u""), -1);
  // A name with "?" or "*" is that name, not a pattern.
  WriteBytes(dir / "out1.flac", "unrelated");
  EXPECT_EQ(FileSizeOf(W(dir / "out?.flac").TextW()), -1);
  EXPECT_EQ(FileSizeOf(W(dir / "out*").TextW()), -1);
  WriteBytes(dir / "out?.flac", "123");
  // Both files exist now, and the size must be the 3 bytes of the literal name, not the 9 of
  // "out1.flac".
  EXPECT_EQ(FileSizeOf(W(dir / "out?.flac").TextW()), 3);
}

}  // namespace
