// Tests of tag copying: WAV sources with RIFF INFO and ID3v2 tags, encoded
// to FLAC with room for their tags, the tags written and read back through
// TagLib, and writes that fail.
#include "tags/tag_copier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <string>

#include "encoding/encoding_job.h"
#include "platform/fs.h"
#include "tests/test_util.h"

namespace {

struct Tags {
  std::string title, artist, album, comment, genre;
  unsigned year = 0, track = 0;
  bool operator==(const Tags& o) const {
    return title == o.title && artist == o.artist && album == o.album && comment == o.comment &&
           genre == o.genre && year == o.year && track == o.track;
  }
};

std::ostream& operator<<(std::ostream& out, const Tags& t) {
  return out << "{" << t.title << "|" << t.artist << "|" << t.album << "|" << t.comment << "|"
             << t.genre << "|" << t.year << "|" << t.track << "}";
}

Tags TagsOf(const std::string& path) {
  TagLib::FileRef file(path.c_str());
  Tags t;
  if (file.isNull() || !file.tag()) return t;
  TagLib::Tag* tag = file.tag();
  t.title = tag->title().to8Bit(true);
  t.artist = tag->artist().to8Bit(true);
  t.album = tag->album().to8Bit(true);
  t.comment = tag->comment().to8Bit(true);
  t.genre = tag->genre().to8Bit(true);
  t.year = tag->year();
  t.track = tag->track();
  return t;
}

// A RIFF INFO list as other tools write it: zero-terminated texts. A date
// given replaces the year as the creation date.
std::string InfoList(const Tags& t, const std::string& date = "") {
  std::string body = "INFO";
  auto field = [&](const char* id, const std::string& text) {
    if (!text.empty()) body += RiffChunk(id, text + '\0');
  };
  field("INAM", t.title);
  field("IART", t.artist);
  field("IPRD", t.album);
  field("ICMT", t.comment);
  field("IGNR", t.genre);
  field("ICRD", t.year ? std::to_string(t.year) : date);
  if (t.track) field("IPRT", std::to_string(t.track));
  return RiffChunk("LIST", body);
}

class TagCopierTest : public testing::Test {
 protected:
  void SetUp() override { UsePrivateTempFolder(); }

  // Writes a short WAV with the given extra chunks and encodes it to FLAC
  // with the padding its tags need, or with the one given.
  void MakePair(const std::string& chunks, int64_t padding = -1) {
    WavLayout layout;
    layout.samples = RampSamples16(2000, 2);
    layout.after = chunks;
    WriteBytes(wav_, MakeWav(layout));
    String target = W(flac_);
    EncodingJob job;
    TagFields fields;
    if (ReadTags(W(wav_).TextW(), fields)) job.Padding = TagPadding(fields);
    if (padding >= 0) job.Padding = static_cast<uint32_t>(padding);
    ASSERT_TRUE(job.Encode(W(wav_).TextW(), target)) << job.ErrorText.Data().TextA();
  }
  TagWriteResult Write() {
    TagFields fields;
    return ReadTags(W(wav_).TextW(), fields) ? WriteTags(W(flac_).TextW(), fields)
                                             : TAGS_NOT_WRITTEN;
  }
  bool Copy() { return Write() == TAGS_WRITTEN; }

  TempDir dir_;
  std::string wav_ = dir_ / "song.wav";
  std::string flac_ = dir_ / "song.flac";
};

TEST_F(TagCopierTest, RiffInfoTagsArriveInTheFlacFile) {
  Tags tags{"Title", "Artist", "Album", "A comment", "Jazz", 1999, 7};
  MakePair(InfoList(tags));
  size_t size = ReadBytes(flac_).size();
  ASSERT_TRUE(Copy());
  EXPECT_EQ(TagsOf(flac_), tags);
  // The encoder leaves room for the tags, so the stream is not moved.
  EXPECT_EQ(ReadBytes(flac_).size(), size);
}

TEST_F(TagCopierTest, Id3v2TagsWinOverInfoAndKeepNonLatinText) {
  MakePair(InfoList({"info title", "info artist", "", "", "", 1980, 0}));
  {
    TagLib::RIFF::WAV::File wav(wav_.c_str());
    TagLib::Tag* id3 = wav.ID3v2Tag();
    id3->setTitle(TagLib::String("Песня \xe6\x97\xa5\xe6\x9c\xac", TagLib::String::UTF8));
    id3->setAlbum(TagLib::String("\xe4\xb8\xad\xe6\x96\x87", TagLib::String::UTF8));
    id3->setYear(2021);
    ASSERT_TRUE(wav.save(TagLib::RIFF::WAV::File::AllTags));
  }
  ASSERT_TRUE(Copy());
  // Fields the ID3v2 tag leaves empty come from the INFO tag.
  Tags expected{"Песня \xe6\x97\xa5\xe6\x9c\xac", "info artist", "\xe4\xb8\xad\xe6\x96\x87", "", "",
                2021, 0};
  EXPECT_EQ(TagsOf(flac_), expected);
}

TEST_F(TagCopierTest, InfoTextsThatAreNotUtf8AreCodePage1252) {
  // Smart quotes, a dash and a euro sign as Windows tools write them.
  MakePair(InfoList({"Caf\xe9", "\xc3\x89mile", "\x93Quoted\x94 \x91it\x92s\x92",
                     "\x80 5 \x96 6", "", 0, 0}));
  ASSERT_TRUE(Copy());
  Tags expected{"Caf\xc3\xa9",
                "\xc3\x89mile",
                "\u201cQuoted\u201d \u2018it\u2019s\u2019",
                "\u20ac 5 \u2013 6",
                "",
                0,
                0};
  EXPECT_EQ(TagsOf(flac_), expected);
}

TEST_F(TagCopierTest, InfoYearIsTheFirstRunOfFourDigits) {
  const std::pair<std::string, unsigned> cases[] = {
      {"1999", 1999},
      {"1999-05-24", 1999},
      {"Mon May 24 13:07:47 1999", 1999},
      {"19990524", 1999},  // the compact form of a date
      {"05/24/99  13:07:47", 0},
      {"12345", 0},
      {"May", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    MakePair(InfoList({"t", "", "", "", "", 0, 0}, c.first));
    ASSERT_TRUE(Copy());
    EXPECT_EQ(TagsOf(flac_).year, c.second);
  }
}

TEST_F(TagCopierTest, UntaggedSourceGivesEmptyFields) {
  MakePair("");
  ASSERT_TRUE(Copy());
  EXPECT_EQ(TagsOf(flac_), Tags());
}

// The padding is sized from the source's tags, so that tags of any length
// are written in place: the audio frames never move.
TEST_F(TagCopierTest, LongTagsAreWrittenInPlace) {
  for (size_t length : {0, 1, 2000, 2040, 2100, 4000, 4096, 4200, 12000, 70000}) {
    SCOPED_TRACE(length);
    Tags tags{"Title", "Artist", "Album", std::string(length, 'c'), "Jazz", 1999, 7};
    MakePair(InfoList(tags));
    const std::string before = ReadBytes(flac_);
    ASSERT_EQ(Write(), TAGS_WRITTEN);
    const std::string after = ReadBytes(flac_);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(FlacFrames(after), FlacFrames(before));
    EXPECT_EQ(TagsOf(flac_), tags);
  }
}

// The length of a FLAC file's first metadata block of the given type; -1
// for none.
constexpr int kPaddingBlock = 1;
constexpr int kCommentBlock = 4;
int64_t BlockLength(const std::string& flac, int type) {
  for (size_t at = 4; at + 4 <= flac.size();) {
    const auto* header = reinterpret_cast<const uint8_t*>(flac.data() + at);
    const int64_t length = header[1] << 16 | header[2] << 8 | header[3];
    if ((header[0] & 0x7F) == type) return length;
    if (header[0] & 0x80) break;
    at += 4 + static_cast<size_t>(length);
  }
  return -1;
}

std::string Repeated(const std::string& text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The room left after the tags: the usual padding holds tags of up to 2048
// bytes; longer ones get a padding block that leaves 4096 bytes after them,
// so that a later edit of the tags stays in place too. Texts are counted
// in the UTF-8 bytes they take, so a long non-ASCII comment is written with
// the rest. Tags that no metadata block can hold with that room are not
// written, and the stream keeps the usual padding.
TEST_F(TagCopierTest, PaddingLeftAfterTheTags) {
  // The title "t" and the comment's name take 23 bytes. The encoder writes
  // a padding block of at most 16 MiB with its header.
  constexpr int64_t kLargestPadding = (1 << 24) - 4;
  struct Case {
    const char* name;
    std::string comment;
    int64_t tagBytes;  // 0: not written
    int64_t paddingBefore, paddingAfter;
  };
  const Case cases[] = {
      {"short", "A comment", 32, 4096, 4064},
      {"2048 bytes", std::string(2025, 'c'), 2048, 4096, 2048},
      {"just over 2 KB", std::string(2026, 'c'), 2049, 6145, 4096},
      {"100 KB", std::string(100000, 'c'), 100023, 104119, 4096},
      {"5000 a-umlauts", Repeated("\xc3\xa4", 5000), 10023, 14119, 4096},
      {"3000 CJK characters", Repeated("\xe6\x97\xa5", 3000), 9023, 13119, 4096},
      {"the largest padding", std::string(kLargestPadding - 4096 - 23, 'c'),
       kLargestPadding - 4096, kLargestPadding, 4096},
      {"no room in a padding block", std::string(kLargestPadding - 4096 - 22, 'c'), 0, 4096, 4096},
      {"longer than a block", std::string(17 << 20, 'c'), 0, 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tags tags{"t", "", "", c.comment, "", 0, 0};
    MakePair(InfoList(tags));
    const std::string before = ReadBytes(flac_);
    EXPECT_EQ(BlockLength(before, kPaddingBlock), c.paddingBefore);
    EXPECT_EQ(Write(), c.tagBytes > 0 ? TAGS_WRITTEN : TAGS_NOT_WRITTEN);
    const std::string after = ReadBytes(flac_);
    EXPECT_EQ(BlockLength(after, kPaddingBlock), c.paddingAfter);
    EXPECT_EQ(BlockLength(after, kCommentBlock) - BlockLength(before, kCommentBlock), c.tagBytes);
    // In place: the audio frames stay where they were.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(FlacFrames(after) == FlacFrames(before));
    const Tags got = TagsOf(flac_);
    EXPECT_TRUE(got == (c.tagBytes > 0 ? tags : Tags()))
        << "title \"" << got.title << "\", comment of " << got.comment.size() << " bytes";
  }
}

// A channel mask kept beside the tags is counted in the padding: the room
// the tags leave is the same with it as without it, and the field arrives
// as the flac tool writes it.
TEST_F(TagCopierTest, ChannelMaskIsCountedInThePadding) {
  Tags tags{"Title", "Artist", "Album", std::string(3000, 'c'), "Jazz", 1999, 7};
  int64_t left[2] = {};
  for (uint32_t mask : {0u, 0x60Fu}) {
    SCOPED_TRACE(mask);
    MakePair(InfoList(tags));
    TagFields fields;
    ASSERT_TRUE(ReadTags(W(wav_).TextW(), fields));
    fields.channelMask = mask;
    String target = W(flac_);
    EncodingJob job;
    job.Padding = TagPadding(fields);
    ASSERT_TRUE(job.Encode(W(wav_).TextW(), target)) << job.ErrorText.Data().TextA();
    const std::string before = ReadBytes(flac_);
    ASSERT_EQ(WriteTags(W(flac_).TextW(), fields), TAGS_WRITTEN);
    const std::string after = ReadBytes(flac_);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(TagsOf(flac_), tags);
    left[mask != 0] = BlockLength(after, kPaddingBlock);
    TagLib::FLAC::File file(flac_.c_str());
    TagLib::Ogg::FieldListMap map = file.xiphComment()->fieldListMap();
    if (mask == 0) {
      EXPECT_FALSE(map.contains("WAVEFORMATEXTENSIBLE_CHANNEL_MASK"));
    } else {
      EXPECT_EQ(map["WAVEFORMATEXTENSIBLE_CHANNEL_MASK"].toString().to8Bit(), "0x060F");
    }
  }
  EXPECT_GT(left[0], 0);
  EXPECT_EQ(left[1], left[0]);
}

// Tags that need more room than the file has are not written: TagLib would
// move the audio to make room.
TEST_F(TagCopierTest, TagsWithoutRoomLeaveTheFileAlone) {
  MakePair(InfoList({"t", "", "", std::string(12000, 'c'), "", 0, 0}), kDefaultPadding);
  const std::string before = ReadBytes(flac_);
  EXPECT_EQ(Write(), TAGS_NOT_WRITTEN);
  EXPECT_EQ(ReadBytes(flac_), before);
}

// A write into the metadata that fails puts the old metadata back; when
// that fails too, the file is reported as damaged.
TEST_F(TagCopierTest, FailedWritesPutTheOldMetadataBack) {
  MakePair(InfoList({"t", "a", "", "", "", 0, 0}));
  const std::string before = ReadBytes(flac_);
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    int writes = 0;
    FileCallHooks hooks;
    hooks.writeAt = [&](int, int64_t offset) {
      EXPECT_EQ(offset, 0);
      return ++writes <= failures ? ENOSPC : 0;
    };
    ScopedFileCallHooks scoped(hooks);
    if (failures == 1) {
      EXPECT_EQ(Write(), TAGS_NOT_WRITTEN);
      EXPECT_EQ(ReadBytes(flac_), before);
    } else {
      EXPECT_EQ(Write(), TAGS_FILE_DAMAGED);
    }
    EXPECT_EQ(writes, 2);
  }
}

// A job that writes its source's tags into the new file before it takes
// the target's name, as the program's own job does.
class TaggingJob : public EncodingJob {
 public:
  explicit TaggingJob(const std::string& source) {
    if (ReadTags(W(source).TextW(), fields_)) Padding = TagPadding(fields_);
  }
  bool CompleteOutput(const char16_t* newFile, const String&) override {
    return WriteTags(newFile, fields_) == TAGS_WRITTEN;
  }

 private:
  TagFields fields_;
};

// Killed while the tags are written, a conversion leaves the old target as
// it was: the tags go into the new file before it takes the target's name.
TEST_F(TagCopierTest, KillAtTheTagStepLeavesTheTargetAsItWas) {
  MakePair(InfoList({"t", "a", "", std::string(12000, 'c'), "", 0, 0}));
  WriteBytes(flac_, "old content");
  const int status = RunInChild([&] {
    FileCallHooks hooks;
    hooks.writeAt = [](int, int64_t) { return raise(SIGKILL); };
    ScopedFileCallHooks scoped(hooks);
    TaggingJob job(wav_);
    String target = W(flac_);
    job.Encode(W(wav_).TextW(), target);
    return 0;
  });
  EXPECT_EQ(status, 128 + SIGKILL);
  // Its temporary file stays in the private temporary folder, which goes
  // with the test program.
  EXPECT_EQ(ReadBytes(flac_), "old content");
}

// A source deeper than the longest path the system takes is read too.
TEST_F(TagCopierTest, SourceDeeperThanTheSystemsLongestPath) {
  std::string folder = dir_.path();
  while (folder.size() <= 4096) {
    folder += "/" + std::string(250, 'f');
    ASSERT_TRUE(OsCreateDirectory(W(folder).TextW()));
  }
  const String source = W(folder + "/song.wav");
  WavLayout layout;
  layout.samples = RampSamples16(100, 2);
  layout.after = InfoList({"Deep", "Artist", "", "", "", 2001, 0});
  const std::string bytes = MakeWav(layout);
  int fd = OsOpenFile(source.TextW(), OS_ACCESS_WRITE, 0, OS_CREATE_NEW);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(static_cast<int32_t>(bytes.size()),
            OsWriteFile(fd, bytes.data(), static_cast<int32_t>(bytes.size())));
  OsCloseFile(fd);
  TagFields fields;
  ASSERT_TRUE(ReadTags(source.TextW(), fields));
  EXPECT_EQ(U8(fields.title), "Deep");
  EXPECT_EQ(U8(fields.artist), "Artist");
  EXPECT_EQ(fields.year, 2001u);
}

TEST_F(TagCopierTest, ReadOnlySourceIsLeftAlone) {
  MakePair(InfoList({"t", "", "", "", "", 0, 3}));
  ASSERT_EQ(chmod(wav_.c_str(), 0444), 0);
  struct stat before, after;
  ASSERT_EQ(stat(wav_.c_str(), &before), 0);
  ASSERT_TRUE(Copy());
  // Reading may change the access time; nothing else of the source moves.
  ASSERT_EQ(stat(wav_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(TagsOf(flac_).title, "t");
}

TEST_F(TagCopierTest, FailsWhenAFileCannotBeUsed) {
  MakePair(InfoList({"t", "", "", "", "", 0, 0}));
  TagFields fields;
  EXPECT_FALSE(ReadTags(W(dir_ / "missing.wav").TextW(), fields));
  ASSERT_TRUE(ReadTags(W(wav_).TextW(), fields));
  WriteBytes(dir_ / "text.flac", "not audio");
  EXPECT_EQ(WriteTags(W(dir_ / "text.flac").TextW(), fields), TAGS_NOT_WRITTEN);
  EXPECT_EQ(ReadBytes(dir_ / "text.flac"), "not audio");
}

TEST_F(TagCopierTest, UnwritableTargetFails) {
  MakePair(InfoList({"t", "", "", "", "", 0, 0}));
  std::string before = ReadBytes(flac_);
  if (!SetImmutable(flac_, true)) {
    GTEST_SKIP() << "the file system of the temporary folder has no immutable files";
  }
  EXPECT_FALSE(Copy());
  SetImmutable(flac_, false);
  EXPECT_EQ(ReadBytes(flac_), before);
}

}  // namespace
