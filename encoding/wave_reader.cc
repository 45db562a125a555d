// WaveReader: a RIFF chunk walker over a read-only file. Positions and
// chunk ends are 64-bit, so any 32-bit size read from a file is safe; every
// step of a chunk search moves forward by at least one chunk header, so the
// search ends at the end of the file.
#include "encoding/wave_reader.h"

#include <cstring>

#include "platform/fs.h"

namespace {

constexpr uint32_t FourCC(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

constexpr uint32_t kRiffId = FourCC("RIFF");
constexpr uint32_t kWaveForm = FourCC("WAVE");
constexpr uint32_t kFmtId = FourCC("fmt ");
constexpr uint32_t kDataId = FourCC("data");

constexpr int32_t kFormatBytes = 18;
constexpr int32_t kMaxExtension = 255;  // a longer announced extension is ignored
// The data size writers declare when the real size does not fit 32 bits.
constexpr uint32_t kSizeToEnd = 0xFFFFFFFF;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

WaveFormat DecodeFormat(const uint8_t* p) {
  WaveFormat f;
  f.formatTag = Le16(p);
  f.channels = Le16(p + 2);
  f.sampleRate = Le32(p + 4);
  f.byteRate = Le32(p + 8);
  f.blockAlign = Le16(p + 12);
  f.bitsPerSample = Le16(p + 14);
  f.extraSize = Le16(p + 16);
  return f;
}

// True when the format is extensible and its extension was read: the valid
// bits, the channel mask and the sub-format GUID, 22 bytes.
bool HasExtension(const WaveFormat& format) {
  return format.formatTag == WAVE_FORMAT_EXTENSIBLE && format.extraSize >= 22 &&
         format.extraSize <= kMaxExtension;
}

// The sub-format of an extensible format: the tag that its GUID (after the
// valid bits and the channel mask) names, or 0.
uint16_t SubFormatOf(const uint8_t* extension) {
  static const uint8_t kBaseGuid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const uint8_t* guid = extension + 6;
  return memcmp(guid + 2, kBaseGuid, sizeof kBaseGuid) == 0 ? Le16(guid) : 0;
}

// The offset just past a chunk's data and its pad byte.
uint64_t ChunkEnd(uint64_t dataOffset, uint32_t size) {
  return dataOffset + size + (size & 1);
}

}  // namespace

WaveReader::~WaveReader() { Close(); }

int32_t WaveReader::Open(const char16_t* path) {
  Close();
  file_ = OsOpenFile(path, OS_ACCESS_READ, OS_SHARE_READ, OS_OPEN_EXISTING);
  position_ = 0;
  id_ = OsFileId();
  // Only a regular file or a pipe is a source: a device such as /dev/zero
  // never ends, and a socket or a folder holds no file to read.
  if (file_ >= 0 && (!OsFileIdentity(file_, id_) ||
                     (id_.type != OS_TYPE_FILE && id_.type != OS_TYPE_PIPE))) {
    OsCloseFile(file_);
    file_ = -1;
  }
  pipe_ = file_ >= 0 && id_.type == OS_TYPE_PIPE;
  // A named pipe is opened before its writer may be there: reading starts
  // once the writer has written.
  if (pipe_ && !OsWaitForPipeData(file_)) Close();
  return file_ < 0 ? WAVE_ERROR : WAVE_OK;
}

int32_t WaveReader::Close() {
  int32_t result = WAVE_ERROR;
  if (file_ >= 0 && OsCloseFile(file_)) result = WAVE_OK;
  file_ = -1;
  position_ = 0;
  pipe_ = false;
  pipePosition_ = 0;
  keptLength_ = 0;
  LeaveData();
  return result;
}

void WaveReader::LeaveData() {
  inData_ = false;
  dataPosition_ = 0;
  dataSize_ = 0;
  frameCount_ = 0;
  bytesPerFrame_ = 0;
}

bool WaveReader::SeekTo(uint64_t position) {
  if (pipe_) return SeekPipe(position);
  // A position past the end is legal; the next read simply finds nothing.
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      !OsSeekFile(file_, static_cast<int64_t>(position))) {
    return false;
  }
  position_ = position;
  return true;
}

int32_t WaveReader::Read(void* buffer, int32_t n) {
  if (file_ < 0) return -1;
  if (pipe_) return ReadPipe(static_cast<uint8_t*>(buffer), n);
  int32_t got = OsReadFile(file_, buffer, n);
  if (got > 0) position_ += static_cast<uint64_t>(got);
  return got;
}

bool WaveReader::SeekPipe(uint64_t position) {
  if (position < pipePosition_) {
    if (pipePosition_ - position > static_cast<uint64_t>(keptLength_)) return false;
  } else {
    uint8_t skipped[4096];
    while (pipePosition_ < position) {
      uint64_t n = position - pipePosition_;
      if (TakeFromPipe(skipped, n < sizeof skipped ? static_cast<int32_t>(n) : sizeof skipped) <= 0) {
        break;  // a position past the end is legal, as in a file
      }
    }
  }
  position_ = position;
  return true;
}

int32_t WaveReader::ReadPipe(uint8_t* buffer, int32_t n) {
  if (position_ > pipePosition_ || n <= 0) return 0;  // past the end
  // Bytes gone back over come again from those kept.
  int32_t got = 0;
  if (position_ < pipePosition_) {
    uint64_t back = pipePosition_ - position_;
    got = back < static_cast<uint64_t>(n) ? static_cast<int32_t>(back) : n;
    memcpy(buffer, kept_ + keptLength_ - back, static_cast<size_t>(got));
  }
  if (got < n) {
    int32_t more = TakeFromPipe(buffer + got, n - got);
    if (more < 0 && got == 0) return -1;
    if (more > 0) got += more;
  }
  position_ += static_cast<uint64_t>(got);
  return got;
}

int32_t WaveReader::TakeFromPipe(uint8_t* buffer, int32_t n) {
  int32_t got = OsReadFile(file_, buffer, n);
  if (got <= 0) return got;
  pipePosition_ += static_cast<uint64_t>(got);
  if (got >= kKeptBytes) {
    memcpy(kept_, buffer + got - kKeptBytes, kKeptBytes);
    keptLength_ = kKeptBytes;
  } else {
    int32_t dropped = keptLength_ + got > kKeptBytes ? keptLength_ + got - kKeptBytes : 0;
    memmove(kept_, kept_ + dropped, static_cast<size_t>(keptLength_ - dropped));
    keptLength_ -= dropped;
    memcpy(kept_ + keptLength_, buffer, static_cast<size_t>(got));
    keptLength_ += got;
  }
  return got;
}

// Searches from the current position for the chunk with the given id (and,
// for "RIFF", the given form type), stopping at the parent's end or at the
// end of the file. On success the position is at the chunk's data, or just
// past the form type of a "RIFF" chunk.
int32_t WaveReader::Descend(Chunk& chunk, const Chunk* parent, uint32_t id, uint32_t formType) {
  if (file_ < 0) return WAVE_ERROR;
  const uint64_t limit = parent ? ChunkEnd(parent->dataOffset, parent->size) : UINT64_MAX;
  for (;;) {
    if (position_ >= limit) return WAVE_CHUNK_NOT_FOUND;
    uint8_t header[8];
    if (Read(header, sizeof header) != static_cast<int32_t>(sizeof header)) {
      return WAVE_CHUNK_NOT_FOUND;
    }
    chunk.id = Le32(header);
    chunk.size = Le32(header + 4);
    chunk.dataOffset = position_;
    if (chunk.id == id) {
      if (id != kRiffId) return WAVE_OK;
      uint8_t form[4];
      if (Read(form, sizeof form) == static_cast<int32_t>(sizeof form) && Le32(form) == formType) {
        return WAVE_OK;
      }
    }
    if (!SeekTo(ChunkEnd(chunk.dataOffset, chunk.size))) return WAVE_ERROR;
  }
}

int32_t WaveReader::Ascend(const Chunk& chunk) {
  if (file_ < 0) return WAVE_ERROR;
  return SeekTo(ChunkEnd(chunk.dataOffset, chunk.size)) ? WAVE_OK : WAVE_ERROR;
}

int32_t WaveReader::ReadFormat(WaveFormat* out) {
  LeaveData();
  format_ = WaveFormat();
  subFormat_ = 0;
  validBits_ = 0;
  channelMask_ = 0;
  Chunk riff;
  int32_t code = Descend(riff, nullptr, kRiffId, kWaveForm);
  if (code != WAVE_OK) return code;

  Chunk fmt;
  if (Descend(fmt, nullptr, kFmtId, 0) == WAVE_OK) {
    // The first 18 bytes whatever the chunk's size, then an extension of
    // 1..255 bytes when one is announced; of the extension only the
    // sub-format is kept.
    uint8_t bytes[kFormatBytes + kMaxExtension];
    bool ok = Read(bytes, kFormatBytes) == kFormatBytes;
    if (ok) {
      uint16_t extra = Le16(bytes + 16);
      if (extra >= 1 && extra <= kMaxExtension) ok = Read(bytes + kFormatBytes, extra) == extra;
    }
    Ascend(fmt);
    if (ok) {
      format_ = DecodeFormat(bytes);
      if (HasExtension(format_)) {
        validBits_ = Le16(bytes + kFormatBytes);
        channelMask_ = Le32(bytes + kFormatBytes + 2);
        subFormat_ = SubFormatOf(bytes + kFormatBytes);
      }
    }
  }
  // The caller sees what the reader keeps: all zero when the chunk was
  // missing or could not be read, so its format checks reject the file.
  if (out) {
    *out = format_;
    out->extraSize = 0;
  }

  Chunk data;
  code = Descend(data, &riff, kDataId, 0);
  if (code != WAVE_OK) return code;
  inData_ = true;
  dataPosition_ = 0;
  bytesPerFrame_ = static_cast<int32_t>(
      static_cast<uint32_t>(format_.channels) * format_.bitsPerSample / 8);
  dataSize_ = DataSize(data);
  frameCount_ = bytesPerFrame_ > 0 ? dataSize_ / static_cast<uint32_t>(bytesPerFrame_) : 0;
  return WAVE_OK;
}

uint16_t WaveReader::GetValidBits() const {
  const uint16_t bits = format_.bitsPerSample;
  return validBits_ != 0 && validBits_ < bits ? validBits_ : bits;
}

uint64_t WaveReader::DataSize(const Chunk& data) const {
  if (data.size != kSizeToEnd) return data.size;
  // A pipe has no size to go by: its data runs to its end, however long.
  if (pipe_) return UINT64_MAX;
  int64_t fileSize = OsFileSize(file_);
  if (fileSize < 0 || static_cast<uint64_t>(fileSize) < data.dataOffset) return data.size;
  uint64_t size = static_cast<uint64_t>(fileSize) - data.dataOffset;
  return bytesPerFrame_ > 0 ? size - size % static_cast<uint32_t>(bytesPerFrame_) : size;
}

int32_t WaveReader::ReadSome(void* buffer, int32_t n) {
  if (!inData_) return 0;
  uint64_t left = dataSize_ - dataPosition_;
  if (n > 0 && static_cast<uint64_t>(n) > left) n = static_cast<int32_t>(left);
  if (file_ < 0 || n <= 0) return 0;
  int32_t got = Read(buffer, n);
  if (got <= 0) return 0;
  dataPosition_ += static_cast<uint64_t>(got);
  return got;
}

bool WaveReader::ReadExactly(void* buffer, int32_t n) {
  int32_t got = ReadSome(buffer, n);
  if (got == n) return true;
  if (n > got) memset(static_cast<char*>(buffer) + got, 0, static_cast<size_t>(n - got));
  return false;
}

String GetWaveErrorText(int32_t code) {
  switch (code) {
    case WAVE_CHUNK_NOT_FOUND:
      return String::FromA("The file is not in RIFF format.");
    case WAVE_ERROR:
      return String::FromA("An unspecified error occurred.");
    default:
      return String();
  }
}
