// C streams over files named by UTF-16 paths, for libraries that take a
// FILE* (the FLAC decoder).
#include "platform/fs.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "platform/os.h"

FILE* OsOpenStdioRead(const char16_t* path) {
  String native;
  NativeFromPath(path, native);
  FILE* file = fopen(native.TextA(), "rbe");
  if (!file) {
    OsSetLastErrorFromErrnoNative(errno, native.TextA());
    return nullptr;
  }
  // A folder opens for reading here but is no file to read from.
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(file);
    OsSetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}
