// Tag copying through TagLib's format-independent interface.
#include "tags/tag_copier.h"

#include <taglib/fileref.h>
#include <taglib/infotag.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>
#include <taglib/wavfile.h>

#include <string>

#include "core/text.h"
#include "files/path.h"
#include "files/temp_file.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

// The code page of Windows tools' 8-bit texts.
constexpr int32_t kWindowsCodePage = 1252;

using TextGetter = TagLib::String (TagLib::Tag::*)() const;
using NumberGetter = unsigned int (TagLib::Tag::*)() const;

String FromTagLib(const TagLib::String& text) {
  std::string utf8 = text.to8Bit(true);
  String out;
  WideFromNarrow(utf8.data(), static_cast<int32_t>(utf8.size()), out, CP_UTF8);
  return out;
}

TagLib::String ToTagLib(const String& text) {
  String utf8;
  NarrowFromWide(text, utf8, CP_UTF8);
  return TagLib::String(std::string(utf8.TextA(), static_cast<size_t>(utf8.Length())),
                        TagLib::String::UTF8);
}

// RIFF INFO texts are often written by Windows tools in code page 1252
// rather than in UTF-8; a text that is not valid UTF-8 is read in that code
// page instead of being dropped, so that its quotation marks, dashes and
// euro signs arrive as such.
class InfoTextHandler : public TagLib::RIFF::Info::StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& data) const override {
    int zero = data.find('\0');
    TagLib::ByteVector text = zero < 0 ? data : data.mid(0, static_cast<unsigned int>(zero));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
      uint32_t code;
      int32_t used = DecodeUtf8(bytes + i, n - i, code);
      if (used == 0) {
        String wide;
        WideFromNarrow(text.data(), n, wide, kWindowsCodePage);
        return ToTagLib(wide);
      }
      i += used;
    }
    return TagLib::String(text, TagLib::String::UTF8);
  }
};

void UseInfoTextHandler() {
  static const InfoTextHandler handler;
  TagLib::RIFF::Info::Tag::setStringHandler(&handler);
}

}  // namespace

TagCopier::~TagCopier() { Close(); }

bool TagCopier::Open(const char16_t* path, bool readOnly) {
  Close();
  UseInfoTextHandler();
  if (!readOnly) ClearReadOnly(path);
  String name;
  NativeFromPath(path, name);
  stream_ = new TagLib::FileStream(name.TextA(), readOnly);
  file_ = new TagLib::FileRef(stream_, true, TagLib::AudioProperties::Accurate);
  if (file_->isNull()) {
    Close();
    return false;
  }
  return true;
}

void TagCopier::Close() {
  // The file reference uses the stream, so it goes first.
  delete file_;
  file_ = nullptr;
  delete stream_;
  stream_ = nullptr;
}

TagLib::Tag* TagCopier::GenericTag() const { return file_ ? file_->tag() : nullptr; }

// TagLib's generic view of a WAV file shows only its ID3v2 tag; the RIFF
// INFO tag fills the fields that view leaves empty.
TagLib::RIFF::Info::Tag* TagCopier::InfoTag() const {
  auto* wav = file_ ? dynamic_cast<TagLib::RIFF::WAV::File*>(file_->file()) : nullptr;
  return wav ? wav->InfoTag() : nullptr;
}

namespace {

String ReadText(TagLib::Tag* tag, TagLib::Tag* info, TextGetter getter) {
  TagLib::String value = tag ? (tag->*getter)() : TagLib::String();
  if (value.isEmpty() && info) value = (info->*getter)();
  return FromTagLib(value);
}

uint32_t ReadNumber(TagLib::Tag* tag, TagLib::Tag* info, NumberGetter getter) {
  uint32_t value = tag ? (tag->*getter)() : 0;
  if (value == 0 && info) value = (info->*getter)();
  return value;
}

// The year of an INFO creation date: its first run of exactly four digits
// ("1999-05-24", "Mon May 24 13:07:47 1999"), where a run of eight digits is
// the compact form of a date ("19990524") and gives its first four; 0 when
// there is none ("05/24/99  13:07:47" holds no year).
uint32_t YearOfDate(const String& date) {
  int32_t run = 0;
  for (int32_t pos = 0; date.FindDigitsW(pos, &run); pos += run) {
    if (run != 4 && run != 8) continue;
    uint32_t year = 0;
    for (int32_t i = pos; i < pos + 4; ++i) year = year * 10 + (date.CharAtW(i) - u'0');
    return year;
  }
  return 0;
}

}  // namespace

String TagCopier::Album() const { return ReadText(GenericTag(), InfoTag(), &TagLib::Tag::album); }
String TagCopier::Artist() const { return ReadText(GenericTag(), InfoTag(), &TagLib::Tag::artist); }
String TagCopier::Comment() const {
  return ReadText(GenericTag(), InfoTag(), &TagLib::Tag::comment);
}
String TagCopier::Genre() const { return ReadText(GenericTag(), InfoTag(), &TagLib::Tag::genre); }
String TagCopier::Title() const { return ReadText(GenericTag(), InfoTag(), &TagLib::Tag::title); }
uint32_t TagCopier::Track() const {
  return ReadNumber(GenericTag(), InfoTag(), &TagLib::Tag::track);
}
// TagLib reads the INFO year as the number its first four characters make,
// so "05/24/99" would be the year 5; the copier takes it from the date.
uint32_t TagCopier::Year() const {
  TagLib::Tag* tag = GenericTag();
  uint32_t value = tag ? tag->year() : 0;
  if (value == 0 && InfoTag()) value = YearOfDate(FromTagLib(InfoTag()->fieldText("ICRD")));
  return value;
}

void TagCopier::SetAlbum(const String& value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setAlbum(ToTagLib(value));
}
void TagCopier::SetArtist(const String& value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setArtist(ToTagLib(value));
}
void TagCopier::SetComment(const String& value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setComment(ToTagLib(value));
}
void TagCopier::SetGenre(const String& value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setGenre(ToTagLib(value));
}
void TagCopier::SetTitle(const String& value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setTitle(ToTagLib(value));
}
void TagCopier::SetTrack(uint32_t value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setTrack(value);
}
void TagCopier::SetYear(uint32_t value) {
  if (TagLib::Tag* tag = GenericTag()) tag->setYear(value);
}

bool TagCopier::Save() { return file_ && file_->save(); }

bool CopyTags(const char16_t* source, const char16_t* target) {
  // A pipe's content was used up by the encoding, and a named pipe opened
  // again would wait for a writer that does not come back.
  if (IsNonRegularFile(source)) return false;
  TagCopier copier;
  // The source is only read: its mode, owner and times stay as they are,
  // since a read-only mode is how a master recording is protected.
  if (!copier.Open(source, true)) return false;
  String album = copier.Album();
  String artist = copier.Artist();
  String comment = copier.Comment();
  String genre = copier.Genre();
  String title = copier.Title();
  uint32_t track = copier.Track();
  uint32_t year = copier.Year();
  if (!copier.Open(target, false)) return false;
  copier.SetAlbum(album);
  copier.SetArtist(artist);
  copier.SetComment(comment);
  copier.SetGenre(genre);
  copier.SetTitle(title);
  copier.SetTrack(track);
  copier.SetYear(year);
  bool saved = copier.Save();
  copier.Close();
  // The tags went into the finished file after it was made durable; they
  // are made durable too before the run reports success. They are written
  // in place, so the file's folder holds nothing new.
  return saved && OsFlushFileToDisk(target);
}
