// The encoding job: target decision, format checks, the libFLAC encoder
// driven block by block, and the installation of the finished file.
#include "encoding/encoding_job.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/text.h"
#include "files/path.h"
#include "files/temp_file.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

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

// The stream's bits per sample for a format as designed: 8-bit and 16-bit
// PCM at their width, float as 16-bit. False with the reason in errorText.
bool DesignedBits(const WaveFormat& format, TextSink& errorText, uint32_t& encodedBits) {
  encodedBits = format.bitsPerSample;
  if (format.bitsPerSample == 8 || format.bitsPerSample == 16) {
    if (format.formatTag != WAVE_FORMAT_PCM) {
      SinkPrintfA(errorText, "Unknown audio data format %d", format.formatTag);
      return false;
    }
  } else if (format.bitsPerSample == 32) {
    if (format.formatTag != WAVE_FORMAT_IEEE_FLOAT) {
      WriteTextA(errorText, "The audio data is 32-bit but not in floating point format.");
      return false;
    }
    encodedBits = 16;
  } else {
    SinkPrintfA(errorText, "A bits-per-sample of %d is not supported.\r\n", format.bitsPerSample);
    return false;
  }
  return true;
}

// The same for every PCM WAV: integer PCM of 8, 16, 24 or 32 bits at its
// valid bits (validBits, when fewer and not 0), float as 24-bit, so that it
// loses no more than it must. The width is checked before the format tag.
bool EveryPcmBits(const WaveFormat& format, uint32_t validBits, TextSink& errorText,
                  uint32_t& encodedBits) {
  const uint32_t bits = format.bitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    SinkPrintfA(errorText, "A bits-per-sample of %d is not supported.\r\n", format.bitsPerSample);
    return false;
  }
  const bool isFloat = format.formatTag == WAVE_FORMAT_IEEE_FLOAT && bits == 32;
  if (format.formatTag != WAVE_FORMAT_PCM && !isFloat) {
    SinkPrintfA(errorText, "Unknown audio data format %d", format.formatTag);
    return false;
  }
  encodedBits = isFloat ? 24 : validBits != 0 && validBits < bits ? validBits : bits;
  return true;
}

// The channel masks FLAC assumes for 1 to 8 channels.
bool IsDefaultChannelMask(uint32_t channels, uint32_t mask) {
  static const uint32_t kDefaults[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels >= 1 && channels <= 8 && kDefaults[channels - 1] == mask;
}

}  // namespace

bool EncodingJob::OnProgress(int64_t, int64_t) { return false; }

void EncodingJob::OnThreadsToSpare() {}

bool EncodingJob::CompleteOutput(const char16_t*, const String&) { return true; }

bool EncodingJob::AbortBeforeReplacing() { return false; }

uint32_t EncodingJob::OutputPadding() { return Padding; }

void EncodingJob::ReportProgress(uint64_t done) {
  if (OnProgress(static_cast<int64_t>(done), totalFrames_)) Aborted = true;
}

void EncoderProgressCallback(const FLAC__StreamEncoder*, FLAC__uint64, FLAC__uint64 samples,
                             uint32_t, uint32_t, void* client) {
  static_cast<EncodingJob*>(client)->ReportProgress(samples);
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

bool IsUpToDate(const char16_t* source, const char16_t* target) {
  OsEntry from;
  OsEntry to;
  if (!OsStat(source, from) || !OsStat(target, to) || from.type != OS_TYPE_FILE ||
      to.type != OS_TYPE_FILE || IsWaveFile(target)) {
    return false;
  }
  if (to.writeTime != from.writeTime) return to.writeTime > from.writeTime;
  // A target without a fraction of a second may lie on a file system that
  // keeps none: the same second is as old.
  return to.writeNanoseconds == 0 || to.writeNanoseconds >= from.writeNanoseconds;
}

namespace {

// Writes the message format, whose one directive is the path's "%s", as
// the console shows paths: UTF-8, and a name's bytes that are not UTF-8 as
// they are.
void PrintPathMessage(TextSink& errorText, const char* format, const String& path) {
  String name;
  NarrowFromWide(path, name, CP_ANSI);
  SinkPrintfA(errorText, format, name.TextA());
}

// False, with the reason in errorText, when the job must not write to
// target: a WAV file, a folder or another file that is not a regular one,
// or a name the file system cannot hold.
bool AcceptTarget(const String& target, TextSink& errorText) {
  if (const char* refusal = RefusedTargetMessage(target.TextW())) {
    PrintPathMessage(errorText, refusal, target);
    return false;
  }
  String message;
  if (CanReplace(target.TextW(), &message)) return true;
  String narrow;
  NarrowFromWide(message, narrow, CP_ANSI);
  WriteTextA(errorText, narrow.TextA());
  return false;
}

}  // namespace

bool EncodingJob::Encode(const char16_t* source, String& target) {
  EncodeToTemporary(source, target);
  return PublishOutput(target);
}

bool EncodingJob::EncodeStream(ByteSource& reader, String& target, const WaveFormat& format,
                               uint64_t frames, uint32_t validBits) {
  source_.Free();
  EncodeStreamToTemporary(reader, format, frames, validBits);
  return PublishOutput(target);
}

void EncodingJob::EncodeToTemporary(const char16_t* source, String& target) {
  Aborted = false;
  ChannelMask = 0;
  encoded_ = false;
  DeriveTargetPath(source, target);
  if (!AcceptTarget(target, ErrorText)) return;
  source_.SetW(source);

  WaveReader reader;
  int32_t code = reader.Open(source);
  sourceId_ = reader.Identity();
  if (code != 0) {
    SinkPrintfA(ErrorText, "Failed to open source file, code %d: %s\r\n", code,
                GetWaveErrorText(code).TextA());
  } else {
    WaveFormat format;
    code = reader.ReadFormat(&format);
    if (code != 0) {
      SinkPrintfA(ErrorText, "Failed to determine source file format, code %d: %s\r\n", code,
                  GetWaveErrorText(code).TextA());
    } else if (EveryPcm) {
      // An extensible format is read by its sub-format; one whose GUID
      // names none keeps its own tag, which is refused.
      WaveFormat pcm = format;
      if (format.formatTag == WAVE_FORMAT_EXTENSIBLE && reader.GetSubFormat() != 0) {
        pcm.formatTag = reader.GetSubFormat();
      }
      const uint32_t mask = reader.GetChannelMask();
      ChannelMask = mask == 0 || IsDefaultChannelMask(format.channels, mask) ? 0 : mask;
      EncodeStreamToTemporary(reader, pcm, reader.GetFrameCount(), reader.GetValidBits());
    } else if (!RefuseExtensibleFloat(format, reader.GetSubFormat(), ErrorText)) {
      EncodeStreamToTemporary(reader, format, reader.GetFrameCount(), 0);
    }
  }
  reader.Close();
}

// Encodes the stream into a new temporary file: encoded_, tempName_ and
// tempPath_ tell PublishOutput what there is.
void EncodingJob::EncodeStreamToTemporary(ByteSource& reader, const WaveFormat& format,
                                          uint64_t frames, uint32_t validBits) {
  // A pipe of unknown length counts up to the largest count there is, more
  // than a signed total holds: it is given as the largest signed one.
  totalFrames_ =
      static_cast<int64_t>(std::min<uint64_t>(frames, std::numeric_limits<int64_t>::max()));
  Aborted = false;
  encoded_ = false;
  EncoderSettings settings;
  if (!AcceptFormat(format, validBits, frames, settings)) return;
  settings.padding = OutputPadding();

  FlacEncoder encoder;
  if (!encoder.Configure(settings)) {
    AppendAllocationFailure(ErrorText);
    return;
  }

  tempName_ = MakeTempNameA(nullptr, nullptr, 0);
  FromNarrowPath(tempName_, tempPath_, 0);
  // Private from the start: the encoded content of a private recording is
  // not readable by others in the temporary folder either. A pipe's mode
  // says nothing of its content: its output keeps the mode of a new file,
  // as does a stream's. The owner reads and writes it whatever the umask.
  const bool regular = !source_.IsEmpty() && sourceId_.type == OS_TYPE_FILE;
  if (!tempName_.IsEmpty()) {
    LimitPermissions(tempPath_.TextW(), regular ? source_.TextW() : nullptr);
  }
  const uint32_t threads = Threads != 0 ? Threads : EncodingThreads(frames, ShortSourceFrames);
  // A pipe or stream may come slowly: its chunks are the smallest, so that
  // its progress shows early and little of it waits in memory.
  const uint32_t chunkFrames = ChunkFrames != 0 ? ChunkFrames
                               : regular        ? ChunkFramesFor(frames, threads)
                                                : kChunkFrames;
  bool encoded = false;
  // Without a thread or the memory for encoding in parallel, on this one.
  bool parallel = threads > 1 && frames > chunkFrames;
  if (parallel) {
    ParallelEncoder encoders(*this, settings, threads, chunkFrames);
    parallel = encoders.Encode(encoder, reader, tempPath_.TextW(), encoded);
  }
  // The encoding threads are done: the rest of the job runs on this thread.
  if (parallel && encoded && !Aborted) OnThreadsToSpare();
  if (!parallel && !encoder.Get()) {
    // The parallel encoding gave its encoder up and no new one could be made.
    AppendAllocationFailure(ErrorText);
  } else if (!parallel) {
    String nativeName;
    NativeFromPath(tempPath_.TextW(), nativeName);
    encoded = EncodeInOneThread(encoder, reader, settings, nativeName);
  }
  encoded_ = encoded;
}

// Checks the format by its bits per sample first and fills settings; false
// with the reason in ErrorText.
bool EncodingJob::AcceptFormat(const WaveFormat& format, uint32_t validBits, uint64_t frames,
                               EncoderSettings& settings) {
  uint32_t encodedBits = 0;
  if (EveryPcm ? !EveryPcmBits(format, validBits, ErrorText, encodedBits)
               : !DesignedBits(format, ErrorText, encodedBits)) {
    return false;
  }
  settings.channels = format.channels;
  settings.sourceBits = format.bitsPerSample;
  settings.sourceFloat = format.formatTag == WAVE_FORMAT_IEEE_FLOAT;
  settings.encodedBits = encodedBits;
  settings.sampleRate = format.sampleRate;
  settings.frames = frames;
  return true;
}

// The single encoder: libFLAC writes the file named nativeName (empty: the
// temporary file could not be made) and reports its progress; the source
// is fed in blocks of kBlockFrames. False on failure, with the reason in
// ErrorText.
bool EncodingJob::EncodeInOneThread(FlacEncoder& encoder, ByteSource& reader,
                                    const EncoderSettings& settings, const String& nativeName) {
  FLAC__StreamEncoderInitStatus status =
      nativeName.IsEmpty()
          ? FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
          : FLAC__stream_encoder_init_file(encoder.Get(), nativeName.TextA(),
                                           EncoderProgressCallback, this);
  bool ok = status == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (!ok) {
    AppendInitFailure(ErrorText, status);
  } else {
    OnThreadsToSpare();
    const uint32_t bytesPerFrame = settings.SourceBytesPerFrame();
    String raw, samples;
    raw.SetLength(static_cast<int32_t>(kBlockFrames * bytesPerFrame));
    samples.SetLength(static_cast<int32_t>(kBlockFrames * settings.channels * sizeof(int32_t)));
    auto* rawBytes = reinterpret_cast<uint8_t*>(raw.Buffer());
    auto* sampleValues = reinterpret_cast<int32_t*>(samples.Buffer());
    uint64_t remaining = settings.frames;
    while (remaining != 0) {
      uint32_t n = remaining < kBlockFrames ? static_cast<uint32_t>(remaining) : kBlockFrames;
      int32_t bytes = reader.ReadSome(rawBytes, static_cast<int32_t>(n * bytesPerFrame));
      uint32_t got = bytes > 0 ? static_cast<uint32_t>(bytes) / bytesPerFrame : 0;
      if (got == 0) break;
      if (!ConvertSamples(rawBytes, sampleValues, got * settings.channels, settings)) {
        AppendLowBitsFailure(ErrorText, settings.encodedBits);
        ok = false;
        break;
      }
      if (!FLAC__stream_encoder_process_interleaved(encoder.Get(), sampleValues, got)) {
        AppendProcessFailure(ErrorText, FLAC__stream_encoder_get_state(encoder.Get()));
        ok = false;
        break;
      }
      if (Aborted) break;
      remaining -= got;
    }
  }
  return encoder.Finish(ErrorText) && ok;
}

bool EncodingJob::SourceChanged() const {
  if (source_.IsEmpty() || sourceId_.type != OS_TYPE_FILE) return false;
  OsFileId now;
  return !OsPathIdentity(source_.TextW(), now) || !now.SameState(sourceId_);
}

bool EncodingJob::PublishOutput(String& target) {
  bool encoded = encoded_;
  encoded_ = false;
  String tempName, tempPath;
  tempName.Take(tempName_);
  tempPath.Take(tempPath_);
  if (encoded && !Aborted) encoded = CompleteOutput(tempPath.TextW(), target);
  // The target is looked at again: a WAV file may have taken its name
  // while the source was encoded.
  if (encoded && !Aborted) encoded = AcceptTarget(target, ErrorText);
  if (!encoded || Aborted) {
    if (!tempName.IsEmpty()) RemoveFileA(tempName.TextA(), 0);
    return encoded;
  }

  // The last look, right before the target's name changes hands: a stop
  // asked for after the last progress call aborts, and what is published
  // is what was read, so a source that changed since it was opened gives
  // no output.
  bool changed = false;
  auto stillWanted = [&] {
    if (AbortBeforeReplacing()) {
      Aborted = true;
    } else {
      changed = SourceChanged();
    }
    return !Aborted && !changed;
  };
  // A failed replacement leaves the old target as it was; the encoded
  // stream can be made again from the source, so the temporary file is not
  // left behind.
  String message;
  if (ReplaceWithBackup(target.TextW(), tempPath.TextW(), &message, 0, stillWanted)) return true;
  RemoveFileA(tempName.TextA(), 0);
  if (Aborted) return true;
  ErrorText = MemoryStream();
  if (changed) {
    PrintPathMessage(ErrorText,
                     "The source \"%s\" changed while it was encoded; its output was not "
                     "written.\r\n",
                     source_);
  } else {
    String narrow;
    NarrowFromWide(message, narrow, CP_ANSI);
    WriteTextA(ErrorText, narrow.TextA());
  }
  return false;
}
