// Tag copying through TagLib's format-independent interface.
#include "tags/tag_copier.h"

#include <taglib/flacfile.h>
#include <taglib/fileref.h>
#include <taglib/infotag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstring>
#include <string>

#include "core/format.h"
#include "core/text.h"
#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace {

// The code page of Windows tools' 8-bit texts.
constexpr int32_t kWindowsCodePage = 1252;

// The field that keeps a WAV file's channel mask, and its value as the flac
// tool writes it: "0x" and at least four upper-case hexadecimal digits.
constexpr char kChannelMaskField[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

String ChannelMaskText(uint32_t mask) { return FormatW(u"0x%04X", mask); }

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

// A file opened by the platform, which reaches paths of any length, read by
// TagLib under the file's own name, by whose extension it knows the type.
class NamedFileStream : public TagLib::FileStream {
 public:
  NamedFileStream(int fd, const String& name)
      : TagLib::FileStream(fd, true), name_(name.TextA(), static_cast<size_t>(name.Length())) {}
  TagLib::FileName name() const override { return name_.c_str(); }

 private:
  std::string name_;
};

}  // namespace

TagCopier::~TagCopier() { Close(); }

bool TagCopier::Open(const char16_t* path) {
  Close();
  int fd = OsOpenFile(path, OS_ACCESS_READ, OS_SHARE_READ | OS_SHARE_WRITE, OS_OPEN_EXISTING);
  if (fd < 0) return false;
  String name;
  NativeFromPath(path, name);
  return Open(new NamedFileStream(fd, name));
}

bool TagCopier::Open(TagLib::IOStream* stream) {
  Close();
  UseInfoTextHandler();
  stream_ = stream;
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

void TagCopier::SetChannelMask(uint32_t mask) {
  auto* flac = file_ ? dynamic_cast<TagLib::FLAC::File*>(file_->file()) : nullptr;
  if (flac) flac->xiphComment(true)->addField(kChannelMaskField, ToTagLib(ChannelMaskText(mask)));
}

bool TagCopier::Save() { return file_ && file_->save(); }

bool ReadTags(const char16_t* source, TagFields& fields) {
  // A pipe's content belongs to the encoding, and a named pipe opened again
  // would wait for a writer that does not come back.
  if (IsNonRegularFile(source)) return false;
  TagCopier copier;
  // The source is only read: its mode, owner and times stay as they are,
  // since a read-only mode is how a master recording is protected.
  if (!copier.Open(source)) return false;
  fields.album = copier.Album();
  fields.artist = copier.Artist();
  fields.comment = copier.Comment();
  fields.genre = copier.Genre();
  fields.title = copier.Title();
  fields.track = copier.Track();
  fields.year = copier.Year();
  return true;
}

namespace {

// TagLib writes the fields in place when the rest of the old padding is
// more than 0 and at most 4096 bytes (it replaces a larger rest by 4096
// bytes, and an empty one by 4096 more, both of which move the audio). The
// usual padding block holds fields of up to kShortFields bytes; longer ones
// get a block that leaves kPaddingLeft after them, so that a later edit of
// the tags still fits in place.
constexpr uint32_t kUsualPadding = 4096;
constexpr uint32_t kShortFields = 2048;
constexpr uint32_t kPaddingLeft = 4096;
// The largest padding block the encoder writes: a block's length has 24
// bits, and libFLAC builds a block with its 4-byte header in a buffer of at
// most 16 MiB.
constexpr uint32_t kLargestPadding = (1 << 24) - 4;
// Metadata longer than this is not a FLAC file this program wrote.
constexpr int64_t kLongestMetadata = 64 << 20;

// The bytes a Vorbis comment field "NAME=value" takes, its length included.
uint64_t FieldBytes(const char* name, const String& value) {
  if (value.IsEmpty()) return 0;
  String utf8;
  NarrowFromWide(value, utf8, CP_UTF8);
  return 4 + TextLengthA(name) + 1 + static_cast<uint32_t>(utf8.Length());
}

uint64_t NumberFieldBytes(const char* name, uint32_t value) {
  return value == 0 ? 0 : FieldBytes(name, FormatW(u"%u", value));
}

// The length of the file's start that holds "fLaC" and its metadata
// blocks; 0 when the file does not start like a FLAC stream.
int64_t MetadataLength(int fd) {
  char start[4];
  if (!OsSeekFile(fd, 0) || OsReadFile(fd, start, 4) != 4 || memcmp(start, "fLaC", 4) != 0) {
    return 0;
  }
  int64_t length = 4;
  for (bool last = false; !last;) {
    uint8_t header[4];
    if (!OsSeekFile(fd, length) || OsReadFile(fd, header, 4) != 4) return 0;
    last = (header[0] & 0x80) != 0;
    length += 4 + (header[1] << 16 | header[2] << 8 | header[3]);
    if (length > kLongestMetadata) return 0;
  }
  return length;
}

bool WriteAtStart(int fd, const TagLib::ByteVector& bytes) {
  const int32_t n = static_cast<int32_t>(bytes.size());
  return OsWriteFileAt(fd, 0, bytes.data(), n) == n;
}

// Sets the fields on a copy of the FLAC metadata, which TagLib saves into
// tagged; false when it could not.
bool SetFields(const TagLib::ByteVector& metadata, const TagFields& fields,
               TagLib::ByteVector& tagged) {
  auto* stream = new TagLib::ByteVectorStream(metadata);
  TagCopier copier;
  if (!copier.Open(stream)) return false;
  copier.SetAlbum(fields.album);
  copier.SetArtist(fields.artist);
  copier.SetComment(fields.comment);
  copier.SetGenre(fields.genre);
  copier.SetTitle(fields.title);
  copier.SetTrack(fields.track);
  copier.SetYear(fields.year);
  if (fields.channelMask != 0) copier.SetChannelMask(fields.channelMask);
  if (!copier.Save()) return false;
  tagged = *stream->data();
  return true;
}

}  // namespace

// The fields go into a Vorbis comment block, "NAME=value" each, the names
// TagLib gives them, and the channel mask as the flac tool names it.
uint32_t TagPadding(const TagFields& fields) {
  const uint64_t bytes = FieldBytes("ALBUM", fields.album) + FieldBytes("ARTIST", fields.artist) +
                         FieldBytes("COMMENT", fields.comment) +
                         FieldBytes("GENRE", fields.genre) + FieldBytes("TITLE", fields.title) +
                         NumberFieldBytes("TRACKNUMBER", fields.track) +
                         NumberFieldBytes("DATE", fields.year) +
                         (fields.channelMask == 0
                              ? 0
                              : FieldBytes(kChannelMaskField, ChannelMaskText(fields.channelMask)));
  // Tags that no padding block can hold with room after them are not
  // written: the stream gets the usual padding.
  if (bytes <= kShortFields || bytes + kPaddingLeft > kLargestPadding) return kUsualPadding;
  return static_cast<uint32_t>(bytes + kPaddingLeft);
}

TagWriteResult WriteTags(const char16_t* path, const TagFields& fields) {
  int fd = OsOpenFile(path, OS_ACCESS_READ | OS_ACCESS_WRITE, 0, OS_OPEN_EXISTING);
  if (fd < 0) return TAGS_NOT_WRITTEN;
  TagWriteResult result = TAGS_NOT_WRITTEN;
  const int64_t length = MetadataLength(fd);
  TagLib::ByteVector old(static_cast<unsigned int>(length));
  if (length > 0 && OsSeekFile(fd, 0) &&
      OsReadFile(fd, old.data(), static_cast<int32_t>(length)) == length) {
    TagLib::ByteVector tagged;
    // Saved into exactly the old length, or not at all.
    if (SetFields(old, fields, tagged) && tagged.size() == old.size()) {
      if (WriteAtStart(fd, tagged)) {
        result = TAGS_WRITTEN;
      } else if (!WriteAtStart(fd, old)) {
        result = TAGS_FILE_DAMAGED;
      }
    }
  }
  OsCloseFile(fd);
  return result;
}
