// Tests of String: sizing rules, the central Replace edit (also with a
// source inside the String's own block), editing, splitting, searching,
// comparing and word wrapping.
#include "core/string.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fatal.h"
#include "core/text.h"
#include "test_util.h"

namespace {

std::string Bytes(const String& s) { return std::string(s.TextA(), s.Length()); }

String A(const std::string& bytes) {
  return String::FromA(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The invariants every String must keep.
void ExpectValid(const String& s) {
  if (s.Buffer() == nullptr) {
    EXPECT_EQ(0, s.Length());
    EXPECT_EQ(0, s.Capacity());
    return;
  }
  // Two zero bytes follow the content, so that it ends as an 8-bit and as a 16-bit text. The check
  // is an ASSERT because the next two lines would otherwise read past the block.
  ASSERT_GE(s.Capacity(), s.Length() + 2);
  EXPECT_EQ(0, s.Buffer()[s.Length()]);
  EXPECT_EQ(0, s.Buffer()[s.Length() + 1]);
}

TEST(StringTest, EmptyStringHasNoBlockButHandsOutEmptyTexts) {
  String s;
  EXPECT_EQ(nullptr, s.Buffer());
  EXPECT_EQ(0, s.Length());
  EXPECT_EQ(0, s.Capacity());
  // Without a block the texts still point at a zero unit, so callers can read them without a null
  // check.
  ASSERT_NE(nullptr, s.TextA());
  ASSERT_NE(nullptr, s.TextW());
  EXPECT_EQ(0, s.TextA()[0]);
  EXPECT_EQ(0, s.TextW()[0]);

  s.SetA("abc");
  s.MakeEmpty();
  EXPECT_NE(nullptr, s.Buffer());
  EXPECT_EQ(0, s.Length());
  EXPECT_STREQ("", s.TextA());
  s.Free();
  ExpectValid(s);
  EXPECT_EQ(nullptr, s.Buffer());
}

TEST(StringTest, SetLengthUsesTheSlackRules) {
  struct Case {
    int32_t n;
    int32_t capacity;
  };
  // Up to 63 bytes the capacity is n + 2, the room for the terminator. From 64 it is n + 40 and
  // from 16384 n + 1024, so 63 gives 65 but 64 gives 104.
  const Case cases[] = {{1, 3},     {10, 12},       {63, 65},       {64, 104},
                        {100, 140}, {16383, 16423}, {16384, 17408}, {20000, 21024}};
  for (const Case& c : cases) {
    String s;
    ASSERT_NE(nullptr, s.SetLength(c.n));
    EXPECT_EQ(c.n, s.Length());
    EXPECT_EQ(c.capacity, s.Capacity()) << "n=" << c.n;
    ExpectValid(s);
  }
}

TEST(StringTest, SetLengthShrinksOnlyWhenMoreThan1024BytesLieIdle) {
  String s;
  s.SetLength(20000);
  std::memset(s.Buffer(), 'x', 20000);
  // 20001 bytes fit the 21024 already there, so the block stays. Idle bytes are counted as
  // capacity minus length, terminator included.
  s.SetLength(20001);
  s.SetLength(20000);  // exactly 1024 bytes idle: kept
  EXPECT_EQ(21024, s.Capacity());
  s.SetLength(19999);  // 1025 bytes idle: given back
  EXPECT_EQ(21023, s.Capacity());
  // 20923 bytes would lie idle, so the block is cut to the size a new String of 100 bytes gets,
  // and the first 100 bytes survive the change.
  s.SetLength(100);
  EXPECT_EQ(140, s.Capacity());
  EXPECT_EQ(std::string(100, 'x'), Bytes(s));
  s.SetLength(50);  // 90 idle: kept
  EXPECT_EQ(140, s.Capacity());
  EXPECT_EQ(std::string(50, 'x'), Bytes(s));
  ExpectValid(s);
}

TEST(StringTest, TerminatorFollowsEveryLength) {
  String s;
  for (int32_t n : {7, 8, 3, 64, 63, 1}) {
    char* p = s.SetLength(n);
    std::memset(p, 'a', n);
    s.SetLength(n);
    ExpectValid(s);
  }
  // A length of zero gives up the block, unlike MakeEmpty, so there is no pointer to return. A
  // negative length also returns null.
  EXPECT_EQ(nullptr, s.SetLength(0));
  EXPECT_EQ(nullptr, s.Buffer());
  EXPECT_EQ(nullptr, s.SetLength(-5));
}

TEST(StringTest, OtherSizingOperations) {
  String s;
  s.SetLengthSlack(10, 100);
  EXPECT_EQ(110, s.Capacity());
  s.SetLengthSlack(3, 100);  // never shrinks
  EXPECT_EQ(110, s.Capacity());
  ExpectValid(s);
  s.SetLengthSlack(200, 0);  // at least two bytes of room
  EXPECT_EQ(202, s.Capacity());

  // Exact means length + 2 in both directions: 202 bytes shrink to 7.
  s.SetLengthExact(5);
  EXPECT_EQ(7, s.Capacity());
  s.SetLengthExact(0);
  EXPECT_EQ(nullptr, s.Buffer());

  s.TrySetLength(100);
  EXPECT_EQ(102, s.Capacity());
  std::memset(s.Buffer(), 'q', 100);
  EXPECT_EQ(nullptr, s.TrySetLength(kToEnd));  // cannot exist: String kept
  EXPECT_EQ(std::string(100, 'q'), Bytes(s));
  ExpectValid(s);

  String r;
  r.Reserve(50);
  EXPECT_EQ(50, r.Capacity());
  EXPECT_EQ(0, r.Length());
  EXPECT_EQ(0, r.Buffer()[0]);
  EXPECT_EQ(0, r.Buffer()[1]);
  r.SetA("abcdef");
  r.Reserve(4);  // never below length + 2
  EXPECT_GE(r.Capacity(), 8);
  EXPECT_EQ("abcdef", Bytes(r));

  String e;
  e.SetA("ab");
  char* tail = e.Extend(3);
  std::memcpy(tail, "cde", 3);
  EXPECT_EQ("abcde", Bytes(e));
  EXPECT_EQ(nullptr, e.Extend(0));
}

TEST(StringTest, SyncLengthWReadsForeignText) {
  String s;
  s.SetLength(20);
  std::memcpy(s.Buffer(), u"hey", 8);
  EXPECT_EQ(3, s.SyncLengthW());
  EXPECT_EQ(6, s.Length());
  EXPECT_EQ("hey", U8(s));
  // Without a zero unit the length stops short of the terminator.
  std::memset(s.Buffer(), 'z', s.Capacity());
  // The fill overwrites the terminator too. With a capacity of 22 the result is 10 units, which
  // leaves two bytes for a new terminator.
  int32_t units = s.SyncLengthW();
  EXPECT_EQ((s.Capacity() - 2) / 2, units);
  ExpectValid(s);
}

TEST(StringTest, LifetimeMovesAndCopiesOwnBlocks) {
  String a = A("hello");
  String b(a);
  EXPECT_NE(a.Buffer(), b.Buffer());
  EXPECT_TRUE(a.Equals(b));

  String c(std::move(b));
  EXPECT_EQ(nullptr, b.Buffer());
  EXPECT_EQ("hello", Bytes(c));

  c.Take(c);
  EXPECT_EQ("hello", Bytes(c));

  a.Take(c);
  EXPECT_EQ("hello", Bytes(a));
  EXPECT_EQ(0, c.Capacity());

  // Detach hands the block to the caller, who then owns it. Adopt takes it back with a length of
  // 4, so the terminator overwrites the o and the capacity is known as 4 + 2.
  char* block = a.Detach();
  EXPECT_EQ(nullptr, a.Buffer());
  EXPECT_STREQ("hello", block);
  a.Adopt(block, 4);
  EXPECT_EQ("hell", Bytes(a));
  EXPECT_EQ(6, a.Capacity());
  ExpectValid(a);
  a.Adopt(static_cast<char*>(std::malloc(8)), 0);
  EXPECT_EQ(nullptr, a.Buffer());

  String d;
  d = a = A("xy");
  EXPECT_EQ("xy", Bytes(d));
}

TEST(StringTest, AccessOutOfRangeIsNeutral) {
  String s = W("ab");
  EXPECT_EQ('a', s.ByteAt(0));
  // The content is the four bytes a 0 b 0. Reads outside it give 0 or null, where ByteRef ends the
  // process.
  EXPECT_EQ(0, s.ByteAt(4));
  EXPECT_EQ(0, s.ByteAt(-1));
  EXPECT_EQ(u'b', s.CharAtW(1));
  EXPECT_EQ(0, s.CharAtW(2));
  EXPECT_EQ(s.Buffer() + 2, s.BytePtr(2));
  EXPECT_EQ(nullptr, s.BytePtr(5));
  EXPECT_EQ(nullptr, s.CharPtrW(-1));
  EXPECT_EQ(nullptr, String().BytePtr(0));

  char out[8] = {};
  EXPECT_TRUE(s.CopyOut(out, 3));
  EXPECT_EQ(0, std::memcmp(out, "a\0b", 3));
  EXPECT_FALSE(s.CopyOut(nullptr, 3));
  EXPECT_FALSE(String().CopyOut(out, 3));

  s.ByteRef(0) = 'c';
  EXPECT_EQ("cb", U8(s));
}

// A death test matches its pattern against what the child process writes to stderr, so the message
// is sent there.
void ShowOnStderr(const char* text) { std::fputs(text, stderr); }

TEST(StringDeathTest, ByteRefOutsideTheContentIsFatal) {
  // Index 3 is the first terminator byte. It lies in the block but not in the content, so ByteRef
  // refuses it.
  String s = A("abc");
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowOnStderr);
        s.ByteRef(3) = 'x';
      },
      testing::ExitedWithCode(1), "Internal Fatal Error\r\nModule: kv_core\r\nLine: ");
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowOnStderr);
        String().ByteRef(0) = 'x';
      },
      testing::ExitedWithCode(1), "Module: kv_core");
}

TEST(StringTest, ReplaceEdits) {
  struct Case {
    const char* start;
    int32_t pos;
    int32_t del;
    const char* source;  // null: no source
    bool ok;
    const char* result;
  };
  const Case cases[] = {
      {"hello", 5, 0, " you", true, "hello you"},  // pos at the end appends
      {"hello", 6, 0, "x", false, "hello"},        // pos past the end
      {"hello", -1, 0, "x", false, "hello"},
      {"hello", 2, 0, "", false, "hello"},  // nothing to do
      {"hello", 2, 0, nullptr, false, "hello"},
      {"hello", 1, 3, "EYYY", true, "hEYYYo"},  // grow in the middle
      {"hello", 1, 3, "E", true, "hEo"},        // shrink in the middle
      {"hello", 1, 3, "ABC", true, "hABCo"},    // same size
      {"hello", 1, 100, "i", true, "hi"},       // deletion clamped
      {"hello", 0, 5, nullptr, true, ""},       // delete everything
      {"hello", 4, 1, nullptr, true, "hell"},
      {"", 0, 0, "new", true, "new"},
  };
  for (const Case& c : cases) {
    String s = A(c.start);
    // A null source counts as zero bytes, which turns the call into a plain deletion. If there is
    // nothing to delete either, Replace returns false and the text stays.
    int32_t n = c.source ? static_cast<int32_t>(std::strlen(c.source)) : 0;
    EXPECT_EQ(c.ok, s.Replace(c.pos, c.del, c.source, n)) << c.start << " " << c.pos;
    EXPECT_EQ(c.result, Bytes(s)) << c.start << " " << c.pos;
    ExpectValid(s);
  }
}

TEST(StringTest, ReplaceUsesItsOwnSlack) {
  struct Case {
    int32_t n;
    int32_t capacity;
  };
  // Replace adds 14 bytes at lengths 5 and 127, 48 at 128, 96 at 4096 and 2048 at 16384. These are
  // not the steps of SetLength, which gives 5 bytes a capacity of 7.
  for (const Case& c :
       {Case{5, 19}, Case{127, 141}, Case{128, 176}, Case{4096, 4192}, Case{16384, 18432}}) {
    String s;
    std::string text(c.n, 'r');
    ASSERT_TRUE(s.Replace(0, 0, text.data(), c.n));
    EXPECT_EQ(c.capacity, s.Capacity()) << c.n;
  }
}

// Every combination of a source taken from the String itself: before, over
// and after the edited range, growing and shrinking, so that the block
// moves and the tail moves.
TEST(StringTest, ReplaceWithSourceInsideOwnBlock) {
  const std::string start = "0123456789abcdefghij";
  const int32_t size = static_cast<int32_t>(start.size());
  for (int32_t pos = 0; pos <= size; pos += 3) {
    for (int32_t del : {0, 1, 4, 30}) {
      for (int32_t offset = 0; offset < size; offset += 4) {
        for (int32_t n = 1; n + offset <= size; n += 5) {
          String s = A(start);
          s.SetLengthExact(size);  // no room: any growth moves the block
          std::string expect = start;
          // The expected text is built from a separate copy, so it is right even when Replace
          // moves the bytes it reads from.
          expect.replace(pos, del, start.substr(offset, n));
          bool ok = s.Replace(pos, del, s.Buffer() + offset, n);
          ASSERT_TRUE(ok);
          ASSERT_EQ(expect, Bytes(s)) << pos << " " << del << " " << offset << " " << n;
          ExpectValid(s);
        }
      }
    }
  }
}

TEST(StringTest, AppendingToItselfDoublesTheContent) {
  String s = A("abc");
  // With no spare room the append has to move the block that also holds its source.
  s.SetLengthExact(3);
  EXPECT_TRUE(s.Append(s));
  EXPECT_EQ("abcabc", Bytes(s));
  String w = W("xy");
  w.AppendW(w.TextW(), w.LengthW());
  EXPECT_EQ("xyxy", U8(w));
  EXPECT_FALSE(s.Append(String()));
}

TEST(StringTest, Assignments) {
  String s;
  s.SetA("hello world", 5);
  EXPECT_EQ("hello", Bytes(s));
  s.SetA(s.Buffer() + 1, 3);  // a range of itself stays in place
  EXPECT_EQ("ell", Bytes(s));
  s.SetA("x", 0);
  EXPECT_EQ(nullptr, s.Buffer());
  s.SetA(nullptr, 4);
  EXPECT_EQ(nullptr, s.Buffer());

  s.SetW(u"wide");
  EXPECT_EQ(8, s.Length());
  s.SetExactA("exact");
  EXPECT_EQ(7, s.Capacity());
  s.SetExactW(u"ab");
  EXPECT_EQ(6, s.Capacity());
  EXPECT_EQ("ab", U8(s));

  String a = A("ab");
  String b = A("cd");
  s.SetConcat(a, b);
  EXPECT_EQ("abcd", Bytes(s));
  EXPECT_EQ(6, s.Capacity());
  // The destination is both sources, so its old bytes are needed until the new text is complete.
  a.SetConcat(a, a);
  EXPECT_EQ("abab", Bytes(a));
  a.SetConcat(String(), String());
  EXPECT_EQ(nullptr, a.Buffer());

  s.SetSwappedW(u"AB", 2);
  // Each unit is stored high byte first: 0x0041 becomes 00 41. Swapping the result again brings
  // back the normal order.
  EXPECT_EQ(std::string("\0A\0B", 4), Bytes(s));
  s.SetSwappedW(s.TextW(), 2);  // in place
  EXPECT_EQ("AB", U8(s));

  s = W("caf\u00e9\u20ac");
  // Narrowing keeps the low byte of each unit, so U+20AC becomes AC. It is no conversion to a code
  // page.
  s.SetNarrowedW(s.TextW(), s.LengthW());
  EXPECT_EQ("caf\xe9\xac", Bytes(s));

  // The empty entry adds nothing; the list ends at the null pointer, not at the first empty text.
  const char* const list[] = {"one", "", "two", nullptr};
  s.Free();
  s.SetListA(list);
  EXPECT_EQ("onetwo", Bytes(s));
  EXPECT_EQ(6 + 1024, s.Capacity());  // one growth with the list slack
  s.AppendListA(list);
  EXPECT_EQ("onetwoonetwo", Bytes(s));
  const char16_t* const wide[] = {u"a", u"bc", nullptr};
  String w;
  w.AppendListW(wide);
  EXPECT_EQ("abc", U8(w));

  for (int32_t v : {0, 7, -42, 2147483647, static_cast<int32_t>(0x80000000)}) {
    s.SetIntW(v);
    EXPECT_EQ(std::to_string(v), U8(s));
    EXPECT_EQ(std::to_string(v), U8(String::FromIntW(v)));
  }
}

TEST(StringTest, Appends) {
  String s = W("a");
  s.AppendCharW(u'b');
  s.AppendIntW(-12);
  s.AppendWThen(u"/", W("c"));
  s.AppendWThen(u"!", String());
  EXPECT_EQ("ab-12/c!", U8(s));

  String n;
  n.EnsureLineEndA();
  EXPECT_EQ("\r\n", Bytes(n));
  // An empty text got CR LF above, but a bare LF at the end already counts as a line end.
  n.SetA("x\n");
  n.EnsureLineEndA();
  EXPECT_EQ("x\n", Bytes(n));
  n.SetA("x");
  n.EnsureLineEndA();
  n.AppendByte('y');
  EXPECT_EQ("x\r\ny", Bytes(n));
}

TEST(StringTest, UnitEdits) {
  String s = W("hello");
  EXPECT_TRUE(s.ReplaceW(1, 3, u"ipp", 3));
  EXPECT_EQ("hippo", U8(s));
  EXPECT_TRUE(s.ReplaceW(2, kToEnd, W("t")));
  EXPECT_EQ("hit", U8(s));
  EXPECT_TRUE(s.InsertW(0, u"whole", 2));
  EXPECT_TRUE(s.InsertW(2, u"at", 100));  // stops at the zero
  EXPECT_EQ("whathit", U8(s));
  // The text has 7 units, so 8 is past the end, while 7 is the end itself and appends.
  EXPECT_FALSE(s.InsertW(8, u"x"));
  EXPECT_TRUE(s.InsertCharW(7, u'!'));
  EXPECT_TRUE(s.EraseW(0, 4));
  EXPECT_EQ("hit!", U8(s));
  EXPECT_TRUE(s.EraseW(2, kToEnd));
  EXPECT_EQ("hi", U8(s));
  s.TruncateW(5);
  EXPECT_EQ("hi", U8(s));
  s.TruncateW(1);
  EXPECT_EQ("h", U8(s));

  String b = A("abcdef");
  EXPECT_EQ(3, b.ReplaceTextA(1, 2, "XYZ"));
  EXPECT_EQ("aXYZdef", Bytes(b));
  // The drop calls return how many bytes went: asked for 10 with 4 left, DropBack gives 4, and on
  // an empty String DropFront gives 0.
  EXPECT_EQ(2, b.DropFront(2));
  EXPECT_EQ(1, b.DropBack(1));
  EXPECT_EQ("YZde", Bytes(b));
  EXPECT_EQ(4, b.DropBack(10));
  EXPECT_EQ(0, b.DropFront(3));

  String w = W("abcdef");
  EXPECT_EQ(1, w.DropFrontW(1));
  EXPECT_EQ(2, w.DropBackW(2));
  EXPECT_EQ("bcd", U8(w));
  w.KeepRangeW(1, 1);
  EXPECT_EQ("c", U8(w));
  w.KeepRangeW(0, INT32_MIN);  // a negative count keeps nothing
  EXPECT_EQ(nullptr, w.Buffer());

  String k = A("0123456789");
  k.KeepRange(20, 2);  // out of range: unchanged
  EXPECT_EQ("0123456789", Bytes(k));
  k.KeepRange(7, 100);
  EXPECT_EQ("789", Bytes(k));

  String r = A("a-b-c-d-e");
  // The range is bytes 2 to 5, so the dashes at 3 and 5 go and those at 1 and 7 stay.
  EXPECT_EQ(2, r.RemoveAllByte('-', 2, 4));
  EXPECT_EQ("a-bcd-e", Bytes(r));
  EXPECT_EQ(0, r.RemoveAllByte('-', -1, INT32_MIN));
  EXPECT_EQ(2, r.RemoveAllByte('-', -5, 100));
  EXPECT_EQ("abcde", Bytes(r));
  ExpectValid(r);

  String sw = A("abcde");
  // Bytes are swapped in pairs; the odd one at the end, e, has no partner and stays.
  sw.SwapBytes();
  EXPECT_EQ("badce", Bytes(sw));

  String p = A("x");
  EXPECT_FALSE(p.PrependIfMissingA('x'));
  EXPECT_TRUE(p.PrependIfMissingA('/'));
  EXPECT_EQ("/x", Bytes(p));
  EXPECT_TRUE(p.DropFirstIfA('/'));
  EXPECT_FALSE(p.DropLastIfA('/'));
  EXPECT_TRUE(p.DropLastIfA('x'));
  EXPECT_EQ(nullptr, p.Buffer());
}

TEST(StringTest, TrimAndDropHelpers) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Outer blanks go first, then one pair of quotes, then the blanks inside them. A quote without a
  // partner stays, except when it is the whole text.
  const Case cases[] = {
      {"  \"/music/a b.wav\"  \r\n", "/music/a b.wav"},
      {"\"", ""},
      {"\"\"", ""},
      {"\" x \"", "x"},
      {"\t plain \n", "plain"},
      {"\"open", "\"open"},
      {"", ""},
  };
  for (const Case& c : cases) {
    String s = W(c.in);
    s.Trim();
    EXPECT_EQ(c.out, U8(s)) << c.in;
    ExpectValid(s);
  }

  String s = W("xxabcxy");
  // The argument is a set of characters, not a text: from the right both y and x go, in whatever
  // order they stand.
  EXPECT_EQ(2, s.TrimLeftW(u"x"));
  EXPECT_EQ(2, s.TrimRightW(u"yx"));
  EXPECT_EQ("abc", U8(s));
  EXPECT_TRUE(s.DropFirstIfInW(u"za"));
  EXPECT_FALSE(s.DropFirstIfInW(u"z"));
  EXPECT_TRUE(s.DropLastIfW(u'c'));
  EXPECT_EQ("b", U8(s));

  String f = W("song.FLAC");
  EXPECT_FALSE(f.DropSuffixW(u".flac"));
  EXPECT_TRUE(f.DropSuffixNoCaseW(u".flac"));
  EXPECT_EQ("song", U8(f));
  EXPECT_FALSE(f.DropSuffixW(u"longer than it"));
  // The count cuts the suffix to "ng", so the XX is not compared.
  EXPECT_TRUE(f.DropSuffixW(u"ngXX", 2));
  EXPECT_EQ("so", U8(f));
}

TEST(StringTest, PadW) {
  struct Case {
    const char* in;
    int32_t width;
    uint32_t flags;
    const char* out;
  };
  // Width counts UTF-16 units unless PAD_COUNT_CHARS is set: e with a combining mark is two units
  // but one character, so it needs the flag to be padded to 2. Without PAD_LEFT the zeros go to
  // the right, and without PAD_TRUNCATE a longer text stays whole.
  const Case cases[] = {
      {"7", 3, PAD_LEFT, "007"},
      {"7", 3, 0, "700"},
      {"1234", 3, PAD_LEFT, "1234"},
      {"1234", 3, PAD_TRUNCATE, "123"},
      {"1234", 0, PAD_TRUNCATE, ""},
      {"", 2, 0, "00"},
      {"ab", INT32_MIN, 0, "ab"},
      // A combining mark does not count with PAD_COUNT_CHARS and stays with
      // its letter when truncating.
      {"e\xcc\x81", 2, PAD_COUNT_CHARS | PAD_LEFT, "0e\xcc\x81"},
      {"e\xcc\x81", 2, PAD_LEFT, "e\xcc\x81"},
      {"ae\xcc\x81x", 2, PAD_COUNT_CHARS | PAD_TRUNCATE, "ae\xcc\x81"},
  };
  for (const Case& c : cases) {
    String s = W(c.in);
    s.PadW(c.width, u'0', c.flags);
    EXPECT_EQ(c.out, U8(s)) << c.in << " " << c.width;
    ExpectValid(s);
  }
}

TEST(StringTest, BumpNumberW) {
  struct Case {
    const char* in;
    int32_t increment;
    int32_t fallback;
    bool noSign;
    const char* out;
    int32_t result;
  };
  // The smallest int32 as fallback means that a text without a number stays as it is and this
  // value is returned; another fallback, like 2, is appended.
  const int32_t kNone = static_cast<int32_t>(0x80000000);
  // The digits keep their leading zeros, 009 to 010, and may grow, 99 to 100. A minus before them
  // belongs to the number, so a-5 goes to a-4; with noSign it is plain text and 5 goes to 6.
  const Case cases[] = {
      {"file009", 1, kNone, false, "file010", 10},
      {"a-5", 1, kNone, false, "a-4", -4},
      {"a-5", 1, kNone, true, "a-6", 6},
      {"file", 1, kNone, false, "file", kNone},
      {"file", 1, 2, false, "file2", 2},
      {"x99", 1, kNone, false, "x100", 100},
      {"n-05", 1, kNone, false, "n-04", -4},  // the sign stays before the zeros
      {"n0", -1, kNone, false, "n-1", -1},
      {"n-1", 1, kNone, false, "n0", 0},
      {"7", 5, kNone, false, "12", 12},
  };
  for (const Case& c : cases) {
    String s = W(c.in);
    EXPECT_EQ(c.result, s.BumpNumberW(c.increment, c.fallback, c.noSign)) << c.in;
    EXPECT_EQ(c.out, U8(s)) << c.in;
  }

  String s = W("take 5 of 9");
  // The second argument is where the search starts: from 0 it finds the 5, from 8 the 9 behind it.
  // Without a number the increment itself is appended.
  EXPECT_EQ(15, s.BumpNumberAtW(10, 0));
  EXPECT_EQ("take 15 of 9", U8(s));
  EXPECT_EQ(8, s.BumpNumberAtW(-1, 8));
  EXPECT_EQ("take 15 of 8", U8(s));
  String none = W("none");
  EXPECT_EQ(3, none.BumpNumberAtW(3, 0));
  EXPECT_EQ("none3", U8(none));
}

TEST(StringTest, Splitting) {
  // A doubled quote inside stands for one quote, and a single one closes. The quoted part and its
  // quotes leave the source.
  String q = W("|a ||b|| c| rest");
  EXPECT_EQ("a |b| c", U8(q.PopQuotedW(u'|', 0)));
  EXPECT_EQ(" rest", U8(q));
  EXPECT_EQ("", U8(q.PopQuotedW(u'|', 0)));  // not at a quote: unchanged
  EXPECT_EQ(" rest", U8(q));
  String open = W("x\"never closed");
  // The opening quote is at unit 1, so the x before it stays. With no closing quote the rest of
  // the text is taken.
  EXPECT_EQ("never closed", U8(open.PopQuotedW(u'"', 1)));
  EXPECT_EQ("x", U8(open));
  String empty = W("\"\"tail");
  EXPECT_EQ("", U8(empty.PopQuotedW(u'"', 0)));
  EXPECT_EQ("tail", U8(empty));

  struct LineCase {
    std::u16string in;
    const char* line;
    const char* rest;
  };
  // CR LF and LF CR are one break each, two LF are two. A zero unit ends a line as well and is a
  // break of its own, so the LF behind it stays.
  const LineCase lines[] = {
      {u"one\r\ntwo", "one", "two"}, {u"one\n\rtwo", "one", "two"},
      {u"one", "one", ""},           {u"one\n\ntwo", "one", "\ntwo"},
      {u"\rtwo", "", "two"},         {std::u16string(u"a\0\nb", 4), "a", "\nb"},
  };
  for (const LineCase& c : lines) {
    String s = String::FromW(c.in.data(), static_cast<int32_t>(c.in.size()));
    EXPECT_EQ(c.line, U8(s.PopLineW()));
    EXPECT_EQ(c.rest, U8(s));
  }

  String s = W("key=value=x");
  // The separator itself is dropped, and later ones stay in the rest. If it does not occur, the
  // whole text is returned and the String is left without a block.
  EXPECT_EQ("key", U8(s.SplitAtW(u'=')));
  EXPECT_EQ("value=x", U8(s));
  EXPECT_EQ("value=x", U8(s.SplitAtW(u';')));
  EXPECT_EQ(nullptr, s.Buffer());

  String c = W("abcdef");
  EXPECT_EQ(u'a', c.PopCharW());
  EXPECT_EQ("cd", U8(c.CutW(1, 2)));
  EXPECT_EQ("bef", U8(c));
  EXPECT_EQ("ef", U8(c.CutW(1, kToEnd)));
  EXPECT_EQ("", U8(c.CutW(5, 1)));
  EXPECT_EQ("b", U8(c));
  EXPECT_EQ(0, String().PopCharW());

  String sub = W("0123456");
  String out = W("old");
  sub.SubstringW(out, 5, 10);
  EXPECT_EQ("56", U8(out));
  sub.SubstringW(out, 7, 1);
  EXPECT_EQ(nullptr, out.Buffer());
  sub.SubstringW(sub, 2, 3);
  EXPECT_EQ("234", U8(sub));
}

TEST(StringTest, Searching) {
  String a = A("ab\"x\"Xx");
  EXPECT_EQ(3, a.FindA('x'));
  // The x at 3 stands between quotes, so the one at 6 is found; ignoring case, the X at 5 comes
  // first.
  EXPECT_EQ(6, a.FindA('x', 0, FIND_SKIP_QUOTED));
  EXPECT_EQ(5, a.FindA('x', 0, FIND_SKIP_QUOTED | FIND_IGNORE_CASE));
  EXPECT_EQ(-1, a.FindA('q'));
  EXPECT_EQ(7, a.FindA('q', 0, FIND_LENGTH_IF_MISSING));
  EXPECT_EQ(-1, a.FindA('a', -1));
  EXPECT_EQ(2, a.FindIfA(0, [](int c) { return c == '"'; }));

  String w = W("a\u00e9b\"\u00e9\"");
  EXPECT_EQ(1, w.FindCharW(u'\u00c9', 0, FIND_IGNORE_CASE));
  EXPECT_EQ(-1, w.FindCharW(u'\u00c9'));
  EXPECT_EQ(-1, w.FindCharW(u'\u00e9', 2, FIND_SKIP_QUOTED));
  EXPECT_EQ(6, w.FindCharW(u'x', 0, FIND_LENGTH_IF_MISSING));
  EXPECT_EQ(4, w.FindCharBackW(u'\u00e9'));
  EXPECT_EQ(1, w.FindCharBackW(u'\u00e9', kToEnd, FIND_SKIP_QUOTED));
  EXPECT_EQ(1, w.FindCharBackW(u'\u00c9', 3, FIND_IGNORE_CASE));
  EXPECT_EQ(-1, w.FindCharBackW(u'a', -1));

  String d = W("track 07 of 12");
  int32_t pos = 0;
  int32_t run = 0;
  EXPECT_TRUE(d.FindDigitsW(pos, &run));
  EXPECT_EQ(6, pos);
  EXPECT_EQ(2, run);
  pos = 8;
  EXPECT_TRUE(d.FindDigitsW(pos));
  EXPECT_EQ(12, pos);
  pos = 14;
  EXPECT_FALSE(d.FindDigitsW(pos));
  EXPECT_EQ(14, pos);

  String l = W("a.WAV.wav");
  // The last argument asks for exact case: ending the search at unit 4 leaves just .WAV at 1,
  // which matches with false and not with true.
  EXPECT_EQ(5, l.FindLastW(u".wav", kToEnd, true));
  EXPECT_EQ(1, l.FindLastW(u".wav", 4, false));
  EXPECT_EQ(-1, l.FindLastW(u".wav", 4, true));
  EXPECT_EQ(-1, l.FindLastW(u"", kToEnd, true));

  String s = W("  x;y");
  EXPECT_EQ(3, s.FindFirstOfW(u";,"));
  EXPECT_EQ(-1, s.FindFirstOfW(u""));
  EXPECT_EQ(-1, s.FindFirstOfW(nullptr));
  EXPECT_EQ(2, s.FindFirstNotOfW(u" "));
  // With an empty set no character is excluded, so the start position itself is the answer. A null
  // set gives -1, and a negative start counts as 0.
  EXPECT_EQ(1, s.FindFirstNotOfW(u"", 1));
  EXPECT_EQ(0, s.FindFirstNotOfW(u"x", -3));
  EXPECT_EQ(-1, s.FindFirstNotOfW(nullptr));
}

TEST(StringTest, Comparing) {
  String s = W("Caf\u00e9");
  EXPECT_TRUE(s.EqualsW(u"Caf\u00e9"));
  EXPECT_FALSE(s.EqualsW(u"Caf"));
  EXPECT_TRUE(s.EqualsNoCaseW(u"CAF\u00c9"));
  EXPECT_FALSE(s.EqualsNoCaseW(u"CAFE"));
  const char16_t* const names[] = {u"x", u"cAf\u00c9", nullptr};
  EXPECT_TRUE(s.EqualsAnyNoCaseW(names));
  EXPECT_FALSE(s.EqualsAnyNoCaseW(nullptr));
  EXPECT_TRUE(s.EqualsTextW(W("Caf\u00e9")));
  EXPECT_TRUE(s.Equals(W("Caf\u00e9")));
  EXPECT_FALSE(s.Equals(W("Caf\u00e9 ")));
  EXPECT_TRUE(String().Equals(String()));
  // A null text equals an empty String, but not one with content.
  EXPECT_TRUE(String().EqualsW(nullptr));
  EXPECT_TRUE(String().EqualsNoCaseW(nullptr));
  EXPECT_FALSE(s.EqualsNoCaseW(nullptr));

  EXPECT_TRUE(s.StartsWithW(u"Ca"));
  EXPECT_TRUE(s.StartsWithW(u"Cax", 2));
  EXPECT_FALSE(s.StartsWithW(u"ca"));
  // An empty prefix does not count as a match.
  EXPECT_FALSE(s.StartsWithW(u""));
  EXPECT_FALSE(s.StartsWithW(u"Caf\u00e9s"));
  EXPECT_TRUE(s.StartsWithNoCaseW(u"cAF"));
  EXPECT_TRUE(s.EndsWithAnyW(u"\u00e9/"));
  EXPECT_FALSE(s.EndsWithAnyW(u"/"));
  EXPECT_TRUE(s.ContainsCharW(u'f'));
  EXPECT_FALSE(s.ContainsCharW(u'F'));
  EXPECT_TRUE(W("\u00e9").IsAsciiW() == false && W("abc").IsAsciiW() && String().IsAsciiW());
  // The two combining marks belong to the e, so six units are four characters.
  EXPECT_EQ(4, W("ae\u0301\u20d0xy").CountCharsW());

  struct Case {
    const char* a;
    const char16_t* b;
    int32_t n;
    int32_t result;
  };
  // The count shortens b but not the String: with 3, abcdef is read as abc and is equal; with 0, b
  // is empty and abc is greater.
  const Case cases[] = {
      {"abc", u"ABC", kToEnd, 0}, {"abc", u"ABD", kToEnd, -1}, {"abd", u"abc", kToEnd, 1},
      {"ab", u"abc", kToEnd, -1}, {"abc", u"ab", kToEnd, 1},   {"abc", u"abcdef", 3, 0},
      {"abc", u"ab", 5, 1},       {"abc", u"x", 0, 1},         {"", u"x", 0, 0},
      {"", u"x", kToEnd, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, W(c.a).CompareTextNoCase(c.b, c.n)) << c.a << " " << c.n;
  }
  EXPECT_EQ(-1, W("a").CompareTextNoCase(W("B")));
  EXPECT_EQ(0, W("\u00ff").CompareTextNoCase(W("\u0178")));
}

TEST(StringTest, WordWrapExamples) {
  struct Case {
    const char* in;
    int32_t width;
    const char* out;
  };
  // A break goes behind a space or a slash, and spaces at the line end do not count toward the
  // width: "hello " fits 5. A word that is too long is cut, six b into five and one. Breaks
  // already in the text start the count anew, and a width of 0 or kToEnd turns wrapping off.
  const Case cases[] = {
      {"hello world", 5, "hello \r\nworld"},
      {"aaa bbbbbb", 5, "aaa \r\nbbbbb\r\nb"},
      {"The end.  Next", 8, "The end.  \r\nNext"},
      {"/music/rock/album/track01.wav", 12, "/music/rock/\r\nalbum/\r\ntrack01.wav"},
      {"one\r\ntwo three\r\nfour", 5, "one\r\ntwo \r\nthree\r\nfour"},
      {"ab\n\rcd", 2, "ab\n\rcd"},
      {"fits", 10, "fits"},
      {"cut-here", 0, "cut-here"},
      {"cut-here", kToEnd, "cut-here"},
      {"x y", 1, "x \r\ny"},
  };
  for (const Case& c : cases) {
    String a = A(c.in);
    a.WordWrapA(c.width);
    EXPECT_EQ(c.out, Bytes(a)) << c.in;
    String w = W(c.in);
    w.WordWrapW(c.width);
    EXPECT_EQ(c.out, U8(w)) << c.in;
  }
  String other = A("hello world");
  other.WordWrapA(5, "|");
  EXPECT_EQ("hello |world", Bytes(other));
  other.WordWrapA(5, "");
  EXPECT_EQ("hello |world", Bytes(other));
}

// Text outside ASCII is wrapped by whole characters, each counting the
// columns a terminal gives it: two for a wide East Asian character (and
// most emoji), none for a combining mark, which stays with its letter. The
// 8-bit form reads UTF-8; bytes that are not UTF-8, like lone surrogates in
// the UTF-16 form, count one column each.
TEST(StringTest, WordWrapCountsColumnsOfWholeCharacters) {
  struct Case {
    std::string in;  // UTF-8
    int32_t width;
    std::string out;
  };
  const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // three wide
  const std::string kAcute = "\xCC\x81";                                    // combining
  const std::string kGrin = "\xF0\x9F\x98\x80";                             // beyond the BMP
  // Three wide characters take six columns, so at 5 as at 4 two fit on a line. The grin counts
  // two: ab and one of them make 4, a second would make 6. The acute adds none, so abcde with it
  // still fits 5.
  const Case cases[] = {
      {"h\xC3\xA9llo w\xC3\xB6rld", 5, "h\xC3\xA9llo \r\nw\xC3\xB6rld"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3,
       "\xC3\xA9\xC3\xA9\xC3\xA9\r\n\xC3\xA9\xC3\xA9\xC3\xA9\r\n\xC3\xA9"},
      {kJapanese, 5, "\xE6\x97\xA5\xE6\x9C\xAC\r\n\xE8\xAA\x9E"},
      {kJapanese, 4, "\xE6\x97\xA5\xE6\x9C\xAC\r\n\xE8\xAA\x9E"},
      // A wide character wider than the line still takes a line of its own.
      {kJapanese, 1, "\xE6\x97\xA5\r\n\xE6\x9C\xAC\r\n\xE8\xAA\x9E"},
      {"ab " + kJapanese, 5, "ab \r\n" + kJapanese.substr(0, 6) + "\r\n" + kJapanese.substr(6)},
      {"cafe" + kAcute + " bar", 5, "cafe" + kAcute + " \r\nbar"},
      {"abcde" + kAcute + "f", 5, "abcde" + kAcute + "\r\nf"},
      {"ab" + kGrin + kGrin, 5, "ab" + kGrin + "\r\n" + kGrin},
      {"/m\xC3\xBAsica/\xC3\xA1lbum/x.wav", 9, "/m\xC3\xBAsica/\r\n\xC3\xA1lbum/\r\nx.wav"},
  };
  for (const Case& c : cases) {
    String a = A(c.in);
    a.WordWrapA(c.width);
    EXPECT_EQ(c.out, Bytes(a)) << c.in << " at " << c.width;
    String w = W(c.in);
    w.WordWrapW(c.width);
    EXPECT_EQ(c.out, U8(w)) << c.in << " at " << c.width;
  }
  // E9 would open a three-byte sequence, but neither the second E9 nor the g continues it, so each
  // counts one column and the break comes after the fifth byte.
  String bytes = A("abcd\xE9\xE9gh");
  bytes.WordWrapA(5);
  EXPECT_EQ("abcd\xE9\r\n\xE9gh", Bytes(bytes));
  String lone;
  // The low surrogate stands before the high one, so they form no pair and may be parted by the
  // break.
  lone.SetW(u"abcd\xDC80\xD800gh");
  lone.WordWrapW(5);
  EXPECT_EQ(std::u16string(u"abcd\xDC80\r\n\xD800gh"),
            std::u16string(lone.TextW(), static_cast<size_t>(lone.LengthW())));
}

// On 78 columns no line holds more than 78 characters besides the one or
// two spaces left at its end, long runs are cut after 78, and the text
// loses nothing but gains only line breaks.
TEST(StringTest, WordWrapKeepsLinesWithinTheWidth) {
  std::string text;
  for (int i = 0; i < 60; i++) {
    // Word lengths run from 1 to 13 and separators vary with i, so the wrapping meets dots,
    // dashes, spaces and given line breaks at shifting columns, with the same text on every run.
    text += std::string(1 + (i * 7) % 13, static_cast<char>('a' + i % 26));
    text += i % 9 == 0 ? ".  " : (i % 5 == 0 ? "-" : " ");
    if (i % 17 == 0) text += "\r\n";
  }
  text += std::string(200, 'z') + " end";
  String s = A(text);
  s.WordWrapA(78);
  std::string wrapped = Bytes(s);
  size_t start = 0;
  while (start <= wrapped.size()) {
    size_t end = wrapped.find("\r\n", start);
    std::string line =
        wrapped.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t trimmed = line.size();
    // Two is the longest run of spaces in the text, the one after a full stop, and it may hang
    // over the edge.
    for (int k = 0; k < 2 && trimmed > 0 && line[trimmed - 1] == ' '; k++) trimmed--;
    EXPECT_LE(trimmed, 78u) << line;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_NE(std::string::npos, wrapped.find(std::string(78, 'z') + "\r\n"));
  // Walk both texts; whatever does not match the original must be an
  // inserted break.
  size_t j = 0;
  for (size_t i = 0; i < wrapped.size();) {
    if (j < text.size() && wrapped[i] == text[j]) {
      i++;
      j++;
    } else {
      // The original has line breaks too, and those match above. Here a mismatch must be an added
      // CR LF; anything else stops the test before the walk goes astray.
      ASSERT_EQ(0, wrapped.compare(i, 2, "\r\n")) << "at " << i;
      i += 2;
    }
  }
  EXPECT_EQ(text.size(), j);
}

}  // namespace
