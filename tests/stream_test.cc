// Tests of MemoryStream, the shared text readers of ByteSource and the
// message helpers that write into a TextSink.
#include "core/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Passing the length keeps zero bytes inside the data; building from the pointer alone would stop
// at the first one.
std::string Bytes(const String& s) { return std::string(s.TextA(), s.Length()); }

MemoryStream StreamOf(const std::string& bytes) {
  MemoryStream stream;
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.Seek(0);
  return stream;
}

// A source that offers only the two required operations, so the shared
// text readers are used.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // A short read fills the rest of the buffer with zeros and returns false. With one byte left and
  // n = 2, the buffer gets that byte and a zero.
  bool ReadExactly(void* buffer, int32_t n) override {
    int32_t got = ReadSome(buffer, n);
    std::memset(static_cast<char*>(buffer) + got, 0, n - got);
    return got == n;
  }
  int32_t ReadSome(void* buffer, int32_t n) override {
    // position_ cannot pass the size, because count is capped here, so the unsigned subtraction
    // does not wrap.
    size_t count = std::min(static_cast<size_t>(n), bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<int32_t>(count);
  }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// Records every Write it receives.
class RecordingSink : public TextSink {
 public:
  bool Write(const void* bytes, int32_t n) override {
    // A write without bytes is kept as an empty entry, so the number of entries equals the number
    // of calls, and a null pointer is not read.
    writes.emplace_back(n > 0 ? static_cast<const char*>(bytes) : "", n > 0 ? n : 0);
    return n >= 0;
  }
  std::vector<std::string> writes;
};

TEST(StreamTest, WritesExtendOrOverwrite) {
  MemoryStream stream;
  EXPECT_TRUE(stream.Write("abc", 3));
  EXPECT_TRUE(stream.Write("defg", 4));
  EXPECT_EQ(Bytes(stream.Data()), "abcdefg");
  EXPECT_EQ(stream.Position(), 7);
  ASSERT_TRUE(stream.Seek(2));
  EXPECT_TRUE(stream.Write("XY", 2));
  EXPECT_EQ(Bytes(stream.Data()), "abXYefg");
  EXPECT_EQ(stream.Position(), 4);
  ASSERT_TRUE(stream.Seek(5));
  EXPECT_TRUE(stream.Write("123", 3));
  EXPECT_EQ(Bytes(stream.Data()), "abXYe123");
  // The data stays a zero-terminated text at every step.
  EXPECT_EQ(std::strlen(stream.Data().TextA()), 8u);
}

// A length of zero succeeds even with a null pointer, while a negative length or a null source
// with bytes to copy is refused. None of the four calls allocates a block.
TEST(StreamTest, WriteArguments) {
  MemoryStream stream;
  EXPECT_TRUE(stream.Write("abc", 0));
  EXPECT_TRUE(stream.Write(nullptr, 0));
  EXPECT_FALSE(stream.Write("abc", -1));
  EXPECT_FALSE(stream.Write(nullptr, 2));
  EXPECT_EQ(stream.Data().Buffer(), nullptr);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(StreamTest, GrowthLeavesSlackForLaterMessages) {
  MemoryStream stream;
  stream.Write("abc", 3);
  EXPECT_EQ(stream.Data().Capacity(), 3 + 4096);
  const char* block = stream.Data().Buffer();
  // 100 messages of 9 bytes take 900 of the 4096 spare bytes, so the block must stay where it is
  // and the length ends at 3 + 900.
  for (int i = 0; i < 100; ++i) stream.Write("message\r\n", 9);
  EXPECT_EQ(stream.Data().Buffer(), block);
  EXPECT_EQ(stream.Data().Length(), 903);
}

TEST(StreamTest, WriteOfItsOwnBytesSurvivesGrowth) {
  MemoryStream stream;
  std::string text(5000, 'x');
  text[0] = 'a';
  stream.Write(text.data(), 5000);
  // The source lies in the block that the write has to enlarge, so its bytes must still be
  // readable after a move.
  EXPECT_TRUE(stream.Write(stream.Data().Buffer(), 5000));
  EXPECT_EQ(Bytes(stream.Data()), text + text);
  stream.Seek(0);
  AppendPairA(stream, stream.Data().TextA() + 9999, "!");
  EXPECT_EQ(Bytes(stream.Data()).substr(0, 3), "x!x");
}

TEST(StreamTest, WritesAwayFromTheData) {
  // Beyond the end: the gap reads as zero bytes, also where the block still
  // holds older bytes past the data's terminator (a shortened String keeps
  // its block).
  MemoryStream beyond = StreamOf("abcdefgh");
  beyond.Data().SetLengthSlack(2, 0);
  ASSERT_EQ(std::string(beyond.Data().TextA() + 4, 4), "efgh");
  // Seek refuses positions past the end, so the relative move is used to reach 8. The write then
  // needs six zeros between "ab" and "z", 9 bytes in all.
  beyond.SeekRelative(8);
  EXPECT_TRUE(beyond.Write("z", 1));
  EXPECT_EQ(Bytes(beyond.Data()), std::string("ab\0\0\0\0\0\0z", 9));
  // Before the start: refused, nothing changes.
  MemoryStream before = StreamOf("ab");
  before.SeekRelative(-1);
  EXPECT_FALSE(before.Write("z", 1));
  AppendPairA(before, "x", "y");
  EXPECT_EQ(Bytes(before.Data()), "ab");
  EXPECT_EQ(before.Position(), -1);
}

TEST(StreamTest, ReadExactlyAndReadSome) {
  MemoryStream stream = StreamOf("abcdef");
  char buffer[8];
  EXPECT_TRUE(stream.ReadExactly(buffer, 0));
  EXPECT_FALSE(stream.ReadExactly(buffer, -1));
  EXPECT_TRUE(stream.ReadExactly(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(stream.ReadSome(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  // The filler shows how far the failed read writes: the one byte left, three zeros for the rest
  // of the four, and nothing beyond.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_FALSE(stream.ReadExactly(buffer, 4));
  EXPECT_EQ(std::string(buffer, 5), std::string("f\0\0\0#", 5));
  EXPECT_EQ(stream.Position(), 6);
  EXPECT_EQ(stream.ReadSome(buffer, 4), 0);
  // This puts the position at -4. Reads from there deliver nothing, and after them the position is
  // back at the end, not before the start.
  stream.SeekRelative(-10);
  EXPECT_EQ(stream.ReadSome(buffer, 4), 0);
  EXPECT_FALSE(stream.ReadExactly(buffer, 1));
  EXPECT_EQ(stream.Position(), 6);
}

TEST(StreamTest, ReadsZeroTerminatedTexts) {
  MemoryStream stream = StreamOf(std::string("ab\0cd", 5));
  String out = String::FromA("old");
  EXPECT_TRUE(stream.ReadTextA(out));
  EXPECT_EQ(Bytes(out), "ab");
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_TRUE(stream.ReadTextA(out));
  EXPECT_EQ(Bytes(out), "cd");
  EXPECT_EQ(stream.Position(), 5);
  // At the end of the data the read fails and out keeps its former text. The readers inherited
  // from ByteSource empty it instead.
  EXPECT_FALSE(stream.ReadTextA(out));
  EXPECT_EQ(Bytes(out), "cd");

  // Texts longer than one chunk.
  std::string long_a(1000, 'a');
  MemoryStream two_chunks = StreamOf(long_a + std::string("\0z", 2));
  EXPECT_TRUE(two_chunks.ReadTextA(out));
  EXPECT_EQ(Bytes(out), long_a);
  EXPECT_EQ(two_chunks.Position(), 1001);

  // Neither byte of the unit 0x0141 is zero, so the text ends at the zero unit after 1400 bytes
  // and the position at 1402.
  std::string long_w;
  for (int i = 0; i < 700; ++i) long_w += std::string("\x41\x01", 2);
  MemoryStream wide = StreamOf(long_w + std::string("\0\0z\0", 4));
  EXPECT_TRUE(wide.ReadTextW(out));
  EXPECT_EQ(Bytes(out), long_w);
  EXPECT_EQ(wide.Position(), 1402);
  EXPECT_TRUE(wide.ReadTextW(out));
  EXPECT_EQ(Bytes(out), std::string("z\0", 2));

  // A zero unit counts only on a unit boundary.
  MemoryStream aligned = StreamOf(std::string("A\0\0B\0\0C\0", 8));
  // Bytes 1 and 2 are both zero but belong to different units. The first whole zero unit is at
  // bytes 4 and 5, so the position ends at 6.
  EXPECT_TRUE(aligned.ReadTextW(out));
  EXPECT_EQ(Bytes(out), std::string("A\0\0B", 4));
  EXPECT_EQ(aligned.Position(), 6);
}

TEST(StreamTest, SharedTextReadersReadUnitByUnit) {
  String out = String::FromA("old");
  StringSource narrow(std::string("ab\0cd", 5));
  EXPECT_TRUE(narrow.ReadTextA(out));
  EXPECT_EQ(Bytes(out), "ab");
  EXPECT_TRUE(narrow.ReadTextA(out));
  EXPECT_EQ(Bytes(out), "cd");
  EXPECT_FALSE(narrow.ReadTextA(out));
  EXPECT_TRUE(out.IsEmpty());

  // After the first text just one byte is left, half a unit, so the second read fails and empties
  // out.
  StringSource wide(std::string("A\0\0B\0\0C", 7));
  EXPECT_TRUE(wide.ReadTextW(out));
  EXPECT_EQ(Bytes(out), std::string("A\0\0B", 4));
  EXPECT_FALSE(wide.ReadTextW(out));
  EXPECT_TRUE(out.IsEmpty());

  StringSource empty_text(std::string("\0", 1));
  out = String::FromA("old");
  EXPECT_TRUE(empty_text.ReadTextA(out));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(StreamTest, PeeksAndPositions) {
  struct Case {
    int32_t position;
    bool at_end, has_data, fewer_than_two;
    int peek_byte, peek_unit, byte_before, unit_before;
  };
  // Units are read low byte first: 01 02 gives 0x0201. At position 2 one byte is left, so there is
  // no unit ahead, but there is one before. Outside the data, at 4 and -1, all peeks give 0.
  const Case cases[] = {
      {0, false, true, false, 0x01, 0x0201, 0, 0},
      {1, false, true, false, 0x02, 0x0302, 0x01, 0},
      {2, false, true, true, 0x03, 0, 0x02, 0x0201},
      {3, true, false, true, 0, 0, 0x03, 0x0302},
      {4, true, false, true, 0, 0, 0, 0},
      {-1, true, false, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryStream stream = StreamOf("\x01\x02\x03");
    stream.SeekRelative(c.position);
    ASSERT_EQ(stream.Position(), c.position);
    EXPECT_EQ(stream.AtEnd(), c.at_end) << c.position;
    EXPECT_EQ(stream.HasData(), c.has_data) << c.position;
    EXPECT_EQ(stream.FewerThanTwoLeft(), c.fewer_than_two) << c.position;
    EXPECT_EQ(stream.PeekByte(), c.peek_byte) << c.position;
    EXPECT_EQ(stream.PeekUnit(), c.peek_unit) << c.position;
    uint8_t byte = 0xEE;
    char16_t unit = 0xEEEE;
    EXPECT_EQ(stream.PeekByte(byte), !c.at_end) << c.position;
    EXPECT_EQ(stream.PeekUnit(unit), !c.fewer_than_two) << c.position;
    if (!c.at_end) {
      EXPECT_EQ(byte, c.peek_byte);
    }
    EXPECT_EQ(stream.ByteBefore(), c.byte_before) << c.position;
    EXPECT_EQ(stream.UnitBefore(), c.unit_before) << c.position;
    EXPECT_EQ(stream.Position(), c.position) << "peeks do not move";
  }
}

TEST(StreamTest, Seeks) {
  MemoryStream stream = StreamOf("abcd");
  EXPECT_FALSE(stream.Seek(-1));
  EXPECT_FALSE(stream.Seek(5));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_TRUE(stream.Seek(4));
  EXPECT_TRUE(stream.SeekFromEnd(-1));
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_FALSE(stream.SeekFromEnd(1));
  EXPECT_FALSE(stream.SeekFromEnd(-5));
  EXPECT_EQ(stream.Position(), 3);
  stream.SeekRelative(-2);
  EXPECT_EQ(stream.Position(), 1);
  // From position 1 the sum would overflow, so the position stops at the largest value.
  stream.SeekRelative(INT32_MAX);
  EXPECT_EQ(stream.Position(), INT32_MAX);
}

// The whole message must reach the sink in one call, however many parts it has. A null text or an
// empty list still makes one empty write.
TEST(StreamTest, MessageHelpersWriteOnceEach) {
  RecordingSink sink;
  EXPECT_TRUE(SinkPrintfA(sink, "Failed to process audio data.\r\n%s\r\n", "state"));
  EXPECT_TRUE(SinkWriteListA(sink, "Could not ", "initialize", " encoder: ", nullptr));
  EXPECT_TRUE(SinkWriteListA(sink, nullptr));
  EXPECT_TRUE(WriteTextA(sink, "plain"));
  EXPECT_TRUE(WriteTextA(sink, nullptr));
  const std::vector<std::string> expected = {"Failed to process audio data.\r\nstate\r\n",
                                             "Could not initialize encoder: ", "", "plain", ""};
  EXPECT_EQ(sink.writes, expected);
}

TEST(StreamTest, MessagesAccumulateInAStream) {
  MemoryStream stream;
  TextSink& sink = stream;
  WriteTextA(sink, "one ");
  SinkPrintfA(sink, "%d ", 2);
  SinkWriteListA(sink, "th", "ree", nullptr);
  AppendPairA(stream, " four", nullptr);
  AppendPairA(stream, nullptr, "");
  AppendPairA(stream, "", " five");
  EXPECT_EQ(Bytes(stream.Data()), "one 2 three four five");
  EXPECT_EQ(stream.Position(), stream.Data().Length());
  // "TW" replaces the "2 " at bytes 4 and 5, because the helper writes at the position and does
  // not go to the end first.
  stream.Seek(4);
  AppendPairA(stream, "T", "W");
  EXPECT_EQ(Bytes(stream.Data()), "one TWthree four five");
  EXPECT_EQ(stream.Position(), 6);
}

}  // namespace
