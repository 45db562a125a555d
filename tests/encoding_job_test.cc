// Tests of the encoding job: every output is decoded with libFLAC and
// compared sample for sample with its source; every failure is checked
// byte for byte with the target untouched and nothing left behind.
#include "encoding/encoding_job.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "files/temp_file.h"
#include "platform/os.h"
#include "tests/counting_job.h"
#include "tests/test_util.h"

namespace {

struct Decoded {
  bool ok = false;
  uint32_t channels = 0, bits = 0, rate = 0;
  uint64_t totalSamples = 0;
  std::vector<int32_t> samples;  // interleaved
};

FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* client) {
  auto* out = static_cast<Decoded*>(client);
  for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
    for (uint32_t c = 0; c < frame->header.channels; ++c) out->samples.push_back(buffer[c][i]);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto* out = static_cast<Decoded*>(client);
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  out->channels = metadata->data.stream_info.channels;
  out->bits = metadata->data.stream_info.bits_per_sample;
  out->rate = metadata->data.stream_info.sample_rate;
  out->totalSamples = metadata->data.stream_info.total_samples;
}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<Decoded*>(client)->ok = false;
}

Decoded Decode(const std::string& path) {
  Decoded out;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  out.ok = FLAC__stream_decoder_init_file(decoder, path.c_str(), OnWrite, OnMetadata, OnError,
                                          &out) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
  if (out.ok) out.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) && out.ok;
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  return out;
}

std::string Float32(float v) {
  std::string bytes(4, '\0');
  memcpy(&bytes[0], &v, 4);
  return bytes;
}

class EncodingJobTest : public testing::Test {
 protected:
  void SetUp() override { UsePrivateTempFolder(); }
  void TearDown() override { EXPECT_EQ(Leftovers(), std::vector<std::string>()); }

  std::string Write(const std::string& name, const WavLayout& layout) {
    WriteBytes(dir_ / name, MakeWav(layout));
    return dir_ / name;
  }

  // Encodes source to target (empty: derived); returns the result.
  bool Encode(EncodingJob& job, const std::string& source, String& target) {
    return job.Encode(W(source).TextW(), target);
  }

  TempDir dir_;
};

struct RoundTrip {
  const char* name;
  WavLayout layout;
  uint32_t bits;                  // of the FLAC stream
  std::vector<int32_t> expected;  // interleaved
};

std::vector<int32_t> Ramp16(int frames, int channels) {
  std::vector<int32_t> out;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>((i * 7 + c) & 0xFFFF));
  }
  return out;
}

std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  // 16-bit stereo over several blocks with a partial last block.
  cases.push_back({"16-bit stereo", Layout(1, 2, 16, RampSamples16(5000, 2)), 16, Ramp16(5000, 2)});
  // Six channels: each block fills 6120 values.
  cases.push_back({"six channels", Layout(1, 6, 16, RampSamples16(2500, 6)), 16, Ramp16(2500, 6)});

  std::string bytes;
  std::vector<int32_t> values;
  for (int i = 0; i < 3000; ++i) {
    bytes += static_cast<char>(i % 256);
    values.push_back(i % 256 - 128);
  }
  cases.push_back({"8-bit mono", Layout(1, 1, 8, bytes), 8, values});

  const float inf = std::numeric_limits<float>::infinity();
  const float floats[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 2.0f, -3.0f, inf, -inf, NAN, 1.0001f};
  const int32_t expected[] = {32767, -32767, 16383, -16383, 0, 32767, -32768, 32767, -32768, 0,
                              32767};
  std::string floatBytes;
  for (float f : floats) floatBytes += Float32(f);
  cases.push_back({"float clipped", Layout(3, 1, 32, floatBytes), 16,
                   std::vector<int32_t>(std::begin(expected), std::end(expected))});

  WavLayout partial = Layout(1, 2, 16, RampSamples16(100, 2) + "xyz");
  cases.push_back({"partial last frame dropped", partial, 16, Ramp16(100, 2)});

  WavLayout truncated = Layout(1, 2, 16, RampSamples16(300, 2));
  truncated.dataSize = 400000;  // the file ends long before
  cases.push_back({"truncated data chunk", truncated, 16, Ramp16(300, 2)});

  cases.push_back({"empty data chunk", Layout(1, 2, 16, ""), 16, {}});
  return cases;
}

TEST_F(EncodingJobTest, OutputDecodesToTheSourceSamples) {
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    std::string source = Write("in.wav", c.layout);
    String target;
    EncodingJob job;
    ASSERT_TRUE(Encode(job, source, target)) << job.ErrorText.Data().TextA();
    EXPECT_FALSE(job.Aborted);
    EXPECT_EQ(job.ErrorText.Data().Length(), 0);
    EXPECT_EQ(U8(target), dir_ / "in.flac");
    Decoded decoded = Decode(dir_ / "in.flac");
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.channels, c.layout.channels);
    EXPECT_EQ(decoded.bits, c.bits);
    EXPECT_EQ(decoded.rate, c.layout.sampleRate);
    EXPECT_EQ(decoded.samples, c.expected);
    EXPECT_EQ(decoded.totalSamples, c.expected.size() / c.layout.channels);
  }
}

TEST_F(EncodingJobTest, TargetIsDerivedOrCompletedAgainstTheSourceFolder) {
  // A semicolon is an ordinary character in a folder name; an unrelated
  // file beside that folder must stay as it is.
  WriteBytes(dir_ / "out.flac", "unrelated");
  struct {
    std::string folder, given, used;
  } cases[] = {
      {"sub", "", dir_ / "sub/song.flac"},
      {"sub", "out", dir_ / "sub/out"},  // a user's target keeps its name, no extension added
      {"sub", "../up.flac", dir_ / "up.flac"},
      {"sub", dir_ / "abs.flac", dir_ / "abs.flac"},
      {"a;b", "out.flac", dir_ / "a;b/out.flac"},
      {"a;b", "", dir_ / "a;b/song.flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + ": " + c.given);
    mkdir((dir_ / c.folder).c_str(), 0700);
    std::string source = Write(c.folder + "/song.wav", Layout(1, 1, 16, RampSamples16(10, 1)));
    String target = W(c.given);
    EncodingJob job;
    ASSERT_TRUE(Encode(job, source, target)) << job.ErrorText.Data().TextA();
    EXPECT_EQ(U8(target), c.used);
    EXPECT_TRUE(Decode(c.used).ok);
  }
  EXPECT_EQ(ReadBytes(dir_ / "out.flac"), "unrelated");
}

TEST_F(EncodingJobTest, ExistingTargetIsReplaced) {
  std::string source = Write("a.wav", Layout(1, 2, 16, RampSamples16(1000, 2)));
  WriteBytes(dir_ / "a.flac", "old content");
  String target;
  EncodingJob job;
  ASSERT_TRUE(Encode(job, source, target));
  EXPECT_EQ(Decode(dir_ / "a.flac").samples, Ramp16(1000, 2));
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"a.flac", "a.wav"}));
}

TEST_F(EncodingJobTest, FailuresLeaveTheTargetUntouched) {
  WavLayout extensible = Layout(1, 2, 16, RampSamples16(10, 2));
  extensible.extensible = true;
  WavLayout extensibleFloat = Layout(3, 2, 32, std::string(16, '\0'));
  extensibleFloat.extensible = true;
  WavLayout extensibleInteger = Layout(1, 2, 32, std::string(16, '\0'));
  extensibleInteger.extensible = true;
  WavLayout nine = Layout(1, 9, 16, RampSamples16(10, 9));
  std::string missingText = std::string("Failed to open source file, code 1: ") +
                            GetWaveErrorText(1).TextA() + "\r\n";
  struct {
    const char* name;
    std::string bytes;  // empty: no source file
    std::string message;
  } cases[] = {
      {"24-bit", MakeWav(Layout(1, 2, 24, std::string(60, '\0'))),
       "A bits-per-sample of 24 is not supported.\r\n"},
      {"extensible 16-bit", MakeWav(extensible), "Unknown audio data format 65534"},
      {"extensible 32-bit float", MakeWav(extensibleFloat), "Unknown audio data format 65534"},
      {"extensible 32-bit integer", MakeWav(extensibleInteger),
       "The audio data is 32-bit but not in floating point format."},
      {"8-bit float tag", MakeWav(Layout(3, 1, 8, "abc")), "Unknown audio data format 3"},
      {"32-bit integer", MakeWav(Layout(1, 1, 32, std::string(8, '\0'))),
       "The audio data is 32-bit but not in floating point format."},
      {"zero format", MakeWav(Layout(0, 0, 0, "abcd")), "A bits-per-sample of 0 is not supported.\r\n"},
      {"nine channels", MakeWav(nine),
       "Could not initialize encoder: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS"},
      {"text file", "this is not a wave file\n",
       "Failed to determine source file format, code 265: The file is not in RIFF format.\r\n"},
      {"missing source", "", missingText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) WriteBytes(dir_ / "in.wav", c.bytes);
    WriteBytes(dir_ / "in.flac", "keep me");
    String target;
    EncodingJob job;
    EXPECT_FALSE(Encode(job, dir_ / "in.wav", target));
    EXPECT_EQ(std::string(job.ErrorText.Data().TextA()), c.message);
    EXPECT_EQ(ReadBytes(dir_ / "in.flac"), "keep me");
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
    unlink((dir_ / "in.wav").c_str());
  }
}

// Samples as little-endian signed integers of the given bytes.
std::string IntegerSamples(const std::vector<int32_t>& values, int bytes, int shift = 0) {
  std::string out;
  for (int32_t v : values) {
    const uint32_t word = static_cast<uint32_t>(v) << shift;
    for (int b = 0; b < bytes; ++b) out += static_cast<char>(word >> (8 * b));
  }
  return out;
}

WavLayout Extensible(uint16_t tag, uint16_t channels, uint16_t bits, const std::string& samples,
                     uint16_t validBits = 0, uint32_t mask = 0) {
  WavLayout layout = Layout(tag, channels, bits, samples);
  layout.extensible = true;
  layout.validBits = validBits;
  layout.channelMask = mask;
  return layout;
}

// With every PCM WAV accepted, the widths and extensible files the design
// refuses are encoded, integer PCM at its own (valid) width, float as 24-bit.
TEST_F(EncodingJobTest, EveryPcmDecodesToTheSourceSamples) {
  std::vector<int32_t> v24 = {-8388608, 8388607, 0, -1, 1, 123456, -654321};
  std::vector<int32_t> v32 = {INT32_MIN, INT32_MAX, 0, -1, 1, 0x12345678, -0x7654321};
  std::vector<int32_t> v20 = {-524288, 524287, 0, -1, 1, 12345, -54321, 7};
  std::vector<int32_t> v12 = {-2048, 2047, 0, -1, 1, 1000};
  std::vector<int32_t> v16 = Ramp16(3000, 2);
  for (int i = 0; i < 3000; ++i) v24.push_back((i * 2731) % 16777216 - 8388608);
  const float inf = std::numeric_limits<float>::infinity();
  const float floats[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 0.0f, 2.0f, -3.0f, inf, -inf, NAN,
                          1.0001f, 1e-7f};
  const int32_t as24[] = {8388607, -8388607, 4194303, -4194303, 2097151, 0, 8388607, -8388608,
                          8388607, -8388608, 0, 8388607, 0};
  std::string floatBytes;
  for (float f : floats) floatBytes += Float32(f);
  std::vector<int32_t> expected24(std::begin(as24), std::end(as24));
  std::vector<int32_t> bytes8;
  std::string raw8;
  for (int i = 0; i < 256; ++i) {
    raw8 += static_cast<char>(i);
    bytes8.push_back(i - 128);
  }
  const RoundTrip cases[] = {
      {"24-bit", Layout(1, 1, 24, IntegerSamples(v24, 3)), 24, v24},
      {"32-bit", Layout(1, 1, 32, IntegerSamples(v32, 4)), 32, v32},
      {"float as 24-bit", Layout(3, 1, 32, floatBytes), 24, expected24},
      {"extensible float", Extensible(3, 1, 32, floatBytes), 24, expected24},
      {"extensible 8-bit", Extensible(1, 1, 8, raw8), 8, bytes8},
      {"extensible 16-bit six channels", Extensible(1, 6, 16, RampSamples16(500, 6), 0, 0x60F),
       16, Ramp16(500, 6)},
      {"extensible 16-bit stereo", Extensible(1, 2, 16, RampSamples16(3000, 2)), 16, v16},
      {"extensible 24-bit, 20 valid", Extensible(1, 2, 24, IntegerSamples(v20, 3, 4), 20), 20,
       v20},
      {"extensible 16-bit, 12 valid", Extensible(1, 2, 16, IntegerSamples(v12, 2, 4), 12), 12,
       v12},
      {"extensible 32-bit, valid bits 0", Extensible(1, 1, 32, IntegerSamples(v32, 4), 0), 32,
       v32},
      {"extensible 24-bit, valid bits beyond", Extensible(1, 1, 24, IntegerSamples(v24, 3), 30),
       24, v24},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = Write("in.wav", c.layout);
    String target;
    EncodingJob job;
    job.EveryPcm = true;
    ASSERT_TRUE(Encode(job, source, target)) << job.ErrorText.Data().TextA();
    Decoded decoded = Decode(dir_ / "in.flac");
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.channels, c.layout.channels);
    EXPECT_EQ(decoded.bits, c.bits);
    EXPECT_EQ(decoded.samples, c.expected);
    EXPECT_EQ(decoded.totalSamples, c.expected.size() / c.layout.channels);
  }
}

TEST_F(EncodingJobTest, EveryPcmRefusals) {
  std::vector<int32_t> v20 = {0, 16, -16, 17};  // the last one has a bit below the valid 20
  const struct {
    const char* name;
    WavLayout layout;
    std::string message;
  } cases[] = {
      {"12-bit", Layout(1, 1, 12, std::string(8, '\0')),
       "A bits-per-sample of 12 is not supported.\r\n"},
      {"64-bit float", Layout(3, 1, 64, std::string(16, '\0')),
       "A bits-per-sample of 64 is not supported.\r\n"},
      {"16-bit float tag", Layout(3, 1, 16, std::string(8, '\0')), "Unknown audio data format 3"},
      {"24-bit ADPCM tag", Layout(2, 1, 24, std::string(9, '\0')), "Unknown audio data format 2"},
      {"extensible ADPCM", Extensible(2, 1, 16, std::string(8, '\0')),
       "Unknown audio data format 2"},
      {"bits below the valid ones", Extensible(1, 1, 24, IntegerSamples(v20, 3), 20),
       "The audio data has bits set below its 20 valid bits per sample.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = Write("in.wav", c.layout);
    WriteBytes(dir_ / "in.flac", "keep me");
    String target;
    EncodingJob job;
    job.EveryPcm = true;
    EXPECT_FALSE(Encode(job, source, target));
    EXPECT_EQ(std::string(job.ErrorText.Data().TextA()), c.message);
    EXPECT_EQ(ReadBytes(dir_ / "in.flac"), "keep me");
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
  }
}

// The channel mask is kept only when it says more than FLAC assumes.
TEST_F(EncodingJobTest, ChannelMaskToKeep) {
  const struct {
    uint16_t channels;
    uint32_t mask;
    bool extensible, everyPcm;
    uint32_t kept;
  } cases[] = {
      {1, 0x4, true, true, 0},          {1, 0x1, true, true, 0x1},
      {2, 0x3, true, true, 0},          {2, 0x0, true, true, 0},
      {2, 0x6, true, true, 0x6},        {3, 0x7, true, true, 0},
      {3, 0xB, true, true, 0xB},        {4, 0x33, true, true, 0},
      {4, 0x107, true, true, 0x107},    {5, 0x37, true, true, 0},
      {6, 0x3F, true, true, 0},         {6, 0x60F, true, true, 0x60F},
      {7, 0x70F, true, true, 0},        {8, 0x63F, true, true, 0},
      {8, 0x6FF, true, true, 0x6FF},    {6, 0x60F, true, false, 0},
      {6, 0x60F, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, mask " + std::to_string(c.mask));
    WavLayout layout = Extensible(1, c.channels, 16, RampSamples16(100, c.channels), 0, c.mask);
    layout.extensible = c.extensible;
    std::string source = Write("in.wav", layout);
    String target;
    EncodingJob job;
    job.EveryPcm = c.everyPcm;
    EXPECT_EQ(Encode(job, source, target), c.everyPcm || !c.extensible);
    EXPECT_EQ(job.ChannelMask, c.kept);
    remove((dir_ / "in.flac").c_str());
  }
}

TEST_F(EncodingJobTest, WaveTargetIsRefused) {
  std::string source = Write("a.wav", Layout(1, 2, 16, RampSamples16(10, 2)));
  std::string other = Write("b.wav", Layout(1, 1, 8, "xyz"));
  for (const std::string& given : {other, source}) {
    String target = W(given);
    EncodingJob job;
    EXPECT_FALSE(Encode(job, source, target));
    EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
              "The target \"" + given + "\" is a WAV file; it was not overwritten.\r\n");
  }
  EXPECT_EQ(ReadBytes(other), MakeWav(Layout(1, 1, 8, "xyz")));
  EXPECT_EQ(ReadBytes(source), MakeWav(Layout(1, 2, 16, RampSamples16(10, 2))));

  // Every container form of a WAV file; other RIFF forms are no WAV files.
  const std::string body = MakeWav(Layout(1, 1, 8, "xyz")).substr(4);
  const struct {
    const char* form;
    bool wave;
  } forms[] = {{"RIFF", true}, {"RIFX", true}, {"RF64", true}, {"BW64", true}, {"RIFS", false}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    const std::string content = f.form + body;
    WriteBytes(dir_ / "c.flac", content);
    String target = W(dir_ / "c.flac");
    EncodingJob job;
    EXPECT_EQ(!f.wave, Encode(job, source, target));
    if (f.wave) {
      EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
                "The target \"" + dir_ / "c.flac" + "\" is a WAV file; it was not overwritten.\r\n");
      EXPECT_EQ(ReadBytes(dir_ / "c.flac"), content);
    }
  }
  WriteBytes(dir_ / "d.flac", "RIFF" + body.substr(0, 4) + "AVI " + body.substr(8));
  String avi = W(dir_ / "d.flac");
  EncodingJob job;
  EXPECT_TRUE(Encode(job, source, avi));
}

// A job that runs an action at its first progress call.
class ActingJob : public EncodingJob {
 public:
  explicit ActingJob(std::function<void()> action) : action_(std::move(action)) {}
  bool OnProgress(int64_t, int64_t) override {
    ++calls;
    if (calls == 1) action_();
    return false;
  }
  int calls = 0;

 private:
  std::function<void()> action_;
};

// The target is looked at again right before it is replaced: a WAV file put
// at its name while the source was encoded is not overwritten.
TEST_F(EncodingJobTest, WaveThatTakesTheTargetsNameMeanwhileIsKept) {
  std::string source = Write("a.wav", Layout(1, 2, 16, RampSamples16(10000, 2)));
  const std::string wav = MakeWav(Layout(1, 1, 8, "xyz"));
  ActingJob job([&] { WriteBytes(dir_ / "a.flac", wav); });
  String target;
  EXPECT_FALSE(Encode(job, source, target));
  EXPECT_GT(job.calls, 0);
  EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
            "The target \"" + dir_ / "a.flac" + "\" is a WAV file; it was not overwritten.\r\n");
  EXPECT_EQ(ReadBytes(dir_ / "a.flac"), wav);
}

// A target name longer than the file system allows is refused before
// anything is encoded, with the message of a replacement that failed on it.
TEST_F(EncodingJobTest, TargetNameTooLongIsRefusedBeforeTheEncoding) {
  const std::string stem(251, 's');
  std::string source = Write(stem + ".wav", Layout(1, 2, 16, RampSamples16(1000, 2)));
  String target;
  ActingJob job([] {});
  EXPECT_FALSE(Encode(job, source, target));
  EXPECT_EQ(job.calls, 0);
  EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
            "Failed to replace file \"" + dir_ / stem + ".flac\", code 123: " +
                U8(SystemErrorText(ERROR_INVALID_NAME)) + "\r\n");
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{stem + ".wav"}));
}

// A replacement that fails leaves the target as it was and deletes the
// temporary file (the fixture checks that nothing is left behind).
TEST_F(EncodingJobTest, FailedReplacementDeletesTheTemporaryFile) {
  std::string source = Write("a.wav", Layout(1, 2, 16, RampSamples16(1000, 2)));
  const std::string target = dir_ / "a.flac";
  WriteBytes(target, "old content");
  FileCallHooks hooks;
  hooks.rename = [&](const char*, const char* to) { return target == to ? ENOSPC : 0; };
  ScopedFileCallHooks scoped(hooks);
  String given;
  EncodingJob job;
  EXPECT_FALSE(Encode(job, source, given));
  EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
            "Failed to replace file \"" + target +
                "\", code 112: There is not enough space on the disk.\r\n");
  EXPECT_EQ(ReadBytes(target), "old content");
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"a.flac", "a.wav"}));
}

// The new file's group and other permission bits never exceed the
// source's; the owner reads and writes it, also under a umask that takes
// the owner's write bit; the umask still applies to the others.
TEST_F(EncodingJobTest, OutputIsAsPrivateAsItsSource) {
  mkdir((dir_ / "private").c_str(), 0700);
  const struct {
    mode_t source;
    mode_t umask;
    mode_t output;
  } cases[] = {
      {0600, 022, 0600}, {0400, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644},
      {0604, 022, 0604}, {0666, 022, 0644}, {0644, 077, 0600}, {0755, 022, 0644},
      {0644, 0277, 0600}, {0400, 0277, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.source << " under the umask " << c.umask);
    const std::string real = Write("private/a.wav", Layout(1, 2, 16, RampSamples16(100, 2)));
    chmod(real.c_str(), c.source);
    unlink((dir_ / "a.wav").c_str());
    // Also through a link into another folder.
    ASSERT_EQ(0, symlink(real.c_str(), (dir_ / "a.wav").c_str()));
    const mode_t old = umask(c.umask);
    String target;
    EncodingJob job;
    EXPECT_TRUE(Encode(job, dir_ / "a.wav", target));
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat((dir_ / "a.flac").c_str(), &st));
    EXPECT_EQ(c.output, st.st_mode & 07777);
  }
}

// A job that a test asks to stop, as a signal would.
class StoppableJob : public EncodingJob {
 public:
  bool AbortBeforeReplacing() override { return stop; }
  bool stop = false;
};

// The last look at the source and at a stop request comes right before the
// rename, after the steps of the replacement that take time (here its flush
// of the new file): a source changed by then fails the file, a stop asked
// for by then aborts it, and the target stays as it was.
TEST_F(EncodingJobTest, TheLastLookComesRightBeforeTheRename) {
  const std::string target = dir_ / "a.flac";
  for (const bool change : {true, false}) {
    SCOPED_TRACE(change ? "source changed" : "stop asked for");
    const std::string source = Write("a.wav", Layout(1, 2, 16, RampSamples16(5000, 2)));
    WriteBytes(target, "old");
    StoppableJob job;
    bool flushed = false;
    FileCallHooks hooks;
    hooks.flush = [&](int) {
      if (flushed) return 0;
      flushed = true;
      if (change) {
        WriteBytes(dir_ / "new.wav", MakeWav(Layout(1, 1, 16, RampSamples16(10, 1))));
        rename((dir_ / "new.wav").c_str(), source.c_str());
      } else {
        job.stop = true;
      }
      return 0;
    };
    String path;
    bool encoded = false;
    {
      ScopedFileCallHooks scoped(hooks);
      encoded = Encode(job, source, path);
    }
    EXPECT_TRUE(flushed);
    EXPECT_EQ(encoded, !change);
    EXPECT_EQ(job.Aborted, !change);
    EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
              change ? "The source \"" + source +
                           "\" changed while it was encoded; its output was not written.\r\n"
                     : "");
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"a.flac", "a.wav"}));
  }
}

// A pipe's mode says nothing of what flows through it: the output of a
// pipe source gets the mode of a new file, the umask's, which the owner
// can always read and write.
TEST_F(EncodingJobTest, OutputOfAPipeHasTheModeOfANewFile) {
  const std::string pipe = dir_ / "pipe.wav";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const struct {
    mode_t umask;
    mode_t output;
  } cases[] = {{022, 0644}, {027, 0640}, {0277, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    std::thread writer(
        [&] { WriteBytes(pipe, PipeableWav(Layout(1, 2, 16, RampSamples16(100, 2)))); });
    const mode_t old = umask(c.umask);
    String target = W(dir_ / "out.flac");
    EncodingJob job;
    EXPECT_TRUE(Encode(job, pipe, target)) << job.ErrorText.Data().TextA();
    umask(old);
    // A writer still waiting for its reader is let go.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(reader);
    struct stat st;
    ASSERT_EQ(0, stat((dir_ / "out.flac").c_str(), &st));
    EXPECT_EQ(c.output, st.st_mode & 07777);
    unlink((dir_ / "out.flac").c_str());
  }
}

// A folder (also through a link) or another file that is not a regular one
// is refused as target before anything is encoded or changed.
TEST_F(EncodingJobTest, NonRegularTargetIsRefused) {
  std::string source = Write("a.wav", Layout(1, 2, 16, RampSamples16(10, 2)));
  ASSERT_EQ(0, mkdir((dir_ / "folder").c_str(), 0555));
  ASSERT_EQ(0, chmod((dir_ / "folder").c_str(), 0555));
  ASSERT_EQ(0, symlink((dir_ / "folder").c_str(), (dir_ / "link").c_str()));
  ASSERT_EQ(0, mkfifo((dir_ / "pipe").c_str(), 0644));
  ASSERT_EQ(0, symlink("/dev/null", (dir_ / "device").c_str()));
  const std::string folder = "\" is a folder; it was not overwritten.\r\n";
  const std::string special = "\" is not a regular file; it was not overwritten.\r\n";
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"folder", folder}, {"link", folder}, {"pipe", special}, {"device", special}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    String target = W(dir_ / c.name);
    EncodingJob job;
    EXPECT_FALSE(Encode(job, source, target));
    EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
              "The target \"" + dir_ / c.name + c.message);
  }
  struct stat st;
  ASSERT_EQ(0, stat((dir_ / "folder").c_str(), &st));
  EXPECT_EQ(0555u, st.st_mode & 0777);
  EXPECT_EQ(ListFolder(dir_ / "folder"), std::vector<std::string>());
  EXPECT_EQ(ListFolder(dir_.path()),
            (std::vector<std::string>{"a.wav", "device", "folder", "link", "pipe"}));
}

// A source that is not a regular file or a pipe fails to open; /dev/zero
// would otherwise be read for ever (the alarm ends a child that hangs).
TEST_F(EncodingJobTest, SourceThatIsNoFileCannotBeOpened) {
  ASSERT_EQ(0, mkdir((dir_ / "folder").c_str(), 0755));
  const std::string message = std::string("Failed to open source file, code 1: ") +
                              GetWaveErrorText(1).TextA() + "\r\n";
  for (const std::string& source : {std::string("/dev/zero"), dir_ / "folder"}) {
    SCOPED_TRACE(source);
    const int status = RunInChild([&] {
      alarm(60);
      String target = W(dir_ / "out.flac");
      EncodingJob job;
      return !job.Encode(W(source).TextW(), target) &&
                     std::string(job.ErrorText.Data().TextA()) == message
                 ? 0
                 : 4;
    });
    EXPECT_EQ(status, 0) << "4: wrong result, 128 + 14: it never ended";
  }
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"folder"});
}

// Noise-like audio that still gives the predictor something to find:
// low-passed noise plus two tones per channel, within +-0.9 of full scale.
std::vector<double> NoiseLike(int frames, int channels) {
  std::vector<double> out;
  uint32_t seed = 12345;
  std::vector<double> smooth(static_cast<size_t>(channels), 0.0);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      double noise = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
      smooth[c] = 0.9 * smooth[c] + 0.1 * noise;
      out.push_back(smooth[c] * 2.0 + 0.3 * std::sin(i * (0.01 + 0.003 * c)) +
                    0.1 * std::sin(i * 0.37));
    }
  }
  return out;
}

TEST_F(EncodingJobTest, FramesEqualThoseOfTheFlacToolAtLevelEight) {
  // Both come from the same library: at the same settings (level 8) the
  // frames are the same bytes.
  std::string flac = FindTool("flac");
  if (flac.empty()) GTEST_SKIP() << "needs the flac tool";
  std::vector<double> stereo = NoiseLike(44100 * 3, 2);
  std::vector<double> mono = NoiseLike(22050, 1);
  std::string pcm16, pcm8, floats, floatsAs16;
  for (double v : stereo) pcm16 += Le16(static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
  for (double v : mono) {
    pcm8 += static_cast<char>(static_cast<int>(v * 127) + 128);
    float f = static_cast<float>(v);
    floats += Float32(f);
    floatsAs16 += Le16(static_cast<uint16_t>(static_cast<int16_t>(f * 32767.0f)));
  }
  struct {
    const char* name;
    WavLayout source;
    WavLayout reference;  // what the flac tool is given: the same samples
  } cases[] = {
      {"16-bit stereo", Layout(1, 2, 16, pcm16), Layout(1, 2, 16, pcm16)},
      {"8-bit mono", Layout(1, 1, 8, pcm8), Layout(1, 1, 8, pcm8)},
      {"float mono", Layout(3, 1, 32, floats), Layout(1, 1, 16, floatsAs16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = Write("noise.wav", c.source);
    Write("reference.wav", c.reference);
    String target;
    EncodingJob job;
    ASSERT_TRUE(Encode(job, source, target)) << job.ErrorText.Data().TextA();
    RunResult reference =
        RunProgram(flac, {"-s", "-f", "-8", "--no-seektable", "--no-padding", "-o",
                          dir_ / "reference.flac", dir_ / "reference.wav"});
    ASSERT_EQ(reference.status, 0) << reference.errors;
    std::string ours = FlacFrames(ReadBytes(dir_ / "noise.flac"));
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == FlacFrames(ReadBytes(dir_ / "reference.flac")));
  }
}

// A job that asks to stop at its first progress call.
class AbortingJob : public EncodingJob {
 public:
  bool OnProgress(int64_t done, int64_t total) override {
    ++calls;
    EXPECT_GE(done, 0);
    EXPECT_EQ(total, 200000);
    return true;
  }
  int calls = 0;
};

TEST_F(EncodingJobTest, AbortKeepsTheOldTargetAndDeletesTheTemporaryFile) {
  std::string source = Write("long.wav", Layout(1, 2, 16, RampSamples16(200000, 2)));
  WriteBytes(dir_ / "long.flac", "old");
  String target;
  AbortingJob job;
  EXPECT_TRUE(Encode(job, source, target));
  EXPECT_TRUE(job.Aborted);
  EXPECT_GE(job.calls, 1);
  EXPECT_EQ(job.ErrorText.Data().Length(), 0);
  EXPECT_EQ(ReadBytes(dir_ / "long.flac"), "old");
}

TEST_F(EncodingJobTest, ProgressCountsFramesUpToTheTotal) {
  std::string source = Write("p.wav", Layout(1, 1, 16, RampSamples16(50000, 1)));
  String target;
  CountingJob job;
  ASSERT_TRUE(Encode(job, source, target));
  EXPECT_EQ(job.last, 50000);
  EXPECT_EQ(job.lastTotal, 50000);
}

TEST_F(EncodingJobTest, DataDeclaredAsUnknownSizeRunsToTheEndOfTheFile) {
  // Writers declare 0xFFFFFFFF when the real size does not fit 32 bits; the
  // frames are those the file holds, a trailing partial frame dropped.
  WavLayout layout = Layout(1, 2, 16, RampSamples16(30000, 2) + "xy");
  layout.dataSize = 0xFFFFFFFF;
  std::string source = Write("stream.wav", layout);
  String target;
  CountingJob job;
  ASSERT_TRUE(Encode(job, source, target)) << job.ErrorText.Data().TextA();
  EXPECT_EQ(job.last, 30000);
  EXPECT_EQ(job.lastTotal, 30000);
  Decoded decoded = Decode(dir_ / "stream.flac");
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.totalSamples, 30000u);
  EXPECT_EQ(decoded.samples, Ramp16(30000, 2));
}

// A pipe whose data is declared 0xFFFFFFFF runs to its end, however long:
// its total is the largest count there is. For one byte per frame that
// count does not fit the progress calls' signed total, which then stays
// the largest signed count instead of turning negative; the percentage
// never falls below 0, with one thread or two.
TEST_F(EncodingJobTest, PipeOfUnknownSizeCountsUpToItsHugeTotal) {
  std::string samples;
  for (int i = 0; i < 30000; ++i) samples += static_cast<char>(i * 7);
  WavLayout layout = Layout(1, 1, 8, samples);
  layout.dataSize = 0xFFFFFFFF;
  const std::string bytes = MakeWav(layout);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(ends[1], bytes.data(), bytes.size()));
    close(ends[1]);
    String target = W(dir_ / "pipe.flac");
    CountingJob job;
    job.Threads = threads;
    job.ChunkFrames = 2 * 4096;
    EXPECT_TRUE(Encode(job, "/proc/self/fd/" + std::to_string(ends[0]), target))
        << job.ErrorText.Data().TextA();
    close(ends[0]);
    EXPECT_EQ(job.last, 30000);
    EXPECT_EQ(job.lastTotal, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Decode(dir_ / "pipe.flac").samples.size(), 30000u);
  }
}

// Endless silence, for streams longer than a WAV file can describe.
class Silence : public ByteSource {
 public:
  bool ReadExactly(void* buffer, int32_t n) override { return ReadSome(buffer, n) == n; }
  int32_t ReadSome(void* buffer, int32_t n) override {
    memset(buffer, 0, static_cast<size_t>(n));
    return n;
  }
};

// A job that keeps the counts of its first progress call with frames
// written and stops there.
class FirstCallJob : public EncodingJob {
 public:
  bool OnProgress(int64_t d, int64_t t) override {
    if (d == 0) return false;
    done = d;
    total = t;
    return true;
  }
  int64_t done = 0, total = 0;
};

TEST_F(EncodingJobTest, FrameCountsAreSixtyFourBit) {
  // 2^32 frames: cut to 32 bits, the count of frames still to encode would
  // be 0 and nothing would be encoded.
  const uint64_t frames = uint64_t{1} << 32;
  WaveFormat format;
  format.formatTag = 1;
  format.channels = 1;
  format.sampleRate = 8000;
  format.bitsPerSample = 8;
  Silence silence;
  String target = W(dir_ / "long.flac");
  FirstCallJob job;
  EXPECT_TRUE(job.EncodeStream(silence, target, format, frames));
  EXPECT_TRUE(job.Aborted);
  EXPECT_GT(job.done, 0);
  EXPECT_EQ(job.total, static_cast<int64_t>(frames));
  EXPECT_FALSE(PathExists(dir_ / "long.flac"));

  // The callback hands on the encoder's count in full.
  EncoderProgressCallback(nullptr, 0, frames + 5, 0, 0, &job);
  EXPECT_EQ(job.done, static_cast<int64_t>(frames + 5));
  EXPECT_EQ(job.total, static_cast<int64_t>(frames));
}

}  // namespace
