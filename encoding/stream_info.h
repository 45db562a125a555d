// FlacStreamInfo: the format of a finished FLAC file (channels, sample rate,
// bits per sample), read back from its first audio frame.
#ifndef KESTRIL_ENCODING_STREAM_INFO_H_
#define KESTRIL_ENCODING_STREAM_INFO_H_

#include <cstdint>

class FlacStreamInfo {
 public:
  // Clears the fields, then decodes the first frame of path, which must
  // carry the extension "flac". True when the file was opened and the
  // decoder accepted it; the fields hold what it reported (0 where none).
  // With content, that file is read in path's place: a new file before it
  // takes its name.
  bool Load(const char16_t* path, const char16_t* content = nullptr);

  uint32_t bitsPerSample = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
};

#endif  // KESTRIL_ENCODING_STREAM_INFO_H_
