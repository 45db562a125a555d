// libFuzzer target for the WAV reader: every input is written to a
// temporary file, opened, its format read and all of its data read back in
// portions of varying size.
#include <cstddef>
#include <cstdint>

#include "encoding/wave_reader.h"
#include "platform/fs.h"

namespace {

// One scratch file for the whole run, removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    String folder = OsTempFolder();
    if (!OsCreateTempFile(folder.TextW(), u"KWF", path_)) __builtin_trap();
  }
  ~ScratchFile() { OsDeleteFile(path_.TextW()); }

  const char16_t* Write(const uint8_t* data, size_t size) {
    int fd = OsOpenFile(path_.TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_ALWAYS);
    if (fd < 0) __builtin_trap();
    int32_t n = static_cast<int32_t>(size);
    if (n > 0 && OsWriteFile(fd, data, n) != n) __builtin_trap();
    OsCloseFile(fd);
    return path_.TextW();
  }

 private:
  String path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile scratch;
  if (size > (1 << 20)) return 0;
  WaveReader reader;
  if (reader.Open(scratch.Write(data, size)) != WAVE_OK) __builtin_trap();
  WaveFormat format;
  if (reader.ReadFormat(&format) == WAVE_OK) {
    static const int32_t kPortions[] = {1, 3, 4, 17, 1020, 4096, 65536};
    static uint8_t buffer[65536];
    size_t step = size;
    uint64_t total = 0;
    for (;;) {
      int32_t portion = kPortions[step++ % (sizeof kPortions / sizeof kPortions[0])];
      int32_t got = step % 2 ? reader.ReadSome(buffer, portion)
                             : (reader.ReadExactly(buffer, portion) ? portion : 0);
      if (got <= 0) break;
      total += static_cast<uint64_t>(got);
    }
    if (total > size) __builtin_trap();
  }
  reader.Close();
  return 0;
}
