// The shared text readers of ByteSource, MemoryStream, and the helpers that
// write messages into a TextSink.
#include "core/stream.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/format.h"
#include "core/text.h"

namespace {

// Room added beyond a write that grows the stream, so that many small
// messages need few reallocations.
constexpr int32_t kWriteSlack = 4096;
constexpr int32_t kChunkA = 512;
constexpr int32_t kChunkW = 1024;

// Reads a zero-terminated text one unit at a time through ReadExactly.
bool ReadUnitByUnit(ByteSource& source, String& out, int32_t unit, int32_t reserve) {
  String text;
  text.Reserve(reserve);
  char c[2];
  bool any = false;
  while (source.ReadExactly(c, unit)) {
    any = true;
    if (c[0] == 0 && (unit == 1 || c[1] == 0)) break;
    text.AppendA(c, unit);
  }
  if (!any) {
    out.Free();
    return false;
  }
  out.Take(text);
  return true;
}

// Index of the first zero unit among n bytes, or -1.
int32_t FindZeroUnit(const char* bytes, int32_t n, int32_t unit) {
  for (int32_t i = 0; i + unit <= n; i += unit) {
    if (bytes[i] == 0 && (unit == 1 || bytes[i + 1] == 0)) return i;
  }
  return -1;
}

// Bytes about to be written into data may lie inside its own block, which
// moves when the data grows: such bytes are copied out first.
const char* OutsideOf(const String& data, const char* bytes, int32_t n, String& copy) {
  const char* block = data.Buffer();
  if (block == nullptr || bytes < block || bytes >= block + data.Capacity()) return bytes;
  copy.SetA(bytes, n);
  return copy.Buffer();
}

}  // namespace

bool ByteSource::ReadTextA(String& out) { return ReadUnitByUnit(*this, out, 1, 256); }
bool ByteSource::ReadTextW(String& out) { return ReadUnitByUnit(*this, out, 2, 512); }

bool MemoryStream::ReadExactly(void* buffer, int32_t n) {
  if (n == 0) return true;
  if (n < 0 || buffer == nullptr) return false;
  int32_t got = ReadSome(buffer, n);
  if (got == n) return true;
  std::memset(static_cast<char*>(buffer) + got, 0, n - got);
  position_ = data_.Length();
  return false;
}

int32_t MemoryStream::ReadSome(void* buffer, int32_t n) {
  if (n <= 0 || buffer == nullptr || !HasData()) return 0;
  int32_t left = data_.Length() - position_;
  int32_t count = n < left ? n : left;
  std::memcpy(buffer, data_.Buffer() + position_, count);
  position_ += count;
  return count;
}

bool MemoryStream::ReadChunkedText(String& out, int32_t chunkSize, int32_t unit) {
  String text;
  char chunk[kChunkW];
  bool any = false;
  for (;;) {
    int32_t got = ReadSome(chunk, chunkSize);
    if (got <= 0) break;
    any = true;
    int32_t zero = FindZeroUnit(chunk, got, unit);
    if (zero >= 0) {
      text.AppendA(chunk, zero);
      SeekRelative(zero + unit - got);  // stand just after the zero
      break;
    }
    text.AppendA(chunk, got - got % unit);
    if (got < chunkSize) break;
  }
  if (!any) return false;
  out.Take(text);
  return true;
}

bool MemoryStream::ReadTextA(String& out) { return ReadChunkedText(out, kChunkA, 1); }
bool MemoryStream::ReadTextW(String& out) { return ReadChunkedText(out, kChunkW, 2); }

bool MemoryStream::PeekByte(uint8_t& out) const {
  if (AtEnd()) return false;
  out = data_.ByteAt(position_);
  return true;
}

bool MemoryStream::PeekUnit(char16_t& out) const {
  if (FewerThanTwoLeft()) return false;
  std::memcpy(&out, data_.Buffer() + position_, 2);
  return true;
}

uint8_t MemoryStream::PeekByte() const {
  uint8_t b = 0;
  PeekByte(b);
  return b;
}

char16_t MemoryStream::PeekUnit() const {
  char16_t u = 0;
  PeekUnit(u);
  return u;
}

uint8_t MemoryStream::ByteBefore() const {
  if (position_ <= 0 || position_ > data_.Length()) return 0;
  return data_.ByteAt(position_ - 1);
}

char16_t MemoryStream::UnitBefore() const {
  if (position_ < 2 || position_ > data_.Length()) return 0;
  char16_t u;
  std::memcpy(&u, data_.Buffer() + position_ - 2, 2);
  return u;
}

void MemoryStream::SeekRelative(int32_t delta) {
  // Kept within the signed 32-bit range instead of wrapping around.
  int64_t p = static_cast<int64_t>(position_) + delta;
  position_ = p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : static_cast<int32_t>(p);
}

bool MemoryStream::AtEnd() const { return position_ < 0 || position_ >= data_.Length(); }

bool MemoryStream::FewerThanTwoLeft() const {
  return position_ < 0 || data_.Length() - position_ < 2;
}

bool MemoryStream::Seek(int32_t p) {
  if (p < 0 || p > data_.Length()) return false;
  position_ = p;
  return true;
}

bool MemoryStream::SeekFromEnd(int32_t p) {
  int64_t target = static_cast<int64_t>(data_.Length()) + p;
  return target >= 0 && target <= INT32_MAX && Seek(static_cast<int32_t>(target));
}

bool MemoryStream::HasData() const { return position_ >= 0 && position_ < data_.Length(); }

char* MemoryStream::MakeRoom(int32_t n) {
  int32_t p = position_;
  // A negative position has no place in the data, and the end must leave
  // room for the terminator.
  if (p < 0 || n > INT32_MAX - 2 - p) return nullptr;
  int32_t end = p + n;
  int32_t oldLength = data_.Length();
  position_ = end;
  if (end > oldLength) {
    data_.SetLengthSlack(end, kWriteSlack);
    // A position beyond the end leaves a gap, which reads as zero bytes.
    if (p > oldLength) std::memset(data_.Buffer() + oldLength, 0, p - oldLength);
  }
  return data_.Buffer() + p;
}

bool MemoryStream::Write(const void* bytes, int32_t n) {
  if (n < 1) return n == 0;
  if (bytes == nullptr) return false;
  String copy;
  const char* source = OutsideOf(data_, static_cast<const char*>(bytes), n, copy);
  char* room = MakeRoom(n);
  if (room == nullptr) return false;
  std::memcpy(room, source, n);
  return true;
}

void AppendPairA(MemoryStream& stream, const char* a, const char* b) {
  int32_t na = TextLengthA(a);
  int32_t nb = TextLengthA(b);
  if (na == 0 && nb == 0) return;
  if (nb > INT32_MAX - na) return;
  String copyA;
  String copyB;
  a = OutsideOf(stream.data_, a, na, copyA);
  b = OutsideOf(stream.data_, b, nb, copyB);
  char* room = stream.MakeRoom(na + nb);
  if (room == nullptr) return;
  if (na > 0) std::memcpy(room, a, na);
  if (nb > 0) std::memcpy(room + na, b, nb);
}

bool WriteTextA(TextSink& sink, const char* text) { return sink.Write(text, TextLengthA(text)); }

bool SinkPrintfA(TextSink& sink, const char* format, ...) {
  String text;
  va_list args;
  va_start(args, format);
  FormatAppendVA(text, format, args);
  va_end(args);
  return sink.Write(text.Buffer(), text.Length());
}

bool SinkWriteListA(TextSink& sink, const char* first, ...) {
  String joined;
  va_list args;
  va_start(args, first);
  for (const char* text = first; text != nullptr; text = va_arg(args, const char*)) {
    joined.AppendA(text);
  }
  va_end(args);
  return sink.Write(joined.Buffer(), joined.Length());
}
