// Tests of tag copying: WAV sources with RIFF INFO and ID3v2 tags, encoded
// to FLAC, their tags copied and read back through TagLib.
#include "tags/tag_copier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <string>

#include "encoding/encoding_job.h"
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

Tags ReadTags(const std::string& path) {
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
  // Writes a short WAV with the given extra chunks and encodes it to FLAC.
  void MakePair(const std::string& chunks) {
    WavLayout layout;
    layout.samples = RampSamples16(2000, 2);
    layout.after = chunks;
    WriteBytes(wav_, MakeWav(layout));
    String target = W(flac_);
    EncodingJob job;
    ASSERT_TRUE(job.Encode(W(wav_).TextW(), target)) << job.ErrorText.Data().TextA();
  }
  bool Copy() { return CopyTags(W(wav_).TextW(), W(flac_).TextW()); }

  TempDir dir_;
  std::string wav_ = dir_ / "song.wav";
  std::string flac_ = dir_ / "song.flac";
};

TEST_F(TagCopierTest, RiffInfoTagsArriveInTheFlacFile) {
  Tags tags{"Title", "Artist", "Album", "A comment", "Jazz", 1999, 7};
  MakePair(InfoList(tags));
  size_t size = ReadBytes(flac_).size();
  ASSERT_TRUE(Copy());
  EXPECT_EQ(ReadTags(flac_), tags);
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
  EXPECT_EQ(ReadTags(flac_), expected);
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
  EXPECT_EQ(ReadTags(flac_), expected);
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
    EXPECT_EQ(ReadTags(flac_).year, c.second);
  }
}

TEST_F(TagCopierTest, UntaggedSourceGivesEmptyFields) {
  MakePair("");
  ASSERT_TRUE(Copy());
  EXPECT_EQ(ReadTags(flac_), Tags());
}

TEST_F(TagCopierTest, ReadOnlySourceIsLeftAloneAndReadOnlyTargetIsMadeWritable) {
  MakePair(InfoList({"t", "", "", "", "", 0, 3}));
  ASSERT_EQ(chmod(wav_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(flac_.c_str(), 0444), 0);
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
  ASSERT_EQ(stat(flac_.c_str(), &after), 0);
  EXPECT_TRUE(after.st_mode & S_IWUSR);
  EXPECT_EQ(ReadTags(flac_).title, "t");
}

TEST_F(TagCopierTest, FailsWhenAFileCannotBeUsed) {
  MakePair(InfoList({"t", "", "", "", "", 0, 0}));
  EXPECT_FALSE(CopyTags(W(dir_ / "missing.wav").TextW(), W(flac_).TextW()));
  WriteBytes(dir_ / "text.flac", "not audio");
  EXPECT_FALSE(CopyTags(W(wav_).TextW(), W(dir_ / "text.flac").TextW()));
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
