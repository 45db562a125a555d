// FlacEncoder: a libFLAC stream encoder set up as every encoding of the job
// sets it up, with the sample conversion that feeds it and the messages
// that name its states. Both encoding paths of the job use these, so that
// a setting, a conversion or a message exists in one place only.
#ifndef KESTRIL_ENCODING_FLAC_ENCODER_H_
#define KESTRIL_ENCODING_FLAC_ENCODER_H_

#include <FLAC/stream_encoder.h>

#include <cstdint>

#include "core/stream.h"

// Sample frames per call to the encoder.
constexpr uint32_t kBlockFrames = 1020;

// The padding block of a stream whose tags are not known beforehand.
constexpr uint32_t kDefaultPadding = 4096;

// What the encoders of one source are given.
struct EncoderSettings {
  uint32_t channels = 0;
  uint32_t sourceBits = 0;     // bits per sample in the WAV file (32 for float)
  bool sourceFloat = false;    // IEEE float samples
  // Bits per sample of the FLAC stream: the source's for integer PCM (its
  // valid bits, when fewer), 16 or 24 for float.
  uint32_t encodedBits = 0;
  uint32_t sampleRate = 0;
  uint64_t frames = 0;  // the source's sample frames, as declared
  uint32_t padding = kDefaultPadding;  // bytes of the padding block

  uint32_t SourceBytesPerFrame() const { return channels * sourceBits / 8; }
  // The bits an integer sample is shifted right by: those below its valid
  // bits.
  uint32_t Shift() const { return sourceFloat ? 0 : sourceBits - encodedBits; }
};

class FlacEncoder {
 public:
  // Allocates the encoder; Get() is null when memory ran out.
  FlacEncoder();
  ~FlacEncoder();
  FlacEncoder(const FlacEncoder&) = delete;
  FlacEncoder& operator=(const FlacEncoder&) = delete;

  FLAC__StreamEncoder* Get() const { return encoder_; }

  // Level 8, no verification, the stream's format, the frame count as
  // estimate and a padding block for the tags written afterwards. libFLAC
  // forgets its settings when it finishes, so this precedes every init. A
  // finished encoder is replaced by a new one first: libFLAC 1.5 loses a
  // finished encoder's frame buffer when it is started again. False when no
  // encoder could be made for lack of memory; Get() is then null.
  bool Configure(const EncoderSettings& settings);

  // True when an init that gave status failed for lack of memory. Asked
  // before Finish, which forgets the reason.
  bool InitLackedMemory(FLAC__StreamEncoderInitStatus status) const;

  // True when the encoder failed for lack of memory: libFLAC's frame
  // buffers grow while it encodes, and a buffer that could not grow makes a
  // framing error.
  bool LacksMemory() const;

  // Finishes the stream. False with the reason appended to errors; after a
  // crash inside the library the encoder is given up, not released.
  bool Finish(TextSink& errors);

 private:
  FLAC__StreamEncoder* encoder_;
  bool finished_ = false;
  FLAC__StreamMetadata padding_;
  FLAC__StreamMetadata* metadata_[1];
};

// The messages of the encoder's failures.
void AppendAllocationFailure(TextSink& errors);
void AppendInitFailure(TextSink& errors, FLAC__StreamEncoderInitStatus status);
void AppendProcessFailure(TextSink& errors, FLAC__StreamEncoderState state);
void AppendFinishFailure(TextSink& errors, FLAC__StreamEncoderState state);
void AppendLowBitsFailure(TextSink& errors, uint32_t validBits);

// The signed little-endian integer of bytes 1 to 4 bytes long.
int32_t LittleEndianSample(const uint8_t* p, uint32_t bytes);

// Converts count interleaved source samples into the encoder's 32-bit
// values: integer PCM of 8 (unsigned), 16, 24 or 32 bits, shifted down to
// its valid bits, or float scaled to the encoded bits. False when an integer
// sample has bits set below its valid bits, which the stream cannot hold.
bool ConvertSamples(const uint8_t* raw, int32_t* out, uint32_t count,
                    const EncoderSettings& settings);

#endif  // KESTRIL_ENCODING_FLAC_ENCODER_H_
