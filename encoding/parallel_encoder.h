// ParallelEncoder: encodes one source on several threads into the FLAC
// stream that a single libFLAC encoder writes, byte for byte. At level 8
// every frame depends on its own samples only, so the source is cut into
// chunks of whole blocks: worker threads encode the chunks, each with an
// encoder of its own, while the calling thread reads the source, writes
// the frames in order with their numbers rewritten to their place in the
// whole stream, and at the end completes the stream header as the single
// encoder does (frame sizes, sample count, the MD5 of the samples).
#ifndef KESTRIL_ENCODING_PARALLEL_ENCODER_H_
#define KESTRIL_ENCODING_PARALLEL_ENCODER_H_

#include <nettle/md5.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/releaser.h"
#include "core/stream.h"
#include "encoding/flac_encoder.h"
#include "platform/os.h"

class EncodingJob;

// The block size of the FLAC streams written at level 8, in sample frames.
constexpr uint32_t kFlacBlockFrames = 4096;
// Sample frames per chunk, at least and at most: each chunk costs an init
// of an encoder and two hand-overs between threads, which a larger chunk
// shares among more frames; a smaller one takes less memory in flight and
// leaves less of a short source to one thread at its end.
constexpr uint32_t kChunkFrames = 4 * kFlacBlockFrames;
constexpr uint32_t kLargestChunkFrames = 16 * kFlacBlockFrames;
// A source is cut into at least this many chunks per worker where the
// chunk size allows.
constexpr uint32_t kChunksPerWorkerInSource = 8;
// Chunks read ahead per worker: one being encoded, one read and waiting,
// so that a worker never waits for the reader.
constexpr uint32_t kChunksPerWorker = 2;
// At most this many encoding threads.
constexpr uint32_t kMaxEncodingThreads = 8;
// Unless the thread count is asked for, a source of at most this many
// sample frames (about 1.1 seconds at 44.1 kHz) is encoded on one thread:
// in a run of one such file, starting the threads costs more than they
// save.
constexpr uint32_t kShortSourceFrames = 3 * kChunkFrames;
// The same for a file of a batch whose next file is encoded side by side
// with it (about 3 seconds): two such files keep two threads busy without
// handing chunks over, and one longer than this would leave a thread idle
// for too long once the file beside it is done.
constexpr uint32_t kBatchShortSourceFrames = 8 * kChunkFrames;
// The stack of an encoding thread: libFLAC's encoder uses a few tens of
// kilobytes of it.
constexpr size_t kWorkerStackBytes = 512 << 10;
// The writer starts the disk writing every this many bytes of frames, so
// that the file is mostly on the disk when it is flushed at the end.
constexpr size_t kWriteBackBytes = 1 << 20;

// The number of encoding threads for a source of frames sample frames:
// KESTRIL_THREADS when it holds a number from 1 up; else one for a source
// of at most shortFrames, the CPUs this process may run on for a longer
// one. At most kMaxEncodingThreads.
uint32_t EncodingThreads(uint64_t frames, uint64_t shortFrames = kShortSourceFrames);

// The sample frames per chunk for a source of frames sample frames on
// workers threads: whole FLAC blocks, from kChunkFrames to
// kLargestChunkFrames, kChunksPerWorkerInSource chunks per worker where
// that fits.
uint32_t ChunkFramesFor(uint64_t frames, uint32_t workers);

class ParallelEncoder {
 public:
  // job receives the messages, the progress calls and the abort; chunkFrames
  // is a multiple of kFlacBlockFrames.
  ParallelEncoder(EncodingJob& job, const EncoderSettings& settings, uint32_t workers,
                  uint32_t chunkFrames);
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Encodes source into the existing file output. encoder is configured and
  // not yet initialised; it checks the settings on the calling thread, as
  // the single encoder's init does, gives the stream's metadata, and
  // encodes the chunks that no worker could. False when not one chunk slot
  // or encoding thread, or not the memory for the calling thread's init,
  // could be had: then nothing was read or written and encoder is
  // configured again, for the job to encode on its own thread (null when
  // no new encoder could be made). Otherwise
  // true with the result in encoded: false on failure, with the reason in
  // the job's ErrorText; an abort through the job's progress call gives
  // true with the job's Aborted set.
  bool Encode(FlacEncoder& encoder, ByteSource& source, const char16_t* output, bool& encoded);

 private:
  struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
  };
  // A block of the runtime heap, got with TryRealloc: null when memory
  // lacked, and never the end of the program.
  template <typename T>
  using HeapBlock = std::unique_ptr<T[], FreeBlock>;

  struct Chunk {
    // Sized once, when the slot is made: the raw source bytes, which become
    // the samples in the form the stream's MD5 is taken of once encoded;
    // the FLAC frames, numbered for the stream, with room for the largest
    // frames there can be; and the size of each frame.
    HeapBlock<uint8_t> samples;
    HeapBlock<uint8_t> encoded;
    HeapBlock<uint32_t> frameBytes;
    size_t encodedRoom = 0;  // bytes that encoded holds
    size_t frameRoom = 0;    // sizes that frameBytes holds
    uint32_t frames = 0;             // sample frames in the chunk
    uint64_t firstFrameNumber = 0;   // of its first FLAC frame in the stream
    size_t encodedBytes = 0;  // of its FLAC frames in encoded
    size_t frameCount = 0;    // and their number
    size_t framesOut = 0;     // how many of them are in the file
    size_t bytesOut = 0;      // and their bytes
    MemoryStream errors;  // why it could not be encoded
    bool failed = false;
    // Failed for lack of memory, and may be tried again: its samples up to
    // framesInDigestForm are in the MD5's form, the rest as read. The
    // encoder's state when it lacked memory while encoding; OK when its
    // init did.
    bool outOfMemory = false;
    uint32_t framesInDigestForm = 0;
    FLAC__StreamEncoderState stateLackingMemory = FLAC__STREAM_ENCODER_OK;
    bool ready = false;   // encoded (or failed), waiting to be written
  };

  enum class StreamStart { kStarted, kFailed, kOutOfMemory };

  // Gives the workers' memory back when a calling thread runs out of it
  // while they run: they are stopped once their chunks under way are
  // encoded, which frees their encoders, buffers and stacks, and the
  // calling thread encodes every chunk left, as it does when its own
  // encoder lacks memory. Asked on a thread that runs no workers, it frees
  // nothing. One serves every encoder, registered before any encoding, so
  // that no thread that encodes ever waits to register one while another
  // thread asks the releasers.
  class WorkersReleaser : public MemoryReleaser {
   public:
    bool ReleaseMemory() override;
  };
  static WorkersReleaser releaser_;

  uint32_t MakeSlots();
  bool StartWorkers(uint32_t count);
  StreamStart StartStream(FlacEncoder& encoder, const char16_t* output);
  bool WriteChunksInOrder(ByteSource& source);
  void ReadChunk(ByteSource& source);
  Chunk* WaitForNextChunk();
  void EncodeHere(Chunk& chunk);
  bool WriteChunk(Chunk& chunk);
  bool WriteFrames(Chunk& chunk, size_t count);
  bool FinishStream();
  void StopWorkers(bool interrupt);

  static void RunWorker(void* encoder);
  void Work();
  void EncodeChunk(FlacEncoder& encoder, Chunk& chunk, int32_t* values);
  static FLAC__StreamEncoderWriteStatus KeepFrame(const FLAC__StreamEncoder* encoder,
                                                  const FLAC__byte buffer[], size_t bytes,
                                                  uint32_t samples, uint32_t frame,
                                                  void* client);
  static FLAC__StreamEncoderWriteStatus KeepMetadata(const FLAC__StreamEncoder* encoder,
                                                     const FLAC__byte buffer[], size_t bytes,
                                                     uint32_t samples, uint32_t frame,
                                                     void* client);

  EncodingJob& job_;
  const EncoderSettings settings_;
  const uint32_t workerCount_;
  const uint32_t chunkFrames_;
  const uint32_t digestBytesPerSample_;
  const bool sourceIsDigestForm_;

  // The calling thread's side: the output file and what the header needs.
  FILE* file_ = nullptr;
  std::vector<uint8_t> metadata_;  // "fLaC" and the metadata blocks
  md5_ctx digest_;
  uint64_t framesToRead_ = 0;
  uint64_t framesWritten_ = 0;     // sample frames whose FLAC frames are in the file
  size_t bytesNotWrittenBack_ = 0;  // frame bytes since the disk writing was last started
  uint32_t minFrameBytes_ = 0xFFFFFF, maxFrameBytes_ = 0;
  bool sourceEnded_ = false;
  Chunk* lastChunk_ = nullptr;     // the stream's last chunk, its last frame held back
  FlacEncoder* encoder_ = nullptr;  // for the chunks that no worker could encode
  HeapBlock<int32_t> values_;       // and its samples
  // The workers were stopped: the calling thread encodes every chunk left.
  bool alone_ = false;
  bool running_ = false;  // from the workers' start until they were stopped

  // Shared with the workers, under mutex_. Chunk i lives in slot i % slots.
  std::mutex mutex_;
  std::condition_variable chunkRead_;     // a chunk to encode, or stop
  // A chunk is ready, or a worker started or gave up.
  std::condition_variable chunkEncoded_;
  std::vector<Chunk> slots_;
  uint64_t chunksRead_ = 0;
  uint64_t chunksTaken_ = 0;
  uint64_t chunksWritten_ = 0;
  uint32_t workersStarting_ = 0;  // started, not yet with their encoder and memory
  uint32_t workersLeft_ = 0;      // with their encoder and memory, taking chunks
  bool stopTaking_ = false;       // the workers take no more chunks
  std::atomic<bool> stop_{false};  // and leave the chunks under way
  std::vector<OsThread*> workers_;
};

// Writes into out, which has room for size + 6 bytes, one FLAC frame of a
// stream with a fixed block size, with its frame number replaced by number
// and both of its CRCs recomputed; the renumbered frame's size.
size_t RenumberFrame(const uint8_t* frame, size_t size, uint64_t number, uint8_t* out);

#endif  // KESTRIL_ENCODING_PARALLEL_ENCODER_H_
