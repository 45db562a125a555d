// Tests of the file error texts and ProbeOpen on real files.
#include "files/file_error.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/fatal.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "tests/test_util.h"

namespace {

// Added to the mode by Probe below, which hands over paths already converted by W. The narrow-path
// test calls ProbeOpen directly because it must leave this bit out.
constexpr uint32_t kWide = PROBE_WIDE_PATH;

FileError Probe(FileObject& file, const std::string& path, uint32_t mode) {
  return ProbeOpen(file, W(path), mode | kWide, OS_ATTR_NORMAL);
}

TEST(FileErrorText, EveryCodeHasItsSentence) {
  // The position in this table is the error code, from 0 for success to 26 for a file that is not
  // open. A sentence inserted in the middle shifts every later code.
  const char* const expected[] = {
      "Success.",
      "An unknown error occurred.",
      "The filename is invalid.",
      "The file was not found.",
      "The directory does not exist.",
      "The file is locked by another application.",
      "Failed to read the file into memory.",
      "Failed to write data to the file.",
      "Too many files are already open.",
      "An invalid parameter was used.",
      "The file already exists.",
      "Too many indexed files exist.",
      "Access denied.",
      "The file's Read-Only attribute is set.",
      "The file's contents are corrupted.",
      "Deletion failed.",
      "The file is too large to load into memory.",
      "Aborted by the user.",
      "Failed to create the directory.",
      "The network path is not valid.",
      "The device is not ready (usually because no disk is inserted).",
      "The drive does not exist.",
      "Erasure verification failed.",
      "The filepath points to a folder, not a file.",
      "Too many tabs are open.",
      "No change was necessary.",
      "The file is not open.",
  };
  for (int32_t code = 0; code <= 26; ++code) {
    EXPECT_STREQ(expected[code], FileErrorText(code)) << code;
    EXPECT_EQ(expected[code], U8(FileErrorTextW(code))) << code;
  }
  // 27 is the first code past the table, and the negative ones would index before it. They must
  // all give the sentence of code 1 instead of reading out of bounds.
  for (int32_t code : {27, -1, 1000, INT32_MIN}) {
    EXPECT_STREQ("An unknown error occurred.", FileErrorText(code)) << code;
    EXPECT_EQ("An unknown error occurred.", U8(FileErrorTextW(code))) << code;
  }
}

TEST(ProbeOpen, MapsFailuresToCodes) {
  TempDir dir;
  WriteBytes(dir / "file.wav", "data");
  mkdir((dir / "folder").c_str(), 0755);
  // One probe that must fail. The code and the system error are checked separately because one
  // system error can stand behind several codes: ERROR_ACCESS_DENIED goes with FILE_IS_FOLDER
  // here, but with FILE_READ_ONLY or FILE_ACCESS_DENIED for immutable files.
  struct Case {
    std::string path;
    uint32_t mode;
    FileError code;
    uint32_t lastError;
  };
  const Case cases[] = {
      {dir / "missing.wav", PROBE_OPEN_EXISTING, FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {dir / "nofolder/x.wav", PROBE_OPEN_EXISTING, FILE_NO_DIRECTORY, ERROR_PATH_NOT_FOUND},
      {dir / "nofolder/x.wav", PROBE_CREATE_ALWAYS, FILE_NO_DIRECTORY, ERROR_PATH_NOT_FOUND},
      {dir / "file.wav/x.wav", PROBE_OPEN_EXISTING, FILE_NO_DIRECTORY, ERROR_PATH_NOT_FOUND},
      {dir / "folder", PROBE_OPEN_EXISTING, FILE_IS_FOLDER, ERROR_ACCESS_DENIED},
      {dir / "folder", PROBE_OPEN_EXISTING | PROBE_NO_WRITE, FILE_IS_FOLDER, ERROR_ACCESS_DENIED},
      {dir / "file.wav", PROBE_CREATE_NEW, FILE_EXISTS, ERROR_FILE_EXISTS},
      // Opened, but a handle without read access cannot load the content.
      {dir / "file.wav", PROBE_OPEN_EXISTING | PROBE_NO_READ | PROBE_LOAD, FILE_READ_FAILED,
       ERROR_INVALID_HANDLE},
      // Refused before the platform is asked.
      {"", PROBE_OPEN_EXISTING, FILE_INVALID_NAME, ERROR_INVALID_NAME},
      {dir / "*.wav", PROBE_OPEN_ALWAYS, FILE_INVALID_NAME, ERROR_INVALID_NAME},
      {dir / "a\\b.wav", PROBE_CREATE_ALWAYS, FILE_INVALID_NAME, ERROR_INVALID_NAME},
      {dir / "folder/", PROBE_OPEN_EXISTING, FILE_INVALID_NAME, ERROR_INVALID_NAME},
      {dir / "file.wav ", PROBE_OPEN_EXISTING, FILE_INVALID_NAME, ERROR_INVALID_NAME},
      {dir / std::string(300, 'n'), PROBE_OPEN_ALWAYS, FILE_INVALID_NAME, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    // A new object for each case, so that the closed state and the error text can only come from
    // this probe.
    FileObject file;
    EXPECT_EQ(c.code, Probe(file, c.path, c.mode)) << c.path;
    EXPECT_EQ(c.lastError, OsLastError()) << c.path;
    EXPECT_FALSE(file.IsOpen()) << c.path;
    EXPECT_EQ(FileErrorText(c.code), U8(file.ErrorText())) << c.path;
  }
  // The case with this name used PROBE_OPEN_ALWAYS, which creates a missing file, so its absence
  // shows that the name was refused before anything was created.
  EXPECT_FALSE(PathExists(dir / "*.wav"));

  // No descriptor left for the process.
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit none = saved;
  // Only the soft limit drops. Descriptors already open keep working while new ones are refused,
  // and the untouched hard limit lets the process raise the soft one again.
  none.rlim_cur = 0;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
  FileObject file;
  const FileError code = Probe(file, dir / "file.wav", PROBE_OPEN_EXISTING);
  const uint32_t error = OsLastError();
  // Restored before the checks, so that reporting a failure and removing the temporary folder have
  // descriptors again. The code and the error were saved first for the same reason.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(FILE_TOO_MANY_OPEN, code);
  EXPECT_EQ(ERROR_TOO_MANY_OPEN_FILES, error);
}

// One object goes through all the probes, so each one also shows that the object can be used again
// after a failure, a Close or PROBE_CLOSE.
TEST(ProbeOpen, DispositionsCreateTruncateAndKeep) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  FileObject file;
  EXPECT_EQ(FILE_NOT_FOUND, Probe(file, path, PROBE_OPEN_EXISTING));
  EXPECT_EQ(FILE_SUCCESS, Probe(file, path, PROBE_CREATE_NEW));
  EXPECT_TRUE(file.IsOpen());
  // The failed probe before left a text in this object; a successful one must clear it.
  EXPECT_TRUE(file.ErrorText().IsEmpty());
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  // Known content tells the dispositions apart: the two opening ones must keep it, and only
  // PROBE_CREATE_ALWAYS may empty the file.
  WriteBytes(path, "content");
  EXPECT_EQ(FILE_SUCCESS, Probe(file, path, PROBE_OPEN_ALWAYS | PROBE_CLOSE));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ("content", ReadBytes(path));
  EXPECT_EQ(FILE_SUCCESS, Probe(file, path, PROBE_OPEN_EXISTING | PROBE_CLOSE));
  EXPECT_EQ("content", ReadBytes(path));
  EXPECT_EQ(FILE_SUCCESS, Probe(file, path, PROBE_CREATE_ALWAYS | PROBE_CLOSE));
  EXPECT_EQ("", ReadBytes(path));

  EXPECT_EQ(FILE_SUCCESS, Probe(file, dir / "new.bin", PROBE_OPEN_ALWAYS | PROBE_CLOSE));
  EXPECT_TRUE(PathExists(dir / "new.bin"));
}

TEST(ProbeOpen, LoadsTheWholeFile) {
  TempDir dir;
  std::string content;
  // Since 31 is odd, the low byte runs through all 256 values before it repeats: 0, 31, 62, and at
  // i = 9 the value 279 wraps to 23. The zeros among them would expose a load that stops at a zero
  // byte.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 31);
  WriteBytes(dir / "big.bin", content);
  WriteBytes(dir / "empty.bin", "");
  FileObject file;
  ASSERT_EQ(FILE_SUCCESS, Probe(file, dir / "big.bin",
                                PROBE_OPEN_EXISTING | PROBE_LOAD | PROBE_NO_WRITE | PROBE_CLOSE));
  EXPECT_FALSE(file.IsOpen());
  // The length must be passed: the very first byte is zero, so a string built from the pointer
  // alone would be empty. The data also has to outlive the handle, which PROBE_CLOSE has already
  // closed.
  EXPECT_EQ(content, std::string(file.Data().TextA(), file.Data().Length()));
  // Without PROBE_CLOSE the object stays open, which gives the failing probe below a handle to
  // drop.
  ASSERT_EQ(FILE_SUCCESS, Probe(file, dir / "empty.bin", PROBE_OPEN_EXISTING | PROBE_LOAD));
  EXPECT_TRUE(file.Data().IsEmpty());
  EXPECT_TRUE(file.IsOpen());
  // A failed open leaves nothing of the previous file behind.
  EXPECT_EQ(FILE_NOT_FOUND, Probe(file, dir / "gone.bin", PROBE_OPEN_EXISTING | PROBE_LOAD));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Data().IsEmpty());
}

TEST(ProbeOpen, NarrowPathsAreConverted) {
  TempDir dir;
  const std::string name = dir / "caf\xC3\xA9.wav";
  WriteBytes(name, "x");
  FileObject file;
  // The mode lacks kWide here, and a leading "|" must lead to the same file as the bare path. The
  // file was created from raw UTF-8 bytes, so success means that the conversion gives those bytes
  // back.
  EXPECT_EQ(FILE_SUCCESS, ProbeOpen(file, String::FromA(("|" + name).c_str()),
                                    PROBE_OPEN_EXISTING | PROBE_CLOSE, OS_ATTR_NORMAL));
  EXPECT_EQ(FILE_SUCCESS, ProbeOpen(file, String::FromA(name.c_str()),
                                    PROBE_OPEN_EXISTING | PROBE_CLOSE, OS_ATTR_NORMAL));
  EXPECT_EQ(FILE_NOT_FOUND, ProbeOpen(file, String::FromA((dir / "none.wav").c_str()),
                                      PROBE_OPEN_EXISTING, OS_ATTR_NORMAL));
}

TEST(ProbeOpen, ImmutableFilesRefuseWriting) {
  TempDir dir;
  const std::string readOnly = dir / "ro.wav";
  const std::string writable = dir / "rw.wav";
  WriteBytes(readOnly, "x");
  WriteBytes(writable, "x");
  // Has to come before the immutable flag, which also blocks changes of the permission bits.
  chmod(readOnly.c_str(), 0444);
  if (!SetImmutable(readOnly, true) || !SetImmutable(writable, true)) {
    GTEST_SKIP() << "the file system of the temporary folder has no immutable flag";
  }
  FileObject file;
  // The flag refuses writing to both files. The permission bits decide the code: 0444 gives
  // FILE_READ_ONLY, while a file with write permission gives FILE_ACCESS_DENIED.
  EXPECT_EQ(FILE_READ_ONLY, Probe(file, readOnly, PROBE_OPEN_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, OsLastError());
  EXPECT_EQ(FILE_ACCESS_DENIED, Probe(file, writable, PROBE_OPEN_EXISTING));
  EXPECT_EQ(FILE_SUCCESS, Probe(file, readOnly, PROBE_OPEN_EXISTING | PROBE_NO_WRITE));
}

TEST(ProbeOpen, SharingFollowsTheModeBits) {
  TempDir dir;
  const std::string path = dir / "shared.wav";
  WriteBytes(path, "x");
  FileObject first;
  FileObject second;
  // Two handles that share get along; a handle that shares nothing does not.
  ASSERT_EQ(FILE_SUCCESS, Probe(first, path, PROBE_OPEN_EXISTING | PROBE_SHARE_READ));
  EXPECT_EQ(FILE_SUCCESS, Probe(second, path, PROBE_OPEN_EXISTING | PROBE_SHARE_READ));
  second.Close();
  // The first handle is still open and would share, but this request has no sharing bit and so
  // conflicts with it. PROBE_NO_SHARING_RETRY spares the test the waits between attempts.
  EXPECT_EQ(FILE_LOCKED, Probe(second, path, PROBE_OPEN_EXISTING | PROBE_NO_SHARING_RETRY));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
  first.Close();
  EXPECT_EQ(FILE_SUCCESS, Probe(second, path, PROBE_OPEN_EXISTING));
}

TEST(ProbeOpen, LockedByAnotherProgram) {
  TempDir dir;
  const std::string path = dir / "locked.wav";
  WriteBytes(path, "x");
  {
    LockHolder holder(path, true);
    // Full retries, none, and the single late one: as the holder never lets go during the loop,
    // each must end with the same code.
    for (uint32_t mode : {0u, PROBE_NO_SHARING_RETRY, PROBE_NO_SHARING_RETRY | PROBE_RETRY_ONCE}) {
      FileObject file;
      EXPECT_EQ(FILE_LOCKED, Probe(file, path, PROBE_OPEN_EXISTING | mode)) << mode;
      EXPECT_EQ(ERROR_SHARING_VIOLATION, OsLastError());
      EXPECT_EQ("The file is locked by another application.", U8(file.ErrorText()));
    }
  }
  // A lock let go after some attempts: five sharing retries (100 ms apart),
  // or the single retry 150 ms after the first failure.
  const struct {
    uint32_t mode;
    // Lock attempts that fail before one is let through. With five retries there are six attempts,
    // so 5 refusals still succeed on the sixth and 6 use them all up.
    int refusals;
    FileError code;
    int attempts;
  } retries[] = {
      {0, 5, FILE_SUCCESS, 6},
      {0, 6, FILE_LOCKED, 6},
      {PROBE_NO_SHARING_RETRY | PROBE_RETRY_ONCE, 1, FILE_SUCCESS, 2},
      {PROBE_NO_SHARING_RETRY | PROBE_RETRY_ONCE, 2, FILE_LOCKED, 2},
      {PROBE_NO_SHARING_RETRY, 1, FILE_LOCKED, 1},
  };
  for (const auto& r : retries) {
    SCOPED_TRACE(r.refusals);
    // Declared before the hooks because the lambda refers to it; the hooks are then removed first
    // at the end of each round.
    int attempts = 0;
    FileCallHooks hooks;
    hooks.lock = [&](int fd, int) {
      // The count rises only for descriptors on this path, so locks on other files do not disturb
      // it. With one refusal, attempt 1 gives 1 <= 1 and EWOULDBLOCK, and attempt 2 gives 0.
      return IsOpenOn(fd, path) && ++attempts <= r.refusals ? EWOULDBLOCK : 0;
    };
    ScopedFileCallHooks scoped(hooks);
    FileObject file;
    EXPECT_EQ(r.code, Probe(file, path, PROBE_OPEN_EXISTING | r.mode));
    EXPECT_EQ(r.attempts, attempts);
  }
  {
    // A shared holder only keeps out handles that share nothing.
    LockHolder holder(path, false);
    FileObject file;
    EXPECT_EQ(FILE_SUCCESS, Probe(file, path, PROBE_OPEN_EXISTING | PROBE_SHARE_READ));
    file.Close();
    EXPECT_EQ(FILE_LOCKED, Probe(file, path, PROBE_OPEN_EXISTING | PROBE_NO_SHARING_RETRY));
  }
}

// Turns each CR and LF into a bar and puts brackets around the text, so the pattern below can
// spell out the line breaks and pin both ends of the message.
void ShowFatal(const char16_t* text) {
  std::string shown = U8(text);
  for (char& c : shown) {
    if (c == '\r' || c == '\n') c = '|';
  }
  fprintf(stderr, "[%s]", shown.c_str());
}

TEST(ProbeOpenDeathTest, RequiredFileEndsTheProgram) {
  TempDir dir;
  const std::string path = dir / "required.wav";
  // Set outside the death-test statement, yet in force in the child, which takes over or repeats
  // what the test did up to that point.
  SetFatalDisplayW(ShowFatal);
  EXPECT_EXIT(
      {
        FileObject file;
        Probe(file, path, PROBE_OPEN_EXISTING | PROBE_REQUIRED);
      },
      testing::ExitedWithCode(1),
      "\\[Failed to open required file:\\|\\|" + path + "\\|\\|\\|\\|The file was not found\\.\\]");
  // A required file that opens is simply open.
  WriteBytes(path, "x");
  // PROBE_REQUIRED matters only on failure; here the call returns normally in the test process
  // itself.
  FileObject file;
  EXPECT_EQ(FILE_SUCCESS, Probe(file, path, PROBE_OPEN_EXISTING | PROBE_REQUIRED));
  // The display belongs to the whole process, so it is taken out again for the tests that follow.
  SetFatalDisplayW(nullptr);
}

}  // namespace
