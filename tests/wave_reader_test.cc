// Tests of the WAV reader: files of many shapes written into a temporary
// folder, read back through the reader.
#include "encoding/wave_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_util.h"

namespace {

class WaveReaderTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ / name;
    WriteBytes(path, bytes);
    return path;
  }

  TempDir dir_;
};

int32_t OpenAndReadFormat(WaveReader& reader, const std::string& path, WaveFormat* format) {
  int32_t code = reader.Open(W(path).TextW());
  return code != WAVE_OK ? -1000 - code : reader.ReadFormat(format);
}

// Everything the data chunk yields, read in portions of the given size.
std::string ReadAll(WaveReader& reader, int32_t portion) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(portion));
  while (int32_t n = reader.ReadSome(buffer.data(), portion)) out.append(buffer.data(), n);
  return out;
}

struct Shape {
  std::string name;
  std::string bytes;
  int32_t code;
  uint16_t formatTag;
  uint16_t channels;
  uint16_t bits;
  uint64_t frames;
  std::string data;  // what ReadSome hands out
};

std::vector<Shape> Shapes() {
  const std::string ramp = RampSamples16(10, 2);  // 40 bytes
  std::vector<Shape> shapes;
  shapes.push_back({"plain pcm", MakeWav(Layout(1, 2, 16, ramp)), 0, 1, 2, 16, 10, ramp});

  WavLayout extensible = Layout(1, 2, 16, ramp);
  extensible.extensible = true;
  shapes.push_back({"extensible", MakeWav(extensible), 0, 0xFFFE, 2, 16, 10, ramp});

  WavLayout floats = Layout(1, 1, 32, ramp);
  floats.formatTag = 3;
  shapes.push_back({"float with 18-byte fmt", MakeWav(floats), 0, 3, 1, 32, 10, ramp});

  // Odd-sized chunks carry a pad byte that the walk must step over.
  WavLayout chunky = Layout(1, 1, 8, "abcde");
  chunky.before =
      RiffChunk("JUNK", "xyz") + RiffChunk("LIST", std::string("INFOISFT\x01\0\0\0z", 13));
  chunky.between = RiffChunk("LIST", "INFO") + RiffChunk("fact", Le32(5));
  chunky.after = RiffChunk("JUNK", "after");
  shapes.push_back({"junk, list and pad bytes", MakeWav(chunky), 0, 1, 1, 8, 5, "abcde"});

  // A 16-byte format is read as 18 bytes: here the two bytes after it (the
  // next chunk's id) announce an extension of 255 bytes, which the read
  // takes too before it goes back 257 bytes to the next chunk (from a
  // pipe, over the bytes it kept).
  WavLayout farBack = Layout(1, 2, 16, ramp);
  farBack.between = RiffChunk(std::string("\xff\0xx", 4), std::string(300, 'j'));
  shapes.push_back({"format read far past its chunk", MakeWav(farBack), 0, 1, 2, 16, 10, ramp});

  shapes.push_back({"chunk before the riff chunk",
                    RiffChunk("JUNK", "0123456") + MakeWav(Layout(1, 2, 16, ramp)), 0, 1, 2, 16, 10,
                    ramp});
  shapes.push_back({"riff of another form first",
                    RiffFile(RiffChunk("data", "nope"), "AVI ") + MakeWav(Layout(1, 2, 16, ramp)), 0, 1,
                    2, 16, 10, ramp});
  shapes.push_back({"riff declared size of a stream",
                    "RIFF" + Le32(0xFFFFFFFF) + MakeWav(Layout(1, 2, 16, ramp)).substr(8), 0, 1, 2, 16,
                    10, ramp});

  WavLayout truncated = Layout(1, 2, 16, ramp);
  truncated.dataSize = 4000;
  shapes.push_back({"data shorter than declared", MakeWav(truncated), 0, 1, 2, 16, 1000, ramp});

  // Writers declare 0xFFFFFFFF when the real size does not fit: the data
  // runs to the end of the file, in whole frames.
  WavLayout toEnd = Layout(1, 2, 16, ramp + "xy");
  toEnd.dataSize = 0xFFFFFFFF;
  shapes.push_back({"data declared 0xFFFFFFFF", MakeWav(toEnd), 0, 1, 2, 16, 10, ramp});
  WavLayout emptyToEnd = Layout(1, 2, 16, "");
  emptyToEnd.dataSize = 0xFFFFFFFF;
  shapes.push_back({"no data declared 0xFFFFFFFF", MakeWav(emptyToEnd), 0, 1, 2, 16, 0, ""});

  WavLayout huge = Layout(1, 2, 16, ramp);
  huge.dataSize = 0xFFFFFFFE;
  shapes.push_back({"data declared almost 4 GiB", MakeWav(huge), 0, 1, 2, 16, 0xFFFFFFFEu / 4,
                    ramp});

  WavLayout declaredLess = Layout(1, 2, 16, ramp);
  declaredLess.dataSize = 6;
  shapes.push_back({"data longer than declared", MakeWav(declaredLess), 0, 1, 2, 16, 1,
                    ramp.substr(0, 6)});

  shapes.push_back({"empty data", MakeWav(Layout(1, 2, 16, "")), 0, 1, 2, 16, 0, ""});
  shapes.push_back({"zero format", MakeWav(Layout(1, 0, 0, ramp)), 0, 1, 0, 0, 0, ramp});
  shapes.push_back({"four-bit mono", MakeWav(Layout(1, 1, 4, ramp)), 0, 1, 1, 4, 0, ramp});

  // A format whose announced extension runs past the end of the file is
  // not taken; the data chunk after it is still found.
  std::string badExtension = WavFormatPayload(floats);
  badExtension[16] = static_cast<char>(200);
  shapes.push_back({"extension past the end",
                    RiffFile(RiffChunk("fmt ", badExtension) + RiffChunk("data", "abcd")), 0, 0,
                    0, 0, 0, "abcd"});

  // Shapes where the format or the data cannot be found.
  const std::string fmt = RiffChunk("fmt ", WavFormatPayload(Layout(1, 2, 16, "")));
  const std::string data = RiffChunk("data", ramp);
  const std::pair<std::string, std::string> missing[] = {
      {"text file", "This is not a wave file.\n"},
      {"empty file", ""},
      {"truncated header", MakeWav(Layout(1, 2, 16, ramp)).substr(0, 10)},
      {"only another form", RiffFile(fmt + data, "AVI ")},
      {"data before fmt", RiffFile(data + fmt)},
      {"no data chunk", RiffFile(fmt)},
      {"data outside the riff chunk", RiffFile(fmt) + data},
      {"no fmt chunk", RiffFile(data)},
      {"chunk size near 4 GiB before fmt", RiffFile("JUNK" + Le32(0xFFFFFFFF) + "xx" + fmt + data)},
  };
  for (const auto& m : missing) shapes.push_back({m.first, m.second, 265, 0, 0, 0, 0, ""});
  return shapes;
}

// Reads a shape from path and checks all the reader tells of it.
void ExpectShape(const Shape& shape, const std::string& path, uint64_t frames,
                 const std::string& data) {
  WaveReader reader;
  WaveFormat format;
  format.extraSize = 77;
  ASSERT_EQ(shape.code, OpenAndReadFormat(reader, path, &format));
  EXPECT_EQ(frames, reader.GetFrameCount());
  if (shape.code == WAVE_OK) {
    EXPECT_EQ(shape.formatTag, format.formatTag);
    EXPECT_EQ(shape.channels, format.channels);
    EXPECT_EQ(shape.bits, format.bitsPerSample);
    EXPECT_EQ(0, format.extraSize);
  }
  EXPECT_EQ(data, ReadAll(reader, 7));
  EXPECT_EQ(WAVE_OK, reader.Close());
}

TEST_F(WaveReaderTest, ReadsEveryShape) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    ExpectShape(shape, Write("shape.wav", shape.bytes), shape.frames, shape.data);
  }
}

// A pipe cannot seek: chunks are skipped by reading it, and the bytes a
// format read takes beyond a short "fmt " chunk are read again.
TEST_F(WaveReaderTest, ReadsEveryShapeFromAPipe) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    ASSERT_LT(shape.bytes.size(), 4096u);  // the whole shape fits in the pipe at once
    ASSERT_EQ(static_cast<ssize_t>(shape.bytes.size()),
              write(ends[1], shape.bytes.data(), shape.bytes.size()));
    close(ends[1]);
    // Data declared 0xFFFFFFFF: a pipe has no end to count to, and all it
    // holds is handed out (the encoding drops a partial frame at the end).
    const std::string toEnd = "data" + Le32(0xFFFFFFFF);
    const size_t at = shape.bytes.find(toEnd);
    if (at == std::string::npos) {
      ExpectShape(shape, "/proc/self/fd/" + std::to_string(ends[0]), shape.frames, shape.data);
    } else {
      ExpectShape(shape, "/proc/self/fd/" + std::to_string(ends[0]), UINT64_MAX / 4,
                  shape.bytes.substr(at + toEnd.size()));
    }
    close(ends[0]);
  }
}

TEST_F(WaveReaderTest, TellsTheSubFormatOfAnExtensibleFormat) {
  auto extensible = [](uint16_t subFormat, uint16_t bits) {
    WavLayout layout = Layout(subFormat, 2, bits, RampSamples16(4, 2));
    layout.extensible = true;
    return MakeWav(layout);
  };
  std::string otherGuid = extensible(3, 32);
  otherGuid[20 + 24 + 15] ^= 1;  // last byte of the GUID in the "fmt " payload
  std::string shortExtension = extensible(3, 32);
  shortExtension[20 + 16] = 20;  // extra size: the GUID is not all there
  const std::pair<std::string, uint16_t> cases[] = {
      {extensible(3, 32), 3},
      {extensible(1, 16), 1},
      {otherGuid, 0},
      {shortExtension, 0},
      {MakeWav(Layout(3, 2, 32, RampSamples16(4, 2))), 0},
  };
  for (const auto& c : cases) {
    std::string path = Write("sub.wav", c.first);
    WaveReader reader;
    ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, nullptr));
    EXPECT_EQ(c.second, reader.GetSubFormat()) << &c - cases;
  }
}

TEST_F(WaveReaderTest, HandsOutHeaderFieldsAsWritten) {
  WavLayout layout = Layout(1, 2, 16, RampSamples16(3, 2));
  std::string payload = WavFormatPayload(layout);
  payload.replace(8, 4, Le32(12345));  // byte rate
  payload.replace(12, 2, Le16(99));    // block align
  std::string path =
      Write("fields.wav", RiffFile(RiffChunk("fmt ", payload) + RiffChunk("data", layout.samples)));
  WaveReader reader;
  WaveFormat format;
  ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, &format));
  EXPECT_EQ(44100u, format.sampleRate);
  EXPECT_EQ(12345u, format.byteRate);
  EXPECT_EQ(99, format.blockAlign);
  // Frames come from channels and bits, never from the block align.
  EXPECT_EQ(3u, reader.GetFrameCount());
  // The caller's record is optional.
  ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, nullptr));
  EXPECT_EQ(3u, reader.GetFrameCount());
}

TEST_F(WaveReaderTest, ReadsInPortionsUpToTheDeclaredEnd) {
  const std::string samples = RampSamples16(25, 2);  // 100 bytes
  WavLayout layout = Layout(1, 2, 16, samples);
  layout.after = RiffChunk("JUNK", "trailing bytes that are not samples");
  std::string path = Write("portions.wav", MakeWav(layout));
  for (int32_t portion : {1, 3, 64, 100, 4096}) {
    SCOPED_TRACE(portion);
    WaveReader reader;
    ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, nullptr));
    EXPECT_EQ(samples, ReadAll(reader, portion));
    char byte;
    EXPECT_EQ(0, reader.ReadSome(&byte, 1));
  }

  WaveReader reader;
  ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, nullptr));
  char buffer[200];
  EXPECT_EQ(0, reader.ReadSome(buffer, 0));
  EXPECT_EQ(0, reader.ReadSome(buffer, -5));
  EXPECT_EQ(90, reader.ReadSome(buffer, 90));
  EXPECT_EQ(10, reader.ReadSome(buffer, 200));  // only the rest
  EXPECT_EQ(samples.substr(90), std::string(buffer, 10));
  EXPECT_EQ(0, reader.ReadSome(buffer, 200));
}

TEST_F(WaveReaderTest, ReadExactlyAndTextReaders) {
  std::string path = Write("text.wav", MakeWav(Layout(1, 1, 8, std::string("abc\0def", 7))));
  WaveReader reader;
  ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, nullptr));
  ByteSource& source = reader;
  String text;
  ASSERT_TRUE(source.ReadTextA(text));
  EXPECT_STREQ("abc", text.TextA());
  char buffer[6];
  EXPECT_TRUE(source.ReadExactly(buffer, 0));
  EXPECT_TRUE(source.ReadExactly(buffer, 2));
  EXPECT_EQ("de", std::string(buffer, 2));
  memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(source.ReadExactly(buffer, 6));
  EXPECT_EQ(std::string("f\0\0\0\0\0", 6), std::string(buffer, 6));
  EXPECT_FALSE(source.ReadExactly(buffer, -1));
}

TEST_F(WaveReaderTest, Lifecycle) {
  WaveReader reader;
  char buffer[4];
  EXPECT_EQ(0u, reader.GetFrameCount());
  EXPECT_EQ(0, reader.ReadSome(buffer, 4));
  EXPECT_EQ(WAVE_ERROR, reader.ReadFormat(nullptr));
  EXPECT_EQ(WAVE_ERROR, reader.Close());
  EXPECT_EQ(WAVE_ERROR, reader.Open(W(dir_ / "missing.wav").TextW()));

  // A failed format search leaves the file open but yields no samples.
  std::string text = Write("café ♪.wav", "RIFF, but not really");
  ASSERT_EQ(WAVE_OK, reader.Open(W(text).TextW()));
  EXPECT_EQ(WAVE_CHUNK_NOT_FOUND, reader.ReadFormat(nullptr));
  EXPECT_EQ(0, reader.ReadSome(buffer, 4));

  // Open on an open reader starts over with the new file.
  std::string good = Write("good.wav", MakeWav(Layout(1, 2, 16, RampSamples16(2, 2))));
  ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, good, nullptr));
  EXPECT_EQ(2u, reader.GetFrameCount());
  ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, good, nullptr));
  EXPECT_EQ(4, reader.ReadSome(buffer, 4));

  // A second format search starts inside the data and fails; the reader
  // then leaves the data chunk it had entered.
  EXPECT_EQ(WAVE_CHUNK_NOT_FOUND, reader.ReadFormat(nullptr));
  EXPECT_EQ(0u, reader.GetFrameCount());
  EXPECT_EQ(0, reader.ReadSome(buffer, 4));

  EXPECT_EQ(WAVE_OK, reader.Close());
  EXPECT_EQ(0u, reader.GetFrameCount());
  EXPECT_EQ(0, reader.ReadSome(buffer, 4));
  EXPECT_EQ(WAVE_ERROR, reader.Close());
}

// Only a regular file or a pipe is opened: a device such as /dev/zero
// would never end, and a socket or a folder holds no file.
TEST_F(WaveReaderTest, OpensOnlyFilesAndPipes) {
  const std::string wav = Write("a.wav", MakeWav(Layout(1, 1, 8, "abc")));
  ASSERT_EQ(0, mkfifo((dir_ / "fifo").c_str(), 0644));
  ASSERT_EQ(0, mkdir((dir_ / "folder").c_str(), 0755));
  ASSERT_EQ(0, symlink("/dev/zero", (dir_ / "zero").c_str()));
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir_ / "socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  // Both pipes have a writer and data: a pipe is opened once data is there.
  int fifoWriter = open((dir_ / "fifo").c_str(), O_RDWR);
  ASSERT_GE(fifoWriter, 0);
  ASSERT_EQ(1, write(fifoWriter, "R", 1));
  ASSERT_EQ(1, write(pipeEnds[1], "R", 1));
  const struct {
    std::string path;
    int32_t code;
  } cases[] = {
      {wav, WAVE_OK},
      {dir_ / "fifo", WAVE_OK},
      {"/proc/self/fd/" + std::to_string(pipeEnds[0]), WAVE_OK},  // as /dev/stdin fed by a pipe
      {"/dev/zero", WAVE_ERROR},
      {dir_ / "zero", WAVE_ERROR},
      {dir_ / "folder", WAVE_ERROR},
      {socketPath, WAVE_ERROR},
  };
  for (const auto& c : cases) {
    WaveReader reader;
    EXPECT_EQ(c.code, reader.Open(W(c.path).TextW())) << c.path;
  }
  close(fifoWriter);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(listener);
}

TEST(WaveErrorTextTest, Texts) {
  EXPECT_STREQ("The file is not in RIFF format.", GetWaveErrorText(265).TextA());
  EXPECT_STREQ("An unspecified error occurred.", GetWaveErrorText(1).TextA());
  for (int32_t code : {0, 2, 264, -1}) EXPECT_TRUE(GetWaveErrorText(code).IsEmpty()) << code;
}

// Files written by sox, checked against the raw samples sox itself extracts.
TEST_F(WaveReaderTest, ReadsSoxFiles) {
  if (!PathExists("/usr/bin/sox")) GTEST_SKIP() << "sox is not installed";
  struct SoxCase {
    std::vector<std::string> options;
    uint16_t channels, bits;
    uint32_t rate;
    uint64_t frames;
  };
  const SoxCase cases[] = {
      {{"-b", "8", "-e", "unsigned-integer"}, 1, 8, 22050, 2205},
      {{"-b", "16", "-e", "signed-integer"}, 2, 16, 44100, 4410},
      {{"-b", "32", "-e", "floating-point"}, 2, 32, 48000, 4800},
      {{"-b", "24", "-e", "signed-integer"}, 6, 24, 8000, 800},
  };
  for (const SoxCase& c : cases) {
    std::string path = dir_ / "sox.wav";
    std::vector<std::string> args = {"-n", "-r", std::to_string(c.rate), "-c",
                                     std::to_string(c.channels)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {path, "synth", "0.1", "sine", "440"});
    SCOPED_TRACE(c.options[1] + " bits, " + std::to_string(c.channels) + " channels");
    ASSERT_EQ(0, RunProgram("/usr/bin/sox", args).status);
    RunResult raw = RunProgram("/usr/bin/sox", {path, "-t", "raw", "-"});
    ASSERT_EQ(0, raw.status);

    WaveReader reader;
    WaveFormat format;
    ASSERT_EQ(WAVE_OK, OpenAndReadFormat(reader, path, &format));
    EXPECT_EQ(c.channels, format.channels);
    EXPECT_EQ(c.bits, format.bitsPerSample);
    EXPECT_EQ(c.rate, format.sampleRate);
    EXPECT_EQ(c.frames, reader.GetFrameCount());
    EXPECT_EQ(raw.output, ReadAll(reader, 4096));
  }
}

}  // namespace
