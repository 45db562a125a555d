// Test helpers: private temporary folders, files, and running the kestril
// program as a child process with its output captured.
#ifndef KESTRIL_TESTS_TEST_UTIL_H_
#define KESTRIL_TESTS_TEST_UTIL_H_

#include <string>
#include <vector>

#include "core/string.h"

// A fresh folder below the system's temporary folder, removed with all its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& path);

// UTF-8 <-> String (UTF-16) for assertions.
String W(const std::string& utf8);
std::string U8(const String& s);
std::string U8(const char16_t* s);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // everything the program wrote to standard output
  std::string errors;  // everything it wrote to standard error
};

// Runs program with args in folder cwd (empty: the current one), with the
// extra environment entries "NAME=value" and standard input fed from input
// (closed at its end).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::vector<std::string>& env = {},
                     const std::string& input = "");

#ifdef KESTRIL_BINARY
inline RunResult RunKestril(const std::vector<std::string>& args, const std::string& cwd = "",
                            const std::vector<std::string>& env = {},
                            const std::string& input = "") {
  return RunProgram(KESTRIL_BINARY, args, cwd, env, input);
}
#endif

#endif  // KESTRIL_TESTS_TEST_UTIL_H_
