// Tests of the platform layer on real files, child processes and a
// pseudo-terminal.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "gtest/gtest.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/terminal.h"
#include "tests/test_util.h"

// The out-of-memory test asks for more than the address checker lets
// through unless it may answer with null, as the system's allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// A path given as the system's bytes, in the program's form.
String P(const std::string& bytes) { return PathFromBytes(bytes); }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

TEST(PlatformErrors, ErrnoValuesMapToWindowsNumbers) {
  const struct {
    int err;
    uint32_t code;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},       {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES}, {EEXIST, ERROR_FILE_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},   {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},           {ENAMETOOLONG, ERROR_INVALID_NAME},
      {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, OsErrorFromErrno(c.err)) << strerror(c.err);
    EXPECT_FALSE(OsErrorMessage(c.code).IsEmpty()) << c.code;
  }
  // Anything else keeps its own code and the system's text.
  uint32_t own = OsErrorFromErrno(ELOOP);
  EXPECT_EQ(ERROR_ERRNO_BASE | ELOOP, own);
  EXPECT_EQ(std::string(strerror(ELOOP)), U8(OsErrorMessage(own)));
  EXPECT_TRUE(OsErrorMessage(9999).IsEmpty());
  EXPECT_EQ("The system cannot find the file specified.",
            U8(OsErrorMessage(ERROR_FILE_NOT_FOUND)));
  EXPECT_EQ("Access is denied.", U8(OsErrorMessage(ERROR_ACCESS_DENIED)));
  EXPECT_EQ("There is not enough space on the disk.", U8(OsErrorMessage(ERROR_DISK_FULL)));
}

TEST(PlatformErrors, FailedOpensLeaveTheMatchingCode) {
  TempDir dir;
  WriteBytes(dir / "file", "x");
  mkdir((dir / "folder").c_str(), 0755);
  symlink("loop", (dir / "loop").c_str());
  const struct {
    std::string path;
    uint32_t disposition;
    uint32_t code;
  } cases[] = {
      {dir / "missing.wav", OS_OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir / "nofolder/x.wav", OS_OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir / "nofolder/x.wav", OS_CREATE_NEW, ERROR_PATH_NOT_FOUND},
      {dir / "file/x.wav", OS_OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir / "file", OS_CREATE_NEW, ERROR_FILE_EXISTS},
      {dir / "folder", OS_OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir / std::string(300, 'a'), OS_OPEN_EXISTING, ERROR_INVALID_NAME},
      {dir / "loop", OS_OPEN_EXISTING, ERROR_ERRNO_BASE | ELOOP},
  };
  for (const auto& c : cases) {
    OsSetLastError(0);
    EXPECT_EQ(-1, OsOpenFile(P(c.path).TextW(), OS_ACCESS_READ, OS_SHARE_READ, c.disposition))
        << c.path;
    EXPECT_EQ(c.code, OsLastError()) << c.path;
  }
}

TEST(PlatformNames, InvalidBytesSurviveTheRoundTrip) {
  const std::string cases[] = {
      "plain.wav",
      "caf\xC3\xA9.wav",          // valid UTF-8
      "\xF0\x9F\x8E\xB5.wav",     // outside the BMP: a surrogate pair
      "caf\xE9.wav",              // Latin-1
      "\xC0\x80",                 // overlong
      "\xED\xA0\x80",             // an encoded surrogate
      "\xE2\x82",                 // cut short
      "\x80\xBF\xFF\xFE",         // stray bytes
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(bytes, BytesOfPath(P(bytes))) << bytes;
  }
  String latin = P("caf\xE9");
  ASSERT_EQ(4, latin.LengthW());
  EXPECT_EQ(0xDCE9, latin.CharAtW(3));
  String pair = P("\xF0\x9F\x8E\xB5");
  ASSERT_EQ(2, pair.LengthW());
  EXPECT_EQ(0xD83C, pair.CharAtW(0));
  EXPECT_EQ(0xDFB5, pair.CharAtW(1));
}

TEST(PlatformNames, Latin1FileNameIsListedAndOpened) {
  TempDir dir;
  std::string name = "caf\xE9.wav";
  WriteBytes(dir / name, "RIFF");
  OsDirectory* listing = OsOpenDirectory(P(dir.path()).TextW());
  ASSERT_NE(nullptr, listing);
  String entry;
  String found;
  while (OsReadDirectory(listing, entry)) {
    if (entry.LengthW() > 2) found = entry;
  }
  EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
  OsCloseDirectory(listing);
  ASSERT_EQ(8, found.LengthW());
  EXPECT_EQ(0xDCE9, found.CharAtW(3));

  String full = P(dir.path() + "/");
  full.Append(found);
  OsEntry info;
  ASSERT_TRUE(OsStat(full.TextW(), info));
  EXPECT_EQ(4u, info.size);
  int fd = OsOpenFile(full.TextW(), OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
  ASSERT_GE(fd, 0);
  char bytes[8] = {};
  EXPECT_EQ(4, OsReadFile(fd, bytes, 8));
  EXPECT_EQ("RIFF", std::string(bytes));
  OsCloseFile(fd);
}

TEST(PlatformNames, MissingFolderCannotBeListed) {
  TempDir dir;
  EXPECT_EQ(nullptr, OsOpenDirectory(P(dir / "none").TextW()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());
}

// Every service that takes a path takes one longer than the system takes
// whole (PATH_MAX): folders are made, files created, written, looked up,
// listed, copied, replaced by a temporary file, given attributes, times and
// modes, flushed and deleted, and a missing entry keeps its true error.
TEST(PlatformFiles, PathsLongerThanTheSystemTakes) {
  TempDir dir;
  std::string folder = dir.path();
  while (folder.size() <= PATH_MAX) {
    folder += "/" + std::string(250, 'f');
    ASSERT_TRUE(OsCreateDirectory(P(folder).TextW())) << folder.size();
  }
  const String source = P(folder + "/source.wav");
  const String target = P(folder + "/target.flac");
  int fd = OsOpenFile(source.TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(5, OsWriteFile(fd, "12345", 5));
  OsCloseFile(fd);
  OsEntry entry;
  ASSERT_TRUE(OsStat(source.TextW(), entry));
  EXPECT_EQ(5u, entry.size);
  ASSERT_TRUE(OsCopyFile(source.TextW(), target.TextW(), true));

  String temp;
  ASSERT_TRUE(OsCreateTempFile(P(folder).TextW(), u"KVT", temp));
  FILE* out = OsOpenStdioWrite(temp.TextW());
  ASSERT_NE(nullptr, out);
  EXPECT_TRUE(OsWriteStdio(out, "new", 3));
  EXPECT_TRUE(OsCloseStdio(out));
  EXPECT_TRUE(OsSetFileTimes(temp.TextW(), OsTime{entry.accessTime, 0}, OsTime{entry.writeTime, 0}));
  EXPECT_TRUE(OsCopySecurity(source.TextW(), temp.TextW()));
  EXPECT_TRUE(OsFlushFileToDisk(temp.TextW()));
  ASSERT_TRUE(OsMoveFile(temp.TextW(), target.TextW()));
  FILE* in = OsOpenStdioRead(target.TextW());
  ASSERT_NE(nullptr, in);
  char bytes[8] = {};
  EXPECT_EQ(3u, fread(bytes, 1, sizeof bytes, in));
  fclose(in);
  EXPECT_EQ("new", std::string(bytes));

  EXPECT_TRUE(OsSetAttributes(target.TextW(), OS_ATTR_READONLY));
  uint32_t attributes = 0;
  EXPECT_TRUE(OsGetAttributes(target.TextW(), attributes));
  EXPECT_EQ(OS_ATTR_READONLY, attributes & OS_ATTR_READONLY);

  OsDirectory* listing = OsOpenDirectory(P(folder).TextW());
  ASSERT_NE(nullptr, listing);
  std::vector<std::string> names;
  String name;
  while (OsReadDirectory(listing, name)) {
    if (name.LengthW() > 2) names.push_back(BytesOfPath(name));
  }
  OsCloseDirectory(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"source.wav", "target.flac"}));

  EXPECT_TRUE(OsDeleteFile(source.TextW()));
  EXPECT_FALSE(OsStat(source.TextW(), entry));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  EXPECT_LT(OsOpenFile(P(folder + "/gone/x.wav").TextW(), OS_ACCESS_READ, OS_SHARE_READ,
                       OS_OPEN_EXISTING),
            0);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());
}

// folder extended by components of at most 200 bytes until it is exactly
// length bytes long.
std::string FolderOfLength(std::string folder, size_t length) {
  while (folder.size() < length) {
    const size_t left = length - folder.size();
    // "/" and at least one byte: no component is left for a single byte.
    const size_t piece = left <= 201 ? left - 1 : left - 201 >= 2 ? 200 : 150;
    folder += "/" + std::string(piece, 'd');
  }
  return folder;
}

// The system takes a path, or a piece of one, of at most PATH_MAX - 1 bytes:
// the long-path helper takes whole only what is shorter than PATH_MAX and
// opens longer folder parts in pieces that never reach PATH_MAX bytes, also
// where a piece of exactly PATH_MAX bytes would end in a "/".
TEST(PlatformFiles, PathPiecesAtTheSystemsLimit) {
  TempDir dir;
  const std::string name = "x.wav";
  struct Case {
    const char* what;
    std::string folder;
  } const cases[] = {
      {"a whole path of PATH_MAX - 1 bytes",
       FolderOfLength(dir / "a", PATH_MAX - 1 - 1 - name.size())},
      {"a whole path of PATH_MAX bytes", FolderOfLength(dir / "b", PATH_MAX - 1 - name.size())},
      {"a folder part of PATH_MAX - 1 bytes", FolderOfLength(dir / "c", PATH_MAX - 1)},
      {"a folder part of PATH_MAX bytes", FolderOfLength(dir / "d", PATH_MAX)},
      {"a \"/\" at byte PATH_MAX of the folder part",
       FolderOfLength(dir / "e", PATH_MAX) + "/" + std::string(100, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t start = dir.path().size() + 1;
    for (size_t slash = c.folder.find('/', start); slash != std::string::npos;
         slash = c.folder.find('/', slash + 1)) {
      ASSERT_TRUE(OsCreateDirectory(P(c.folder.substr(0, slash)).TextW())) << slash;
    }
    ASSERT_TRUE(OsCreateDirectory(P(c.folder).TextW())) << c.folder.size();
    const String file = P(c.folder + "/" + name);
    const int fd = OsOpenFile(file.TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
    ASSERT_GE(fd, 0) << OsLastError();
    EXPECT_EQ(5, OsWriteFile(fd, "12345", 5));
    OsCloseFile(fd);
    OsEntry entry;
    ASSERT_TRUE(OsStat(file.TextW(), entry));
    EXPECT_EQ(5u, entry.size);
    EXPECT_TRUE(OsDeleteFile(file.TextW()));
    EXPECT_FALSE(OsStat(file.TextW(), entry));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  }
}

// A listing stands for its folder: entries looked up, subfolders and the
// parent opened relative to it.
TEST(PlatformNames, ListingsOpenRelativeToTheirFolder) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  WriteBytes(dir / "sub/x.wav", "123");
  OsDirectory* top = OsOpenDirectory(P(dir.path()).TextW());
  ASSERT_NE(nullptr, top);
  OsDirectory* sub = OsOpenSubdirectory(top, u"sub");
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(nullptr, OsOpenSubdirectory(top, u"none"));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());
  OsEntry entry;
  ASSERT_TRUE(OsStatEntry(sub, u"x.wav", entry));
  EXPECT_EQ(3u, entry.size);
  OsEntry topEntry, parentEntry;
  OsDirectory* parent = OsOpenParentDirectory(sub);
  ASSERT_NE(nullptr, parent);
  ASSERT_TRUE(OsStatDirectory(top, topEntry));
  ASSERT_TRUE(OsStatDirectory(parent, parentEntry));
  EXPECT_EQ(topEntry.inode, parentEntry.inode);
  EXPECT_EQ(OS_TYPE_FOLDER, parentEntry.type);
  for (OsDirectory* d : {top, sub, parent}) OsCloseDirectory(d);
}

// The names a listing gives, read with OsReadDirectory up to count of
// them (all by default), as the system's bytes.
std::vector<std::string> ReadNames(OsDirectory* listing, size_t count = SIZE_MAX) {
  std::vector<std::string> names;
  String name;
  while (names.size() < count && OsReadDirectory(listing, name)) {
    names.push_back(BytesOfPath(name));
  }
  return names;
}

// The names of a folder as readdir gives them, sorted.
std::vector<std::string> NamesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = d != nullptr ? readdir(d) : nullptr) names.push_back(e->d_name);
  if (d != nullptr) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A listing far longer than one read of the system brings, of names of
// the longest length (255 bytes, also of two-byte characters), read in
// turns with other listings, one of them closed before its end: each gives
// every name of its folder once, as readdir does, and its end stays the
// end.
TEST(PlatformNames, LongListingsReadInTurns) {
  TempDir dir;
  for (const char* folder : {"long", "short", "other"}) {
    ASSERT_EQ(0, mkdir((dir / folder).c_str(), 0755));
  }
  for (int i = 0; i < 1500; i++) {
    std::string number = std::to_string(10000 + i);
    WriteBytes(dir / ("long/" + std::string(250, 'n') + number), "");
  }
  std::string wide;
  for (int i = 0; i < 127; i++) wide += "\xC3\xA9";
  WriteBytes(dir / ("long/" + wide + "x"), "");
  for (int i = 0; i < 300; i++) WriteBytes(dir / ("short/" + std::to_string(i)), "");
  for (int i = 0; i < 300; i++) WriteBytes(dir / ("other/" + std::to_string(i)), "");

  OsDirectory* longListing = OsOpenDirectory(P(dir / "long").TextW());
  ASSERT_NE(nullptr, longListing);
  std::vector<std::string> longNames = ReadNames(longListing, 100);
  OsDirectory* shortListing = OsOpenDirectory(P(dir / "short").TextW());
  ASSERT_NE(nullptr, shortListing);
  std::vector<std::string> shortNames = ReadNames(shortListing);
  EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
  for (const std::string& name : ReadNames(longListing, 500)) longNames.push_back(name);
  OsDirectory* otherListing = OsOpenDirectory(P(dir / "other").TextW());
  ASSERT_NE(nullptr, otherListing);
  EXPECT_EQ(10u, ReadNames(otherListing, 10).size());
  OsCloseDirectory(otherListing);
  for (const std::string& name : ReadNames(longListing)) longNames.push_back(name);
  EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
  String name;
  EXPECT_FALSE(OsReadDirectory(longListing, name));
  EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
  EXPECT_TRUE(name.IsEmpty());
  OsCloseDirectory(longListing);
  OsCloseDirectory(shortListing);

  std::sort(longNames.begin(), longNames.end());
  std::sort(shortNames.begin(), shortNames.end());
  ASSERT_EQ(1503u, longNames.size());
  EXPECT_TRUE(longNames == NamesOf(dir / "long"));
  EXPECT_TRUE(std::binary_search(longNames.begin(), longNames.end(), wide + "x"));
  EXPECT_EQ(shortNames, NamesOf(dir / "short"));
}

// A listing for folders alone gives the entries that may be folders, with
// the kind the listing tells: folders (also "." and "..") and links, a
// dangling one too; on a file system that tells no kinds, every entry.
TEST(PlatformNames, ListingOfPossibleFolders) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  WriteBytes(dir / "a.wav", "");
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
  ASSERT_EQ(0, symlink("sub", (dir / "to-sub").c_str()));
  ASSERT_EQ(0, symlink("a.wav", (dir / "to-a.wav").c_str()));
  ASSERT_EQ(0, symlink("missing", (dir / "dangling").c_str()));
  auto possibleFolders = [&] {
    std::vector<std::string> seen;
    OsDirectory* listing = OsOpenDirectory(P(dir.path()).TextW());
    EXPECT_NE(nullptr, listing);
    String name;
    uint32_t kind = 99;
    while (listing != nullptr && OsReadPossibleFolder(listing, name, kind)) {
      seen.push_back(BytesOfPath(name) + (kind == OS_LISTED_FOLDER    ? " folder"
                                          : kind == OS_LISTED_UNKNOWN ? " unknown"
                                                                      : " other"));
    }
    EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
    OsCloseDirectory(listing);
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  EXPECT_EQ(possibleFolders(),
            (std::vector<std::string>{". folder", ".. folder", "dangling unknown", "sub folder",
                                      "to-a.wav unknown", "to-sub unknown"}));
  ScopedUnknownKinds unknown;
  EXPECT_EQ(possibleFolders(),
            (std::vector<std::string>{". unknown", ".. unknown", "a.wav unknown",
                                      "dangling unknown", "pipe unknown", "sub unknown",
                                      "to-a.wav unknown", "to-sub unknown"}));
}

// A listing whose read fails partway (the second of its three reads of the
// system) gives the names read before, then false with the failure's code
// and text, never the end; a later read goes on where it stopped, so no
// name is lost or repeated. An interrupted read is made again, and a
// folder removed while it is listed ends as an empty one does.
TEST(PlatformNames, ListingThatFailsPartway) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "many").c_str(), 0755));
  for (int i = 0; i < 300; i++) {
    WriteBytes(dir / ("many/" + std::string(200, 'n') + std::to_string(1000 + i)), "");
  }
  const std::vector<std::string> all = NamesOf(dir / "many");
  const struct {
    int call;  // the read of the listing that fails
    int error;
    uint32_t code;     // the last error once the listing stops
    const char* text;  // its text
  } cases[] = {
      {2, EIO, ERROR_ERRNO_BASE | EIO, "Input/output error"},
      {2, EACCES, ERROR_ACCESS_DENIED, "Access is denied."},
      {1, EIO, ERROR_ERRNO_BASE | EIO, "Input/output error"},
      {2, EINTR, ERROR_NO_MORE_FILES, "There are no more files."},
      {2, ENOENT, ERROR_NO_MORE_FILES, "There are no more files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strerror(c.error) + (" on read " + std::to_string(c.call)));
    int calls = 0;
    FileCallHooks hooks;
    hooks.list = [&](int fd) {
      return IsOpenOn(fd, dir / "many") && ++calls == c.call ? c.error : 0;
    };
    ScopedFileCallHooks scoped(std::move(hooks));
    OsDirectory* listing = OsOpenDirectory(P(dir / "many").TextW());
    ASSERT_NE(nullptr, listing);
    std::vector<std::string> names = ReadNames(listing);
    EXPECT_EQ(c.code, OsLastError());
    EXPECT_EQ(c.text, U8(OsErrorMessage(OsLastError())));
    if (c.code == ERROR_NO_MORE_FILES) {
      std::sort(names.begin(), names.end());
      // Interrupted: every name; removed: an end that stays the end.
      EXPECT_TRUE(c.error == EINTR ? names == all : names.size() < all.size());
      String name;
      EXPECT_FALSE(OsReadDirectory(listing, name));
      EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
    } else {
      EXPECT_EQ(c.call == 1, names.empty());
      EXPECT_LT(names.size(), all.size() / 2);
      for (const std::string& name : ReadNames(listing)) names.push_back(name);
      EXPECT_EQ(ERROR_NO_MORE_FILES, OsLastError());
      std::sort(names.begin(), names.end());
      EXPECT_TRUE(names == all);
    }
    OsCloseDirectory(listing);
  }
  // The listing for folders alone hears of the failure too.
  FileCallHooks hooks;
  hooks.list = [&](int fd) { return IsOpenOn(fd, dir.path()) ? EIO : 0; };
  ScopedFileCallHooks scoped(std::move(hooks));
  OsDirectory* listing = OsOpenDirectory(P(dir.path()).TextW());
  ASSERT_NE(nullptr, listing);
  String name;
  uint32_t kind = 0;
  EXPECT_FALSE(OsReadPossibleFolder(listing, name, kind));
  EXPECT_EQ(ERROR_ERRNO_BASE | EIO, OsLastError());
  OsCloseDirectory(listing);
}

TEST(PlatformFiles, SharingBetweenTwoDescriptors) {
  TempDir dir;
  String path = P(dir / "shared.wav");
  WriteBytes(dir / "shared.wav", "data");
  const uint32_t kAll = OS_SHARE_READ | OS_SHARE_WRITE;
  const struct {
    uint32_t first, second;
    bool secondOpens;
  } cases[] = {
      {kAll, kAll, true},
      {OS_SHARE_READ, OS_SHARE_READ, true},
      {0, kAll, false},
      {kAll, 0, false},
      {0, 0, false},
  };
  for (const auto& c : cases) {
    int first = OsOpenFile(path.TextW(), OS_ACCESS_READ, c.first, OS_OPEN_EXISTING);
    ASSERT_GE(first, 0);
    int second = OsOpenFile(path.TextW(), OS_ACCESS_READ | OS_ACCESS_WRITE, c.second,
                            OS_OPEN_EXISTING);
    EXPECT_EQ(c.secondOpens, second >= 0) << c.first << " " << c.second;
    if (second >= 0) {
      OsCloseFile(second);
    } else {
      EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
    }
    OsCloseFile(first);
  }
  // Closing releases the lock.
  int again = OsOpenFile(path.TextW(), OS_ACCESS_READ, 0, OS_OPEN_EXISTING);
  EXPECT_GE(again, 0);
  OsCloseFile(again);
}

TEST(PlatformFiles, SharingBetweenTwoProcesses) {
  TempDir dir;
  String path = P(dir / "held.wav");
  WriteBytes(dir / "held.wav", "data");
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  pid_t pid = fork();
  if (pid == 0) {
    int fd = OsOpenFile(path.TextW(), OS_ACCESS_READ | OS_ACCESS_WRITE, 0, OS_OPEN_EXISTING);
    char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  EXPECT_EQ(-1, OsOpenFile(path.TextW(), OS_ACCESS_READ, OS_SHARE_READ | OS_SHARE_WRITE,
                           OS_OPEN_EXISTING));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
  // A refused truncating open leaves the held file alone.
  EXPECT_EQ(-1, OsOpenFile(path.TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_ALWAYS));
  EXPECT_EQ("data", ReadBytes(dir / "held.wav"));
  ASSERT_EQ(1, write(release[1], "x", 1));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(0, status);
  int fd = OsOpenFile(path.TextW(), OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
  EXPECT_GE(fd, 0);
  OsCloseFile(fd);
  for (int p : {ready[0], ready[1], release[0], release[1]}) close(p);
}

TEST(PlatformFiles, Dispositions) {
  const struct {
    uint32_t disposition;
    bool exists;
    bool opens;
    const char* contentAfter;  // null: no file
    uint32_t error;
  } cases[] = {
      {OS_OPEN_EXISTING, true, true, "old", 0},
      {OS_OPEN_EXISTING, false, false, nullptr, ERROR_FILE_NOT_FOUND},
      {OS_CREATE_NEW, true, false, "old", ERROR_FILE_EXISTS},
      {OS_CREATE_NEW, false, true, "", 0},
      {OS_CREATE_ALWAYS, true, true, "", 0},
      {OS_CREATE_ALWAYS, false, true, "", 0},
      {OS_OPEN_ALWAYS, true, true, "old", 0},
      {OS_OPEN_ALWAYS, false, true, "", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string file = dir / "f.flac";
    if (c.exists) WriteBytes(file, "old");
    int fd = OsOpenFile(P(file).TextW(), OS_ACCESS_READ | OS_ACCESS_WRITE, 0, c.disposition);
    EXPECT_EQ(c.opens, fd >= 0) << c.disposition << " " << c.exists;
    if (fd >= 0) {
      EXPECT_EQ(c.contentAfter ? static_cast<int64_t>(strlen(c.contentAfter)) : -1,
                OsFileSize(fd));
      OsCloseFile(fd);
    } else {
      EXPECT_EQ(c.error, OsLastError());
    }
    EXPECT_EQ(c.contentAfter != nullptr, PathExists(file));
    if (c.contentAfter) {
      EXPECT_EQ(c.contentAfter, ReadBytes(file));
    }
  }
}

// A named pipe among the sources must not stop the run: opening it does
// not wait for a writer, and with none it reads as empty.
TEST(PlatformFiles, NamedPipeOpensWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "pipe.wav").c_str(), 0644));
  String path = P(dir / "pipe.wav");
  int status = RunInChild([&] {
    alarm(5);  // an open that waits by mistake ends the child
    int fd = OsOpenFile(path.TextW(), OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
    if (fd < 0) return 1;
    char bytes[4];
    int32_t n = OsReadFile(fd, bytes, 4);
    OsCloseFile(fd);
    return n == 0 ? 0 : 2;
  });
  EXPECT_EQ(0, status) << "128 + SIGALRM: the open waited";
}

TEST(PlatformFiles, ReadWriteSeekTruncate) {
  TempDir dir;
  String path = P(dir / "rw.bin");
  int fd = OsOpenFile(path.TextW(), OS_ACCESS_READ | OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(10, OsWriteFile(fd, "0123456789", 10));
  EXPECT_TRUE(OsSeekFile(fd, 4));
  char buffer[16] = {};
  EXPECT_EQ(6, OsReadFile(fd, buffer, 16));
  EXPECT_EQ("456789", std::string(buffer));
  EXPECT_TRUE(OsTruncateFile(fd, 3));
  EXPECT_EQ(3, OsFileSize(fd));
  EXPECT_TRUE(OsFlushFile(fd));
  OsFileId id;
  ASSERT_TRUE(OsFileIdentity(fd, id));
  struct stat st;
  ASSERT_EQ(0, stat((dir / "rw.bin").c_str(), &st));
  EXPECT_EQ(static_cast<uint64_t>(st.st_ino), id.inode);
  EXPECT_EQ(3u, id.size);
  EXPECT_TRUE(OsCloseFile(fd));
  EXPECT_FALSE(OsCloseFile(fd));
  EXPECT_EQ(ERROR_INVALID_HANDLE, OsLastError());
}

TEST(PlatformFiles, ReadOnlyAttributeIsTheOwnerWriteBit) {
  TempDir dir;
  std::string file = dir / "a.wav";
  WriteBytes(file, "x");
  chmod(file.c_str(), 0666);
  String path = P(file);
  uint32_t attributes = 0;
  ASSERT_TRUE(OsGetAttributes(path.TextW(), attributes));
  EXPECT_EQ(OS_ATTR_NORMAL, attributes);

  ASSERT_TRUE(OsSetAttributes(path.TextW(), OS_ATTR_READONLY));
  EXPECT_EQ(0444u, ModeOf(file));
  ASSERT_TRUE(OsGetAttributes(path.TextW(), attributes));
  EXPECT_EQ(OS_ATTR_READONLY, attributes);
  OsEntry entry;
  ASSERT_TRUE(OsStat(path.TextW(), entry));
  EXPECT_EQ(OS_ATTR_READONLY, entry.attributes);

  ASSERT_TRUE(OsSetAttributes(path.TextW(), OS_ATTR_NORMAL));
  EXPECT_EQ(0644u, ModeOf(file));

  // Only the owner's bit counts.
  chmod(file.c_str(), 0466);
  ASSERT_TRUE(OsGetAttributes(path.TextW(), attributes));
  EXPECT_EQ(OS_ATTR_READONLY, attributes);

  mkdir((dir / "folder").c_str(), 0555);
  ASSERT_TRUE(OsGetAttributes(P(dir / "folder").TextW(), attributes));
  EXPECT_EQ(OS_ATTR_DIRECTORY | OS_ATTR_READONLY, attributes);
  EXPECT_FALSE(OsGetAttributes(P(dir / "none").TextW(), attributes));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
}

TEST(PlatformFiles, StatFollowsLinksAndGivesTimes) {
  TempDir dir;
  std::string file = dir / "a.wav";
  WriteBytes(file, "12345");
  timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
  ASSERT_EQ(0, symlink(file.c_str(), (dir / "link").c_str()));
  OsEntry entry;
  ASSERT_TRUE(OsStat(P(dir / "link").TextW(), entry));
  EXPECT_EQ(5u, entry.size);
  EXPECT_EQ(OS_ATTR_NORMAL, entry.attributes);
  EXPECT_EQ(1000000000, entry.accessTime);
  EXPECT_EQ(1200000000, entry.writeTime);
  EXPECT_NE(0, entry.creationTime);
  OsEntry direct;
  ASSERT_TRUE(OsStat(P(file).TextW(), direct));
  EXPECT_EQ(direct.inode, entry.inode);
  EXPECT_EQ(direct.device, entry.device);
  // The same identity as an open descriptor gives.
  int fd = OsOpenFile(P(file).TextW(), OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
  ASSERT_GE(fd, 0);
  OsFileId id;
  ASSERT_TRUE(OsFileIdentity(fd, id));
  OsCloseFile(fd);
  EXPECT_EQ(id.device, entry.device);
  EXPECT_EQ(id.inode, entry.inode);
  ASSERT_TRUE(OsStat(P(dir.path()).TextW(), entry));
  EXPECT_EQ(OS_ATTR_DIRECTORY, entry.attributes);

  // The kind of entry, by path (links followed) and by descriptor.
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0644));
  ASSERT_EQ(0, symlink("/dev/null", (dir / "device").c_str()));
  const struct {
    std::string path;
    uint32_t type;
  } kinds[] = {
      {file, OS_TYPE_FILE},          {dir / "link", OS_TYPE_FILE},
      {dir.path(), OS_TYPE_FOLDER},  {dir / "pipe", OS_TYPE_PIPE},
      {dir / "device", OS_TYPE_OTHER},
  };
  for (const auto& kind : kinds) {
    ASSERT_TRUE(OsStat(P(kind.path).TextW(), entry)) << kind.path;
    EXPECT_EQ(kind.type, entry.type) << kind.path;
    int fd = open(kind.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(OsFileIdentity(fd, id)) << kind.path;
    close(fd);
    EXPECT_EQ(kind.type, id.type) << kind.path;
  }
  // A name with wildcard characters is a name.
  WriteBytes(dir / "a?.wav", "1");
  ASSERT_TRUE(OsStat(P(dir / "a?.wav").TextW(), entry));
  EXPECT_EQ(1u, entry.size);
  EXPECT_FALSE(OsStat(P(dir / "a*").TextW(), entry));
}

TEST(PlatformFiles, DeleteAndCreateFolder) {
  TempDir dir;
  WriteBytes(dir / "a", "x");
  EXPECT_TRUE(OsDeleteFile(P(dir / "a").TextW()));
  EXPECT_FALSE(PathExists(dir / "a"));
  EXPECT_FALSE(OsDeleteFile(P(dir / "a").TextW()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  EXPECT_FALSE(OsDeleteFile(P(dir / "no/a").TextW()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());

  EXPECT_TRUE(OsCreateDirectory(P(dir / "sub").TextW()));
  EXPECT_FALSE(OsCreateDirectory(P(dir / "sub").TextW()));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, OsLastError());
  EXPECT_FALSE(OsDeleteFile(P(dir / "sub").TextW()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, OsLastError());
}

TEST(PlatformFiles, CopyKeepsModeAndHonoursLocks) {
  TempDir dir;
  std::string source = dir / "a.wav";
  WriteBytes(source, std::string(200000, 'q'));
  chmod(source.c_str(), 0640);
  String from = P(source);
  String to = P(dir / "b.wav");
  ASSERT_TRUE(OsCopyFile(from.TextW(), to.TextW(), true));
  EXPECT_EQ(std::string(200000, 'q'), ReadBytes(dir / "b.wav"));
  EXPECT_EQ(0640u, ModeOf(dir / "b.wav"));

  EXPECT_FALSE(OsCopyFile(from.TextW(), to.TextW(), true));
  EXPECT_EQ(ERROR_FILE_EXISTS, OsLastError());
  WriteBytes(dir / "b.wav", std::string(300000, 'z'));
  ASSERT_TRUE(OsCopyFile(from.TextW(), to.TextW(), false));
  EXPECT_EQ(std::string(200000, 'q'), ReadBytes(dir / "b.wav"));

  // A source held without sharing cannot be copied; nothing is created.
  int held = OsOpenFile(from.TextW(), OS_ACCESS_READ, 0, OS_OPEN_EXISTING);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(OsCopyFile(from.TextW(), P(dir / "c.wav").TextW(), false));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
  EXPECT_FALSE(PathExists(dir / "c.wav"));
  OsCloseFile(held);

  EXPECT_FALSE(OsCopyFile(P(dir / "none").TextW(), P(dir / "d.wav").TextW(), false));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());

  // Times to the nanosecond, set and read back as the identity gives them.
  const OsTime access{1000000000, 250};
  const OsTime write{1100000000, 999999999};
  ASSERT_TRUE(OsSetFileTimes(to.TextW(), access, write));
  OsFileId id;
  ASSERT_TRUE(OsPathIdentity(to.TextW(), id));
  EXPECT_TRUE(id.accessTime == access);
  EXPECT_TRUE(id.writeTime == write);
  EXPECT_EQ(200000u, id.size);
  EXPECT_FALSE(OsSetFileTimes(P(dir / "none").TextW(), access, write));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  chmod((dir / "b.wav").c_str(), 0600);
  ASSERT_TRUE(OsCopySecurity(from.TextW(), to.TextW()));
  EXPECT_EQ(0640u, ModeOf(dir / "b.wav"));
}

// A copy or a write that a signal interrupts (EINTR) is made again and
// completes: the kernel's copy, the copy through sendfile that stands in
// where the kernel cannot copy between the two files, and a write at an
// offset.
TEST(PlatformFiles, InterruptedCopiesAndWritesGoOn) {
  TempDir dir;
  const std::string content(200000, 'q');
  const String from = P(dir / "a.wav");
  WriteBytes(dir / "a.wav", content);
  struct Case {
    const char* what;
    int firstCopy;  // the errno of the first kernel copy, 0: none
    int laterCopies;
    int firstSend;  // of the first sendfile
  } const cases[] = {
      {"kernel copy", EINTR, 0, 0},
      {"sendfile", EXDEV, EXDEV, EINTR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int copies = 0;
    int sends = 0;
    FileCallHooks hooks;
    hooks.copy = [&](int, int) { return ++copies == 1 ? c.firstCopy : c.laterCopies; };
    hooks.send = [&](int, int) { return ++sends == 1 ? c.firstSend : 0; };
    ScopedFileCallHooks scoped(hooks);
    EXPECT_TRUE(OsCopyFile(from.TextW(), P(dir / "b.wav").TextW(), false)) << OsLastError();
    EXPECT_EQ(content, ReadBytes(dir / "b.wav"));
    EXPECT_GE(c.firstCopy == EINTR ? copies : sends, 2);
  }

  const int fd = OsOpenFile(P(dir / "c.wav").TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
  ASSERT_GE(fd, 0);
  int writes = 0;
  FileCallHooks hooks;
  hooks.writeAt = [&](int, int64_t) { return ++writes == 1 ? EINTR : 0; };
  ScopedFileCallHooks scoped(hooks);
  EXPECT_EQ(5, OsWriteFileAt(fd, 3, "12345", 5));
  OsCloseFile(fd);
  EXPECT_EQ(2, writes);
  EXPECT_EQ(std::string(3, '\0') + "12345", ReadBytes(dir / "c.wav"));
}

TEST(PlatformFiles, MoveWithinAFileSystemReplacesTheTarget) {
  TempDir dir;
  WriteBytes(dir / "new", "new");
  WriteBytes(dir / "old", "old");
  ASSERT_TRUE(OsMoveFile(P(dir / "new").TextW(), P(dir / "old").TextW()));
  EXPECT_EQ("new", ReadBytes(dir / "old"));
  EXPECT_FALSE(PathExists(dir / "new"));
  EXPECT_FALSE(OsMoveFile(P(dir / "new").TextW(), P(dir / "x").TextW()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  EXPECT_FALSE(OsMoveFile(P(dir / "old").TextW(), P(dir / "none/old").TextW()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());
  EXPECT_TRUE(PathExists(dir / "old"));
}

TEST(PlatformFiles, MoveAcrossFileSystems) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  std::string source = dir / "a.flac";
  std::string target = other.path() + "/b.flac";
  WriteBytes(source, std::string(100000, 'f'));
  chmod(source.c_str(), 0604);
  WriteBytes(target, "old");
  OsRegisterTempFile(P(source).TextW());
  ASSERT_TRUE(OsMoveFile(P(source).TextW(), P(target).TextW()));
  EXPECT_FALSE(PathExists(source));
  EXPECT_EQ(std::string(100000, 'f'), ReadBytes(target));
  EXPECT_EQ(0604u, ModeOf(target));
  EXPECT_EQ(std::vector<std::string>{"b.flac"}, ListFolder(other.path()));

  // The moved source is no longer registered: a new file of that name stays.
  WriteBytes(source, "later");
  OsDeleteRegisteredTempFiles();
  EXPECT_TRUE(PathExists(source));

  // A missing target folder on the other side is a path error.
  EXPECT_FALSE(OsMoveFile(P(source).TextW(), P(other.path() + "/none/b.flac").TextW()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());
  EXPECT_EQ("later", ReadBytes(source));

  // A folder cannot cross.
  mkdir((dir / "folder").c_str(), 0755);
  EXPECT_FALSE(OsMoveFile(P(dir / "folder").TextW(), P(other.path() + "/folder").TextW()));
  EXPECT_EQ(ERROR_NOT_SAME_DEVICE, OsLastError());
  EXPECT_TRUE(PathExists(dir / "folder"));
}

// An interrupted run deletes the registered temporary files as it ends.
// The partial copy that a move across file systems makes in the target's
// folder is one of them, and the target's name never holds it: the child
// stops in the middle of that copy, deletes the registered files as an
// ending run does, and ends.
TEST(PlatformFiles, MoveAcrossFileSystemsInterruptedLeavesNoPartialCopy) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  std::string source = dir / "a.flac";
  std::string target = other / "b.flac";
  WriteBytes(source, std::string(100000, 'f'));
  WriteBytes(target, "old");
  int status = RunInChild([&] {
    FileCallHooks hooks;
    hooks.copy = [&](int in, int) {
      if (!IsOpenOn(in, source)) return 0;
      const bool targetKept = ReadBytes(target) == "old";
      OsDeleteRegisteredTempFiles();
      _exit(targetKept ? 0 : 4);
    };
    ScopedFileCallHooks scoped(hooks);
    OsMoveFile(P(source).TextW(), P(target).TextW());
    return 3;  // no copy was made
  });
  EXPECT_EQ(0, status);
  EXPECT_EQ(std::vector<std::string>{"b.flac"}, ListFolder(other.path()));
  EXPECT_EQ("old", ReadBytes(target));
  EXPECT_EQ(std::string(100000, 'f'), ReadBytes(source));
}

// The copy a move across file systems makes beside the target is on the
// disk before it takes the target's name, so that a crash after the rename
// cannot leave the target's name on a file whose content never got there.
TEST(PlatformFiles, MoveAcrossFileSystemsFlushesTheCopyBeforeTheRename) {
  TempDir dir;
  OtherFileSystem other(dir.path());
  REQUIRE_OTHER_FILE_SYSTEM(other);
  std::string source = dir / "a.flac";
  std::string target = other / "b.flac";
  WriteBytes(source, std::string(100000, 'f'));
  WriteBytes(target, "old");
  std::vector<std::string> flushed;  // the files flushed, by name
  bool copyFlushedAtRename = false;
  FileCallHooks hooks;
  hooks.flush = [&](int fd) {
    char path[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    if (n > 0) flushed.emplace_back(path, static_cast<size_t>(n));
    return 0;
  };
  hooks.rename = [&](const char* from, const char*) {
    copyFlushedAtRename = std::find(flushed.begin(), flushed.end(), from) != flushed.end();
    return 0;
  };
  ScopedFileCallHooks scoped(hooks);
  ASSERT_TRUE(OsMoveFile(P(source).TextW(), P(target).TextW()));
  EXPECT_TRUE(copyFlushedAtRename);
  EXPECT_EQ(std::string(100000, 'f'), ReadBytes(target));
}

TEST(PlatformFiles, FlushToDisk) {
  TempDir dir;
  WriteBytes(dir / "a", "x");
  EXPECT_TRUE(OsFlushFileToDisk(P(dir / "a").TextW()));
  EXPECT_TRUE(OsFlushFolderToDisk(P(dir / "a").TextW()));
  EXPECT_FALSE(OsFlushFileToDisk(P(dir / "none").TextW()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());

  // A folder that its user may not open is not flushed, and that is no
  // failure: the file itself is on disk.
  mkdir((dir / "closed").c_str(), 0);
  chmod((dir / "closed").c_str(), 0333);
  WriteBytes(dir / "closed/a", "x");
  int status =
      RunUnprivileged([&] { return OsFlushFolderToDisk(P(dir / "closed/a").TextW()) ? 0 : 4; });
  if (status < 0) GTEST_SKIP() << "a child bound by permission bits needs root";
  EXPECT_EQ(0, status);
}

TEST(PlatformFiles, TrashKeepsFileAndInformation) {
  TempDir dir;
  ScopedEnv dataHome("XDG_DATA_HOME", dir / "data");
  mkdir((dir / "music").c_str(), 0755);
  std::string file = dir / "music/my song.wav";
  for (int round = 1; round <= 2; ++round) {
    WriteBytes(file, "round" + std::to_string(round));
    ASSERT_TRUE(OsMoveToTrash(P(file).TextW()));
    EXPECT_FALSE(PathExists(file));
  }
  EXPECT_EQ((std::vector<std::string>{"my song.wav", "my song.wav.2"}),
            ListFolder(dir / "data/Trash/files"));
  EXPECT_EQ("round2", ReadBytes(dir / "data/Trash/files/my song.wav.2"));
  std::string info = ReadBytes(dir / "data/Trash/info/my song.wav.trashinfo");
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + dir.path() +
                                                "/music/my%20song.wav\nDeletionDate="
                                                "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_FALSE(OsMoveToTrash(P(file).TextW()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
}

TEST(PlatformTemp, CreatesNumberedNamesExclusively) {
  TempDir dir;
  String first;
  ASSERT_TRUE(OsCreateTempFile(P(dir.path()).TextW(), u"KVTX", first));
  std::string name = BytesOfPath(first).substr(dir.path().size() + 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(name, match, std::regex("KVT([0-9A-F]{1,4})\\.tmp"))) << name;
  EXPECT_EQ("", ReadBytes(BytesOfPath(first)));
  unsigned number = std::stoul(match[1].str(), nullptr, 16);
  EXPECT_NE(0u, number);

  // Taken names are passed over; the numbers run on and skip 0.
  std::vector<std::string> taken;
  unsigned next = number;
  for (int i = 0; i < 3; ++i) {
    next = (next + 1) & 0xFFFF;
    if (next == 0) next = 1;
    char expected[16];
    snprintf(expected, sizeof expected, "KVT%X.tmp", next);
    WriteBytes(dir / expected, "taken");
  }
  next = (next + 1) & 0xFFFF;
  if (next == 0) next = 1;
  String second;
  ASSERT_TRUE(OsCreateTempFile(P(dir.path() + "/").TextW(), u"KVT", second));
  char expected[16];
  snprintf(expected, sizeof expected, "/KVT%X.tmp", next);
  EXPECT_EQ(dir.path() + expected, BytesOfPath(second));
  EXPECT_EQ(5u, ListFolder(dir.path()).size());

  String none;
  EXPECT_FALSE(OsCreateTempFile(P(dir / "missing").TextW(), u"KVT", none));
  EXPECT_EQ(ERROR_DIRECTORY, OsLastError());
  EXPECT_TRUE(none.IsEmpty());
}

TEST(PlatformTemp, TempFolderComesFromTmpdir) {
  TempDir dir;
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {dir.path(), dir.path()},
      {dir.path() + "/", dir.path()},
      {dir / "missing", "/tmp"},
      {"", "/tmp"},
  };
  for (const auto& c : cases) {
    ScopedEnv tmpdir("TMPDIR", c.value);
    EXPECT_EQ(c.expected, BytesOfPath(OsTempFolder())) << c.value;
  }
}

TEST(PlatformTemp, RegistryDeletesOnlyRegisteredFiles) {
  TempDir dir;
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "kept"}) WriteBytes(dir / name, "x");
  OsRegisterTempFile(P(dir / "a.tmp").TextW());
  OsRegisterTempFile(P(dir / "a.tmp").TextW());
  OsRegisterTempFile(P(dir / "b.tmp").TextW());
  OsRegisterTempFile(P(dir / "c.tmp").TextW());
  // Moving a registered file unregisters it.
  ASSERT_TRUE(OsMoveFile(P(dir / "b.tmp").TextW(), P(dir / "b").TextW()));
  // Deleting a registered file unregisters it: its name may be reused.
  ASSERT_TRUE(OsDeleteFile(P(dir / "c.tmp").TextW()));
  WriteBytes(dir / "c.tmp", "new");
  // So does deleting one that is gone already.
  OsRegisterTempFile(P(dir / "d.tmp").TextW());
  EXPECT_FALSE(OsDeleteFile(P(dir / "d.tmp").TextW()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OsLastError());
  WriteBytes(dir / "d.tmp", "new");
  OsDeleteRegisteredTempFiles();
  EXPECT_EQ((std::vector<std::string>{"b", "c.tmp", "d.tmp", "kept"}), ListFolder(dir.path()));
  // The table is emptied by the deletion.
  WriteBytes(dir / "a.tmp", "x");
  OsDeleteRegisteredTempFiles();
  EXPECT_TRUE(PathExists(dir / "a.tmp"));
  // A path that the deletion could not name is not taken: its file would
  // stay behind.
  std::string deep = dir.path();
  while (deep.size() < 4096) deep += "/" + std::string(200, 'd');
  EXPECT_FALSE(OsRegisterTempFile(P(deep + "/KVT1.tmp").TextW()));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, OsLastError());
}

// A first SIGINT, SIGTERM or SIGHUP only asks the run to stop; ending by
// the request, or a second signal, deletes the registered temporary files
// and ends the process by the signal. A signal ignored when the program
// started (nohup) stays ignored.
TEST(PlatformSignals, FirstSignalAsksSecondEnds) {
  TempDir dir;
  std::string temp = dir / "KVT1.tmp";
  const struct {
    const char* name;
    std::vector<int> signals;
    bool endByRequest;  // the body then ends by OsEndByInterrupt
    int status;         // of the child
    bool tempRemains;
  } cases[] = {
      {"one signal", {SIGTERM}, false, 7, true},
      {"one signal, then the run stops", {SIGHUP}, true, 128 + SIGHUP, false},
      {"two signals", {SIGINT, SIGTERM}, false, 128 + SIGTERM, false},
      {"ignored at start", {SIGHUP}, false, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(temp, "partial");
    int status = RunInChild([&] {
      if (std::string(c.name) == "ignored at start") signal(SIGHUP, SIG_IGN);
      OsStartProcess();
      OsRegisterTempFile(P(temp).TextW());
      for (int signal : c.signals) raise(signal);
      if (c.endByRequest) OsEndByInterrupt();
      return OsInterruptRequested() ? 7 : 3;
    });
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.tempRemains, PathExists(temp));
  }
}

// Every signal a program can catch whose default action ends it, but those
// that report a fault of the program, asks the run to stop as SIGTERM does
// and, once the run stops, ends the process by itself.
TEST(PlatformSignals, EveryCatchableEndingSignalAsksToStop) {
  TempDir dir;
  std::string temp = dir / "KVT3.tmp";
  const int signals[] = {SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF,  SIGPWR,
                         SIGXCPU,   SIGIO,   SIGSTKFLT, SIGPIPE, SIGRTMIN,  SIGRTMAX};
  for (int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    WriteBytes(temp, "partial");
    int status = RunInChild([&] {
      const rlimit noCore = {0, 0};  // SIGQUIT and SIGXCPU would dump core
      setrlimit(RLIMIT_CORE, &noCore);
      OsStartProcess();
      OsRegisterTempFile(P(temp).TextW());
      raise(signal);
      if (!OsInterruptRequested() || !PathExists(temp)) return 3;
      OsEndByInterrupt();
    });
    EXPECT_EQ(128 + signal, status);
    EXPECT_FALSE(PathExists(temp));
  }
}

// SIGXFSZ is ignored: a write beyond the file size limit fails (and the
// run's failure path can clean up) instead of ending the process.
TEST(PlatformSignals, WriteBeyondTheFileSizeLimitFails) {
  TempDir dir;
  int status = RunInChild([&] {
    OsStartProcess();
    const rlimit small = {16, 16};
    setrlimit(RLIMIT_FSIZE, &small);
    int fd = OsOpenFile(P(dir / "big").TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_ALWAYS);
    if (fd < 0) return 1;
    if (OsWriteFile(fd, std::string(100, 'x').data(), 100) != -1) return 2;
    if (OsLastError() != (ERROR_ERRNO_BASE | EFBIG)) return 3;
    return OsInterruptRequested() ? 4 : 0;
  });
  EXPECT_EQ(0, status);
}

// A write to a standard output whose reader went away fails and asks the
// run to stop, which then ends the process by SIGPIPE: also when SIGPIPE
// was ignored from the start (as a child of some programs inherits it).
// Writes after the first fail the same way and do not end the process.
TEST(PlatformSignals, ClosedStandardOutputStopsTheRunBySigpipe) {
  TempDir dir;
  const std::string alive = dir / "alive";  // made after the second write
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored at start" : "SIGPIPE handled");
    remove(alive.c_str());
    int status = RunInChild([&] {
      int ends[2];
      if (pipe(ends) != 0) return 10;
      close(ends[0]);
      dup2(ends[1], 1);
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      OsStartProcess();
      if (OsWriteStdOut("x", 1) || !OsInterruptRequested()) return 1;
      if (OsWriteStdOut("y", 1)) return 2;
      WriteBytes(alive, "");
      OsEndByInterrupt();
    });
    EXPECT_EQ(128 + SIGPIPE, status);
    EXPECT_TRUE(PathExists(alive)) << "the second write ended the process";
  }
}

// Every way out of the process deletes the registered temporary files: the
// end of main, a fatal report and the out-of-memory report.
TEST(PlatformSignals, EveryExitDeletesRegisteredTempFiles) {
  TempDir dir;
  std::string temp = dir / "KVT2.tmp";
  const struct {
    const char* name;
    void (*end)();
    int status;
  } cases[] = {
      {"exit", [] { exit(0); }, 0},
      {"fatal report", [] { FatalErrorA("Broken"); }, 1},
      {"out of memory", [] { MustRealloc(nullptr, SIZE_MAX / 2); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(temp, "partial");
    int status = RunInChild([&] {
      // Nothing of the report reaches the test's output.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      OsStartProcess();
      OsRegisterTempFile(P(temp).TextW());
      c.end();
      return 9;
    });
    EXPECT_EQ(c.status, status);
    EXPECT_FALSE(PathExists(temp));
  }
}

// Descriptors 0, 1 and 2 closed at start are opened on /dev/null, so that
// the next file opened takes a higher number.
TEST(PlatformSignals, ClosedStandardDescriptorsAreOpened) {
  TempDir dir;
  WriteBytes(dir / "a", "x");
  int status = RunInChild([&] {
    close(0);
    close(1);
    close(2);
    OsStartProcess();
    struct stat null, st;
    stat("/dev/null", &null);
    for (int fd = 0; fd <= 2; ++fd) {
      if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev) return 10 + fd;
    }
    int file = OsOpenFile(P(dir / "a").TextW(), OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
    return file > 2 ? 0 : 1;
  });
  EXPECT_EQ(0, status) << "1: a file took a standard number, 1x: descriptor x not /dev/null";
}

// A helper thread holds back every signal the program handles, so that
// the handlers run on the main thread only.
TEST(PlatformSignals, HelperThreadsLeaveHandledSignalsToTheMainThread) {
  sigset_t blocked;
  std::thread helper([&] {
    OsBlockInterruptSignals();
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  });
  helper.join();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                     SIGPWR, SIGRTMIN, SIGRTMAX, SIGTSTP, SIGCONT}) {
    EXPECT_EQ(1, sigismember(&blocked, signal)) << strsignal(signal);
  }
}

// The main thread blocks the signals while it starts a helper, which
// starts with them blocked; then the main thread's mask is put back as it
// was, with a signal it had blocked itself still blocked.
TEST(PlatformSignals, MaskPutBackAfterAHelperStarted) {
  sigset_t own, before, helperMask, after;
  sigemptyset(&own);
  sigaddset(&own, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &own, &before);
  const uint64_t previous = OsBlockInterruptSignals();
  std::thread helper([&] { pthread_sigmask(SIG_BLOCK, nullptr, &helperMask); });
  OsRestoreSignalMask(previous);
  helper.join();
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(1, sigismember(&helperMask, SIGINT));
  EXPECT_EQ(1, sigismember(&helperMask, SIGRTMAX));
  EXPECT_EQ(1, sigismember(&after, SIGWINCH));
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal != SIGWINCH) {
      EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << strsignal(signal);
    }
  }
}

// The process's address space in kilobytes (VmSize).
long AddressSpaceKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// A thread started by the platform runs its body with the stack size asked
// for (rounded up to whole pages) and the caller's signal mask; once joined,
// its stack no longer takes address space, which a memory limit counts. A
// thread the system refuses gives null.
TEST(PlatformProcess, ThreadsWithStacksOfTheirOwn) {
  struct Seen {
    size_t stack = 0;
    bool blocked = false;
  } seen;
  auto body = [](void* argument) {
    Seen& s = *static_cast<Seen*>(argument);
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &s.stack);
    pthread_attr_destroy(&attributes);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    s.blocked = sigismember(&mask, SIGINT) == 1;
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uint64_t saved = OsBlockInterruptSignals();
  OsThread* thread = OsStartThread(body, &seen, 256 * 1024 + 1);
  OsRestoreSignalMask(saved);
  ASSERT_NE(thread, nullptr);
  OsJoinThread(thread);
  EXPECT_EQ(seen.stack, 256 * 1024 + page);
  EXPECT_TRUE(seen.blocked);

  const long before = AddressSpaceKilobytes();
  for (int i = 0; i < 4; ++i) {
    thread = OsStartThread([](void*) {}, nullptr, size_t{64} << 20);
    ASSERT_NE(thread, nullptr);
    OsJoinThread(thread);
  }
  EXPECT_LT(AddressSpaceKilobytes() - before, 64 * 1024) << "a joined thread's stack stays mapped";

  RefuseThreadStarts(0);
  EXPECT_EQ(OsStartThread([](void*) {}, nullptr, 65536), nullptr);
  EXPECT_EQ(RefuseThreadStarts(-1), 1);
}

TEST(PlatformProcess, TicksSleepEnvironmentAndCurrentFolder) {
  uint32_t start = OsTickCount();
  OsSleep(20);
  EXPECT_GE(OsTickCount() - start, 20u);

  ScopedEnv variable("KESTRIL_TEST_VALUE", "caf\xE9");
  String value;
  ASSERT_TRUE(OsGetEnvironment(u"KESTRIL_TEST_VALUE", value));
  EXPECT_EQ("caf\xE9", BytesOfPath(value));
  unsetenv("KESTRIL_TEST_VALUE_NONE");
  EXPECT_FALSE(OsGetEnvironment(u"KESTRIL_TEST_VALUE_NONE", value));

  char buffer[4096];
  ASSERT_NE(nullptr, getcwd(buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), BytesOfPath(OsCurrentDirectory()));
}

TEST(PlatformProcess, SplitTimeInUtcAndLocalTime) {
  ScopedEnv zone("TZ", "EST5");  // five hours behind UTC, no summer time
  const struct {
    int64_t seconds;
    bool local;
    std::vector<int32_t> fields;  // empty: cannot be split
  } cases[] = {
      {0, false, {1970, 1, 1, 0, 0, 0}},
      {951782400, false, {2000, 2, 29, 0, 0, 0}},
      {-1, false, {1969, 12, 31, 23, 59, 59}},
      {0, true, {1969, 12, 31, 19, 0, 0}},
      {951782400 + 3661, true, {2000, 2, 28, 20, 1, 1}},
      {INT64_C(1) << 60, false, {}},
  };
  for (const auto& c : cases) {
    int32_t fields[6] = {};
    bool ok = OsSplitTime(c.seconds, c.local, fields);
    EXPECT_EQ(!c.fields.empty(), ok) << c.seconds;
    if (ok) {
      EXPECT_EQ(c.fields, std::vector<int32_t>(fields, fields + 6)) << c.seconds;
    }
  }
}

TEST(PlatformFiles, StdioStreamForLibraries) {
  TempDir dir;
  WriteBytes(dir / "a.flac", "fLaC");
  FILE* file = OsOpenStdioRead(P(dir / "a.flac").TextW());
  ASSERT_NE(nullptr, file);
  char bytes[8] = {};
  EXPECT_EQ(4u, fread(bytes, 1, sizeof bytes, file));
  EXPECT_EQ("fLaC", std::string(bytes));
  fclose(file);
  const struct {
    std::string path;
    uint32_t error;
  } cases[] = {
      {dir.path(), ERROR_ACCESS_DENIED},
      {dir / "none.flac", ERROR_FILE_NOT_FOUND},
      {dir / "none/a.flac", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nullptr, OsOpenStdioRead(P(c.path).TextW())) << c.path;
    EXPECT_EQ(c.error, OsLastError()) << c.path;
  }
}

// A written stream empties an existing file, goes back to rewrite bytes,
// and leaves everything in the file once closed.
TEST(PlatformFiles, StdioStreamForWriting) {
  TempDir dir;
  WriteBytes(dir / "a.flac", "old content, longer");
  FILE* file = OsOpenStdioWrite(P(dir / "a.flac").TextW());
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(OsWriteStdio(file, "fLaC 123", 8));
  EXPECT_TRUE(OsSeekStdio(file, 5));
  EXPECT_TRUE(OsWriteStdio(file, "4", 1));
  EXPECT_TRUE(OsCloseStdio(file));
  EXPECT_EQ(ReadBytes(dir / "a.flac"), "fLaC 423");
  EXPECT_EQ(nullptr, OsOpenStdioWrite(P(dir / "none/a.flac").TextW()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, OsLastError());
}

// In a body run by RunOnTerminal: tells the test that the keys may come.
void TerminalReady() {
  if (write(1, "!", 1) != 1) _exit(98);
}

// Runs body as a job on a new pseudo-terminal. Once the body calls
// TerminalReady, the given bytes are typed. Returns the body's status; the
// terminal's mode after the job ended is left in after.
int RunOnTerminal(const std::string& typed, const std::function<int()>& body, termios& after) {
  TerminalJob job(body, TerminalJob::Options{});
  if (job.WaitForOutput("!")) job.Type(typed);
  int status = job.Wait();
  after = job.Mode();
  return status;
}

bool IsCanonicalWithEcho(const termios& mode) {
  return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

TEST(PlatformTerminal, KeysArriveRawAndTheModeIsRestored) {
  termios after;
  // Bytes typed without Enter are read at once, CR stays CR, and a read with
  // nothing pending does not wait.
  int status = RunOnTerminal("y\r", [] {
    OsStartProcess();
    uint8_t bytes[8];
    if (OsReadPendingInput(bytes, 8) != 0) return 1;
    termios mode;
    tcgetattr(0, &mode);
    if ((mode.c_lflag & (ICANON | ECHO)) || !(mode.c_lflag & ISIG)) return 2;
    TerminalReady();
    if (OsReadInputByte(60000) != 'y') return 3;
    if (OsReadPendingInput(bytes, 8) != 1 || bytes[0] != 13) return 4;
    if (OsReadPendingInput(bytes, 8) != 0 || OsReadInputByte(10) != -1) return 5;
    exit(0);  // the mode goes back at exit
  }, after);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(IsCanonicalWithEcho(after));

  status = RunOnTerminal("", [] {
    uint8_t byte;
    OsReadPendingInput(&byte, 1);
    TerminalReady();
    OsRestoreTerminal();
    termios mode;
    tcgetattr(0, &mode);
    _exit(IsCanonicalWithEcho(mode) ? 0 : 1);
    return 1;
  }, after);
  EXPECT_EQ(0, status);
}

// A key poll never waits, whatever mode the terminal is in: put back into
// line mode by someone else (as the shell does after Ctrl+Z) while a key
// is typed but no line ended, the poll reads nothing and returns; after
// SIGCONT it sets its key mode again and reads the key.
TEST(PlatformTerminal, KeyPollNeverWaitsAndTakesItsModeBackAfterContinue) {
  TerminalJob job([] {
    OsStartProcess();
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    uint8_t byte;
    OsReadPendingInput(&byte, 1);
    termios line;
    tcgetattr(0, &line);
    line.c_lflag |= ICANON | ECHO;
    tcsetattr(0, TCSANOW, &line);
    TerminalReady();
    int signal = 0;
    sigwait(&go, &signal);  // the key has been typed
    if (OsReadPendingInput(&byte, 1) != 0) return 1;
    raise(SIGCONT);
    if (OsReadPendingInput(&byte, 1) != 1 || byte != 'k') return 2;
    tcgetattr(0, &line);
    return (line.c_lflag & (ICANON | ECHO)) == 0 ? 0 : 3;
  }, TerminalJob::Options{});
  ASSERT_TRUE(job.WaitForOutput("!"));
  job.Type("k");
  ASSERT_TRUE(job.WaitForOutput("!k"));  // echoed: it waits in the line
  job.Signal(SIGUSR1);
  EXPECT_EQ(0, job.Wait()) << "1: read in line mode, 2: no key, 3: not in key mode";
}

// A background job (a process group that is not the terminal's foreground
// group) is stopped when it touches the terminal; key reads there find
// nothing and leave the mode alone.
TEST(PlatformTerminal, BackgroundJobLeavesTheTerminalAlone) {
  termios after;
  int status = RunOnTerminal("", [] {
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      uint8_t bytes[8];
      if (OsReadPendingInput(bytes, 8) != 0 || OsReadInputByte(10) != -1) _exit(1);
      OsRestoreTerminal();
      _exit(0);
    }
    int jobStatus = 0;
    if (waitpid(job, &jobStatus, WUNTRACED) != job) return 2;
    TerminalReady();
    if (WIFSTOPPED(jobStatus)) {
      kill(job, SIGKILL);
      waitpid(job, nullptr, 0);
      return 3;
    }
    return WIFEXITED(jobStatus) ? WEXITSTATUS(jobStatus) : 4;
  }, after);
  EXPECT_EQ(0, status) << "1: read a key, 3: stopped by the terminal";
  EXPECT_TRUE(IsCanonicalWithEcho(after));
}

// Ctrl+C or Ctrl+\ while waiting for a key, with the terminal in key mode:
// the request is seen, and ending by it restores the terminal, closes the
// open line and ends the process by the signal.
TEST(PlatformTerminal, CtrlCAndCtrlBackslashEndByTheSignalWithTheTerminalRestored) {
  const struct {
    const char* key;
    int signal;
  } cases[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    TerminalJob job([] {
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      OsStartProcess();
      uint8_t byte;
      OsReadPendingInput(&byte, 1);
      OsWriteStdOut("!", 1);
      while (!OsInterruptRequested()) OsReadInputByte(10);
      OsEndByInterrupt();
      return 1;
    }, TerminalJob::Options{});
    ASSERT_TRUE(job.WaitForOutput("!"));
    job.Type(c.key);
    EXPECT_EQ(128 + c.signal, job.Wait());
    EXPECT_EQ("!\r\n", job.Output());
    EXPECT_TRUE(IsCanonicalWithEcho(job.Mode()));
  }
}

// Type-ahead: once a byte taken from the terminal was not used, restoring
// the terminal discards the rest of what was typed, so that the shell never
// gets the tail of a half-eaten line; what the program never touched, or
// took and used, stays for the shell.
TEST(PlatformTerminal, RestoringDiscardsTheRestOfAHalfEatenLine) {
  const std::string typed = "echo touch x\r";
  const struct {
    const char* name;
    bool unused;
    int left;  // bytes still pending once the terminal is restored
  } cases[] = {
      {"a byte taken and not used", true, 0},
      {"a byte taken and used", false, static_cast<int>(typed.size()) - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios after;
    int status = RunOnTerminal(typed, [&] {
      OsStartProcess();
      uint8_t byte;
      OsReadPendingInput(&byte, 1);
      TerminalReady();
      if (OsReadInputByte(60000) != 'e') return 1;
      int pending = 0;
      while (ioctl(0, FIONREAD, &pending) == 0 && pending < static_cast<int>(typed.size()) - 1) {
        OsSleep(10);  // the rest of the line is on its way
      }
      if (c.unused) OsNoteUnusedInput();
      OsRestoreTerminal();
      if (ioctl(0, FIONREAD, &pending) != 0) return 2;
      return pending == c.left ? 0 : 3;
    }, after);
    EXPECT_EQ(0, status) << "3: the wrong bytes were left for the shell";
    EXPECT_TRUE(IsCanonicalWithEcho(after));
  }
}

// Only the restore after a byte taken and not used discards type-ahead: once
// it has, the terminal taken again and restored again (as after Ctrl+Z and
// "fg") leaves what was typed meanwhile for the shell.
TEST(PlatformTerminal, RestoringDiscardsOnlyOnceForAnUnusedByte) {
  const std::string typed = "ls\r";
  TerminalJob job([&] {
    OsStartProcess();
    uint8_t byte;
    OsReadPendingInput(&byte, 1);
    TerminalReady();
    if (OsReadInputByte(60000) != 'x') return 1;
    OsNoteUnusedInput();
    OsRestoreTerminal();
    if (OsReadPendingInput(&byte, 1) != 0) return 2;  // in key mode again
    TerminalReady();
    int pending = 0;
    while (ioctl(0, FIONREAD, &pending) == 0 && pending < static_cast<int>(typed.size())) {
      OsSleep(10);  // the line is on its way
    }
    OsRestoreTerminal();
    if (ioctl(0, FIONREAD, &pending) != 0) return 3;
    return pending == static_cast<int>(typed.size()) ? 0 : 4;
  }, TerminalJob::Options{});
  ASSERT_TRUE(job.WaitForOutput("!"));
  job.Type("x");
  ASSERT_TRUE(job.WaitForOutput("!!"));
  job.Type(typed);
  EXPECT_EQ(0, job.Wait()) << "4: the second restore discarded the line typed for the shell";
  EXPECT_TRUE(IsCanonicalWithEcho(job.Mode()));
}

// A stop asked for while the program waits on a pipe, for an answer or a
// source's data that does not come or for a reader that does not read,
// ends the wait: the call fails instead of taking the wait up again, so
// that the run can stop.
TEST(PlatformSignals, StopEndsAWaitOnAPipe) {
  // Each case gets a pipe that holds nothing and has a writer.
  const struct {
    const char* name;
    std::function<bool(int readEnd, int writeEnd)> wait;  // true when it gave up
  } cases[] = {
      {"reading standard input",
       [](int readEnd, int) {
         dup2(readEnd, 0);
         return OsReadStdInByte() == -1;
       }},
      {"writing standard output",
       [](int, int writeEnd) {
         // Full, and nobody reads: a write waits.
         fcntl(writeEnd, F_SETFL, O_NONBLOCK);
         const std::string block(4096, 'f');
         while (write(writeEnd, block.data(), block.size()) > 0) {
         }
         fcntl(writeEnd, F_SETFL, 0);
         dup2(writeEnd, 1);
         return !OsWriteStdOut("x", 1);
       }},
      {"reading a source",
       [](int readEnd, int) {
         char byte;
         return OsReadFile(readEnd, &byte, 1) == -1;
       }},
      {"waiting for a source's data", [](int readEnd, int) { return !OsWaitForPipeData(readEnd); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalJob job([&] {
      int ends[2];
      if (pipe(ends) != 0) return 10;
      OsStartProcess();
      if (write(2, "!", 1) != 1) return 11;
      return c.wait(ends[0], ends[1]) && OsInterruptRequested() ? 0 : 1;
    }, TerminalJob::Options{});
    ASSERT_TRUE(job.WaitForOutput("!"));
    ASSERT_TRUE(job.WaitUntil([&] { return WaitsOnPipe(job.Pid()); }));
    job.Signal(SIGINT);
    EXPECT_EQ(0, job.Wait()) << "1: the call did not give up";
  }
}

// Escape while the program waits for a pipe source's data: the key check
// takes the keys typed meanwhile, and its answer ends the wait as the
// user's abort; keys it ignores leave the wait going.
TEST(PlatformTerminal, KeyCheckEndsAWaitForAPipe) {
  static int checks = 0;
  TerminalJob job([] {
    OsStartProcess();
    int ends[2];
    if (pipe(ends) != 0) return 10;
    OsSetWaitKeyCheck([] {
      ++checks;
      uint8_t byte = 0;
      return OsReadPendingInput(&byte, 1) == 1 && byte == 27;
    });
    if (write(2, "!", 1) != 1) return 11;
    if (OsWaitForPipeData(ends[0])) return 1;
    if (OsLastError() != ERROR_REQUEST_ABORTED || OsInterruptRequested()) return 2;
    return checks == 2 ? 0 : 3;
  }, TerminalJob::Options{});
  ASSERT_TRUE(job.WaitForOutput("!"));
  ASSERT_TRUE(job.WaitForKeyMode());
  ASSERT_TRUE(job.WaitUntil([&] { return WaitsOnPipe(job.Pid()); }));
  job.Type("x");
  job.Type("\x1b");
  EXPECT_EQ(0, job.Wait()) << "1: the wait went on, 2: not ended as aborted, 3: keys not checked";
}

// A terminal that hangs up while the program waits for a pipe source's data
// is watched no more: the wait goes on for the data instead of polling, in
// a loop, a terminal that has nothing more to give. Both sides of a
// pseudo-terminal serve as the terminal: when its master closes, the
// terminal is hung up and reads as none any more; when the terminal
// closes, its master stays one and reports the hang-up alone.
TEST(PlatformTerminal, HungUpTerminalIsWatchedNoMoreDuringAPipeWait) {
  for (bool inputIsMaster : {false, true}) {
    SCOPED_TRACE(inputIsMaster ? "a master whose terminal closes"
                               : "a terminal whose master closes");
    int status = RunInChild([&] {
      int master, terminal, ends[2];
      if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0 || pipe(ends) != 0) return 10;
      // A master's foreground is that of its terminal's session: this one.
      if (inputIsMaster && (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0)) return 11;
      int other = inputIsMaster ? terminal : master;
      dup2(inputIsMaster ? master : terminal, 0);
      close(inputIsMaster ? master : terminal);
      OsSetWaitKeyCheck([] {
        uint8_t byte = 0;
        return OsReadPendingInput(&byte, 1) == 1 && byte == 27;
      });
      int waits = 0, watched = 0;
      FileCallHooks hooks;
      hooks.wait = [&](pollfd* fds, int n) {
        for (int i = 0; i < n; ++i) watched += fds[i].fd == 0 ? 1 : 0;
        // The hang-up comes during the first wait; the data in the second.
        if (++waits == 1) close(other);
        if (waits == 2 && write(ends[1], "d", 1) != 1) _exit(12);
        return 0;
      };
      ScopedFileCallHooks scoped(hooks);
      if (!OsWaitForPipeData(ends[0])) return 1;
      return watched == 1 ? 0 : 2;
    });
    EXPECT_EQ(0, status) << "1: the wait failed, 2: the terminal was polled after it hung up";
  }
}

TEST(PlatformTerminal, StandardInputThatIsNotATerminal) {
  int status = RunInChild([] {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], "n", 1) != 1) return 1;
    close(fds[1]);
    dup2(fds[0], 0);
    if (OsStdInIsTerminal()) return 2;
    uint8_t bytes[4];
    if (OsReadPendingInput(bytes, 4) != 0) return 3;
    if (OsReadStdInByte() != 'n' || OsReadStdInByte() != -1) return 4;
    return 0;
  });
  EXPECT_EQ(0, status);
}

}  // namespace
