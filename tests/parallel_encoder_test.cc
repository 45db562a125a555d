// Tests of the parallel encoding: for sources of every shape the file is
// byte for byte the one the single encoder writes; failures, aborts and
// full disks behave as they do there; frame renumbering and the thread
// count on their own.
#include "encoding/parallel_encoder.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "encoding/encoding_job.h"
#include "core/fatal.h"
#include "core/releaser.h"
#include "platform/os.h"
#include "tests/counting_job.h"
#include "tests/test_util.h"

namespace {

// count frames of audio the predictor has work with: low-passed noise plus
// a tone per channel, or silence. Samples as the WAV file holds them for
// bits 8 (unsigned), 16 and 32 (float).
std::string Signal(int frames, int channels, int bits, bool silent = false) {
  std::string bytes;
  uint32_t seed = 12345;
  std::vector<double> smooth(static_cast<size_t>(channels), 0.0);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      smooth[c] = 0.8 * smooth[c] + 0.2 * (static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
      double v = silent ? 0.0 : smooth[c] * 1.5 + 0.3 * std::sin(i * (0.01 + 0.003 * c));
      if (bits == 8) {
        bytes += static_cast<char>(static_cast<int>(v * 127) + 128);
      } else if (bits == 16) {
        bytes += Le16(static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
      } else {
        float f = static_cast<float>(v);
        bytes.append(reinterpret_cast<const char*>(&f), 4);
      }
    }
  }
  return bytes;
}

class ParallelEncoderTest : public testing::Test {
 protected:
  void SetUp() override { UsePrivateTempFolder(); }
  void TearDown() override { EXPECT_EQ(Leftovers(), std::vector<std::string>()); }

  // Encodes source with the given threads and chunk size; the output's bytes.
  std::string EncodeWith(const std::string& source, uint32_t threads, uint32_t chunkFrames,
                         int64_t expectedFrames, bool everyPcm = false) {
    String target = W(dir_ / "out.flac");
    CountingJob job;
    job.Threads = threads;
    job.ChunkFrames = chunkFrames;
    job.EveryPcm = everyPcm;
    EXPECT_TRUE(job.Encode(W(source).TextW(), target)) << job.ErrorText.Data().TextA();
    EXPECT_EQ(job.last, expectedFrames);
    std::string bytes = ReadBytes(dir_ / "out.flac");
    remove((dir_ / "out.flac").c_str());
    return bytes;
  }

  TempDir dir_;
};

constexpr uint32_t kSmallChunk = 2 * kFlacBlockFrames;

TEST_F(ParallelEncoderTest, OutputIsTheSingleEncodersByteForByte) {
  const std::string flac = FindTool("flac");
  struct Case {
    const char* name;
    WavLayout layout;
    uint32_t chunkFrames;
    int64_t frames;  // what the source holds
  };
  auto layout = [](uint16_t tag, uint16_t channels, uint16_t bits, int frames) {
    return Layout(tag, channels, bits, Signal(frames, channels, bits));
  };
  WavLayout truncated = layout(1, 2, 16, 2 * kSmallChunk + 10);
  truncated.dataSize = 6 * kSmallChunk * 4;
  WavLayout empty = Layout(1, 2, 16, "");
  empty.dataSize = 100000 * 4;
  WavLayout unknownSize = layout(1, 1, 16, 3 * kSmallChunk + 99);
  unknownSize.dataSize = 0xFFFFFFFF;
  WavLayout noise = Layout(1, 1, 8, Signal(3 * 60 * 44100, 1, 8));
  WavLayout silence = Layout(1, 1, 8, Signal(4 * 60 * 44100, 1, 8, true));
  const Case cases[] = {
      {"mono", layout(1, 1, 16, 3 * kSmallChunk + 100), kSmallChunk, 3 * kSmallChunk + 100},
      {"stereo", layout(1, 2, 16, 5 * kSmallChunk + 777), kSmallChunk, 5 * kSmallChunk + 777},
      {"six channels", layout(1, 6, 16, 3 * kSmallChunk + 5), kSmallChunk, 3 * kSmallChunk + 5},
      {"8-bit", layout(1, 2, 8, 4 * kSmallChunk + 1), kSmallChunk, 4 * kSmallChunk + 1},
      {"float", layout(3, 2, 32, 3 * kSmallChunk + 3000), kSmallChunk, 3 * kSmallChunk + 3000},
      {"one sample", layout(1, 2, 16, 1), kFlacBlockFrames, 1},
      {"exactly one block", layout(1, 2, 16, 4096), kFlacBlockFrames, 4096},
      {"one block plus one sample", layout(1, 2, 16, 4097), kFlacBlockFrames, 4097},
      {"chunk boundary plus one sample", layout(1, 2, 16, 3 * kSmallChunk + 1), kSmallChunk,
       3 * kSmallChunk + 1},
      {"whole chunks", layout(1, 2, 16, 3 * kSmallChunk), kSmallChunk, 3 * kSmallChunk},
      {"data chunk longer than the file", truncated, kSmallChunk, 2 * kSmallChunk + 10},
      {"data chunk declared but empty", empty, kSmallChunk, 0},
      {"data of unknown size", unknownSize, kSmallChunk, 3 * kSmallChunk + 99},
      // Frame numbers of up to three bytes, at the real chunk size.
      {"minutes of noise", noise, kChunkFrames, 3 * 60 * 44100},
      {"minutes of silence", silence, kChunkFrames, 4 * 60 * 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_ / "in.wav", MakeWav(c.layout));
    const std::string single = EncodeWith(dir_ / "in.wav", 1, c.chunkFrames, c.frames);
    ASSERT_GT(single.size(), 4u);
    for (uint32_t threads : {2u, 3u}) {
      SCOPED_TRACE(threads);
      const std::string parallel = EncodeWith(dir_ / "in.wav", threads, c.chunkFrames, c.frames);
      EXPECT_EQ(parallel.size(), single.size());
      EXPECT_TRUE(parallel == single) << "the outputs differ";
    }
    if (!flac.empty()) {
      WriteBytes(dir_ / "check.flac", EncodeWith(dir_ / "in.wav", 2, c.chunkFrames, c.frames));
      RunResult test = RunProgram(flac, {"-t", "-s", dir_ / "check.flac"});
      EXPECT_EQ(test.status, 0) << test.errors;
    }
  }
  if (flac.empty()) GTEST_SKIP() << "the outputs were not checked with the flac tool: not found";
}

// Signal's 16-bit samples widened to a container of bytes bytes with valid
// bits below it: the low bits are filled from the frame number, and the
// bits below the valid ones are zero.
std::string WideSignal(int frames, int channels, int bytes, int validBits) {
  const std::string narrow = Signal(frames, channels, 16);
  std::string out;
  for (size_t i = 0; i + 1 < narrow.size(); i += 2) {
    const int32_t v16 = static_cast<int16_t>(static_cast<uint8_t>(narrow[i]) |
                                             static_cast<uint8_t>(narrow[i + 1]) << 8);
    const int extra = validBits - 16;
    const int32_t valid = extra >= 0 ? v16 * (1 << extra) + static_cast<int32_t>(i % (1u << extra))
                                     : v16 >> -extra;
    const uint32_t word = static_cast<uint32_t>(valid) << (8 * bytes - validBits);
    for (int b = 0; b < bytes; ++b) out += static_cast<char>(word >> (8 * b));
  }
  return out;
}

// Every PCM WAV: the wider samples, the valid bits and the float conversion
// to 24 bits give the single encoder's file on every thread count, and so
// does a failure on bits below the valid ones in a later chunk.
TEST_F(ParallelEncoderTest, EveryPcmOutputIsTheSingleEncodersByteForByte) {
  auto extensible = [](WavLayout layout, uint16_t validBits) {
    layout.extensible = true;
    layout.validBits = validBits;
    return layout;
  };
  const int frames = 3 * kSmallChunk + 777;
  const struct {
    const char* name;
    WavLayout layout;
  } cases[] = {
      {"24-bit stereo", Layout(1, 2, 24, WideSignal(frames, 2, 3, 24))},
      {"32-bit mono", Layout(1, 1, 32, WideSignal(frames, 1, 4, 32))},
      {"20 valid bits of 24", extensible(Layout(1, 2, 24, WideSignal(frames, 2, 3, 20)), 20)},
      {"12 valid bits of 16", extensible(Layout(1, 3, 16, WideSignal(frames, 3, 2, 12)), 12)},
      {"float as 24-bit", Layout(3, 2, 32, Signal(frames, 2, 32))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_ / "in.wav", MakeWav(c.layout));
    const std::string single = EncodeWith(dir_ / "in.wav", 1, kSmallChunk, frames, true);
    ASSERT_GT(single.size(), 4u);
    for (uint32_t threads : {2u, 3u}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(EncodeWith(dir_ / "in.wav", threads, kSmallChunk, frames, true) == single)
          << "the outputs differ";
    }
  }

  // A set bit below the valid 20 in the third chunk.
  std::string samples = WideSignal(frames, 2, 3, 20);
  samples[2 * kSmallChunk * 6 + 100 * 3] |= 1;
  WriteBytes(dir_ / "in.wav", MakeWav(extensible(Layout(1, 2, 24, samples), 20)));
  for (uint32_t threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(threads);
    String target = W(dir_ / "out.flac");
    EncodingJob job;
    job.Threads = threads;
    job.ChunkFrames = kSmallChunk;
    job.EveryPcm = true;
    EXPECT_FALSE(job.Encode(W(dir_ / "in.wav").TextW(), target));
    EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
              "The audio data has bits set below its 20 valid bits per sample.\r\n");
    EXPECT_FALSE(PathExists(dir_ / "out.flac"));
  }
}

// A byte source over a WAV file's samples that records the largest request
// and the bytes read.
class RecordingSource : public ByteSource {
 public:
  explicit RecordingSource(const std::string& samples) {
    stream_.Write(samples.data(), static_cast<int32_t>(samples.size()));
    stream_.Seek(0);
  }
  bool ReadExactly(void* buffer, int32_t n) override { return ReadSome(buffer, n) == n; }
  int32_t ReadSome(void* buffer, int32_t n) override {
    largest = std::max(largest, n);
    const int32_t got = stream_.ReadSome(buffer, n);
    total += std::max(got, 0);
    return got;
  }
  int32_t largest = 0;
  int64_t total = 0;

 private:
  MemoryStream stream_;
};

// The parallel path reads whole chunks; the single encoder blocks of 1020
// frames. It is taken with more than one thread and more than one chunk.
TEST_F(ParallelEncoderTest, PathTakenByThreadsAndChunks) {
  struct Case {
    uint32_t threads;
    int frames;
    int32_t largestRead;  // in frames
  };
  const Case cases[] = {
      {1, 3 * kSmallChunk, kBlockFrames},
      {2, kSmallChunk, kBlockFrames},
      {2, kSmallChunk + 1, kSmallChunk},
      {8, 3 * kSmallChunk, kSmallChunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.frames) + " frames");
    WaveFormat format;
    format.formatTag = 1;
    format.channels = 1;
    format.sampleRate = 8000;
    format.bitsPerSample = 16;
    RecordingSource source(Signal(c.frames, 1, 16));
    String target = W(dir_ / "out.flac");
    EncodingJob job;
    job.Threads = c.threads;
    job.ChunkFrames = kSmallChunk;
    EXPECT_TRUE(job.EncodeStream(source, target, format, static_cast<uint64_t>(c.frames)));
    EXPECT_EQ(source.largest, c.largestRead * 2);
  }
}

WaveFormat PcmFormat(uint16_t channels) {
  WaveFormat format;
  format.formatTag = 1;
  format.channels = channels;
  format.sampleRate = 44100;
  format.bitsPerSample = 16;
  return format;
}

// What an encoding of EncodeSamples saw besides its output: the source's
// largest read in frames, and the threads not yet joined at the first
// progress call.
struct EncodingSeen {
  int32_t largestRead = 0;
  int32_t threadsAtFirstProgress = -1;
};

// A job that notes the threads not yet joined at its first progress call.
class ThreadCountingJob : public EncodingJob {
 public:
  bool OnProgress(int64_t, int64_t) override {
    if (threadsAtFirstProgress < 0) threadsAtFirstProgress = ThreadsNotJoined();
    return false;
  }
  int32_t threadsAtFirstProgress = -1;
};

// Encodes samples of the format with the given threads through EncodeStream;
// the output's bytes, and what it saw. refuse runs right before the
// encoding.
std::string EncodeSamples(const std::string& samples, uint16_t channels, uint32_t threads,
                          const std::string& output, EncodingSeen* seen = nullptr,
                          const std::function<void()>& refuse = [] {}) {
  RecordingSource source(samples);
  String target = W(output);
  ThreadCountingJob job;
  job.Threads = threads;
  job.ChunkFrames = kSmallChunk;
  const uint64_t frames = samples.size() / (2u * channels);
  refuse();
  EXPECT_TRUE(job.EncodeStream(source, target, PcmFormat(channels), frames))
      << job.ErrorText.Data().TextA();
  EXPECT_EQ(job.ErrorText.Data().Length(), 0);
  EXPECT_EQ(ThreadsNotJoined(), 0);
  if (seen) {
    seen->largestRead = source.largest / (2 * channels);
    seen->threadsAtFirstProgress = job.threadsAtFirstProgress;
  }
  std::string bytes = ReadBytes(output);
  remove(output.c_str());
  return bytes;
}

// Threads that cannot be had: the system refuses to start them (at the
// process limit, or without memory for their stacks), or they find no
// memory for their samples; or the chunks' slots find no memory for their
// buffers. The job encodes with the threads and slots it got, or on its own
// when it got none, and writes the single encoder's file. Before it goes on
// alone, every thread it started has been joined, which gives back the
// stacks that the encoding on one thread may need.
TEST_F(ParallelEncoderTest, ThreadsOrTheirMemoryRefused) {
  const uint16_t channels = 8;
  const std::string samples = Signal(5 * kSmallChunk + 77, channels, 16);
  const std::string output = dir_ / "out.flac";
  const std::string single = EncodeSamples(samples, channels, 1, output);
  ASSERT_GT(single.size(), 4u);
  // The encoding's requests of these sizes or more, in order: the calling
  // thread's samples; for each slot (two per worker) its raw bytes and the
  // room for its encoded frames; then the workers' samples, while the
  // calling thread waits for the workers to be ready.
  const size_t values = sizeof(int32_t) * kBlockFrames * channels;
  const size_t chunk = size_t{kSmallChunk} * channels * 2;
  const struct {
    const char* name;
    uint32_t threads;
    int32_t startsAllowed;  // -1: every one
    size_t size;            // requests of this size or more
    int32_t granted;        // are granted this many times,
    int32_t refused;        // then refused this many times
    bool oneThread;         // the job encodes on its own thread
  } cases[] = {
      {"no thread starts", 3, 0, 0, 0, 0, true},
      {"one thread of three starts", 3, 1, 0, 0, 0, false},
      {"no worker has memory", 3, -1, values, 1 + 2 * 6, 3, true},
      {"one worker of two has memory", 2, -1, values, 1 + 2 * 4, 1, false},
      {"one starts, without memory", 2, 1, values, 1 + 2 * 4, 1, true},
      {"not the calling thread's samples", 2, -1, values, 0, 1, true},
      {"no slot", 2, -1, chunk, 0, 1, true},
      {"no room for a slot's frames", 2, -1, chunk, 1, 1, true},
      {"one slot of four", 2, -1, chunk, 2, 1, false},
      {"three slots of six", 3, -1, chunk, 2 * 3 + 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingSeen seen;
    const std::string encoded = EncodeSamples(samples, channels, c.threads, output, &seen, [&] {
      RefuseThreadStarts(c.startsAllowed);
      FailAllocations(c.size, c.refused, c.granted);
    });
    EXPECT_EQ(RefuseThreadStarts(-1) != 0, c.startsAllowed >= 0);
    FailAllocations(0, 0);
    EXPECT_TRUE(encoded == single) << "the outputs differ";
    EXPECT_EQ(seen.largestRead, c.oneThread ? static_cast<int32_t>(kBlockFrames)
                                            : static_cast<int32_t>(kSmallChunk));
    EXPECT_EQ(seen.threadsAtFirstProgress == 0, c.oneThread) << seen.threadsAtFirstProgress;
  }
}

// A job that, at its first progress call, asks the releasers for memory
// from another thread and then from its own, the calling thread, as an
// allocation of either that failed would.
class ReleasingJob : public EncodingJob {
 public:
  bool OnProgress(int64_t, int64_t) override {
    if (asked) return false;
    asked = true;
    std::thread other([&] { freedForAnother = AskReleasers(); });
    other.join();
    freedForCaller = AskReleasers();
    threadsLeft = ThreadsNotJoined();
    return false;
  }
  bool asked = false;
  bool freedForAnother = true;
  bool freedForCaller = false;
  int32_t threadsLeft = -1;
};

// The calling thread that runs out of memory while the workers run gets
// theirs: they are stopped and joined, their stacks and encoders freed, and
// the calling thread encodes every chunk left into the same file. Another
// thread that runs out does not stop them.
TEST_F(ParallelEncoderTest, TheCallingThreadOutOfMemoryGetsTheWorkersMemory) {
  const std::string source = dir_ / "a.wav";
  const int frames = 6 * kSmallChunk + 5;
  WriteBytes(source, MakeWav(Layout(1, 2, 16, Signal(frames, 2, 16))));
  const std::string single = EncodeWith(source, 1, kSmallChunk, frames);
  const int32_t threadsBefore = ThreadsNotJoined();
  ReleasingJob job;
  job.Threads = 3;
  job.ChunkFrames = kSmallChunk;
  String target = W(dir_ / "out.flac");
  ASSERT_TRUE(job.Encode(W(source).TextW(), target)) << job.ErrorText.Data().TextA();
  EXPECT_TRUE(job.asked);
  EXPECT_FALSE(job.freedForAnother);
  EXPECT_TRUE(job.freedForCaller);
  EXPECT_EQ(job.threadsLeft, threadsBefore);
  EXPECT_TRUE(ReadBytes(dir_ / "out.flac") == single) << "the outputs differ";
  remove((dir_ / "out.flac").c_str());
}

// A chunk's encoder fails to start on a worker: for lack of memory, the
// calling thread tries the chunk again; when its encoder lacks memory too,
// it stops and joins the workers, also those that all gave up already,
// which gives their memory and stacks back, tries once more and
// from then on encodes every chunk itself, into the single encoder's file.
// Only a failure after that is reported, as the one-thread path reports it,
// and nothing is published. A chunk that failed for another reason is not
// tried again: the job fails with the chunk's message.
TEST_F(ParallelEncoderTest, ChunkEncoderRefused) {
  const int frames = 5 * kSmallChunk + 77;
  WriteBytes(dir_ / "in.wav", MakeWav(Layout(1, 2, 16, Signal(frames, 2, 16))));
  const std::string single = EncodeWith(dir_ / "in.wav", 1, kSmallChunk, frames);
  const std::string refused = "Could not initialize encoder: "
                              "FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR";
  const int lackOfMemory = FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
  const struct {
    const char* name;
    int workerInitsRefused;  // the first ones on the workers
    int workerState;         // the state they fail with
    std::set<int> callingInitsRefused;  // the calling thread's: 1 starts the stream
    bool encoded;
  } cases[] = {
      {"a worker's, then the calling thread's", 1, lackOfMemory, {2}, true},
      {"every worker's, then the calling thread's", 2, lackOfMemory, {2}, true},
      {"the calling thread's once the workers stopped", 1, lackOfMemory, {2, 3}, false},
      {"a worker's for another reason", 1, FLAC__STREAM_ENCODER_CLIENT_ERROR, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_ / "in.flac", "old");
    const std::thread::id calling = std::this_thread::get_id();
    std::atomic<int> workerInits{0}, callingInits{0}, workerInitsAtTheEnd{0};
    int32_t threadsAtThirdInit = -1;
    bool ok;
    String target;
    EncodingJob job;
    {
      ScopedEncoderInitHook hook([&] {
        if (std::this_thread::get_id() != calling) {
          // Every worker was stopped before the calling thread's third try.
          if (callingInits >= 3) ++workerInitsAtTheEnd;
          return ++workerInits <= c.workerInitsRefused ? c.workerState : 0;
        }
        const int init = ++callingInits;
        if (init == 3) threadsAtThirdInit = ThreadsNotJoined();
        return c.callingInitsRefused.count(init) ? lackOfMemory : 0;
      });
      job.Threads = 2;
      job.ChunkFrames = kSmallChunk;
      ok = job.Encode(W(dir_ / "in.wav").TextW(), target);
    }
    EXPECT_EQ(ok, c.encoded);
    EXPECT_EQ(workerInitsAtTheEnd, 0);
    if (callingInits >= 3) {
      EXPECT_EQ(threadsAtThirdInit, 0);
    }
    if (c.encoded) {
      EXPECT_EQ(job.ErrorText.Data().Length(), 0);
      EXPECT_TRUE(ReadBytes(dir_ / "in.flac") == single) << "the outputs differ";
    } else {
      EXPECT_EQ(std::string(job.ErrorText.Data().TextA()), refused);
      EXPECT_TRUE(ReadBytes(dir_ / "in.flac") == "old") << "the old target was replaced";
      EXPECT_EQ(callingInits, 1 + static_cast<int>(c.callingInitsRefused.size()));
    }
  }
}

// A chunk's encoder lacks memory while it encodes (libFLAC's frame buffers
// grow as it encodes; one that cannot grow makes a framing error): the
// chunk is tried again on the calling thread from its samples as read, also
// when the failed try had put part of them into the MD5's form already.
// Only a failure once the workers stopped is reported, with the state.
TEST_F(ParallelEncoderTest, ChunkEncoderLacksMemoryWhileEncoding) {
  const int frames = 5 * kSmallChunk + 77;
  const int framingError = FLAC__STREAM_ENCODER_FRAMING_ERROR;
  const struct {
    const char* name;
    WavLayout layout;
    bool callingFails;  // every call of the calling thread fails too
  } cases[] = {
      {"16-bit", Layout(1, 2, 16, Signal(frames, 2, 16)), false},
      {"8-bit", Layout(1, 1, 8, Signal(frames, 1, 8)), false},
      {"float", Layout(3, 2, 32, Signal(frames, 2, 32)), false},
      {"16-bit, the calling thread's too", Layout(1, 2, 16, Signal(frames, 2, 16)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_ / "in.wav", MakeWav(c.layout));
    const std::string single = EncodeWith(dir_ / "in.wav", 1, kSmallChunk, frames, true);
    WriteBytes(dir_ / "in.flac", "old");
    const std::thread::id calling = std::this_thread::get_id();
    std::atomic<int> workerCalls{0};
    String target;
    EncodingJob job;
    job.EveryPcm = true;
    job.Threads = 2;
    job.ChunkFrames = kSmallChunk;
    bool ok;
    {
      // The second call of the workers is partway into a chunk.
      ScopedEncoderProcessHook hook([&] {
        if (std::this_thread::get_id() == calling) return c.callingFails ? framingError : 0;
        return ++workerCalls == 2 ? framingError : 0;
      });
      ok = job.Encode(W(dir_ / "in.wav").TextW(), target);
    }
    EXPECT_EQ(ok, !c.callingFails);
    if (ok) {
      EXPECT_EQ(job.ErrorText.Data().Length(), 0);
      EXPECT_TRUE(ReadBytes(dir_ / "in.flac") == single) << "the outputs differ";
    } else {
      EXPECT_EQ(std::string(job.ErrorText.Data().TextA()),
                "Failed to process audio data.\r\nFLAC__STREAM_ENCODER_FRAMING_ERROR\r\n");
      EXPECT_EQ(ReadBytes(dir_ / "in.flac"), "old");
    }
  }
}

// A source of unknown length (a pipe) that ends in a partial frame: the
// partial frame is dropped, not made a whole one, on every path.
TEST_F(ParallelEncoderTest, TrailingPartialFrameIsDropped) {
  const std::string samples = Signal(3 * kSmallChunk + 50, 2, 16) + "xy";
  std::string outputs[2];
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RecordingSource source(samples);
    String target = W(dir_ / "out.flac");
    CountingJob job;
    job.Threads = threads;
    job.ChunkFrames = kSmallChunk;
    EXPECT_TRUE(job.EncodeStream(source, target, PcmFormat(2), 0xFFFFFFFFu / 4));
    EXPECT_EQ(job.last, 3 * kSmallChunk + 50);
    outputs[threads - 1] = ReadBytes(dir_ / "out.flac");
    remove((dir_ / "out.flac").c_str());
  }
  EXPECT_TRUE(outputs[1] == outputs[0]) << "the outputs differ";
}

// The real limit, on the program itself: with less memory than the
// threads need it converts as with one thread, whether the memory runs out
// for the threads' stacks, their encoders, the chunks' buffers or the
// calling thread's encoder in the middle of the stream. (The process limit
// does not bind root, as the tests run; the refused starts above stand for
// it.)
TEST_F(ParallelEncoderTest, ResourceLimitsOfTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  WriteBytes(dir_ / "a.wav", MakeWav(Layout(1, 2, 16, Signal(10 * kChunkFrames, 2, 16))));
  auto run = [&](const std::string& limit, const std::string& threads) {
    RunResult result = RunProgram("/bin/sh", {"-c", limit + " && exec \"$0\" -nologo -nis a.wav",
                                              KESTRIL_BINARY},
                                  dir_.path(), {"KESTRIL_THREADS=" + threads});
    std::string written = ReadBytes(dir_ / "a.flac");
    remove((dir_ / "a.flac").c_str());
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
    return std::make_pair(MaskRunReport(result.output) + std::to_string(result.status), written);
  };
  const auto converted = run("true", "1");
  ASSERT_GT(converted.second.size(), 4u);
  // From about what the program needs on one thread up to what the threads'
  // encoders and chunks need, then where eight threads of 8 MB stacks ran
  // out of memory for the encoders and the chunks.
  std::vector<int> limits;
  for (int kilobytes = 8000; kilobytes <= 16000; kilobytes += 500) limits.push_back(kilobytes);
  for (int kilobytes = 24000; kilobytes <= 26000; kilobytes += 500) limits.push_back(kilobytes);
  for (int kilobytes : {58000, 59000}) limits.push_back(kilobytes);
  size_t compared = 0;
  for (int kilobytes : limits) {
    const std::string limit = "ulimit -v " + std::to_string(kilobytes);
    SCOPED_TRACE(limit);
    // Below what one thread needs, nothing is promised.
    const auto single = run(limit, "1");
    if (single.first != converted.first) continue;
    ++compared;
    EXPECT_TRUE(single.second == converted.second) << "the outputs differ";
    for (const std::string threads : {"2", "8"}) {
      SCOPED_TRACE(threads + " threads");
      const auto limited = run(limit, threads);
      EXPECT_EQ(limited.first, converted.first);
      EXPECT_TRUE(limited.second == converted.second) << "the outputs differ";
    }
  }
  EXPECT_GE(compared, limits.size() / 2) << "one thread failed at most limits";
#endif
}

// A job that asks to stop at its first progress call at or past a count.
class AbortingJob : public EncodingJob {
 public:
  explicit AbortingJob(int64_t at) : at_(at) {}
  bool OnProgress(int64_t done, int64_t) override { return done >= at_; }

 private:
  int64_t at_;
};

TEST_F(ParallelEncoderTest, AbortKeepsTheOldTargetAndLeavesNothing) {
  WriteBytes(dir_ / "in.wav", MakeWav(Layout(1, 2, 16, Signal(20 * kSmallChunk, 2, 16))));
  for (int64_t at : {int64_t{0}, int64_t{5} * kSmallChunk}) {
    for (uint32_t threads : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, abort at " + std::to_string(at));
      WriteBytes(dir_ / "in.flac", "old");
      String target;
      AbortingJob job(at);
      job.Threads = threads;
      job.ChunkFrames = kSmallChunk;
      EXPECT_TRUE(job.Encode(W(dir_ / "in.wav").TextW(), target));
      EXPECT_TRUE(job.Aborted);
      EXPECT_EQ(job.ErrorText.Data().Length(), 0);
      EXPECT_EQ(ReadBytes(dir_ / "in.flac"), "old");
      EXPECT_EQ(Leftovers(), std::vector<std::string>());
    }
  }
}

// A job that asks to stop at its first progress call and counts the calls.
class StopAtOnceJob : public EncodingJob {
 public:
  bool OnProgress(int64_t, int64_t) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

// An abort takes effect at once on a source that keeps the encoder busy:
// the one-thread loop stops at the next block, the writer at the next
// frame. Only the blocks or chunks already under way are read, and no
// progress call follows the one that asked to stop (the single encoder's
// finish may report once more).
TEST_F(ParallelEncoderTest, AbortStopsReadingAndWritingAtOnce) {
  const int frames = 60 * kChunkFrames;
  const std::string samples = Signal(frames, 1, 16);
  for (uint32_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RecordingSource source(samples);
    String target = W(dir_ / "out.flac");
    StopAtOnceJob job;
    job.Threads = threads;
    EXPECT_TRUE(job.EncodeStream(source, target, PcmFormat(1), frames));
    EXPECT_TRUE(job.Aborted);
    EXPECT_LE(job.calls, threads == 1 ? 2 : 1);
    // In frames: the single encoder's first frame and a block more, or
    // the chunks read ahead into the slots and one more.
    const int64_t readAtMost = threads == 1 ? kFlacBlockFrames + 2 * kBlockFrames
                                            : (kChunksPerWorker * threads + 1) * kChunkFrames;
    EXPECT_LE(source.total / 2, readAtMost);
    EXPECT_FALSE(PathExists(dir_ / "out.flac"));
  }
}

// A job that asks to stop at its first progress call and lets whoever
// waits for that call go on.
class AskedJob : public EncodingJob {
 public:
  bool OnProgress(int64_t done, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstDone < 0) firstDone = done;
    asked_.notify_all();
    return true;
  }
  void WaitUntilAsked() {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_.wait(lock, [&] { return firstDone >= 0; });
  }
  int64_t firstDone = -1;

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
};

// While every worker is still busy with its chunk, the writer asks the job
// again within a quarter of a second, so that an abort is seen in time. The
// workers here cannot start their chunks until the job was asked; the
// writer's waits are read from the time limits they were given.
TEST_F(ParallelEncoderTest, WriterAsksTheJobWhileNoChunkIsReady) {
  WriteBytes(dir_ / "in.wav", MakeWav(Layout(1, 2, 16, Signal(4 * kSmallChunk, 2, 16))));
  WriteBytes(dir_ / "in.flac", "old");
  const std::thread::id calling = std::this_thread::get_id();
  AskedJob job;
  String target;
  LongestTimedWait();
  {
    ScopedEncoderInitHook hook([&] {
      if (std::this_thread::get_id() != calling) job.WaitUntilAsked();
      return 0;
    });
    job.Threads = 2;
    job.ChunkFrames = kSmallChunk;
    EXPECT_TRUE(job.Encode(W(dir_ / "in.wav").TextW(), target));
  }
  const int64_t longestWait = LongestTimedWait();
  EXPECT_TRUE(job.Aborted);
  EXPECT_EQ(job.firstDone, 0);
  EXPECT_GT(longestWait, 0);
  EXPECT_LE(longestWait, 250);
  EXPECT_EQ(ReadBytes(dir_ / "in.flac"), "old");
}

// The threads of this process, by id.
std::set<std::string> ThreadIds() {
  std::vector<std::string> tasks = ListFolder("/proc/self/task");
  return std::set<std::string>(tasks.begin(), tasks.end());
}

// The signals a thread of this process blocks, from its status.
uint64_t BlockedSignals(const std::string& thread) {
  const std::string status = ReadBytes("/proc/self/task/" + thread + "/status");
  const size_t at = status.find("SigBlk:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}

// A job that, at its first progress call, keeps the blocked signals of each
// thread that the encoding started.
class SignalMaskJob : public EncodingJob {
 public:
  bool OnProgress(int64_t, int64_t) override {
    if (masks.empty()) {
      for (const std::string& thread : ThreadIds()) {
        if (before.count(thread) == 0) masks.push_back(BlockedSignals(thread));
      }
    }
    return false;
  }
  std::set<std::string> before = ThreadIds();
  std::vector<uint64_t> masks;
};

// The stop signals are left to the calling thread: every worker has them
// blocked, so that they end the calling thread's waits.
TEST_F(ParallelEncoderTest, WorkersBlockTheStopSignals) {
  const uint32_t workers = 3;
  RecordingSource source(Signal(4 * kSmallChunk, 1, 16));
  String target = W(dir_ / "out.flac");
  SignalMaskJob job;
  job.Threads = workers;
  job.ChunkFrames = kSmallChunk;
  EXPECT_TRUE(job.EncodeStream(source, target, PcmFormat(1), 4 * kSmallChunk));
  remove((dir_ / "out.flac").c_str());
  uint64_t stopSignals = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGTSTP, SIGCONT}) {
    stopSignals |= uint64_t{1} << (signal - 1);
  }
  ASSERT_EQ(job.masks.size(), workers);
  for (uint64_t mask : job.masks) EXPECT_EQ(mask & stopSignals, stopSignals) << std::hex << mask;
}

// Left to choose, the job starts no thread for a short source and one per
// CPU for a longer one.
TEST_F(ParallelEncoderTest, ShortSourcesStartNoThreads) {
  ScopedEnv unset("KESTRIL_THREADS", nullptr);
  const uint32_t processors = std::min(OsProcessorCount(), kMaxEncodingThreads);
  const uint32_t shortest = kShortSourceFrames;
  for (uint32_t frames : {shortest, shortest + kChunkFrames}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    RecordingSource source(Signal(static_cast<int>(frames), 1, 16));
    String target = W(dir_ / "out.flac");
    SignalMaskJob job;
    EXPECT_TRUE(job.EncodeStream(source, target, PcmFormat(1), frames));
    remove((dir_ / "out.flac").c_str());
    EXPECT_EQ(job.masks.size(), frames == shortest || processors == 1 ? 0u : processors);
  }
}

// Failures found before the workers start read as they do with one thread.
TEST_F(ParallelEncoderTest, FailuresReadAsWithOneThread) {
  const std::string missing = std::string("Failed to open source file, code 1: ") +
                              GetWaveErrorText(1).TextA() + "\r\n";
  const struct {
    const char* name;
    std::string bytes;  // empty: no source
    std::string message;
  } cases[] = {
      {"nine channels", MakeWav(Layout(1, 9, 16, Signal(3 * kSmallChunk, 9, 16))),
       "Could not initialize encoder: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS"},
      {"missing source", "", missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove((dir_ / "in.wav").c_str());
    if (!c.bytes.empty()) WriteBytes(dir_ / "in.wav", c.bytes);
    WriteBytes(dir_ / "in.flac", "keep me");
    for (uint32_t threads : {1u, 2u}) {
      String target;
      EncodingJob job;
      job.Threads = threads;
      job.ChunkFrames = kSmallChunk;
      EXPECT_FALSE(job.Encode(W(dir_ / "in.wav").TextW(), target));
      EXPECT_EQ(std::string(job.ErrorText.Data().TextA()), c.message) << threads << " threads";
      EXPECT_EQ(ReadBytes(dir_ / "in.flac"), "keep me");
    }
  }
}

// A masked report without its percentages.
std::string WithoutProgress(std::string report) {
  for (size_t at; (at = report.find("<progress>")) != std::string::npos;) {
    report.erase(at, strlen("<progress>"));
  }
  return report;
}

// A temporary folder that is full after any page of the output: in the
// header, among the frames, in the last frame, or when the header is
// rewritten. Each time the program reports the same failure with one
// thread and with two and leaves every file as it was; once the whole
// output fits, both write the same file. A signal, then silence: the last
// page holds the small frames of several blocks. Noise: the last frame
// spans pages, and the single encoder writes it when it finishes.
TEST_F(ParallelEncoderTest, FullTemporaryFolder) {
  const struct {
    const char* name;
    WavLayout layout;
    int frames;
  } sources[] = {
      {"signal, then silence",
       Layout(1, 1, 16,
              Signal(6 * kFlacBlockFrames, 1, 16) + Signal(20 * kFlacBlockFrames, 1, 16, true)),
       26 * kFlacBlockFrames},
      {"noise", Layout(1, 2, 16, Signal(5 * kFlacBlockFrames, 2, 16)), 5 * kFlacBlockFrames},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    WriteBytes(dir_ / "a.wav", MakeWav(source.layout));
    const size_t pages =
        (EncodeWith(dir_ / "a.wav", 1, kChunkFrames, source.frames).size() + 4095) / 4096;
    std::set<std::string> seen;
    for (size_t page = 1; page <= pages; ++page) {
      SCOPED_TRACE(std::to_string(page) + " pages");
      OtherFileSystem tiny(dir_.path(), std::to_string(4 * page) + "k");
      if (!tiny.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs as the temporary folder needs root";
      }
      std::string said[2], written[2];
      for (int i = 0; i < 2; ++i) {
        const std::string threads = std::to_string(i + 1);
        SCOPED_TRACE(threads + " threads");
        WriteBytes(dir_ / "a.flac", "old content");
        RunResult result = RunKestril({"-nologo", "-nis", "a.wav"}, dir_.path(),
                                      {"TMPDIR=" + tiny.path(), "KESTRIL_THREADS=" + threads});
        // Whether a percentage was shown before a failure depends on the
        // time: the rest of the report does not.
        said[i] = WithoutProgress(MaskRunReport(result.output));
        written[i] = ReadBytes(dir_ / "a.flac");
        const bool failed = said[i].find("FLAC encode successful.") == std::string::npos;
        EXPECT_EQ(result.status, failed ? 255 : 0);
        if (failed) {
          EXPECT_EQ(written[i], "old content");
        }
        EXPECT_EQ(ListFolder(tiny.path()), std::vector<std::string>());
      }
      EXPECT_EQ(said[1], said[0]);
      EXPECT_TRUE(written[1] == written[0]) << "the outputs differ";
      // The lines after the percentages up to the output's details: the
      // outcome.
      const std::string outcome = said[0].substr(EncodingLine(dir_ / "a.wav").size());
      seen.insert(outcome.substr(0, outcome.find("\r\nOutput file: ")));
    }
    EXPECT_EQ(seen, (std::set<std::string>{
                        "Failed to process audio data.\r\nFLAC__STREAM_ENCODER_CLIENT_ERROR\r\n",
                        "Failed to finish the encoding stream.\r\n"
                        "FLAC__STREAM_ENCODER_CLIENT_ERROR\r\n",
                        "FLAC encode successful.  <duration>"}));
  }
}

FLAC__StreamEncoderWriteStatus KeepFrames(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t bytes, uint32_t samples, uint32_t, void* client) {
  if (samples != 0) {
    static_cast<std::vector<std::string>*>(client)->emplace_back(
        reinterpret_cast<const char*>(buffer), bytes);
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The frames libFLAC makes at level 8 of count stereo frames of Signal.
std::vector<std::string> LibraryFrames(uint32_t rate, int count, bool silent) {
  std::vector<std::string> frames;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_compression_level(encoder, 8);
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  FLAC__stream_encoder_init_stream(encoder, KeepFrames, nullptr, nullptr, nullptr, &frames);
  const std::string bytes = Signal(count, 2, 16, silent);
  std::vector<int32_t> samples;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                           static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<uint32_t>(count));
  FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  return frames;
}

std::vector<uint8_t> Renumbered(const std::string& frame, uint64_t number) {
  std::vector<uint8_t> out(frame.size() + 6);
  out.resize(RenumberFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), number,
                           out.data()));
  return out;
}

// Bit by bit, as the format defines them.
uint32_t BitwiseCrc(const std::vector<uint8_t>& bytes, size_t n, int width, uint32_t polynomial) {
  uint32_t crc = 0;
  const uint32_t top = 1u << (width - 1), mask = (1u << width) - 1;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << (width - 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = ((crc & top) ? (crc << 1) ^ polynomial : crc << 1) & mask;
    }
  }
  return crc;
}

// Frames of silence differ only in their numbers: renumbered, the first
// is the one libFLAC made at that place, up to three-byte numbers.
TEST(FrameRenumbering, GivesTheFrameLibFlacMakesThere) {
  const std::vector<std::string> frames = LibraryFrames(44100, 2100 * 4096, true);
  ASSERT_EQ(frames.size(), 2100u);
  for (size_t number : {1, 127, 128, 2047, 2048, 2099}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(Renumbered(frames[0], number) ==
                std::vector<uint8_t>(frames[number].begin(), frames[number].end()));
  }
}

// Frames of every header layout, renumbered across every length of the
// coded number: the CRCs are right and the way back gives libFLAC's frame.
TEST(FrameRenumbering, EveryLengthOfTheNumberAndBack) {
  // Rates coded in the header's first bytes, in kHz (8 bits), in Hz and in
  // tens of Hz (16 bits); last frames whose size takes 8 and 16 bits.
  std::vector<std::string> frames;
  for (uint32_t rate : {44100u, 100000u, 12345u, 44110u}) {
    for (int last : {100, 1000}) {
      std::vector<std::string> more = LibraryFrames(rate, 2 * 4096 + last, false);
      frames.insert(frames.end(), more.begin(), more.end());
    }
  }
  ASSERT_EQ(frames.size(), 24u);
  const struct {
    uint64_t number;
    size_t length;
  } numbers[] = {{0, 1},        {127, 1},       {128, 2},       {2047, 2},
                 {2048, 3},     {65535, 3},     {65536, 4},     {0x1FFFFF, 4},
                 {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6}};
  for (size_t f = 0; f < frames.size(); ++f) {
    for (const auto& n : numbers) {
      SCOPED_TRACE(std::to_string(f) + " as " + std::to_string(n.number));
      const std::vector<uint8_t> renumbered = Renumbered(frames[f], n.number);
      ASSERT_EQ(renumbered.size(), frames[f].size() - 1 + n.length);
      // The header: 4 bytes, the number, the block size and rate that do not
      // fit the codes of the third byte, then its CRC-8.
      const int sizeCode = renumbered[2] >> 4, rateCode = renumbered[2] & 15;
      const size_t header = 4 + n.length + (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) +
                            (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
      EXPECT_EQ(BitwiseCrc(renumbered, header, 8, 0x07), renumbered[header]);
      EXPECT_EQ(BitwiseCrc(renumbered, renumbered.size() - 2, 16, 0x8005),
                static_cast<uint32_t>(renumbered[renumbered.size() - 2] << 8 |
                                      renumbered[renumbered.size() - 1]));
      const std::vector<uint8_t> back(Renumbered(
          std::string(renumbered.begin(), renumbered.end()), f % 3));
      EXPECT_TRUE(back == std::vector<uint8_t>(frames[f].begin(), frames[f].end()));
    }
  }
}

// The count asked for is taken for any source; without one, a short source
// gets one thread and a longer one (or a pipe of unknown length) the CPUs.
TEST(EncodingThreads, FromTheEnvironmentOrTheProcessors) {
  const uint32_t processors = std::min(OsProcessorCount(), kMaxEncodingThreads);
  const uint64_t shortest = 1, longest = kShortSourceFrames;
  const uint64_t unknown = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* value;  // null: not set
    uint64_t frames;
    uint32_t threads;
  } cases[] = {{nullptr, longest + 1, processors}, {nullptr, unknown, processors},
               {nullptr, longest, 1},              {nullptr, shortest, 1},
               {"1", longest + 1, 1},              {"3", longest + 1, 3},
               {"3", shortest, 3},                 {"2", longest, 2},
               {"8", longest + 1, 8},              {"64", longest + 1, 8},
               {"0", longest + 1, processors},     {"0", longest, 1},
               {"", longest + 1, processors},      {"two", longest + 1, processors},
               {"two", longest, 1},                {"-2", longest + 1, processors}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "unset") + ", " + std::to_string(c.frames) +
                 " frames");
    ScopedEnv threads("KESTRIL_THREADS", c.value);
    EXPECT_EQ(EncodingThreads(c.frames), c.threads);
  }
  // A batch's own limit for short sources.
  const uint64_t batchLongest = kBatchShortSourceFrames;
  ScopedEnv unset("KESTRIL_THREADS", nullptr);
  EXPECT_EQ(EncodingThreads(batchLongest, kBatchShortSourceFrames), 1u);
  EXPECT_EQ(EncodingThreads(batchLongest + 1, kBatchShortSourceFrames), processors);
}

// A long source gets the largest chunks, a short one the smallest, and one
// between enough chunks for every worker, in whole blocks; a pipe of
// unknown length counts as long.
TEST(ChunkFramesFor, ChunksPerWorker) {
  const uint64_t perWorker = uint64_t{kChunksPerWorkerInSource} * kFlacBlockFrames;
  const struct {
    uint64_t frames;
    uint32_t workers;
    uint32_t chunkFrames;
  } cases[] = {
      {44100, 2, kChunkFrames},
      {10 * 2 * perWorker + 4095, 2, 10 * kFlacBlockFrames},
      {10 * 8 * perWorker, 8, 10 * kFlacBlockFrames},
      {10 * 8 * perWorker, 2, kLargestChunkFrames},
      {60 * 44100, 2, kLargestChunkFrames},
      {std::numeric_limits<uint64_t>::max(), 8, kLargestChunkFrames},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkFramesFor(c.frames, c.workers), c.chunkFrames)
        << c.frames << " frames, " << c.workers << " workers";
  }
}

}  // namespace
