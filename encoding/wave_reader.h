// WaveReader: opens a RIFF/WAVE file, finds its format and its data chunk,
// and hands out the raw sample bytes in portions of any size.
#ifndef KESTRIL_ENCODING_WAVE_READER_H_
#define KESTRIL_ENCODING_WAVE_READER_H_

#include <cstdint>

#include "core/stream.h"
#include "core/string.h"
#include "platform/fs.h"

// Result codes of the reader's operations.
constexpr int32_t WAVE_OK = 0;
constexpr int32_t WAVE_ERROR = 1;               // cannot open, no file, I/O failure
constexpr int32_t WAVE_CHUNK_NOT_FOUND = 265;  // the chunk searched for is missing

// Format tags the program knows by name.
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The first 18 bytes of a "fmt " chunk (little-endian in the file).
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;    // as written in the file; not used
  uint16_t blockAlign = 0;  // as written in the file; not used
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;   // handed out as 0
};

class WaveReader : public ByteSource {
 public:
  WaveReader() = default;
  ~WaveReader() override;
  WaveReader(const WaveReader&) = delete;
  WaveReader& operator=(const WaveReader&) = delete;

  // Closes any open file, then opens path for reading: a regular file or a
  // pipe, nothing else. WAVE_OK or WAVE_ERROR.
  int32_t Open(const char16_t* path);
  // The identity and state of the file as Open found it, so that a later
  // look can tell whether the file read is still the one at its path.
  const OsFileId& Identity() const { return id_; }
  // Finds the format and the data chunk that follows it; out (may be null)
  // receives the format with its extra size set to 0.
  int32_t ReadFormat(WaveFormat* out);
  uint64_t GetFrameCount() const { return frameCount_; }
  // For a WAVE_FORMAT_EXTENSIBLE format: the format tag its sub-format GUID
  // names (a GUID of the form xxxx0000-0000-0010-8000-00aa00389b71); 0 for
  // any other format or GUID.
  uint16_t GetSubFormat() const { return subFormat_; }
  // The bits of a sample that carry the signal: an extensible format's
  // valid bits when they are fewer than its bits per sample (and not 0),
  // else its bits per sample.
  uint16_t GetValidBits() const;
  // An extensible format's channel mask (the speaker positions of its
  // channels); 0 for any other format.
  uint32_t GetChannelMask() const { return channelMask_; }

  // True when ReadSome delivered exactly n bytes; the rest of the buffer is
  // then zero-filled.
  bool ReadExactly(void* buffer, int32_t n) override;
  // Up to n bytes of the data chunk; 0 at its end, on error, or before the
  // data chunk was found.
  int32_t ReadSome(void* buffer, int32_t n) override;

  // WAVE_OK, or WAVE_ERROR when no file was open or closing failed.
  int32_t Close();

 private:
  struct Chunk {
    uint32_t id = 0;
    uint32_t size = 0;
    uint64_t dataOffset = 0;
  };

  int32_t Descend(Chunk& chunk, const Chunk* parent, uint32_t id, uint32_t formType);
  int32_t Ascend(const Chunk& chunk);
  int32_t Read(void* buffer, int32_t n);  // count, or -1
  bool SeekTo(uint64_t position);
  // A pipe cannot seek: it skips forward by reading, and goes back only
  // over the last bytes taken from it, which it keeps (a format read takes
  // up to 273 bytes past a short "fmt " chunk).
  bool SeekPipe(uint64_t position);
  int32_t ReadPipe(uint8_t* buffer, int32_t n);
  // Reads from the pipe itself and keeps the last bytes taken.
  int32_t TakeFromPipe(uint8_t* buffer, int32_t n);
  // The bytes of the data chunk: its declared size, except that a declared
  // 0xFFFFFFFF (written when the real size does not fit 32 bits) means the
  // data runs to the end of the file, in whole frames (a pipe's to its end,
  // however long).
  uint64_t DataSize(const Chunk& data) const;
  // Forgets the data chunk: not in data, no frames.
  void LeaveData();

  static constexpr int32_t kKeptBytes = 512;

  int file_ = -1;
  OsFileId id_;
  uint64_t position_ = 0;  // file position, tracked for the chunk search
  bool pipe_ = false;
  uint64_t pipePosition_ = 0;  // bytes taken from a pipe
  uint8_t kept_[kKeptBytes];   // the last of them
  int32_t keptLength_ = 0;
  bool inData_ = false;
  uint64_t dataPosition_ = 0;
  uint64_t dataSize_ = 0;
  WaveFormat format_;
  uint16_t subFormat_ = 0;
  uint16_t validBits_ = 0;     // as an extensible format's extension says
  uint32_t channelMask_ = 0;
  uint64_t frameCount_ = 0;
  int32_t bytesPerFrame_ = 0;
};

// The message for a result code as 8-bit text; empty for codes without one.
String GetWaveErrorText(int32_t code);

#endif  // KESTRIL_ENCODING_WAVE_READER_H_
