// The libFLAC encoder as the job sets it up, the sample conversion and the
// failure messages.
#include "encoding/flac_encoder.h"

#include <cstring>

namespace {

// Single-precision scaling by the largest sample of the encoded bits (16:
// 32767, 24: 8388607), truncated toward zero; values beyond the range are
// clipped and NaN becomes 0, so every input gives a valid sample.
int32_t FloatToSample(float value, float largest) {
  float scaled = value * largest;
  // Only NaN differs from itself. It has to be caught before the casts below, since converting NaN
  // to an integer is undefined behaviour.
  if (!(scaled == scaled)) return 0;
  if (scaled >= largest) return static_cast<int32_t>(largest);
  // The range reaches one step further down than up. With largest 32767, an input of -1.0 gives
  // -32767 and is not clipped, while anything that scales to -32768 or below becomes -32768.
  if (scaled <= -largest - 1.0f) return -static_cast<int32_t>(largest) - 1;
  return static_cast<int32_t>(scaled);
}

// Shifts the samples right by shift; false when one has bits set below.
bool ShiftSamples(int32_t* values, uint32_t count, uint32_t shift) {
  const int32_t below = static_cast<int32_t>((1u << shift) - 1);
  int32_t lost = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Lost bits are gathered over the whole run instead of stopping at the first, so the samples
    // are all shifted even when the result is false. With shift 4 the mask is 15: 288 becomes 18
    // and loses nothing, while 289 also becomes 18 but leaves bit 0 in lost.
    lost |= values[i] & below;
    values[i] >>= shift;
  }
  return lost == 0;
}

// The message, then the state's name and a line break.
void AppendWithState(TextSink& errors, const char* message, FLAC__StreamEncoderState state) {
  WriteTextA(errors, message);
  WriteTextA(errors, FLAC__StreamEncoderStateString[state]);
  WriteTextA(errors, "\r\n");
}

}  // namespace

FlacEncoder::FlacEncoder()
    : encoder_(FLAC__stream_encoder_new()), padding_{}, metadata_{&padding_} {}

FlacEncoder::~FlacEncoder() {
  if (encoder_) FLAC__stream_encoder_delete(encoder_);
}

bool FlacEncoder::Configure(const EncoderSettings& settings) {
  // A null encoder, left by a failed allocation or by the catch in Finish, is replaced here too,
  // so one object can serve chunk after chunk.
  if (finished_ || !encoder_) {
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    encoder_ = FLAC__stream_encoder_new();
    finished_ = false;
    if (!encoder_) return false;
  }
  FLAC__stream_encoder_set_verify(encoder_, false);
  FLAC__stream_encoder_set_compression_level(encoder_, 8);
  FLAC__stream_encoder_set_channels(encoder_, settings.channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder_, settings.encodedBits);
  FLAC__stream_encoder_set_sample_rate(encoder_, settings.sampleRate);
  FLAC__stream_encoder_set_total_samples_estimate(encoder_, settings.frames);
  // Room for the tags written afterwards: they are then written in place
  // instead of shifting the whole stream through a rewrite of the file.
  padding_ = FLAC__StreamMetadata{};
  padding_.type = FLAC__METADATA_TYPE_PADDING;
  padding_.length = settings.padding;
  // libFLAC reads the block through this pointer when the stream is initialized, so the block is a
  // member and not a local of Configure.
  FLAC__stream_encoder_set_metadata(encoder_, metadata_, 1);
  return true;
}

bool FlacEncoder::InitLackedMemory(FLAC__StreamEncoderInitStatus status) const {
  // This status only says that the encoder itself failed; the cause is in its state, so both are
  // checked.
  return status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR && LacksMemory();
}

bool FlacEncoder::LacksMemory() const {
  const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder_);
  return state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR ||
         state == FLAC__STREAM_ENCODER_FRAMING_ERROR;
}

bool FlacEncoder::Finish(TextSink& errors) {
  // Set before the call, so that the next Configure makes a new encoder even when finishing fails.
  finished_ = true;
  try {
    if (FLAC__stream_encoder_finish(encoder_)) return true;
    AppendFinishFailure(errors, FLAC__stream_encoder_get_state(encoder_));
  } catch (...) {
    WriteTextA(errors, "Crash while finishing the encoding stream.\r\n");
    // With the pointer cleared, neither the destructor nor Configure deletes an encoder whose
    // state is unknown.
    encoder_ = nullptr;
  }
  return false;
}

void AppendAllocationFailure(TextSink& errors) {
  WriteTextA(errors, "Could not allocate encoder.\r\n");
}

void AppendInitFailure(TextSink& errors, FLAC__StreamEncoderInitStatus status) {
  WriteTextA(errors, "Could not initialize encoder: ");
  WriteTextA(errors, FLAC__StreamEncoderInitStatusString[status]);
}

void AppendProcessFailure(TextSink& errors, FLAC__StreamEncoderState state) {
  AppendWithState(errors, "Failed to process audio data.\r\n", state);
}

void AppendFinishFailure(TextSink& errors, FLAC__StreamEncoderState state) {
  AppendWithState(errors, "Failed to finish the encoding stream.\r\n", state);
}

void AppendLowBitsFailure(TextSink& errors, uint32_t validBits) {
  SinkPrintfA(errors, "The audio data has bits set below its %u valid bits per sample.\r\n",
              validBits);
}

int32_t LittleEndianSample(const uint8_t* p, uint32_t bytes) {
  uint32_t value = 0;
  for (uint32_t b = 0; b < bytes; ++b) value |= static_cast<uint32_t>(p[b]) << (8 * b);
  const uint32_t unused = 32 - 8 * bytes;
  // Moving the sample's top bit to bit 31 and shifting back as a signed value extends the sign.
  // The three bytes FF FF FF give 0x00FFFFFF, then 0xFFFFFF00, then -1.
  return static_cast<int32_t>(value << unused) >> unused;
}

// The buffers must not overlap: a 16-bit sample grows from 2 bytes to 4, so converting in place
// would overwrite samples not yet read.
bool ConvertSamples(const uint8_t* raw, int32_t* out, uint32_t count,
                    const EncoderSettings& settings) {
  const uint32_t bits = settings.sourceBits;
  if (settings.sourceFloat) {
    const float largest = static_cast<float>((1u << (settings.encodedBits - 1)) - 1);
    for (uint32_t i = 0; i < count; ++i) {
      float value;
      // Copied bytewise because raw need not be aligned for a float.
      memcpy(&value, raw + 4 * i, 4);
      out[i] = FloatToSample(value, largest);
    }
    return true;
  }
  if (bits == 8) {
    // 8-bit WAV samples are unsigned with silence at 128, so 0, 128 and 255 become -128, 0 and
    // 127.
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(raw[i]) - 128;
  } else if (bits == 16) {
    for (uint32_t i = 0; i < count; ++i) {
      out[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
    }
  } else {
    const uint32_t bytes = bits / 8;
    for (uint32_t i = 0; i < count; ++i) out[i] = LittleEndianSample(raw + bytes * i, bytes);
  }
  return settings.Shift() == 0 || ShiftSamples(out, count, settings.Shift());
}
