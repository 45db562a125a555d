// Copying the seven basic tag fields (title, artist, album, comment, genre,
// year, track) from a source file to a target file through TagLib.
#ifndef KESTRIL_TAGS_TAG_COPIER_H_
#define KESTRIL_TAGS_TAG_COPIER_H_

#include <cstdint>

#include "core/string.h"

namespace TagLib {
class FileRef;
class FileStream;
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

  // Opens a file, closing any open one first; false when TagLib cannot open
  // it or does not recognise its type. A file opened read-only is left
  // exactly as it is; one opened for writing is made writable first.
  bool Open(const char16_t* path, bool readOnly);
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

  bool Save();

 private:
  TagLib::Tag* GenericTag() const;
  // The RIFF INFO tag of a WAV file, or null.
  TagLib::RIFF::Info::Tag* InfoTag() const;

  TagLib::FileRef* file_ = nullptr;
  TagLib::FileStream* stream_ = nullptr;
};

// Copies the seven fields from source to target; true when the target's
// tags were saved.
bool CopyTags(const char16_t* source, const char16_t* target);

#endif  // KESTRIL_TAGS_TAG_COPIER_H_
