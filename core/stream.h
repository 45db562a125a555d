// Byte streams: ByteSource (read side), TextSink (write side) and
// MemoryStream, a stream over a String that implements both.
#ifndef KESTRIL_CORE_STREAM_H_
#define KESTRIL_CORE_STREAM_H_

#include <cstdint>

#include "core/string.h"

// The read interface. Implementers supply the first two operations; the
// text readers have a shared default built on ReadExactly.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // True when n bytes were there; otherwise the available bytes are copied,
  // the rest of the buffer is zero-filled and the result is false.
  virtual bool ReadExactly(void* buffer, int32_t n) = 0;
  // Reads up to n bytes; returns the number copied.
  virtual int32_t ReadSome(void* buffer, int32_t n) = 0;
  // Read a zero-terminated 8-bit or UTF-16 text into out.
  virtual bool ReadTextA(String& out);
  virtual bool ReadTextW(String& out);
};

// The write interface through which message producers accumulate text.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual bool Write(const void* bytes, int32_t n) = 0;
};

class MemoryStream : public ByteSource, public TextSink {
 public:
  bool ReadExactly(void* buffer, int32_t n) override;
  int32_t ReadSome(void* buffer, int32_t n) override;
  bool ReadTextA(String& out) override;
  bool ReadTextW(String& out) override;
  bool PeekByte(uint8_t& out) const;
  bool PeekUnit(char16_t& out) const;
  uint8_t PeekByte() const;
  char16_t PeekUnit() const;
  uint8_t ByteBefore() const;
  char16_t UnitBefore() const;
  void SeekRelative(int32_t delta);
  bool AtEnd() const;
  bool FewerThanTwoLeft() const;
  int32_t Position() const { return position_; }
  bool Seek(int32_t p);
  bool SeekFromEnd(int32_t p);
  bool HasData() const;

  bool Write(const void* bytes, int32_t n) override;

  const String& Data() const { return data_; }
  String& Data() { return data_; }

  friend void AppendPairA(MemoryStream& stream, const char* a, const char* b);

 private:
  // Makes room for n bytes at the position and advances it; returns where
  // the bytes go, or null when the position cannot take them.
  char* MakeRoom(int32_t n);
  // Reads a zero-terminated text of unit-byte units in chunks.
  bool ReadChunkedText(String& out, int32_t chunk_size, int32_t unit);

  int32_t position_ = 0;
  String data_;
};

bool WriteTextA(TextSink& sink, const char* text);
bool SinkPrintfA(TextSink& sink, const char* format, ...);
// Writes first and the texts after it, up to a null entry, with one Write.
bool SinkWriteListA(TextSink& sink, const char* first, ...);
void AppendPairA(MemoryStream& stream, const char* a, const char* b);

#endif  // KESTRIL_CORE_STREAM_H_
