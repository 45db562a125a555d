// Tests of temporary names, delete/copy/move with their flags and the safe
// replacement, on real files in temporary folders.
#include "files/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/random.h"
#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "tests/test_util.h"

namespace {

using Names = std::vector<std::string>;

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st;
}

// The file name part of a path.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool Replace(const std::string& target, const std::string& newFile, std::string* message,
             uint32_t flags = 0) {
  String text = W("(unchanged)");
  bool ok =
      ReplaceWithBackup(W(target).TextW(), W(newFile).TextW(), message ? &text : nullptr, flags);
  if (message) *message = U8(text);
  return ok;
}

// Makes a folder immutable, or skips the test where that is impossible.
#define REQUIRE_IMMUTABLE(path)  \
  if (!SetImmutable(path, true)) \
  GTEST_SKIP() << "the file system of the temporary folder has no immutable flag"

// Creates folder/name for each number, name being format applied to it.
void TakeNames(const std::string& folder, const char* format, const std::vector<int>& numbers) {
  for (int n : numbers) {
    char name[32];
    snprintf(name, sizeof name, format, n);
    int fd = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
}

// The low 16 bits of the next count numbers of the process-wide generator.
// A forked child draws them, so this process's sequence stays as it was.
std::vector<int> NextRandomNumbers(int count) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (int i = 0; i < count; ++i) {
      const uint16_t n = static_cast<uint16_t>(RandomNext64());
      if (write(fds[1], &n, sizeof n) != sizeof n) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<int> numbers;
  uint16_t n;
  while (read(fds[0], &n, sizeof n) == sizeof n) numbers.push_back(n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return numbers;
}

TEST(TempFolderDeathTest, FollowsTmpdir) {
  // Each case in a fresh process: the folder is computed once per process.
  // The folders named are fixed, since each child runs the test anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string source = KESTRIL_SOURCE_DIR;
  struct Case {
    bool set;
    std::string value;
    std::string expected;
  } const cases[] = {
      {false, "", "/tmp"},
      {true, "", "/tmp"},
      {true, "/nonexistent/kestril", "/tmp"},
      {true, source + "/CMakeLists.txt", "/tmp"},
      {true, source + "/files/", source + "/files"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.set) {
            setenv("TMPDIR", c.value.c_str(), 1);
          } else {
            unsetenv("TMPDIR");
          }
          fprintf(stderr, "[%s]", U8(TempFolder()).c_str());
          fprintf(stderr, "[%s]", U8(TempFolder()).c_str());
          exit(0);
        },
        testing::ExitedWithCode(0), "^\\[" + c.expected + "\\]\\[" + c.expected + "\\]$")
        << c.value;
  }
}

TEST(MakeTempName, CreatesEmptyRegisteredFiles) {
  TempDir dir;
  const std::string sub = dir / "a/b";
  struct Case {
    const char16_t* extension;
    const char* pattern;
  } const cases[] = {
      {nullptr, "KVT[0-9A-F]{1,4}\\.tmp"},
      {u"", "KVT[0-9A-F]{1,4}\\.tmp"},
      {u"flac", "KVT[ 0-9A-F]{3}[0-9A-F]\\.flac"},
      {u".flac", "KVT[ 0-9A-F]{3}[0-9A-F]\\.flac"},
  };
  Names made;
  for (const Case& c : cases) {
    const std::string name = U8(MakeTempName(W(sub).TextW(), c.extension, 0));
    ASSERT_EQ(sub, name.substr(0, sub.size()));
    EXPECT_TRUE(std::regex_match(NameOf(name), std::regex(c.pattern))) << name;
    EXPECT_TRUE(PathExists(name));
    EXPECT_EQ("", ReadBytes(name));
    made.push_back(NameOf(name));
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, ListFolder(sub));
  // Registered: an interrupted run removes them.
  OsDeleteRegisteredTempFiles();
  EXPECT_EQ(Names(), ListFolder(sub));
}

TEST(MakeTempName, FolderChoice) {
  TempDir dir;
  WriteBytes(dir / "file", "");
  EXPECT_TRUE(MakeTempName(W(dir / "file/sub").TextW(), nullptr, 0).IsEmpty());
  EXPECT_TRUE(MakeTempName(W(dir / "file/sub").TextW(), u"flac", 0).IsEmpty());

  const std::string temp = U8(TempFolder());
  for (const char16_t* folder : {static_cast<const char16_t*>(nullptr), u""}) {
    const std::string name = U8(MakeTempName(folder, u"wav", 0));
    EXPECT_EQ(temp + "/", name.substr(0, temp.size() + 1));
    EXPECT_TRUE(PathExists(name));
    RemoveFile(W(name).TextW(), 0);
  }
}

TEST(MakeTempName, UnwritableFolder) {
  TempDir dir;
  const std::string locked = dir / "locked";
  mkdir(locked.c_str(), 0755);
  REQUIRE_IMMUTABLE(locked);
  // With an extension every attempt fails; only the fallback to the
  // temporary folder (after 200 attempts) finds a name.
  EXPECT_TRUE(MakeTempName(W(locked).TextW(), u"flac", TEMP_ONLY_IN_FOLDER).IsEmpty());
  const std::string fallback = U8(MakeTempName(W(locked).TextW(), u"flac", 0));
  const std::string temp = U8(TempFolder());
  EXPECT_EQ(temp + "/", fallback.substr(0, temp.size() + 1));
  RemoveFile(W(fallback).TextW(), 0);
  // Without one the name is only checked to be free, not created.
  const std::string free = U8(MakeTempName(W(locked).TextW(), nullptr, TEMP_ONLY_IN_FOLDER));
  EXPECT_EQ(locked + "/", free.substr(0, locked.size() + 1));
  EXPECT_TRUE(std::regex_match(NameOf(free), std::regex("KVT[ 0-9A-F]{3}[0-9A-F]\\.tmp")));
  EXPECT_FALSE(PathExists(free));
  EXPECT_EQ(Names(), ListFolder(locked));
}

TEST(MakeTempName, NarrowForm) {
  TempDir dir;
  const std::string plain = U8(W(MakeTempNameA(dir.path().c_str(), "flac", 0).TextA()));
  EXPECT_EQ(dir.path() + "/", plain.substr(0, dir.path().size() + 1));
  const std::string accented = dir / "caf\xC3\xA9";
  String narrow = MakeTempNameA(("|" + accented).c_str(), nullptr, 0);
  const std::string bytes = narrow.TextA();
  ASSERT_EQ("|" + accented + "/", bytes.substr(0, accented.size() + 2));
  EXPECT_TRUE(PathExists(bytes.substr(1)));
  EXPECT_TRUE(RemoveFileA(narrow.TextA(), 0));
  EXPECT_EQ(Names(), ListFolder(accented));
}

TEST(RemoveFile, Flags) {
  TempDir dir;
  const std::string file = dir / "f.wav";
  const std::string missing = dir / "missing.wav";
  const std::string noFolder = dir / "none/f.wav";
  struct Case {
    std::string path;
    const char* content;  // null: no such file
    uint32_t flags;
    bool ok;
    uint32_t lastError;  // on failure
    bool existsAfter;
  } const cases[] = {
      {file, "x", 0, true, 0, false},
      {missing, nullptr, 0, false, ERROR_FILE_NOT_FOUND, false},
      {noFolder, nullptr, 0, false, ERROR_PATH_NOT_FOUND, false},
      {missing, nullptr, REMOVE_MISSING_OK, true, 0, false},
      {noFolder, nullptr, REMOVE_MISSING_OK, true, 0, false},
      {missing, nullptr, REMOVE_RESTART_ON_FAILURE, false, ERROR_FILE_NOT_FOUND, false},
      {file, "", REMOVE_ONLY_EMPTY, true, 0, false},
      {file, "x", REMOVE_ONLY_EMPTY, false, ERROR_ACCESS_DENIED, true},
      {missing, nullptr, REMOVE_ONLY_EMPTY, false, ERROR_FILE_NOT_FOUND, false},
      // There is no deletion at restart on this platform.
      {file, "x", REMOVE_AT_RESTART, false, ERROR_NOT_SUPPORTED, true},
      {"", nullptr, 0, false, ERROR_INVALID_PARAMETER, false},
  };
  for (const Case& c : cases) {
    if (c.content) WriteBytes(c.path, c.content);
    EXPECT_EQ(c.ok, RemoveFile(W(c.path).TextW(), c.flags)) << c.path << " " << c.flags;
    if (!c.ok) {
      EXPECT_EQ(c.lastError, OsLastError()) << c.path << " " << c.flags;
    }
    EXPECT_EQ(c.existsAfter, PathExists(c.path)) << c.path << " " << c.flags;
    unlink(c.path.c_str());
  }
}

TEST(RemoveFile, ReadOnlyAndUndeletableFiles) {
  TempDir dir;
  const std::string file = dir / "ro.wav";
  WriteBytes(file, "x");
  chmod(file.c_str(), 0444);
  EXPECT_TRUE(RemoveFile(W(file).TextW(), 0));
  EXPECT_FALSE(PathExists(file));

  // A file that cannot be deleted now would be scheduled for the restart,
  // which this platform does not offer.
  const std::string locked = dir / "locked";
  mkdir(locked.c_str(), 0755);
  WriteBytes(locked + "/f.wav", "x");
  chmod((locked + "/f.wav").c_str(), 0444);
  REQUIRE_IMMUTABLE(locked);
  EXPECT_FALSE(RemoveFile(W(locked + "/f.wav").TextW(), REMOVE_KEEP_READONLY));
  EXPECT_EQ(0444u, StatOf(locked + "/f.wav").st_mode & 0777);
  EXPECT_FALSE(RemoveFile(W(locked + "/f.wav").TextW(), 0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, OsLastError());
  // Cleared for the attempt, and set again since the file stays.
  EXPECT_EQ(0444u, StatOf(locked + "/f.wav").st_mode & 0777);
  EXPECT_FALSE(RemoveFile(W(locked + "/f.wav").TextW(), REMOVE_RESTART_ON_FAILURE));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, OsLastError());
  EXPECT_EQ(0444u, StatOf(locked + "/f.wav").st_mode & 0777);
  EXPECT_TRUE(PathExists(locked + "/f.wav"));
}

TEST(RemoveFile, ToTrash) {
  TempDir dir;
  const std::string file = dir / "song.flac";
  WriteBytes(file, "music");
  const char* saved = getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  EXPECT_TRUE(RemoveFile(W(file).TextW(), REMOVE_TO_TRASH));
  if (saved) {
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ("music", ReadBytes(dir / "data/Trash/files/song.flac"));
  EXPECT_EQ(Names{"song.flac.trashinfo"}, ListFolder(dir / "data/Trash/info"));
}

TEST(ReadOnly, AttributeFollowsTheOwnerWriteBit) {
  TempDir dir;
  const std::string file = dir / "f.wav";
  WriteBytes(file, "x");
  EXPECT_FALSE(IsReadOnly(W(file).TextW()));
  EXPECT_TRUE(ClearReadOnly(W(file).TextW()));
  chmod(file.c_str(), 0444);
  EXPECT_TRUE(IsReadOnly(W(file).TextW()));
  EXPECT_TRUE(ClearReadOnly(W(file).TextW()));
  EXPECT_FALSE(IsReadOnly(W(file).TextW()));
  EXPECT_EQ(0644u, StatOf(file).st_mode & 0777);
  for (const std::string& path : {std::string(), dir / "missing.wav"}) {
    EXPECT_FALSE(IsReadOnly(W(path).TextW())) << path;
    EXPECT_FALSE(ClearReadOnly(W(path).TextW())) << path;
  }
}

TEST(CopyFileFlags, Flags) {
  TempDir dir;
  const std::string source = dir / "song.wav";
  struct Case {
    const char* existing;  // the target's content before, null: none
    std::string target;    // as given
    uint32_t flags;
    bool ok;
    std::string written;  // the file that holds the copy afterwards
  } const cases[] = {
      {nullptr, dir / "copy.wav", 0, true, dir / "copy.wav"},
      {"old", dir / "copy.wav", 0, true, dir / "copy.wav"},
      {"old", dir / "copy.wav", COPY_FAIL_IF_EXISTS, false, ""},
      {"old", dir / "copy.wav", COPY_KEEP_NONEMPTY, false, ""},
      {"", dir / "copy.wav", COPY_KEEP_NONEMPTY, true, dir / "copy.wav"},
      {nullptr, dir / "new/sub/copy.wav", COPY_CREATE_FOLDER, true, dir / "new/sub/copy.wav"},
      {nullptr, dir / "none/copy.wav", 0, false, ""},
      {nullptr, dir / "into", COPY_INTO_FOLDER | COPY_CREATE_FOLDER, true, dir / "into/song.wav"},
      {"old", dir / "copy.wav", COPY_NUMBERED_NAME, true, dir / "copy (3).wav"},
      {"old", dir / "copy", COPY_NUMBERED_NAME, true, dir / "copy (2)"},
  };
  for (const Case& c : cases) {
    WriteBytes(source, "new content");
    WriteBytes(dir / "copy (2).wav", "taken");
    if (c.existing) WriteBytes(c.target, c.existing);
    EXPECT_EQ(c.ok, CopyFileFlags(W(source).TextW(), W(c.target), c.flags)) << c.target;
    if (c.ok) {
      EXPECT_EQ("new content", ReadBytes(c.written)) << c.target;
    } else if (c.existing) {
      EXPECT_EQ(c.existing, ReadBytes(c.target)) << c.target;
    }
    EXPECT_EQ("new content", ReadBytes(source));
    EXPECT_EQ("taken", ReadBytes(dir / "copy (2).wav"));
    std::string command = "rm -rf '" + dir.path() + "'/*";
    ASSERT_EQ(0, system(command.c_str()));
  }
  EXPECT_FALSE(CopyFileFlags(u"", W(dir / "x"), 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, OsLastError());
  EXPECT_FALSE(CopyFileFlags(W(source).TextW(), W(" \t"), 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, OsLastError());
  EXPECT_FALSE(CopyFileFlags(W(dir / "missing").TextW(), W(dir / "x"), 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
}

TEST(CopyFileFlags, SecurityAndTimes) {
  TempDir dir;
  const std::string source = dir / "source.wav";
  WriteBytes(source, "x");
  chmod(source.c_str(), 0640);
  if (chown(source.c_str(), 1234, 4321) != 0) GTEST_SKIP() << "giving a file away needs root";
  const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  utimensat(AT_FDCWD, source.c_str(), times, 0);

  ASSERT_TRUE(CopyFileFlags(W(source).TextW(), W(dir / "plain.wav"), 0));
  ASSERT_TRUE(CopyFileFlags(W(source).TextW(), W(dir / "full.wav"), COPY_SECURITY | COPY_TIMES));
  const struct stat plain = StatOf(dir / "plain.wav");
  const struct stat full = StatOf(dir / "full.wav");
  EXPECT_EQ(0640u, plain.st_mode & 0777);
  EXPECT_EQ(0u, plain.st_uid);
  EXPECT_NE(1200000000, plain.st_mtime);
  EXPECT_EQ(1234u, full.st_uid);
  EXPECT_EQ(4321u, full.st_gid);
  EXPECT_EQ(1200000000, full.st_mtime);
}

TEST(CopyFileFlags, RetriesALockedSource) {
  TempDir dir;
  const std::string source = dir / "source.wav";
  WriteBytes(source, "x");
  // Another program holds the source until the tenth attempt.
  int attempts = 0;
  FileCallHooks hooks;
  hooks.lock = [&](int fd, int) { return IsOpenOn(fd, source) && ++attempts < 10 ? EWOULDBLOCK : 0; };
  ScopedFileCallHooks scoped(hooks);
  EXPECT_FALSE(CopyFileFlags(W(source).TextW(), W(dir / "copy.wav"), 0));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
  EXPECT_EQ(1, attempts);
  // Ten attempts in all, 100 ms apart.
  EXPECT_TRUE(CopyFileFlags(W(source).TextW(), W(dir / "copy.wav"), COPY_RETRY));
  EXPECT_EQ(10, attempts);
  EXPECT_EQ("x", ReadBytes(dir / "copy.wav"));
}

TEST(MoveFileFlags, Flags) {
  TempDir dir;
  const std::string source = dir / "src/song.flac";
  mkdir((dir / "src").c_str(), 0755);
  struct Case {
    const char* existing;  // the target's content before, null: none
    std::string target;    // as given
    uint32_t flags;
    bool ok;
    uint32_t lastError;   // on failure; 0: not checked
    std::string written;  // where the source went
  } const cases[] = {
      {nullptr, dir / "a.flac", 0, true, 0, dir / "a.flac"},
      {"old", dir / "a.flac", 0, true, 0, dir / "a.flac"},
      {nullptr, dir / "a.flac", MOVE_TARGET_MUST_EXIST, false, ERROR_FILE_NOT_FOUND, ""},
      {"old", dir / "a.flac", MOVE_TARGET_MUST_EXIST, true, 0, dir / "a.flac"},
      {"old", dir / "a.flac", MOVE_FAIL_IF_EXISTS, false, ERROR_FILE_EXISTS, ""},
      {nullptr, dir / "new/sub/a.flac", MOVE_CREATE_FOLDER, true, 0, dir / "new/sub/a.flac"},
      {nullptr, dir / "none/a.flac", 0, false, 0, ""},
      {nullptr, dir.path(), MOVE_INTO_FOLDER, true, 0, dir / "song.flac"},
      {nullptr, "b.flac", MOVE_RELATIVE_TO_SOURCE, true, 0, dir / "src/b.flac"},
      {nullptr, "../c.flac", MOVE_RELATIVE_TO_SOURCE, true, 0, dir / "c.flac"},
      {"old", dir / "a.flac", MOVE_AT_RESTART, false, ERROR_NOT_SUPPORTED, ""},
      {nullptr, source, 0, true, 0, source},
      // Names that differ only in case are two files: the flags hold.
      {"old", dir / "src/Song.flac", MOVE_FAIL_IF_EXISTS, false, ERROR_FILE_EXISTS, ""},
      {nullptr, dir / "src/Song.flac", MOVE_TARGET_MUST_EXIST, false, ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    WriteBytes(source, "new");
    if (c.existing) WriteBytes(c.target, c.existing);
    EXPECT_EQ(c.ok, MoveFileFlags(W(source).TextW(), W(c.target), c.flags)) << c.target;
    if (c.ok) {
      EXPECT_EQ("new", ReadBytes(c.written)) << c.target;
      EXPECT_EQ(c.written == source, PathExists(source)) << c.target;
    } else {
      if (c.lastError) {
        EXPECT_EQ(c.lastError, OsLastError()) << c.target;
      }
      EXPECT_EQ("new", ReadBytes(source)) << c.target;
      if (c.existing) {
        EXPECT_EQ(c.existing, ReadBytes(c.target)) << c.target;
      }
    }
    std::string command = "find '" + dir.path() + "' -type f -delete";
    ASSERT_EQ(0, system(command.c_str()));
  }
  EXPECT_FALSE(MoveFileFlags(W(dir / "missing").TextW(), W(dir / "x"), 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  EXPECT_FALSE(MoveFileFlags(u"", W(dir / "x"), 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, OsLastError());
  EXPECT_FALSE(MoveFileFlags(W(source).TextW(), String(), 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, OsLastError());
}

// A move onto an existing file is one rename: the target's name holds the
// old file until the new one takes it, also when it is read-only.
TEST(MoveFileFlags, ReadOnlyTargetsAndLinks) {
  TempDir dir;
  const std::string source = dir / "new.flac";
  const std::string target = dir / "old.flac";
  WriteBytes(source, "new");
  WriteBytes(target, "old");
  chmod(target.c_str(), 0444);
  EXPECT_FALSE(MoveFileFlags(W(source).TextW(), W(target), MOVE_REFUSE_READONLY));
  EXPECT_EQ(ERROR_ACCESS_DENIED, OsLastError());
  EXPECT_EQ("old", ReadBytes(target));
  {
    Names seen;  // the target's content as each rename onto it starts
    FileCallHooks hooks;
    hooks.rename = [&](const char*, const char* to) {
      if (target == to) seen.push_back(PathExists(target) ? ReadBytes(target) : "(missing)");
      return 0;
    };
    ScopedFileCallHooks scoped(hooks);
    EXPECT_TRUE(MoveFileFlags(W(source).TextW(), W(target), 0));
    EXPECT_EQ(Names{"old"}, seen);
  }
  EXPECT_EQ("new", ReadBytes(target));
  EXPECT_EQ(Names{"old.flac"}, ListFolder(dir.path()));

  // Another name of the same file is not deleted first.
  ASSERT_EQ(0, link(target.c_str(), (dir / "link.flac").c_str()));
  EXPECT_TRUE(MoveFileFlags(W(dir / "link.flac").TextW(), W(target), 0));
  EXPECT_EQ("new", ReadBytes(target));
}

TEST(MoveFileFlags, AcrossFileSystems) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  const std::string target = dir / "out/target.flac";
  mkdir((dir / "out").c_str(), 0755);
  WriteBytes(other / "song.flac", "content");
  WriteBytes(target, "old");
  ASSERT_TRUE(MoveFileFlags(W(other / "song.flac").TextW(), W(target), 0));
  EXPECT_EQ("content", ReadBytes(target));
  EXPECT_FALSE(PathExists(other / "song.flac"));
  EXPECT_EQ(Names{"target.flac"}, ListFolder(dir / "out"));
}

TEST(SameFile, IdentityNotText) {
  TempDir dir;
  WriteBytes(dir / "a.wav", "same");
  WriteBytes(dir / "b.wav", "same");
  WriteBytes(dir / "a*.wav", "same");
  ASSERT_EQ(0, link((dir / "a.wav").c_str(), (dir / "hard.wav").c_str()));
  ASSERT_EQ(0, link((dir / "a*.wav").c_str(), (dir / "hard*.wav").c_str()));
  ASSERT_EQ(0, symlink((dir / "a.wav").c_str(), (dir / "soft.wav").c_str()));
  struct Case {
    std::string a, b;
    bool same;
  } const cases[] = {
      {dir / "a.wav", dir / "a.wav", true},        {dir / "a.wav", dir / "hard.wav", true},
      {dir / "soft.wav", dir / "a.wav", true},     {dir / "a.wav", dir / "b.wav", false},
      {dir / "a.wav", dir / "missing.wav", false}, {dir / "missing.wav", dir / "missing.wav", true},
      {dir / "a.wav", dir / "A.wav", false},      {dir / "a*.wav", dir / "a*.wav", true},
      {dir / "a*.wav", dir / "hard*.wav", true},   {dir / "a*.wav", dir / "a.wav", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.same, SameFile(W(c.a).TextW(), W(c.b).TextW())) << c.a << " " << c.b;
  }
}

TEST(IsFileLocked, OnlyAnExclusiveHolderLocks) {
  TempDir dir;
  for (const std::string& path : {dir / "f.wav", dir / "Why?.wav"}) {
    WriteBytes(path, "x");
    EXPECT_FALSE(IsFileLocked(W(path).TextW()));
    {
      LockHolder holder(path, true);
      EXPECT_TRUE(IsFileLocked(W(path).TextW())) << path;
    }
    {
      LockHolder holder(path, false);
      EXPECT_FALSE(IsFileLocked(W(path).TextW()));
    }
    EXPECT_EQ("x", ReadBytes(path));
  }
  EXPECT_FALSE(IsFileLocked(W(dir / "missing.wav").TextW()));
}

TEST(RestartRename, AddsEntriesUnderTheRenameHeader) {
  TempDir dir;
  const std::string ini = dir / "wininit.ini";
  struct Case {
    const char* before;  // null: no file
    const char* after;
  } const cases[] = {
      {nullptr, "[rename]\r\nNUL=/a/b.tmp"},
      {"", "[rename]\r\nNUL=/a/b.tmp"},
      {"[boot]\r\nx=1", "[boot]\r\nx=1\r\n[rename]\r\nNUL=/a/b.tmp"},
      {"[boot]\n", "[boot]\n[rename]\r\nNUL=/a/b.tmp"},
      {"[Rename]\r\nold=entry\r\n[other]\r\n",
       "[Rename]\r\nNUL=/a/b.tmp\r\nold=entry\r\n[other]\r\n"},
  };
  for (const Case& c : cases) {
    unlink(ini.c_str());
    if (c.before) WriteBytes(ini, c.before);
    EXPECT_TRUE(AddRestartRename(ini.c_str(), "NUL", "/a/b.tmp"));
    EXPECT_EQ(c.after, ReadBytes(ini));
  }
  EXPECT_FALSE(AddRestartRename(ini.c_str(), "", "/a/b.tmp"));
  EXPECT_FALSE(AddRestartRename(ini.c_str(), "NUL", ""));
  EXPECT_FALSE(AddRestartRename((dir / "none/wininit.ini").c_str(), "NUL", "/a/b.tmp"));

  EXPECT_FALSE(ScheduleRestartRename("NUL", "/a/b.tmp"));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, OsLastError());
  EXPECT_FALSE(ScheduleRestartRename("", "/a/b.tmp"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, OsLastError());
}

TEST(SystemErrorText, Sentences) {
  struct Case {
    uint32_t code;
    const char* text;
  } const cases[] = {
      {0, ""},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {0x12345678, "Error 0x12345678"},
      {0xFFFFFFFF, "Error 0xFFFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, U8(SystemErrorText(c.code))) << c.code;
}

TEST(ReplaceWithBackup, MissingArguments) {
  std::string message;
  EXPECT_FALSE(Replace("", "/x/new.tmp", &message));
  EXPECT_EQ("No old file was specified.", message);
  EXPECT_FALSE(Replace("/x/target.flac", "", &message));
  EXPECT_EQ("No new file was specified.", message);
  EXPECT_FALSE(Replace("", "", nullptr));
}

TEST(ReplaceWithBackup, InstallsTheNewFile) {
  TempDir dir;
  const std::string target = dir / "song.flac";
  for (const char* old : {static_cast<const char*>(nullptr), "old", "read-only"}) {
    const std::string newFile = U8(MakeTempName(W(dir.path()).TextW(), nullptr, 0));
    WriteBytes(newFile, "new");
    if (old) WriteBytes(target, old);
    if (old && std::string(old) == "read-only") chmod(target.c_str(), 0444);
    std::string message;
    EXPECT_TRUE(Replace(target, newFile, &message)) << message;
    EXPECT_EQ("(unchanged)", message);
    EXPECT_EQ("new", ReadBytes(target));
    EXPECT_EQ(Names{"song.flac"}, ListFolder(dir.path()));
    // The moved file is no longer a temporary file.
    OsDeleteRegisteredTempFiles();
    EXPECT_TRUE(PathExists(target));
    unlink(target.c_str());
  }
}

TEST(ReplaceWithBackup, AcrossFileSystems) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  const std::string target = dir / "out/song.flac";
  mkdir((dir / "out").c_str(), 0755);
  for (bool existing : {false, true}) {
    WriteBytes(other / "KVT1.tmp", "new");
    if (existing) WriteBytes(target, "old");
    std::string message;
    EXPECT_TRUE(Replace(target, other / "KVT1.tmp", &message)) << message;
    EXPECT_EQ("new", ReadBytes(target));
    EXPECT_EQ(Names{"song.flac"}, ListFolder(dir / "out"));
    EXPECT_FALSE(PathExists(other / "KVT1.tmp"));
  }

  // A move that fails takes the copy staged in the target's folder away.
  WriteBytes(other / "KVT1.tmp", "newer");
  FileCallHooks hooks;
  hooks.rename = [&](const char*, const char* to) { return target == to ? ENOSPC : 0; };
  ScopedFileCallHooks scoped(hooks);
  std::string message;
  EXPECT_FALSE(Replace(target, other / "KVT1.tmp", &message));
  EXPECT_EQ("new", ReadBytes(target));
  EXPECT_EQ(Names{"song.flac"}, ListFolder(dir / "out"));
  EXPECT_EQ("newer", ReadBytes(other / "KVT1.tmp"));
}

// In a folder too deep for an interrupted run to delete a file of it by its
// name, no copy of a new file from another file system is staged there,
// where a signal would leave it: the replacement fails, and the folder
// holds the old target alone.
TEST(ReplaceWithBackup, NoCopyWhereAnInterruptedRunCouldNotRemoveIt) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  std::string folder = dir.path();
  while (folder.size() < 4200) {
    folder += "/" + std::string(200, 'd');
    ASSERT_TRUE(OsCreateDirectory(W(folder).TextW()));
  }
  const std::string target = folder + "/song.flac";
  const int fd = OsOpenFile(W(target).TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(3, OsWriteFile(fd, "old", 3));
  OsCloseFile(fd);
  WriteBytes(other / "KVT1.tmp", "new");
  std::string message;
  EXPECT_FALSE(Replace(target, other / "KVT1.tmp", &message));
  EXPECT_EQ("Unable to replace the file \"" + target +
                "\".\r\nThe filename or extension is too long.\r\n",
            message);
  EXPECT_EQ("new", ReadBytes(other / "KVT1.tmp"));
  OsDirectory* listing = OsOpenDirectory(W(folder).TextW());
  ASSERT_NE(nullptr, listing);
  Names names;
  String name;
  while (OsReadDirectory(listing, name)) {
    if (!name.EqualsW(u".") && !name.EqualsW(u"..")) names.push_back(U8(name));
  }
  OsCloseDirectory(listing);
  EXPECT_EQ(Names{"song.flac"}, names);
}

TEST(ReplaceWithBackup, KeepsTheSecuritySettings) {
  TempDir dir;
  const std::string target = dir / "song.flac";
  const std::string newFile = dir / "new.tmp";
  WriteBytes(target, "old");
  chmod(target.c_str(), 0640);
  if (chown(target.c_str(), 1234, 4321) != 0) GTEST_SKIP() << "giving a file away needs root";
  WriteBytes(newFile, "new");
  chmod(newFile.c_str(), 0600);
  std::string message;
  EXPECT_TRUE(Replace(target, newFile, &message, REPLACE_KEEP_SECURITY)) << message;
  EXPECT_EQ("(unchanged)", message);
  const struct stat st = StatOf(target);
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(4321u, st.st_gid);
  EXPECT_EQ("new", ReadBytes(target));
  EXPECT_EQ(Names{"song.flac"}, ListFolder(dir.path()));
}

// A target "song.flac" that holds "old" and a new file "new.tmp" that holds
// "new", side by side.
class ReplaceWithBackupTest : public testing::Test {
 protected:
  ReplaceWithBackupTest() { WriteFiles(); }
  void WriteFiles() {
    WriteBytes(target_, "old");
    WriteBytes(newFile_, "new");
  }
  // After a failure both files are as they were, and nothing else is left.
  void ExpectUntouched() {
    EXPECT_EQ("old", ReadBytes(target_));
    EXPECT_EQ("new", ReadBytes(newFile_));
    EXPECT_EQ((Names{"new.tmp", "song.flac"}), ListFolder(dir_.path()));
  }
  // After a success the target holds the new content, alone.
  void ExpectReplaced() {
    EXPECT_EQ("new", ReadBytes(target_));
    EXPECT_EQ(Names{"song.flac"}, ListFolder(dir_.path()));
  }

  TempDir dir_;
  const std::string target_ = dir_ / "song.flac";
  const std::string newFile_ = dir_ / "new.tmp";
};

// A target that another program, or another descriptor of this one, holds
// without sharing (an exclusive flock) is reported as locked and left as it
// was, also when the new file was first copied in from another file system:
// that copy goes again.
TEST_F(ReplaceWithBackupTest, LockedTarget) {
  TempDir elsewhere;
  OtherFileSystem other(elsewhere.path());
  std::vector<std::string> newFiles{newFile_};
  if (other.ok()) newFiles.push_back(other / "new.tmp");
  const ino_t inode = StatOf(target_).st_ino;
  for (const std::string& newFile : newFiles) {
    WriteBytes(newFile, "new");
    for (bool otherProcess : {true, false}) {
      for (uint32_t flags : {0u, REPLACE_RETRY_SHARING}) {
        SCOPED_TRACE(newFile + (otherProcess ? ", another process" : ", another descriptor"));
        std::unique_ptr<LockHolder> holder;
        int fd = -1;
        if (otherProcess) {
          holder.reset(new LockHolder(target_, true));
        } else {
          fd = open(target_.c_str(), O_RDONLY);
          ASSERT_EQ(0, flock(fd, LOCK_EX));
        }
        std::string message;
        EXPECT_FALSE(Replace(target_, newFile, &message, flags));
        EXPECT_EQ("The file \"" + target_ + "\" is locked by another application.", message);
        EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
        if (fd >= 0) close(fd);
        ExpectUntouched();
        EXPECT_EQ(inode, StatOf(target_).st_ino);
        EXPECT_EQ("new", ReadBytes(newFile));
      }
    }
  }
}

// The lock test of the target opens it as a copy of it would, for reading:
// a refusal is retried 5 times on sharing violations only, with flag
// 0x800, and only a target that is still locked then is reported as
// locked. A target that is let go, or that cannot be opened for another
// reason, is replaced (the move's same-file test opens it once more).
TEST_F(ReplaceWithBackupTest, SharingRetries) {
  const std::string locked = "The file \"" + target_ + "\" is locked by another application.";
  struct Case {
    const char* name;
    uint32_t flags;
    int refusals;  // of the target's opens for reading
    int error;     // the errno of a refusal
    bool probeRefused;
    int readOpens;
    std::string message;  // empty: success
  } const cases[] = {
      {"locked, no retries", 0, 99, EWOULDBLOCK, true, 1, locked},
      {"locked, 5 retries", REPLACE_RETRY_SHARING, 99, EWOULDBLOCK, true, 6, locked},
      {"let go before the last retry", REPLACE_RETRY_SHARING, 5, EWOULDBLOCK, true, 7, ""},
      {"other errors are not retried", REPLACE_RETRY_SHARING, 1, ENOLCK, false, 2, ""},
      {"let go before the lock test", 0, 1, EWOULDBLOCK, false, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFiles();
    int readOpens = 0;
    FileCallHooks hooks;
    hooks.lock = [&](int fd, int) {
      if (!IsOpenOn(fd, target_)) return 0;
      // The lock test opens the target for reading; IsFileLocked opens it
      // for writing too.
      if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        return ++readOpens <= c.refusals ? c.error : 0;
      }
      return c.probeRefused ? EWOULDBLOCK : 0;
    };
    ScopedFileCallHooks scoped(hooks);
    std::string message;
    const bool ok = Replace(target_, newFile_, &message, c.flags);
    EXPECT_EQ(c.message.empty(), ok);
    EXPECT_EQ(c.readOpens, readOpens);
    if (ok) {
      EXPECT_EQ("(unchanged)", message);
      ExpectReplaced();
    } else {
      EXPECT_EQ(c.message, message);
      ExpectUntouched();
    }
  }
}

// A folder whose entries cannot change (chattr +i) cannot take the new
// file: the rename, or across file systems the copy into the folder, is
// refused, and the target and the new file stay as they were.
TEST(ReplaceWithBackup, FolderThatCannotChange) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  const std::string folder = dir / "out";
  const std::string target = folder + "/song.flac";
  mkdir(folder.c_str(), 0755);
  WriteBytes(target, "old");
  const ino_t inode = StatOf(target).st_ino;
  REQUIRE_IMMUTABLE(folder);
  std::vector<std::string> newFiles{dir / "new.tmp"};
  if (other.ok()) newFiles.push_back(other / "new.tmp");
  for (const std::string& newFile : newFiles) {
    WriteBytes(newFile, "new");
    std::string message;
    EXPECT_FALSE(Replace(target, newFile, &message));
    EXPECT_EQ("Failed to replace file \"" + target + "\", code 5: Access is denied.\r\n", message)
        << newFile;
    EXPECT_EQ(ERROR_ACCESS_DENIED, OsLastError());
    EXPECT_EQ("old", ReadBytes(target));
    EXPECT_EQ(inode, StatOf(target).st_ino);
    EXPECT_EQ(Names{"song.flac"}, ListFolder(folder));
    EXPECT_EQ("new", ReadBytes(newFile));
  }
}

// A folder that keeps its entries (chattr +a) lets the target's read-only
// attribute be cleared but not the target be replaced: the target keeps its
// protection, and nothing else is left beside it.
TEST(ReplaceWithBackup, FolderThatKeepsItsEntriesLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string folder = dir / "keep";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string target = folder + "/song.flac";
  const std::string newFile = dir / "new.tmp";
  WriteBytes(target, "old");
  chmod(target.c_str(), 0444);
  WriteBytes(newFile, "new");
  const struct stat before = StatOf(target);
  if (!SetAppendOnly(folder, true)) {
    GTEST_SKIP() << "the file system of the temporary folder has no append-only flag";
  }
  std::string message;
  EXPECT_FALSE(Replace(target, newFile, &message));
  SetAppendOnly(folder, false);
  EXPECT_EQ(Names{"song.flac"}, ListFolder(folder));
  EXPECT_EQ(
      "Failed to replace file \"" + target + "\", code 5: the read-only attribute is set.\r\n",
      message);
  const struct stat after = StatOf(target);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(0444u, after.st_mode & 0777);
  EXPECT_EQ("old", ReadBytes(target));
  EXPECT_EQ("new", ReadBytes(newFile));
}

// A move that fails leaves the target exactly as it was (the same file:
// inode, links, mode) and the new file where it was, and nothing beside
// them. The target's name holds wildcard characters, which are plain name
// characters here.
TEST(ReplaceWithBackup, MoveFailsWithoutTouchingTheTarget) {
  TempDir dir;
  const std::string target = dir / "Why?.flac";
  const std::string newFile = dir / "new.tmp";
  const std::string failed = "Failed to replace file \"" + target + "\", code ";
  struct Case {
    mode_t mode;
    bool immutable;
    bool newFileExists;
    int renameError;  // of the rename onto the target; 0: none
    std::string expected;
  } const cases[] = {
      {0444, true, true, 0, failed + "5: the read-only attribute is set.\r\n"},
      {0644, true, true, 0, failed + "5: Access is denied.\r\n"},
      {0644, false, false, 0, failed + "2: The system cannot find the file specified.\r\n"},
      {0644, false, true, ENOSPC, failed + "112: There is not enough space on the disk.\r\n"},
  };
  for (const Case& c : cases) {
    WriteBytes(target, "old");
    chmod(target.c_str(), c.mode);
    ASSERT_EQ(0, link(target.c_str(), (dir / "link.flac").c_str()));
    const struct stat before = StatOf(target);
    if (c.newFileExists) WriteBytes(newFile, "new");
    if (c.immutable && !SetImmutable(target, true)) {
      GTEST_SKIP() << "the file system of the temporary folder has no immutable flag";
    }
    std::string message;
    {
      FileCallHooks hooks;
      hooks.rename = [&](const char*, const char* to) { return target == to ? c.renameError : 0; };
      ScopedFileCallHooks scoped(hooks);
      EXPECT_FALSE(Replace(target, newFile, &message));
    }
    EXPECT_EQ(c.expected, message);
    EXPECT_EQ(std::stoul(c.expected.substr(failed.size())), OsLastError());
    SetImmutable(target, false);
    EXPECT_EQ("old", ReadBytes(target));
    const struct stat after = StatOf(target);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(2u, after.st_nlink);
    EXPECT_EQ(c.mode, after.st_mode & 0777);
    Names expected{"Why?.flac", "link.flac"};
    if (c.newFileExists) {
      EXPECT_EQ("new", ReadBytes(newFile));
      expected.push_back("new.tmp");
    }
    EXPECT_EQ(expected, ListFolder(dir.path()));
    unlink(newFile.c_str());
    unlink((dir / "link.flac").c_str());
  }
}

TEST(ReplaceWithBackup, LinkIsReplacedAndItsDestinationLeftAlone) {
  TempDir dir;
  mkdir((dir / "other").c_str(), 0755);
  const std::string destination = dir / "other/master.flac";
  const std::string link = dir / "song.flac";
  WriteBytes(destination, "old");
  chmod(destination.c_str(), 0444);
  ASSERT_EQ(0, symlink(destination.c_str(), link.c_str()));

  // A failed move is not blamed on the destination's attribute.
  WriteBytes(dir / "new.tmp", "new");
  {
    FileCallHooks hooks;
    hooks.rename = [&](const char*, const char* to) { return link == to ? EACCES : 0; };
    ScopedFileCallHooks scoped(hooks);
    std::string message;
    EXPECT_FALSE(Replace(link, dir / "new.tmp", &message));
    EXPECT_EQ("Failed to replace file \"" + link + "\", code 5: Access is denied.\r\n", message);
  }

  ASSERT_TRUE(Replace(link, dir / "new.tmp", nullptr));
  struct stat st;
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("new", ReadBytes(link));
  EXPECT_EQ("old", ReadBytes(destination));
  EXPECT_EQ(0444u, StatOf(destination).st_mode & 07777);
  EXPECT_EQ((Names{"other", "song.flac"}), ListFolder(dir.path()));
}

// A new file too large for the target's file system does not fit into the
// target's folder: the failed copy there leaves the target alone.
TEST(ReplaceWithBackup, TargetFileSystemFull) {
  TempDir dir;
  OtherFileSystem small(dir.path(), "4m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string target = small / "song.flac";
  const std::string newFile = dir / "new.tmp";
  const std::string old(1536 * 1024, 'o');
  WriteBytes(target, old);
  const ino_t inode = StatOf(target).st_ino;
  WriteBytes(newFile, std::string(3 * 1024 * 1024, 'n'));
  std::string message;
  EXPECT_FALSE(Replace(target, newFile, &message));
  EXPECT_EQ("Failed to replace file \"" + target +
                "\", code 112: There is not enough space on the disk.\r\n",
            message);
  EXPECT_EQ(ERROR_DISK_FULL, OsLastError());
  EXPECT_TRUE(ReadBytes(target) == old);
  EXPECT_EQ(inode, StatOf(target).st_ino);
  EXPECT_EQ(Names{"song.flac"}, ListFolder(small.path()));
  EXPECT_TRUE(PathExists(newFile));
}

// An interrupted replacement with the new file on another file system: the
// new file is copied into the target's folder before the old target is
// touched, so the target's name holds the old content all through the
// copies. The child stops in the middle of the new file's copy, deletes the
// registered temporary files as an ending run does, and ends.
TEST(ReplaceWithBackup, InterruptedAcrossFileSystems) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  const std::string target = dir / "out/song.flac";
  const std::string newFile = other / "new.tmp";
  mkdir((dir / "out").c_str(), 0755);
  WriteBytes(target, "old");
  WriteBytes(newFile, std::string(100000, 'n'));
  const int status = RunInChild([&] {
    FileCallHooks hooks;
    bool targetKept = true;
    hooks.copy = [&](int in, int) {
      targetKept = targetKept && ReadBytes(target) == "old";
      if (!IsOpenOn(in, newFile)) return 0;
      OsDeleteRegisteredTempFiles();
      _exit(targetKept ? 0 : 4);
    };
    ScopedFileCallHooks scoped(hooks);
    Replace(target, newFile, nullptr);
    return 3;  // the new file was not copied
  });
  EXPECT_EQ(0, status) << "4: the target's name did not hold the old content";
  EXPECT_EQ("old", ReadBytes(target));
  EXPECT_EQ(Names{"song.flac"}, ListFolder(dir / "out"));
}

// A folder (also through a link) or another file that is not a regular one
// is refused before anything of it is changed.
TEST(ReplaceWithBackup, NonRegularTargetsAreRefused) {
  TempDir dir;
  const std::string newFile = dir / "new.tmp";
  mkdir((dir / "folder").c_str(), 0555);
  ASSERT_EQ(0, symlink((dir / "folder").c_str(), (dir / "link").c_str()));
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0444));
  ASSERT_EQ(0, symlink("/dev/null", (dir / "device").c_str()));
  WriteBytes(newFile, "new");
  const Names before = ListFolder(dir.path());
  for (const char* name : {"folder", "link", "pipe", "device"}) {
    const std::string target = dir / name;
    const struct stat old = StatOf(target);
    std::string message;
    EXPECT_FALSE(Replace(target, newFile, &message));
    EXPECT_EQ("Failed to replace file \"" + target +
                  "\", code 5: the target is not a regular file.\r\n",
              message);
    EXPECT_EQ(ERROR_ACCESS_DENIED, OsLastError());
    const struct stat now = StatOf(target);
    EXPECT_EQ(old.st_ino, now.st_ino) << name;
    EXPECT_EQ(old.st_mode, now.st_mode) << name;
    EXPECT_EQ(before, ListFolder(dir.path()));
    EXPECT_EQ(Names(), ListFolder(dir / "folder"));
  }
}

// The new content is flushed to disk before it takes the target's name,
// and the target's folder after; the new file's folder is none of the
// replacement's business: it is not flushed,
// and a temporary folder that its user may write to but not list (0333)
// serves as well as any.
TEST(ReplaceWithBackup, TemporaryFolderIsNotFlushed) {
  TempDir dir;
  const std::string tmp = dir / "tmp";
  const std::string out = dir / "out";
  mkdir(tmp.c_str(), 0);
  mkdir(out.c_str(), 0);
  chmod(tmp.c_str(), 0333);
  chmod(out.c_str(), 0777);
  const std::string newFile = tmp + "/new.tmp";
  const std::string target = out + "/song.flac";
  WriteBytes(newFile, "new");
  WriteBytes(target, "old");
  {
    std::vector<std::string> flushed;
    FileCallHooks hooks;
    hooks.flush = [&](int fd) {
      for (const std::string& path : {tmp, out, newFile}) {
        if (IsOpenOn(fd, path)) flushed.push_back(path);
      }
      return 0;
    };
    ScopedFileCallHooks scoped(hooks);
    EXPECT_TRUE(Replace(target, newFile, nullptr));
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), tmp), 0);
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), out), 1);
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), newFile), 1);
  }

  WriteBytes(newFile, "newer");
  const int status = RunUnprivileged([&] { return Replace(target, newFile, nullptr) ? 0 : 4; });
  if (status < 0) GTEST_SKIP() << "a child bound by permission bits needs root";
  EXPECT_EQ(0, status);
  EXPECT_EQ("newer", ReadBytes(target));
  EXPECT_EQ(Names{"song.flac"}, ListFolder(out));
  EXPECT_EQ(Names(), ListFolder(tmp));
}

// A replacement interrupted at its rename, just before it or just after
// it, leaves the old or the new file under the target's name and nothing
// else in the target's folder: no backup is made, and the copy that a new
// file on another file system makes there is registered, so that the
// interrupt's clean-up deletes it. The child stops at the rename onto the
// target (after making it, when asked), deletes the registered temporary
// files as an ending run does, and ends.
TEST(ReplaceWithBackup, InterruptedAtTheRename) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  const std::string out = dir / "out";
  const std::string target = out + "/song.flac";
  mkdir(out.c_str(), 0755);
  mkdir((dir / "tmp").c_str(), 0755);
  std::vector<std::string> newFolders{dir / "tmp"};
  if (other.ok()) newFolders.push_back(other.path());
  for (const std::string& newFolder : newFolders) {
    for (bool renamed : {false, true}) {
      SCOPED_TRACE(newFolder + (renamed ? ", after the rename" : ", before the rename"));
      WriteBytes(target, "old");
      const int status = RunInChild([&] {
        const std::string newFile = U8(MakeTempName(W(newFolder).TextW(), nullptr, 0));
        WriteBytes(newFile, "new");
        FileCallHooks hooks;
        hooks.rename = [&](const char* from, const char* to) {
          if (target != to) return 0;
          if (renamed && renameat(AT_FDCWD, from, AT_FDCWD, to) != 0) _exit(4);
          OsDeleteRegisteredTempFiles();
          _exit(0);
          return 0;
        };
        ScopedFileCallHooks scoped(hooks);
        Replace(target, newFile, nullptr);
        return 3;  // no rename onto the target
      });
      EXPECT_EQ(0, status);
      EXPECT_EQ(renamed ? "new" : "old", ReadBytes(target));
      EXPECT_EQ(Names{"song.flac"}, ListFolder(out));
      EXPECT_EQ(Names(), ListFolder(newFolder));
    }
  }
}

// Where no name for the copy of a new file from another file system can be
// made in the target's folder, the replacement fails and changes nothing.
TEST(ReplaceWithBackup, NoNameForTheCopyInTheTargetFolder) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  const std::string folder = dir / "out";
  const std::string target = folder + "/song.flac";
  const std::string link = folder + "/link.flac";
  const std::string destination = dir / "master.flac";
  const std::string newFile = other / "new.tmp";
  mkdir(folder.c_str(), 0755);
  // Each of the three searches below tries 400 "KVT%4X.tmp" names, one
  // random number per name: all of them are taken.
  const std::vector<int> numbers = NextRandomNumbers(3 * 400);
  ASSERT_EQ(3u * 400, numbers.size());
  TakeNames(folder, "KVT%4X.tmp", numbers);
  WriteBytes(target, "old");
  WriteBytes(destination, "master");
  ASSERT_EQ(0, symlink(destination.c_str(), link.c_str()));
  // The system-style names first tried: an immutable folder refuses them
  // at once, elsewhere every one of them is taken.
  const bool immutable = SetImmutable(folder, true);
  if (!immutable) {
    std::vector<int> all;
    for (int n = 1; n <= 0xFFFF; ++n) all.push_back(n);
    TakeNames(folder, "KVT%X.tmp", all);
  }
  const Names taken = ListFolder(folder);
  EXPECT_TRUE(MakeTempName(W(folder).TextW(), nullptr, TEMP_ONLY_IN_FOLDER).IsEmpty());

  // The target is never written over in place, where a failure partway
  // would leave part of the new file and lose the old one: it stays as it
  // is, and so does the destination of a link.
  const std::string reason = immutable ? "Access is denied." : "The file exists.";
  WriteBytes(newFile, "new content");
  for (const std::string& name : {target, link}) {
    SCOPED_TRACE(name);
    std::string message;
    EXPECT_FALSE(Replace(name, newFile, &message));
    EXPECT_EQ("Unable to replace the file \"" + name + "\".\r\n" + reason + "\r\n", message);
    EXPECT_EQ("old", ReadBytes(target));
    EXPECT_EQ("master", ReadBytes(destination));
    EXPECT_EQ("new content", ReadBytes(newFile));
  }
  EXPECT_EQ(taken, ListFolder(folder));
}

}  // namespace
