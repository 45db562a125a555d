// Tests of reading a FLAC file's format back: streams written with libFLAC's
// encoder into a temporary folder.
#include "encoding/stream_info.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/test_util.h"

namespace {

// The samples are a repeating ramp, shared out over the channels in interleaved order. ASSERT
// needs a void function and leaves this helper alone, so after a failed one the calling test still
// runs on.
void WriteFlac(const std::string& path, uint32_t channels, uint32_t bits, uint32_t rate,
               uint32_t frames) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  ASSERT_NE(nullptr, encoder);
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  // The format has to be set before this call, because an initialised encoder refuses the setters.
  ASSERT_EQ(FLAC__STREAM_ENCODER_INIT_STATUS_OK,
            FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr));
  std::vector<FLAC__int32> samples(static_cast<size_t>(frames) * channels);
  // Values run from -50 to 49 and start over at i = 100, so they fit 8-bit samples, the narrowest
  // format used here, as well as 24-bit ones.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<FLAC__int32>(i % 100) - 50;
  // With zero frames the encoder still writes its headers, which gives NamesAndContents a stream
  // without an audio frame.
  if (frames > 0) {
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames));
  }
  // Finishing flushes buffered samples and closes the file; a Load before this point could see an
  // incomplete stream.
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
}

// The order is channels, rate, bits, which the brace initialisers rely on, while WriteFlac takes
// bits before rate.
struct Loaded {
  bool ok;
  uint32_t channels, rate, bits;
};

// No test expects 99, so a Load that fails without resetting the fields shows up instead of
// passing for zeros.
Loaded Load(const std::string& path) {
  FlacStreamInfo info;
  info.channels = info.sampleRate = info.bitsPerSample = 99;  // must be cleared
  bool ok = info.Load(W(path).TextW());
  return {ok, info.channels, info.sampleRate, info.bitsPerSample};
}

void ExpectLoaded(const Loaded& expected, const Loaded& actual) {
  EXPECT_EQ(expected.ok, actual.ok);
  EXPECT_EQ(expected.channels, actual.channels);
  EXPECT_EQ(expected.rate, actual.rate);
  EXPECT_EQ(expected.bits, actual.bits);
}

TEST(FlacStreamInfoTest, ReportsTheFirstFrame) {
  TempDir dir;
  const Loaded formats[] = {
      {true, 1, 8000, 8}, {true, 2, 44100, 16}, {true, 6, 96000, 24}, {true, 2, 22050, 16}};
  for (const Loaded& f : formats) {
    SCOPED_TRACE(std::to_string(f.channels) + "/" + std::to_string(f.rate) + "/" +
                 std::to_string(f.bits));
    std::string path = dir / "out.flac";
    WriteFlac(path, f.channels, f.bits, f.rate, 5000);
    ExpectLoaded(f, Load(path));
  }
}

// A decoder that ran out of memory gives no format: the report leaves its
// lines out instead of showing zeros.
TEST(FlacStreamInfoTest, DecoderWithoutMemoryGivesNothing) {
  TempDir dir;
  WriteFlac(dir / "out.flac", 2, 16, 44100, 5000);
  // Created after the file is written, so the encoder has done its work before memory runs out for
  // the decoder.
  ScopedDecoderOutOfMemory outOfMemory;
  ExpectLoaded({false, 0, 0, 0}, Load(dir / "out.flac"));
}

TEST(FlacStreamInfoTest, NamesAndContents) {
  TempDir dir;
  WriteFlac(dir / "stream.flac", 2, 16, 44100, 100);
  // The same valid bytes go under several names, so for those cases a different result can come
  // from the name alone.
  const std::string flac = ReadBytes(dir / "stream.flac");
  WriteFlac(dir / "empty.flac", 2, 16, 44100, 0);
  WriteBytes(dir / "upper.FLAC", flac);
  WriteBytes(dir / "out", flac);
  WriteBytes(dir / "out.wav", flac);
  WriteBytes(dir / "out.flac.bak", flac);
  WriteBytes(dir / "text.flac", "not a flac stream\n");
  mkdir((dir / "folder.flac").c_str(), 0755);

  const Loaded nothing = {false, 0, 0, 0};
  const Loaded stereo = {true, 2, 44100, 16};
  const struct {
    std::string name;
    Loaded expected;
  } cases[] = {
      {"stream.flac", stereo},
      {"upper.FLAC", stereo},
      // The extension decides before the file is looked at.
      {"out", nothing},
      {"out.wav", nothing},
      {"out.flac.bak", nothing},
      {"missing.flac", nothing},
      {"folder.flac", nothing},
      // The decoder accepts these, but finds no audio frame.
      {"empty.flac", {true, 0, 0, 0}},
      {"text.flac", {true, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLoaded(c.expected, Load(dir / c.name));
  }
}

// A file name that is not valid UTF-8 still reaches the file.
TEST(FlacStreamInfoTest, OpensNamesThatAreNotUtf8) {
  TempDir dir;
  // In UTF-8 the byte E9 opens a three-byte sequence, which the following dot cannot continue.
  const std::string name = "caf\xE9.flac";
  WriteFlac(dir / name, 1, 16, 32000, 100);
  String path;
  std::string native = dir / name;
  PathFromNative(native.data(), static_cast<int32_t>(native.size()), path);
  FlacStreamInfo info;
  ASSERT_TRUE(info.Load(path.TextW()));
  EXPECT_EQ(1u, info.channels);
  EXPECT_EQ(32000u, info.sampleRate);
}

}  // namespace
