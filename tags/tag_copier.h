// Copying the seven basic tag fields (title, artist, album, comment, genre,
// year, track) from a WAV source into a new FLAC file through TagLib. The
// fields are read before the encoding, so that the FLAC file is made with
// room for them, and written into it before it takes the target's name.
#ifndef KESTRIL_TAGS_TAG_COPIER_H_
#define KESTRIL_TAGS_TAG_COPIER_H_

#include <cstdint>

#include "core/string.h"

namespace TagLib {
class FileRef;
class IOStream;
class Tag;
namespace RIFF {
namespace Info {
class Tag;
}  // namespace Info
}  // namespace RIFF
}  // namespace TagLib

// Holds one file open at a time for reading or writing its tags.
class TagCopier {
 public:
  TagCopier() = default;
  ~TagCopier();
  TagCopier(const TagCopier&) = delete;
  TagCopier& operator=(const TagCopier&) = delete;

  // Opens a file for reading, closing any open one first; false when TagLib
  // cannot open it or does not recognise its type. The file's mode, owner
  // and times stay as they are.
  bool Open(const char16_t* path);
  // Opens a stream, which the copier then owns, for reading and writing.
  bool Open(TagLib::IOStream* stream);
  void Close();

  // Readers give an empty text or 0 when the file has no tag.
  String Album() const;
  String Artist() const;
  String Comment() const;
  String Genre() const;
  String Title() const;
  uint32_t Track() const;
  uint32_t Year() const;

  // Setters do nothing on a file without a tag.
  void SetAlbum(const String& value);
  void SetArtist(const String& value);
  void SetComment(const String& value);
  void SetGenre(const String& value);
  void SetTitle(const String& value);
  void SetTrack(uint32_t value);
  void SetYear(uint32_t value);
  // Keeps a WAV file's channel mask in a FLAC file, as the flac tool does:
  // the field WAVEFORMATEXTENSIBLE_CHANNEL_MASK. Nothing on other files.
  void SetChannelMask(uint32_t mask);

  bool Save();

 private:
  TagLib::Tag* GenericTag() const;
  // The RIFF INFO tag of a WAV file, or null.
  TagLib::RIFF::Info::Tag* InfoTag() const;

  TagLib::FileRef* file_ = nullptr;
  TagLib::IOStream* stream_ = nullptr;
};

// The seven fields carried from a source to its FLAC file, and the channel
// mask that is kept beside them.
struct TagFields {
  String album;
  String artist;
  String comment;
  String genre;
  String title;
  uint32_t track = 0;
  uint32_t year = 0;
  uint32_t channelMask = 0;  // 0: none to keep
};

// Reads the fields of source; false when they cannot be read: a pipe (its
// content belongs to the encoding), or a file TagLib cannot open or does
// not recognise.
bool ReadTags(const char16_t* source, TagFields& fields);

// The padding block, in bytes, that a new FLAC file needs so that fields
// later fit into its metadata without moving its audio frames: the usual
// 4096 bytes for fields of up to 2048 bytes, and for longer ones their
// length and 4096 bytes more, which stay free after them.
uint32_t TagPadding(const TagFields& fields);

enum TagWriteResult {
  TAGS_WRITTEN,
  TAGS_NOT_WRITTEN,   // the file is as it was
  TAGS_FILE_DAMAGED,  // a failed write left its metadata broken
};

// Writes fields into the FLAC file at path. TagLib works on a copy of the
// file's metadata in memory; the result is written over the metadata in
// place only when it has exactly the metadata's length, so the audio frames
// are never moved. A failed write puts the old metadata back.
TagWriteResult WriteTags(const char16_t* path, const TagFields& fields);

#endif  // KESTRIL_TAGS_TAG_COPIER_H_
