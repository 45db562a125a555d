// EncodingJob: turns one WAV file into one FLAC file at compression level 8,
// through a temporary file that replaces the target only on success.
#ifndef KESTRIL_ENCODING_ENCODING_JOB_H_
#define KESTRIL_ENCODING_ENCODING_JOB_H_

#include <FLAC/stream_encoder.h>

#include <cstdint>

#include "core/stream.h"
#include "core/string.h"
#include "encoding/flac_encoder.h"
#include "encoding/parallel_encoder.h"
#include "encoding/wave_reader.h"
#include "platform/fs.h"

class EncodingJob {
 public:
  virtual ~EncodingJob() = default;

  // Encodes source into target. On entry target is the user's target or
  // empty; on return it holds the path actually used. True when the FLAC
  // file is in place or the user aborted (then Aborted is set); false on
  // failure, with the reason in ErrorText.
  bool Encode(const char16_t* source, String& target);
  // Encodes frames of format read from reader. validBits: with EveryPcm,
  // the bits of an integer sample that carry the signal, when fewer than
  // its bits per sample; 0 for all of them.
  bool EncodeStream(ByteSource& reader, String& target, const WaveFormat& format, uint64_t frames,
                    uint32_t validBits = 0);
  // The two halves of Encode, which may run on different threads: the
  // encoding into a temporary file (or the failure in ErrorText), then the
  // completion of that file and its move into the target's place, or its
  // deletion after a failure or an abort. PublishOutput gives Encode's
  // result and is called once after each EncodeToTemporary.
  void EncodeToTemporary(const char16_t* source, String& target);
  bool PublishOutput(String& target);
  // True between EncodeToTemporary and PublishOutput when the temporary
  // file holds the whole stream.
  bool Encoded() const { return encoded_; }

  // Called as the encoder writes frames; true asks the job to abort.
  virtual bool OnProgress(int64_t done, int64_t total);
  // Called once the encoding leaves encoding threads idle: on one thread
  // from its start, in parallel once the stream is encoded and its threads
  // are done (what is left, completing and installing the output, runs on
  // one thread). The job's own version does nothing.
  virtual void OnThreadsToSpare();
  // Called with the encoded file before it takes the name target: what
  // belongs in the output (its tags) is written into it here, so that the
  // target's name only ever holds a complete file. False fails the job,
  // with the reason in ErrorText. The job's own version does nothing.
  virtual bool CompleteOutput(const char16_t* newFile, const String& target);
  // Asked once more right before the target is replaced, so that a stop
  // requested after the last progress call is not lost; true aborts. The
  // job's own version answers false.
  virtual bool AbortBeforeReplacing();
  // The padding block that the stream's metadata gets, room for what
  // CompleteOutput writes; asked once the source's format is known. The
  // job's own version gives Padding.
  virtual uint32_t OutputPadding();
  // Hands done (the source's frames now in the file) to OnProgress and sets
  // Aborted when it asks to stop.
  void ReportProgress(uint64_t done);
  // The source's identity and state as the encoding opened it: what was
  // read, whatever its path names later.
  const OsFileId& SourceIdentity() const { return sourceId_; }
  // True when the source that the encoding read, a regular file, is no
  // longer the file at its path as it was opened: replaced, rewritten, cut
  // short, deleted or re-linked since. A pipe is read once and never
  // counts as changed.
  bool SourceChanged() const;

  MemoryStream ErrorText;  // failure messages, 8-bit, in the order they occur
  bool Aborted = false;

  // Encoding threads; 0 means EncodingThreads(frames, ShortSourceFrames).
  // With more than one, a source of more than one chunk is encoded in
  // parallel.
  uint32_t Threads = 0;
  uint64_t ShortSourceFrames = kShortSourceFrames;
  // Sample frames per chunk of a parallel encoding, whole FLAC blocks; 0
  // means ChunkFramesFor(frames, threads) for a regular file, kChunkFrames
  // for a pipe or stream.
  uint32_t ChunkFrames = 0;
  // The padding block that the stream's metadata gets, room for the tags.
  uint32_t Padding = kDefaultPadding;
  // Every PCM WAV: 24-bit and 32-bit integer PCM at their own width,
  // extensible files by their sub-format and valid bits, and float as
  // 24-bit.
  bool EveryPcm = false;
  // Set by Encode with EveryPcm: the source's channel mask when it is not
  // FLAC's default for its channels, to be kept as a tag; else 0.
  uint32_t ChannelMask = 0;

 private:
  bool AcceptFormat(const WaveFormat& format, uint32_t validBits, uint64_t frames,
                    EncoderSettings& settings);
  bool EncodeInOneThread(FlacEncoder& encoder, ByteSource& reader,
                         const EncoderSettings& settings, const String& nativeName);
  void EncodeStreamToTemporary(ByteSource& reader, const WaveFormat& format, uint64_t frames,
                               uint32_t validBits);

  int64_t totalFrames_ = 0;  // the progress calls' total
  String source_;            // the source of Encode, empty for a stream
  OsFileId sourceId_;        // as it was opened
  // What EncodeToTemporary left for PublishOutput: whether the stream was
  // encoded, and the temporary file (empty names: none was made).
  bool encoded_ = false;
  String tempName_;
  String tempPath_;
};

// The output path of source: target when given (a relative one resolved
// against the source's folder), else the source with the extension "flac".
void DeriveTargetPath(const char16_t* source, String& target);

// True when target is an up-to-date output of source: both are regular
// files, target is not a WAV file and was last written no earlier than
// source. A pipe source is never up to date.
bool IsUpToDate(const char16_t* source, const char16_t* target);

// libFLAC's progress callback; the client data is the job.
void EncoderProgressCallback(const FLAC__StreamEncoder* encoder, FLAC__uint64 bytes,
                             FLAC__uint64 samples, uint32_t frames, uint32_t totalFrames,
                             void* client);

#endif  // KESTRIL_ENCODING_ENCODING_JOB_H_
