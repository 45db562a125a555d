// The encoding job: target decision, format checks, the libFLAC encoder
// driven block by block, and the installation of the finished file.
#include "encoding/encoding_job.h"

#include <cstring>

#include "core/text.h"
#include "files/path.h"
#include "files/temp_file.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kBlockFrames = 1020;
constexpr uint32_t kTagPadding = 4096;

// True when path names an existing WAV file in any of its container forms:
// "RIFF", "RIFX", "RF64" or "BW64", a size, then "WAVE".
bool IsWaveFile(const char16_t* path) {
  int fd = OsOpenFile(path, OS_ACCESS_READ, OS_SHARE_READ | OS_SHARE_WRITE, OS_OPEN_EXISTING);
  if (fd < 0) return false;
  char header[12];
  bool wave = OsReadFile(fd, header, 12) == 12 && memcmp(header + 8, "WAVE", 4) == 0;
  OsCloseFile(fd);
  if (!wave) return false;
  static const char* const kForms[] = {"RIFF", "RIFX", "RF64", "BW64"};
  for (const char* form : kForms) {
    if (memcmp(header, form, 4) == 0) return true;
  }
  return false;
}

// The reason why the job will not write to target, or null when it may: a
// WAV file, a folder or another file that is not a regular one. Nothing is
// read from a target that is not a regular file.
const char* RefusedTargetMessage(const char16_t* target) {
  if (FolderExists(target)) return "The target \"%s\" is a folder; it was not overwritten.\r\n";
  if (IsNonRegularFile(target)) {
    return "The target \"%s\" is not a regular file; it was not overwritten.\r\n";
  }
  if (IsWaveFile(target)) return "The target \"%s\" is a WAV file; it was not overwritten.\r\n";
  return nullptr;
}

// The extensible tag is refused by the format check; a 32-bit one whose
// sub-format is float would be refused for not being float, which is false.
// Such a file gets the unknown-format message of every other extensible
// file. True when the file was refused.
bool RefuseExtensibleFloat(const WaveFormat& format, uint16_t subFormat, TextSink& errorText) {
  if (format.formatTag != WAVE_FORMAT_EXTENSIBLE || format.bitsPerSample != 32 ||
      subFormat != WAVE_FORMAT_IEEE_FLOAT) {
    return false;
  }
  SinkPrintfA(errorText, "Unknown audio data format %d", format.formatTag);
  return true;
}

// Single-precision scaling truncated toward zero; values beyond the 16-bit
// range are clipped and NaN becomes 0, so every input gives a valid sample.
int32_t FloatToSample(float value) {
  float scaled = value * 32767.0f;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int32_t>(scaled);
}

void ConvertSamples(const uint8_t* raw, int32_t* out, uint32_t count, uint16_t bits) {
  if (bits == 8) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(raw[i]) - 128;
  } else if (bits == 16) {
    for (uint32_t i = 0; i < count; ++i) {
      out[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      float value;
      memcpy(&value, raw + 4 * i, 4);
      out[i] = FloatToSample(value);
    }
  }
}

// Appends the encoder's current state name and a line break.
void AppendState(MemoryStream& text, const FLAC__StreamEncoder* encoder) {
  WriteTextA(text, FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)]);
  WriteTextA(text, "\r\n");
}

}  // namespace

bool EncodingJob::OnProgress(int64_t, int64_t) { return false; }

bool EncodingJob::AbortBeforeReplacing() { return false; }

void EncoderProgressCallback(const FLAC__StreamEncoder*, FLAC__uint64, FLAC__uint64 samples,
                             uint32_t, uint32_t, void* client) {
  auto* job = static_cast<EncodingJob*>(client);
  if (job->OnProgress(static_cast<int64_t>(samples), static_cast<int64_t>(job->totalFrames_))) {
    job->Aborted = true;
  }
}

void DeriveTargetPath(const char16_t* source, String& target) {
  if (target.IsEmpty()) {
    target.SetW(source);
    ChangeExtension(target, u"flac");
  } else {
    // A relative target lands beside the source, also in a folder whose
    // name holds a semicolon.
    MakeAbsolute(target, FolderOfFile(source), 0);
  }
}

bool EncodingJob::Encode(const char16_t* source, String& target) {
  Aborted = false;
  DeriveTargetPath(source, target);
  if (const char* refusal = RefusedTargetMessage(target.TextW())) {
    // As the console shows paths: UTF-8, "?" for a byte that is not.
    String name;
    NarrowFromWide(target, name, CP_ANSI);
    SinkPrintfA(ErrorText, refusal, name.TextA());
    return false;
  }

  WaveReader reader;
  bool result = false;
  int32_t code = reader.Open(source);
  if (code != 0) {
    SinkPrintfA(ErrorText, "Failed to open source file, code %d: %s\r\n", code,
                GetWaveErrorText(code).TextA());
  } else {
    WaveFormat format;
    code = reader.ReadFormat(&format);
    if (code != 0) {
      SinkPrintfA(ErrorText, "Failed to determine source file format, code %d: %s\r\n", code,
                  GetWaveErrorText(code).TextA());
    } else if (!RefuseExtensibleFloat(format, reader.GetSubFormat(), ErrorText)) {
      result = EncodeStream(reader, target, format, reader.GetFrameCount());
    }
  }
  reader.Close();
  return result;
}

bool EncodingJob::EncodeStream(ByteSource& reader, String& target, const WaveFormat& format,
                               uint64_t frames) {
  totalFrames_ = frames;
  Aborted = false;

  uint32_t encodedBits = format.bitsPerSample;
  if (format.bitsPerSample == 8 || format.bitsPerSample == 16) {
    if (format.formatTag != WAVE_FORMAT_PCM) {
      SinkPrintfA(ErrorText, "Unknown audio data format %d", format.formatTag);
      return false;
    }
  } else if (format.bitsPerSample == 32) {
    if (format.formatTag != WAVE_FORMAT_IEEE_FLOAT) {
      WriteTextA(ErrorText, "The audio data is 32-bit but not in floating point format.");
      return false;
    }
    encodedBits = 16;
  } else {
    SinkPrintfA(ErrorText, "A bits-per-sample of %d is not supported.\r\n", format.bitsPerSample);
    return false;
  }

  channels_ = format.channels;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (!encoder) {
    WriteTextA(ErrorText, "Could not allocate encoder.\r\n");
    return false;
  }
  FLAC__stream_encoder_set_verify(encoder, false);
  FLAC__stream_encoder_set_compression_level(encoder, 8);
  FLAC__stream_encoder_set_channels(encoder, channels_);
  FLAC__stream_encoder_set_bits_per_sample(encoder, encodedBits);
  FLAC__stream_encoder_set_sample_rate(encoder, format.sampleRate);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  // Room for the tags copied afterwards: they are then written in place
  // instead of shifting the whole stream through a rewrite of the file.
  FLAC__StreamMetadata padding{};
  padding.type = FLAC__METADATA_TYPE_PADDING;
  padding.length = kTagPadding;
  FLAC__StreamMetadata* metadata[] = {&padding};
  FLAC__stream_encoder_set_metadata(encoder, metadata, 1);

  bool failed = false;
  String tempName = MakeTempNameA(nullptr, nullptr, 0);
  String tempPath;
  FromNarrowPath(tempName, tempPath, 0);
  String nativeName;
  NativeFromPath(tempPath.TextW(), nativeName);
  FLAC__StreamEncoderInitStatus status =
      tempName.IsEmpty()
          ? FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
          : FLAC__stream_encoder_init_file(encoder, nativeName.TextA(), EncoderProgressCallback,
                                           this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    WriteTextA(ErrorText, "Could not initialize encoder: ");
    WriteTextA(ErrorText, FLAC__StreamEncoderInitStatusString[status]);
    failed = true;
  } else {
    uint32_t bytesPerFrame = channels_ * format.bitsPerSample / 8;
    String raw, samples;
    raw.SetLength(static_cast<int32_t>(kBlockFrames * bytesPerFrame));
    samples.SetLength(static_cast<int32_t>(kBlockFrames * channels_ * sizeof(int32_t)));
    auto* rawBytes = reinterpret_cast<uint8_t*>(raw.Buffer());
    auto* sampleValues = reinterpret_cast<int32_t*>(samples.Buffer());
    uint64_t remaining = frames;
    while (remaining != 0) {
      uint32_t n = remaining < kBlockFrames ? static_cast<uint32_t>(remaining) : kBlockFrames;
      int32_t bytes = reader.ReadSome(rawBytes, static_cast<int32_t>(n * bytesPerFrame));
      uint32_t got = bytes > 0 ? static_cast<uint32_t>(bytes) / bytesPerFrame : 0;
      if (got == 0) break;
      ConvertSamples(rawBytes, sampleValues, got * channels_, format.bitsPerSample);
      if (!FLAC__stream_encoder_process_interleaved(encoder, sampleValues, got)) {
        WriteTextA(ErrorText, "Failed to process audio data.\r\n");
        AppendState(ErrorText, encoder);
        failed = true;
        break;
      }
      if (Aborted) break;
      remaining -= got;
    }
  }

  try {
    if (!FLAC__stream_encoder_finish(encoder)) {
      failed = true;
      WriteTextA(ErrorText, "Failed to finish the encoding stream.\r\n");
      AppendState(ErrorText, encoder);
    }
    FLAC__stream_encoder_delete(encoder);
  } catch (...) {
    WriteTextA(ErrorText, "Crash while finishing the encoding stream.\r\n");
    failed = true;
  }

  if (!failed && !Aborted && AbortBeforeReplacing()) Aborted = true;
  if (failed || Aborted) {
    if (!tempName.IsEmpty()) RemoveFileA(tempName.TextA(), 0);
    return !failed;
  }

  // A failed replacement restores the old target; the encoded stream can be
  // made again from the source, so the temporary file is not left behind.
  String message;
  if (!ReplaceWithBackup(target.TextW(), tempPath.TextW(), &message, 0)) {
    RemoveFileA(tempName.TextA(), 0);
    String narrow;
    NarrowFromWide(message, narrow, CP_ANSI);
    ErrorText = MemoryStream();
    WriteTextA(ErrorText, narrow.TextA());
    return false;
  }
  return true;
}
