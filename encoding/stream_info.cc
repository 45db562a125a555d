// FlacStreamInfo: decodes up to the first audio frame with libFLAC and
// keeps the values of that frame's header.
#include "encoding/stream_info.h"

#include <FLAC/stream_decoder.h>

#include "files/path.h"
#include "platform/fs.h"

namespace {

// The frame header is in the decoder once this runs; stop right there.
FLAC__StreamDecoderWriteStatus AbortAfterFrame(const FLAC__StreamDecoder*, const FLAC__Frame*,
                                               const FLAC__int32* const[], void*) {
  return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// Damage inside the stream does not matter here.
void IgnoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

}  // namespace

bool FlacStreamInfo::Load(const char16_t* path, const char16_t* content) {
  *this = FlacStreamInfo();
  if (!HasExtension(path, u"flac", nullptr)) return false;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (!decoder) return false;
  FILE* file = OsOpenStdioRead(content ? content : path);
  if (!file) {
    FLAC__stream_decoder_delete(decoder);
    return false;
  }
  // From here the decoder owns the file and closes it when finished.
  bool ok = FLAC__stream_decoder_init_FILE(decoder, file, AbortAfterFrame, nullptr, IgnoreError,
                                           nullptr) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
  if (ok) {
    FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    FLAC__stream_decoder_process_single(decoder);
    // A decoder that ran out of memory reported nothing of the stream: its
    // zeros are no format of the file.
    ok = FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
  }
  if (ok) {
    bitsPerSample = FLAC__stream_decoder_get_bits_per_sample(decoder);
    sampleRate = FLAC__stream_decoder_get_sample_rate(decoder);
    channels = FLAC__stream_decoder_get_channels(decoder);
  }
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  return ok;
}
