// The parallel encoding path: the chunk queue, the worker threads, the
// ordered writer with its frame renumbering, and the completion of the
// stream header.
#include "encoding/parallel_encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "encoding/encoding_job.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/terminal.h"

// libFLAC exports this switch but declares it only in its internal headers.
// The workers leave the MD5 to the writer, which sees the samples in order.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder,
                                                      FLAC__bool value);

namespace {

// The encoder whose workers this thread runs, while its Encode runs.
thread_local ParallelEncoder* runningEncoder = nullptr;

// Sets runningEncoder for the life of the object.
class RunningOnThisThread {
 public:
  explicit RunningOnThisThread(ParallelEncoder* encoder) { runningEncoder = encoder; }
  ~RunningOnThisThread() { runningEncoder = nullptr; }
  RunningOnThisThread(const RunningOnThisThread&) = delete;
  RunningOnThisThread& operator=(const RunningOnThisThread&) = delete;
};

// How long the writer waits for a chunk before it asks the job again whether
// to go on: well within the quarter of a second in which an abort is seen.
constexpr std::chrono::milliseconds kPollInterval(50);

// Byte offsets in the stream's start: "fLaC", the STREAMINFO block's header,
// then its fields.
constexpr size_t kStreamInfo = 8;
constexpr size_t kMinFrameSize = kStreamInfo + 4;
constexpr size_t kMaxFrameSize = kStreamInfo + 7;
constexpr size_t kTotalSamples = kStreamInfo + 13;  // low 4 bits, then 4 bytes
constexpr size_t kMd5 = kStreamInfo + 18;

// The frame header's CRC-8 (polynomial 0x07) and the frame's CRC-16
// (polynomial 0x8005), both starting from 0.
constexpr uint32_t kCrc16Polynomial = 0x18005;

// a * b modulo the CRC-16 polynomial, both read as polynomials over GF(2).
constexpr uint16_t MultiplyModulo(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product <<= 1;
    if (product & 0x10000) product ^= kCrc16Polynomial;
    if (b & (1u << bit)) product ^= a;
  }
  return static_cast<uint16_t>(product);
}

struct CrcTables {
  uint8_t crc8[256];
  uint16_t crc16[256];
  // What 2^k zero bytes multiply a CRC-16 with: x^(8 * 2^k).
  uint16_t zeroBytes[64];
  constexpr CrcTables() : crc8(), crc16(), zeroBytes() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c8 = i, c16 = i << 8;
      for (int bit = 0; bit < 8; ++bit) {
        c8 = (c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1;
        c16 = (c16 & 0x8000) ? (c16 << 1) ^ kCrc16Polynomial : c16 << 1;
      }
      crc8[i] = static_cast<uint8_t>(c8);
      crc16[i] = static_cast<uint16_t>(c16);
    }
    zeroBytes[0] = 0x100;
    for (int k = 1; k < 64; ++k) zeroBytes[k] = MultiplyModulo(zeroBytes[k - 1], zeroBytes[k - 1]);
  }
};
constexpr CrcTables kCrc;

uint8_t Crc8(const uint8_t* bytes, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = kCrc.crc8[crc ^ bytes[i]];
  return crc;
}

uint16_t Crc16(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc.crc16[(crc >> 8) ^ bytes[i]]);
  }
  return crc;
}

// The CRC-16 of a message that has n zero bytes more.
uint16_t Crc16AfterZeros(uint16_t crc, size_t n) {
  for (int k = 0; n != 0; ++k, n >>= 1) {
    if (n & 1) crc = MultiplyModulo(crc, kCrc.zeroBytes[k]);
  }
  return crc;
}

// The length of a frame number coded like UTF-8, from its first byte.
size_t CodedNumberLength(uint8_t first) {
  size_t length = 1;
  if (first & 0x80) {
    while (length < 7 && (first & (0x80 >> length))) ++length;
  }
  return length;
}

// Writes a frame number coded like UTF-8; its length.
size_t WriteCodedNumber(uint8_t* out, uint64_t number) {
  if (number < 0x80) {
    out[0] = static_cast<uint8_t>(number);
    return 1;
  }
  size_t length = 2;
  while (length < 7 && number >= (uint64_t{1} << (5 * length + 1))) ++length;
  for (size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(0x80 | (number & 0x3F));
    number >>= 6;
  }
  out[0] = static_cast<uint8_t>((0xFF00 >> length) | number);
  return length;
}

void PutBigEndian(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

// The samples as the stream's MD5 takes them: little-endian, as many bytes
// as the encoded bits need.
void PackForDigest(const int32_t* values, uint32_t count, uint32_t bytesPerSample, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t b = 0; b < bytesPerSample; ++b) {
      *out++ = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) >> (8 * b));
    }
  }
}

// The samples back from the MD5's form.
void UnpackDigest(const uint8_t* in, uint32_t count, uint32_t bytesPerSample, int32_t* values) {
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = LittleEndianSample(in + bytesPerSample * i, bytesPerSample);
  }
}

// A count from 1 up written in decimal digits only; 0 for anything else.
uint32_t ParseCount(const String& text) {
  uint32_t count = 0;
  for (int32_t i = 0; i < text.LengthW(); ++i) {
    char16_t c = text.CharAtW(i);
    if (c < u'0' || c > u'9') return 0;
    count = std::min<uint32_t>(count * 10 + (c - u'0'), 1000000);
  }
  return count;
}

// The most bytes a FLAC frame of kFlacBlockFrames can take once renumbered.
// libFLAC never writes a subframe larger than its verbatim form, whose
// samples take the encoded bits, one more in a side channel; per channel
// its header and count of wasted bits take 3 bytes at most. The frame's
// header takes 16 bytes at most (with a 7-byte number), then a padding
// byte and the CRC-16.
size_t MaxFrameBytes(const EncoderSettings& settings) {
  const size_t samples = (size_t{kFlacBlockFrames} * (settings.encodedBits + 1) + 7) / 8;
  return 16 + settings.channels * (3 + samples) + 1 + 2;
}

// Points block at count Ts from the runtime heap; false when memory lacked.
template <typename Block>
bool TryAllocate(Block& block, size_t count) {
  using T = typename Block::element_type;
  block.reset(static_cast<T*>(TryRealloc(nullptr, sizeof(T) * count)));
  return block != nullptr;
}

}  // namespace

// The CRC-16 is linear in the message and starts from 0, so the new one
// follows from the old one and the two headers: the CRC of a header and a
// body is the header's CRC carried over the body's length in zero bytes,
// plus the body's CRC, which does not change. The coded number grows by 6
// bytes at most.
size_t RenumberFrame(const uint8_t* frame, size_t size, uint64_t number, uint8_t* out) {
  const uint32_t blockSizeCode = frame[2] >> 4, rateCode = frame[2] & 0x0F;
  const size_t extra = (blockSizeCode == 6 ? 1 : blockSizeCode == 7 ? 2 : 0) +
                       (rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0);
  const size_t oldHeader = 4 + CodedNumberLength(frame[4]) + extra + 1;
  memcpy(out, frame, 4);
  size_t at = 4 + WriteCodedNumber(out + 4, number);
  memcpy(out + at, frame + oldHeader - 1 - extra, extra);
  at += extra;
  out[at] = Crc8(out, at);
  const size_t newHeader = ++at;
  const size_t body = size - 2 - oldHeader;
  const uint16_t headers = Crc16(frame, oldHeader) ^ Crc16(out, newHeader);
  const uint16_t crc = static_cast<uint16_t>(frame[size - 2] << 8 | frame[size - 1]) ^
                       Crc16AfterZeros(headers, body);
  memcpy(out + at, frame + oldHeader, body);
  at += body;
  out[at++] = static_cast<uint8_t>(crc >> 8);
  out[at++] = static_cast<uint8_t>(crc);
  return at;
}

uint32_t EncodingThreads(uint64_t frames, uint64_t shortFrames) {
  String value;
  uint32_t threads = OsGetEnvironment(u"KESTRIL_THREADS", value) ? ParseCount(value) : 0;
  if (threads == 0) threads = frames <= shortFrames ? 1 : OsProcessorCount();
  return std::min(threads, kMaxEncodingThreads);
}

uint32_t ChunkFramesFor(uint64_t frames, uint32_t workers) {
  const uint64_t blocks = frames / (uint64_t{workers} * kChunksPerWorkerInSource * kFlacBlockFrames);
  return static_cast<uint32_t>(
      std::min<uint64_t>(std::max<uint64_t>(blocks * kFlacBlockFrames, kChunkFrames),
                         kLargestChunkFrames));
}

ParallelEncoder::ParallelEncoder(EncodingJob& job, const EncoderSettings& settings,
                                 uint32_t workers, uint32_t chunkFrames)
    : job_(job),
      settings_(settings),
      workerCount_(workers),
      chunkFrames_(chunkFrames),
      digestBytesPerSample_((settings.encodedBits + 7) / 8),
      sourceIsDigestForm_(!settings.sourceFloat && settings.sourceBits != 8 &&
                          settings.encodedBits == settings.sourceBits),
      framesToRead_(settings.frames),
      slots_(workers * kChunksPerWorker) {
  md5_init(&digest_);
}

ParallelEncoder::~ParallelEncoder() {
  StopWorkers(true);
  if (file_) OsCloseStdio(file_);
}

bool ParallelEncoder::Encode(FlacEncoder& encoder, ByteSource& source, const char16_t* output,
                             bool& encoded) {
  encoder_ = &encoder;
  const RunningOnThisThread running(this);
  const uint32_t workers = std::min(workerCount_, MakeSlots());
  if (workers == 0 || !StartWorkers(workers)) return false;
  running_ = true;
  const StreamStart start = StartStream(encoder, output);
  if (start == StreamStart::kOutOfMemory) {
    // The workers' memory is given back for the encoding on one thread.
    StopWorkers(true);
    encoder.Configure(settings_);
    return false;
  }
  encoded = start == StreamStart::kStarted && WriteChunksInOrder(source);
  StopWorkers(true);
  if (encoded && !job_.Aborted) encoded = FinishStream();
  return true;
}

// Makes the chunk slots, their buffers sized once for the stream's chunks,
// and the calling thread's samples, with allocations that may be refused:
// as many slots as memory allows, up to kChunksPerWorker per worker. The
// number of workers the slots keep busy; 0 when not one slot, or not the
// calling thread's samples, could be had.
uint32_t ParallelEncoder::MakeSlots() {
  if (!TryAllocate(values_, size_t{kBlockFrames} * settings_.channels)) return 0;
  const size_t frameRoom = chunkFrames_ / kFlacBlockFrames;
  // A renumbered frame may outgrow the one libFLAC wrote by up to 6 bytes.
  const size_t encodedRoom = frameRoom * MaxFrameBytes(settings_) + 6;
  const size_t sampleBytes = size_t{chunkFrames_} * settings_.SourceBytesPerFrame();
  size_t made = 0;
  for (; made < slots_.size(); ++made) {
    Chunk& chunk = slots_[made];
    if (!TryAllocate(chunk.samples, sampleBytes) || !TryAllocate(chunk.encoded, encodedRoom) ||
        !TryAllocate(chunk.frameBytes, frameRoom)) {
      break;
    }
    chunk.encodedRoom = encodedRoom;
    chunk.frameRoom = frameRoom;
  }
  slots_.resize(made);
  return static_cast<uint32_t>((made + kChunksPerWorker - 1) / kChunksPerWorker);
}

// Starts the workers and waits until each has its encoder and memory or has
// given up for lack of them; a thread the system refuses (at the process
// limit, or without memory for its stack) ends the starting. True when at
// least one worker takes chunks.
bool ParallelEncoder::StartWorkers(uint32_t count) {
  // Threads started from here on share the calling thread's allocator.
  OsShareAllocatorMemory();
  workers_.reserve(count);
  // The workers start with this thread's signal mask: the stop signals,
  // blocked from their first instruction on, reach the calling thread only.
  const uint64_t signalMask = OsBlockInterruptSignals();
  for (uint32_t i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++workersStarting_;
    }
    OsThread* worker = OsStartThread(RunWorker, this, kWorkerStackBytes);
    if (!worker) {
      std::lock_guard<std::mutex> lock(mutex_);
      --workersStarting_;
      break;
    }
    workers_.push_back(worker);
  }
  OsRestoreSignalMask(signalMask);
  bool started;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    chunkEncoded_.wait(lock, [&] { return workersStarting_ == 0; });
    started = workersLeft_ != 0;
  }
  if (!started) StopWorkers(true);
  return started;
}

// Opens the output and lets the encoder check the settings (the status is
// the single encoder's, whose init opens the file first) and write the
// metadata that it produces. An init that lacked memory has written
// nothing: its buffers come before the metadata.
ParallelEncoder::StreamStart ParallelEncoder::StartStream(FlacEncoder& encoder,
                                                          const char16_t* output) {
  file_ = OsOpenStdioWrite(output);
  FLAC__StreamEncoderInitStatus status =
      !file_ ? FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
             : FLAC__stream_encoder_init_stream(encoder.Get(), KeepMetadata, nullptr, nullptr,
                                                nullptr, this);
  if (file_ && encoder.InitLackedMemory(status)) {
    MemoryStream unused;  // a failed init finishes without a message
    encoder.Finish(unused);
    OsCloseStdio(file_);
    file_ = nullptr;
    return StreamStart::kOutOfMemory;
  }
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) AppendInitFailure(job_.ErrorText, status);
  return encoder.Finish(job_.ErrorText) && status == FLAC__STREAM_ENCODER_INIT_STATUS_OK
             ? StreamStart::kStarted
             : StreamStart::kFailed;
}

// The calling thread's loop: keeps the slots filled with chunks of the
// source and writes the encoded chunks in order. The job is asked whether
// to go on after every frame written and, while no chunk is ready, every
// poll interval with the count unchanged.
bool ParallelEncoder::WriteChunksInOrder(ByteSource& source) {
  for (;;) {
    while (!sourceEnded_ && chunksRead_ - chunksWritten_ < slots_.size()) ReadChunk(source);
    if (chunksWritten_ == chunksRead_) return true;
    Chunk* chunk = WaitForNextChunk();
    if (chunk) {
      if (!WriteChunk(*chunk)) return false;
    } else {
      job_.ReportProgress(framesWritten_);
    }
    if (job_.Aborted) return true;
  }
}

// Reads the next chunk into its slot, which the writer has emptied, and
// hands it to the workers. Only the source's end makes a chunk short.
void ParallelEncoder::ReadChunk(ByteSource& source) {
  Chunk& chunk = slots_[chunksRead_ % slots_.size()];
  const uint32_t bytesPerFrame = settings_.SourceBytesPerFrame();
  const size_t wanted =
      static_cast<size_t>(std::min<uint64_t>(framesToRead_, chunkFrames_)) * bytesPerFrame;
  size_t have = 0;
  while (have < wanted) {
    int32_t got = source.ReadSome(chunk.samples.get() + have, static_cast<int32_t>(wanted - have));
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  chunk.frames = static_cast<uint32_t>(have / bytesPerFrame);
  chunk.framesInDigestForm = 0;
  framesToRead_ -= chunk.frames;
  if (have < wanted || framesToRead_ == 0) sourceEnded_ = true;
  if (chunk.frames == 0) return;
  chunk.firstFrameNumber = chunksRead_ * (chunkFrames_ / kFlacBlockFrames);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++chunksRead_;
  }
  chunkRead_.notify_one();
}

// The next chunk to write once it is encoded; null when the poll interval
// passed first. The calling thread encodes it itself when its worker gave
// up for lack of memory, when no worker is left to take it, or once the
// workers were stopped.
ParallelEncoder::Chunk* ParallelEncoder::WaitForNextChunk() {
  Chunk& chunk = slots_[chunksWritten_ % slots_.size()];
  if (!alone_) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!chunkEncoded_.wait_for(lock, kPollInterval, [&] {
          return chunk.ready || (workersLeft_ == 0 && chunksTaken_ == chunksWritten_);
        })) {
      return nullptr;
    }
    if (!chunk.ready) ++chunksTaken_;
  }
  if (!chunk.ready || chunk.outOfMemory) EncodeHere(chunk);
  return &chunk;
}

// Encodes a chunk on the calling thread. When its encoder lacks memory too,
// the workers are stopped once their chunks under way are encoded, which
// gives their encoders and samples back, and it tries again: from then on
// the calling thread encodes every chunk left, as the single encoder would
// have. The source cannot be read again (it may be a pipe), so the chunks
// already read are kept.
void ParallelEncoder::EncodeHere(Chunk& chunk) {
  EncodeChunk(*encoder_, chunk, values_.get());
  if (chunk.outOfMemory && !alone_) {
    StopWorkers(false);
    alone_ = true;
    EncodeChunk(*encoder_, chunk, values_.get());
  }
}

// Writes a chunk's frames and takes its samples into the MD5. The stream's
// last frame is held back for FinishStream: the single encoder writes it
// when it finishes, and so reports its failure as a failure to finish.
bool ParallelEncoder::WriteChunk(Chunk& chunk) {
  if (chunk.failed) {
    // Only the last try of a chunk whose encoder lacked memory fails.
    if (!chunk.outOfMemory) {
      WriteTextA(job_.ErrorText, chunk.errors.Data().TextA());
    } else if (chunk.stateLackingMemory == FLAC__STREAM_ENCODER_OK) {
      AppendInitFailure(job_.ErrorText, FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR);
    } else {
      AppendProcessFailure(job_.ErrorText, chunk.stateLackingMemory);
    }
    return false;
  }
  md5_update(&digest_,
             static_cast<size_t>(chunk.frames) * settings_.channels * digestBytesPerSample_,
             chunk.samples.get());
  const bool last = sourceEnded_ && chunksWritten_ + 1 == chunksRead_;
  if (!WriteFrames(chunk, chunk.frameCount - (last ? 1 : 0))) {
    AppendProcessFailure(job_.ErrorText, FLAC__STREAM_ENCODER_CLIENT_ERROR);
    return false;
  }
  if (last) lastChunk_ = &chunk;
  bytesNotWrittenBack_ += chunk.bytesOut;
  if (bytesNotWrittenBack_ >= kWriteBackBytes) {
    OsStartWriteBack(file_);
    bytesNotWrittenBack_ = 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  chunk.ready = false;
  ++chunksWritten_;
  return true;
}

// Writes the chunk's frames up to count, one by one, and reports the
// progress after each as the single encoder does; stops early when the job
// aborts. False when a write failed.
bool ParallelEncoder::WriteFrames(Chunk& chunk, size_t count) {
  for (; chunk.framesOut < count && !job_.Aborted; ++chunk.framesOut) {
    const uint32_t size = chunk.frameBytes[chunk.framesOut];
    if (!OsWriteStdio(file_, chunk.encoded.get() + chunk.bytesOut, size)) return false;
    chunk.bytesOut += size;
    minFrameBytes_ = std::min(minFrameBytes_, size);
    maxFrameBytes_ = std::max(maxFrameBytes_, size);
    framesWritten_ += std::min<uint64_t>(
        kFlacBlockFrames, chunk.frames - chunk.framesOut * uint64_t{kFlacBlockFrames});
    job_.ReportProgress(framesWritten_);
  }
  return true;
}

// Writes the held-back last frame, then fills the STREAMINFO block with
// what the single encoder writes there when it finishes, field by field in
// its order, and closes the file. Any failure is the single encoder's
// failure to finish.
bool ParallelEncoder::FinishStream() {
  bool ok = !lastChunk_ || WriteFrames(*lastChunk_, lastChunk_->frameCount);
  uint8_t* info = metadata_.data();
  PutBigEndian(info + kMinFrameSize, minFrameBytes_, 3);
  PutBigEndian(info + kMaxFrameSize, maxFrameBytes_, 3);
  info[kTotalSamples] = static_cast<uint8_t>((info[kTotalSamples] & 0xF0) |
                                             ((framesWritten_ >> 32) & 0x0F));
  PutBigEndian(info + kTotalSamples + 1, framesWritten_, 4);
  md5_digest(&digest_, MD5_DIGEST_SIZE, info + kMd5);
  const size_t fields[][2] = {{kMd5, MD5_DIGEST_SIZE}, {kTotalSamples, 5}, {kMinFrameSize, 6}};
  for (const auto& field : fields) {
    ok = ok && OsSeekStdio(file_, field[0]) && OsWriteStdio(file_, info + field[0], field[1]);
  }
  ok = OsCloseStdio(file_) && ok;
  file_ = nullptr;
  if (!ok) AppendFinishFailure(job_.ErrorText, FLAC__STREAM_ENCODER_CLIENT_ERROR);
  return ok;
}

// Tells the workers to take no more chunks and waits for their end; with
// interrupt they also leave the chunks under way unfinished (at the end of
// the stream, or after a failure or an abort).
void ParallelEncoder::StopWorkers(bool interrupt) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopTaking_ = true;
    if (interrupt) stop_ = true;
  }
  chunkRead_.notify_all();
  for (OsThread* worker : workers_) OsJoinThread(worker);
  workers_.clear();
  running_ = false;
}

ParallelEncoder::WorkersReleaser ParallelEncoder::releaser_;

bool ParallelEncoder::WorkersReleaser::ReleaseMemory() {
  ParallelEncoder* encoder = runningEncoder;
  if (!encoder || !encoder->running_) return false;
  encoder->StopWorkers(false);
  encoder->alone_ = true;
  return true;
}

void ParallelEncoder::RunWorker(void* encoder) { static_cast<ParallelEncoder*>(encoder)->Work(); }

// A worker thread: makes its encoder and its sample buffer, then takes the
// chunks in order as they are read and encodes them, until told to stop.
// Without memory for them it takes no chunk, and a chunk whose encoder
// lacked memory is its last: the others, or the calling thread, go on.
void ParallelEncoder::Work() {
  FlacEncoder encoder;
  HeapBlock<int32_t> values;
  if (encoder.Get()) TryAllocate(values, size_t{kBlockFrames} * settings_.channels);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --workersStarting_;
    if (values) ++workersLeft_;
  }
  chunkEncoded_.notify_one();
  for (bool working = values != nullptr; working;) {
    Chunk* chunk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      chunkRead_.wait(lock, [&] { return stopTaking_ || chunksTaken_ < chunksRead_; });
      if (stopTaking_) break;
      chunk = &slots_[chunksTaken_++ % slots_.size()];
    }
    EncodeChunk(encoder, *chunk, values.get());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk->ready = true;
      working = !chunk->outOfMemory;
      if (!working) --workersLeft_;
    }
    chunkEncoded_.notify_one();
  }
}

// Encodes one chunk as the single encoder encodes the whole source, in
// calls of kBlockFrames, and leaves its samples in the MD5's form behind.
// Each chunk gets a libFLAC encoder of its own (Configure makes it). A try that lacked memory, in the init or while encoding, can
// be made again: the chunk's samples are as read but for those it put into
// the MD5's form, which it counts. Its message, which would take memory, is
// left to the writer.
void ParallelEncoder::EncodeChunk(FlacEncoder& encoder, Chunk& chunk, int32_t* values) {
  chunk.encodedBytes = chunk.frameCount = 0;
  chunk.framesOut = chunk.bytesOut = 0;
  chunk.errors = MemoryStream();
  chunk.stateLackingMemory = FLAC__STREAM_ENCODER_OK;
  if (!encoder.Configure(settings_)) {
    // No encoder could be made: as an init that lacked memory.
    chunk.outOfMemory = chunk.failed = true;
    return;
  }
  FLAC__stream_encoder_set_do_md5(encoder.Get(), false);
  FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
      encoder.Get(), KeepFrame, nullptr, nullptr, nullptr, &chunk);
  bool ok = status == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  chunk.outOfMemory = encoder.InitLackedMemory(status);
  if (!ok && !chunk.outOfMemory) AppendInitFailure(chunk.errors, status);
  const uint32_t bytesPerFrame = settings_.SourceBytesPerFrame();
  for (uint32_t at = 0; ok && at < chunk.frames && !stop_;) {
    const uint32_t n = std::min(kBlockFrames, chunk.frames - at);
    const uint32_t count = n * settings_.channels;
    uint8_t* digestForm =
        chunk.samples.get() + static_cast<size_t>(at) * settings_.channels * digestBytesPerSample_;
    if (at < chunk.framesInDigestForm) {
      // An earlier try, which lacked memory, left these in the MD5's form.
      UnpackDigest(digestForm, count, digestBytesPerSample_, values);
    } else {
      if (!ConvertSamples(chunk.samples.get() + static_cast<size_t>(at) * bytesPerFrame, values,
                          count, settings_)) {
        AppendLowBitsFailure(chunk.errors, settings_.encodedBits);
        ok = false;
        break;
      }
      // The MD5's form is never longer than the source's, so it can take
      // the place of samples already converted. Signed integer samples of
      // the stream's width are that form already.
      if (!sourceIsDigestForm_) {
        PackForDigest(values, count, digestBytesPerSample_, digestForm);
        chunk.framesInDigestForm = at + n;
      }
    }
    if (!FLAC__stream_encoder_process_interleaved(encoder.Get(), values, n)) {
      const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder.Get());
      chunk.outOfMemory = encoder.LacksMemory();
      if (chunk.outOfMemory) {
        chunk.stateLackingMemory = state;
      } else {
        AppendProcessFailure(chunk.errors, state);
      }
      ok = false;
    }
    at += n;
  }
  chunk.failed = !encoder.Finish(chunk.errors) || !ok;
}

FLAC__StreamEncoderWriteStatus ParallelEncoder::KeepFrame(const FLAC__StreamEncoder*,
                                                          const FLAC__byte buffer[], size_t bytes,
                                                          uint32_t samples, uint32_t frame,
                                                          void* client) {
  // Metadata (no samples) comes from the calling thread's encoder only.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  Chunk& chunk = *static_cast<Chunk*>(client);
  // The room is made for the largest frames there can be; were it short,
  // the chunk would fail rather than overrun it.
  if (chunk.frameCount == chunk.frameRoom || chunk.encodedBytes + bytes + 6 > chunk.encodedRoom) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  const size_t size = RenumberFrame(buffer, bytes, chunk.firstFrameNumber + frame,
                                    chunk.encoded.get() + chunk.encodedBytes);
  chunk.frameBytes[chunk.frameCount++] = static_cast<uint32_t>(size);
  chunk.encodedBytes += size;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Keeps the metadata for FinishStream and writes it as it comes, as the
// single encoder writes it to its file.
FLAC__StreamEncoderWriteStatus ParallelEncoder::KeepMetadata(const FLAC__StreamEncoder*,
                                                             const FLAC__byte buffer[],
                                                             size_t bytes, uint32_t, uint32_t,
                                                             void* client) {
  ParallelEncoder& self = *static_cast<ParallelEncoder*>(client);
  self.metadata_.insert(self.metadata_.end(), buffer, buffer + bytes);
  return OsWriteStdio(self.file_, buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                 : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}
