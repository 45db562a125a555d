// Tests of the free text functions: case rules, character classes,
// comparisons, code-page conversion, number parsing and the 8-bit search.
#include "core/text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "core/vector.h"
#include "test_util.h"

namespace {

// Built from pointer and length, not as a zero-terminated string, so the zero bytes in UTF-16
// output survive: "ab" in code page 1200 is compared as all four bytes, where a plain C string
// would stop after the first 'a'.
std::string Bytes(const String& s) { return std::string(s.TextA(), s.Length()); }

std::u16string Units(const String& s) { return std::u16string(s.TextW(), s.LengthW()); }

TEST(TextTest, CaseRules) {
  struct Case {
    char16_t c;
    char16_t upper;
    char16_t lower;
    bool isUpper;
  };
  // The signs 0xD7 and 0xF7 lie inside the Latin-1 letter ranges but have no case, so a plain
  // offset of 0x20 would be wrong for them. 0xFF has its capital outside Latin-1, at 0x178. 0x9F
  // counts as upper case although neither mapping changes it, so IsUpperW can't be replaced by a
  // test whether ToLowerW changes the unit. Sigma, 0x3C3, stays as it is here, while
  // CompareNoCaseW below does fold it.
  const Case cases[] = {
      {u'a', u'A', u'a', false},  {u'Z', u'Z', u'z', true},     {u'1', u'1', u'1', false},
      {0xE0, 0xC0, 0xE0, false},  {0xC0, 0xC0, 0xE0, true},     {0xF7, 0xF7, 0xF7, false},
      {0xD7, 0xD7, 0xD7, false},  {0xFE, 0xDE, 0xFE, false},    {0xDE, 0xDE, 0xFE, true},
      {0xFF, 0x178, 0xFF, false}, {0x178, 0x178, 0xFF, false},  {0xDF, 0xDF, 0xDF, false},
      {0x9F, 0x9F, 0x9F, true},   {0x3C3, 0x3C3, 0x3C3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.upper, ToUpperW(c.c)) << std::hex << c.c;
    EXPECT_EQ(c.lower, ToLowerW(c.c)) << std::hex << c.c;
    EXPECT_EQ(c.isUpper, IsUpperW(c.c)) << std::hex << c.c;
  }
  EXPECT_EQ('Q', ToUpperA('q'));
  // The narrow form leaves the high byte alone; it does not apply the Latin-1 rules of ToUpperW.
  EXPECT_EQ('\xe9', ToUpperA('\xe9'));

  std::u16string text = u"AbC\u00c9\u0178";
  // The result counts the units that changed: A, C and U+00C9 make 3. U+0178 stays, although
  // ToLowerW maps it to 0xFF, so the in-place form is not simply ToLowerW applied to each unit.
  EXPECT_EQ(3, LowerInPlaceW(&text[0], static_cast<int32_t>(text.size())));
  EXPECT_EQ(u"abc\u00e9\u0178", text);
  EXPECT_EQ(0, LowerInPlaceW(nullptr, 3));
  std::u16string zero(u"AB\0CD", 5);  // kToEnd stops at the zero
  EXPECT_EQ(2, LowerInPlaceW(&zero[0], kToEnd));
  EXPECT_EQ(std::u16string(u"ab\0CD", 5), zero);
}

TEST(TextTest, CharacterClasses) {
  // The range starts at -1 and runs past 255, so the classes are also tested with a negative value
  // and with values that fit no byte.
  for (int c = -1; c < 0x180; c++) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(digit, IsDigit(c)) << c;
    EXPECT_EQ(letter, IsAsciiLetter(c)) << c;
    EXPECT_EQ(digit || letter, IsAlnumA(c)) << c;
    EXPECT_EQ(c == ' ' || c == '\t' || c == '\r' || c == '\n', IsSpace(c)) << c;
    EXPECT_EQ(c == '\r' || c == '\n', IsLineBreak(c)) << c;
    // The range test must come before the cast: 0x120 cut to a char would be 0x20, a space, and
    // would be found. Searching a std::string also keeps 0 from matching, as its terminator is not
    // part of the searched text.
    bool separator = c >= 0 && c < 128 &&
                     std::string(" -;>\t/\\").find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(separator, IsSeparator(c)) << c;
    // A negative value counts as a high byte, because a byte from 0x80 up is negative where char
    // is signed. Values from 256 up are no word characters in either mode.
    bool high = c < 0 || (c >= 128 && c <= 255);
    EXPECT_EQ(high || c == '_' || digit || letter, IsWordChar(c, true)) << c;
    EXPECT_EQ(!high && (c == '_' || digit || letter), IsWordChar(c, false)) << c;
  }
  // The first and last value of each range, both inclusive; the next loop takes the neighbours
  // just outside.
  for (int edge : {0x300, 0x36F, 0x1AB0, 0x1AFF, 0x1DC0, 0x1DFF, 0x20D0, 0x20FF, 0xFE20, 0xFE2F}) {
    EXPECT_TRUE(IsCombiningMark(edge)) << std::hex << edge;
  }
  for (int outside :
       {0x2FF, 0x370, 0x1AAF, 0x1B00, 0x1DBF, 0x1E00, 0x20CF, 0x2100, 0xFE1F, 0xFE30}) {
    EXPECT_FALSE(IsCombiningMark(outside)) << std::hex << outside;
  }
}

TEST(TextTest, LengthsAndScans) {
  EXPECT_EQ(0, TextLengthA(nullptr));
  EXPECT_EQ(3, TextLengthA("abc"));
  EXPECT_EQ(0, TextLengthW(nullptr));
  EXPECT_EQ(2, TextLengthW(u"ab"));
  // The result is the smaller of the limit and the distance to the zero: limit 2 cuts "abc" to 2,
  // and limit 9 still gives 3.
  EXPECT_EQ(2, BoundedLengthA("abc", 2));
  EXPECT_EQ(3, BoundedLengthW(u"abc", 9));
  EXPECT_EQ(0, BoundedLengthW(nullptr, 9));

  EXPECT_EQ(1, IndexOfCharW(u"a/b/c", u'/'));
  EXPECT_EQ(3, IndexOfLastCharW(u"a/b/c", u'/'));
  EXPECT_EQ(-1, IndexOfCharW(nullptr, u'/'));
  EXPECT_EQ(-1, IndexOfLastCharW(u"abc", u'/'));
  EXPECT_TRUE(ContainsAnyW(u"a*b", u"?*"));
  EXPECT_FALSE(ContainsAnyW(u"ab", u"?*"));
  EXPECT_FALSE(ContainsAnyW(nullptr, u"?*"));

  EXPECT_TRUE(IsBlankA(nullptr));
  EXPECT_TRUE(IsBlankA(" \t\r\n"));
  EXPECT_FALSE(IsBlankA(" x "));
  EXPECT_TRUE(IsBlankW(u""));
  // A no-break space is text, not blank.
  EXPECT_FALSE(IsBlankW(u"\u00a0"));

  // Null and empty text count as ending with a line break, so a false result means there is a last
  // character and it is not a break.
  EXPECT_TRUE(EndsWithLineBreakA(nullptr));
  EXPECT_TRUE(EndsWithLineBreakA(""));
  EXPECT_TRUE(EndsWithLineBreakA("x\r"));
  EXPECT_FALSE(EndsWithLineBreakA("x\r\ny"));
  EXPECT_TRUE(EndsWithLineBreakW(u"x\n"));
  EXPECT_FALSE(EndsWithLineBreakW(u"x"));

  const char16_t* cursor = u" \t\r\nx ";
  // The cursor is passed by reference and moves to the first unit that is no space, here 'x'; the
  // result is the number of units skipped. The space after the 'x' is not reached.
  EXPECT_EQ(4, SkipSpacesW(cursor));
  EXPECT_EQ(u'x', *cursor);

  struct Url {
    const char* text;
    bool url;
  };
  const Url urls[] = {{"http://a", true},  {"HTTPS://a", true},   {"Ftp://x", true},
                      {"mailto:me", true}, {"file:///tmp", true}, {"file://tmp", false},
                      {"http:/", false},   {"/music", false},     {"", false}};
  for (const Url& u : urls) {
    EXPECT_EQ(u.url, IsUrlA(u.text)) << u.text;
    // The String made by W is a temporary that lives to the end of the full expression, so the
    // pointer from TextW stays valid during the call.
    EXPECT_EQ(u.url, IsUrlW(W(u.text).TextW())) << u.text;
  }
  EXPECT_FALSE(IsUrlA(nullptr));
}

TEST(TextTest, Comparisons) {
  // Null sorts before text and equals only null, whatever the count. A count of 0 makes any two
  // texts equal, as the differing "a" and "b" below show.
  EXPECT_EQ(0, CompareNoCaseW(nullptr, nullptr, 3));
  EXPECT_EQ(-1, CompareNoCaseW(nullptr, u"a", 1));
  EXPECT_EQ(1, CompareNoCaseW(u"a", nullptr, 1));
  EXPECT_EQ(0, CompareNoCaseW(u"a", u"b", 0));
  EXPECT_EQ(0, CompareNoCaseW(u"abc", u"ABD", 2));
  EXPECT_EQ(-1, CompareNoCaseW(u"abc", u"ABD", 3));
  EXPECT_EQ(1, CompareNoCaseW(u"b", u"A", 1));
  // Latin-1 by the built-in rules, the rest of the BMP like towupper.
  EXPECT_EQ(0, CompareNoCaseW(u"\u00e9t\u00e9", u"\u00c9T\u00c9", 3));
  EXPECT_EQ(0, CompareNoCaseW(u"\u00ff", u"\u0178", 1));
  EXPECT_EQ(0, CompareNoCaseW(u"\u03c3\u0436\u0101", u"\u03a3\u0416\u0100", 3));
  // Folding works unit by unit and never expands, so the sharp s is not equal to the first S.
  EXPECT_NE(0, CompareNoCaseW(u"\u00df", u"SS", 1));
  // After folding, units compare by value: '_' (0x5F) after 'A' (0x41).
  EXPECT_EQ(1, CompareNoCaseW(u"_", u"a", 1));
  EXPECT_EQ(1, CompareNoCaseW(u"\u00e9", u"z", 1));

  EXPECT_EQ(0, CompareW(u"abc", u"abc", 3));
  EXPECT_EQ(1, CompareW(u"abc", u"ABC", 3));
  // The shorter text loses at its terminator: the third unit compared is 0 against 'c'.
  EXPECT_EQ(-1, CompareW(u"ab", u"abc", 3));
  // The counted comparison puts null before the empty text, while EqualsNoCaseZW below treats the
  // two as equal. The functions can't be exchanged where null may occur.
  EXPECT_EQ(-1, CompareW(nullptr, u"", 1));

  EXPECT_TRUE(EqualsNoCaseZW(u"Track.WAV", u"track.wav"));
  EXPECT_FALSE(EqualsNoCaseZW(u"Track.WAV", u"track.wa"));
  EXPECT_TRUE(EqualsNoCaseZW(nullptr, u""));
  EXPECT_TRUE(EqualsNoCaseZW(nullptr, nullptr));
  EXPECT_FALSE(EqualsNoCaseZW(nullptr, u"a"));

  EXPECT_TRUE(StartsWithNoCaseZW(u"ABCdef", u"abcXYZ", 3));
  EXPECT_FALSE(StartsWithNoCaseZW(u"ABCdef", u"abcXYZ", 4));
  EXPECT_FALSE(StartsWithNoCaseZW(u"AB", u"abc", 3));
  // The count is an upper limit. Both texts end after two units, so a count of 5 still matches;
  // above, "AB" fails against "abc" because only one of them has ended.
  EXPECT_TRUE(StartsWithNoCaseZW(u"AB", u"ab", 5));
  EXPECT_TRUE(StartsWithNoCaseZW(nullptr, u"", 2));
  EXPECT_FALSE(StartsWithNoCaseZW(nullptr, u"a", 2));
}

TEST(TextTest, WideFromNarrow) {
  struct Case {
    std::string bytes;
    int32_t codePage;
    std::u16string units;
  };
  // CP_ANSI and -1 decode as UTF-8 here. Each byte of a bad sequence gives its own U+FFFD, so the
  // three bytes of an encoded surrogate give three. In 1252 the unassigned byte 0x81 passes
  // through as U+0081. The "\x80" "A" literals are split because A is a hex digit and would be
  // read as part of the escape. 1200 is little-endian and 1201 big-endian; their inputs need an
  // explicit length because they contain zeros.
  const Case cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac", CP_ANSI, u"caf\u00e9 \u20ac"},
      {"caf\xc3\xa9", -1, u"caf\u00e9"},
      {"\xf0\x9f\x8e\xb5", CP_UTF8, u"\U0001F3B5"},
      // Invalid bytes become U+FFFD: a stray continuation byte, a Latin-1
      // byte, an overlong form, an encoded surrogate and a cut sequence.
      {"a\x80z", CP_UTF8, u"a\ufffdz"},
      {"caf\xe9", CP_UTF8, u"caf\ufffd"},
      {"\xc0\xaf", CP_UTF8, u"\ufffd\ufffd"},
      {"\xed\xa0\x80", CP_UTF8, u"\ufffd\ufffd\ufffd"},
      {"x\xe2\x82", CP_UTF8, u"x\ufffd\ufffd"},
      {"\x80\x81\x9f\xe9\xff", 1252, u"\u20ac\u0081\u0178\u00e9\u00ff"},
      {"\x80"
       "A",
       20127,
       u"\u20ac"
       "A"},
      {std::string("a\0b\0", 4), 1200, u"ab"},
      {std::string("\0a\0b", 4), 1201, u"ab"},
  };
  for (const Case& c : cases) {
    // The output starts with old content, so a conversion that appended to it or left it alone
    // would show.
    String out = W("old");
    ASSERT_TRUE(
        WideFromNarrow(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), out, c.codePage))
        << c.bytes;
    EXPECT_EQ(c.units, Units(out)) << c.bytes;
  }

  String out = W("old");
  // Empty input succeeds and still leaves no buffer, so only the return value tells it from a
  // failure such as the unsupported code page below.
  EXPECT_TRUE(WideFromNarrow("", kToEnd, out, CP_UTF8));
  EXPECT_EQ(nullptr, out.Buffer());
  out = W("old");
  EXPECT_FALSE(WideFromNarrow("abc", 3, out, 437));
  EXPECT_EQ(nullptr, out.Buffer());
  out = W("old");
  EXPECT_TRUE(WideFromNarrow("abc", -1, out, CP_UTF8));  // a negative count is nothing
  EXPECT_EQ(nullptr, out.Buffer());
  ASSERT_TRUE(WideFromNarrow("zero-terminated", kToEnd, out, CP_ANSI));
  EXPECT_EQ("zero-terminated", U8(out));
  ASSERT_TRUE(WideFromNarrow(String::FromA("abc"), out, CP_ANSI));
  EXPECT_EQ("abc", U8(out));
}

TEST(TextTest, NarrowFromWide) {
  struct Case {
    std::u16string units;
    int32_t codePage;
    std::string bytes;
  };
  const Case cases[] = {
      {u"caf\u00e9 \u20ac", CP_ANSI, "caf\xc3\xa9 \xe2\x82\xac"},
      {u"\U0001F3B5", -1, "\xf0\x9f\x8e\xb5"},
      {u"a\xd800z", CP_UTF8, "a\xef\xbf\xbdz"},  // a lone surrogate
      // A lone unit U+DC80 to U+DCFF is a file name's byte that is not
      // UTF-8: the ANSI code page gives the byte back. Other lone surrogates
      // take the default character there, U+FFFD in UTF-8 proper.
      {u"caf\xdce9", CP_ANSI, "caf\xe9"},
      {u"\xdc80\xdcff", -1, "\x80\xff"},
      {u"a\xd800z\xdc7f\xdd00\xdbff", CP_ANSI, "a?z???"},
      {u"\xd800\xdc80", CP_ANSI, "\xf0\x90\x82\x80"},  // a pair is a character
      {u"caf\xdce9", CP_UTF8, "caf\xef\xbf\xbd"},
      {u"\u20ac\u00e9\u0178\u0081\u0100", 1252, "\x80\xe9\x9f\x81?"},
      {u"x\U0001F3B5y", 1252, "x?y"},  // a pair is one missing character
      {u"A\u00e9", 20127, "A?"},
      {u"ab", 1200, std::string("a\0b\0", 4)},
      {u"ab", 1201, std::string("\0a\0b", 4)},
  };
  for (const Case& c : cases) {
    String out = W("old");
    ASSERT_TRUE(
        NarrowFromWide(c.units.data(), static_cast<int32_t>(c.units.size()), out, c.codePage));
    EXPECT_EQ(c.bytes, Bytes(out)) << c.codePage;
  }

  String out;
  ASSERT_TRUE(NarrowFromWide(u"\u0100", 1, out, 1252, "#"));
  EXPECT_EQ("#", Bytes(out));
  // The caller's default character replaces only what can't be converted: U+DCE9 still gives its
  // byte back, and only the lone D800 becomes "#".
  ASSERT_TRUE(NarrowFromWide(u"\xdce9\xd800", 2, out, CP_ANSI, "#"));
  EXPECT_EQ("\xe9#", Bytes(out));
  ASSERT_TRUE(NarrowFromWide(W("\u00e9"), out, 1252));
  EXPECT_EQ("\xe9", Bytes(out));
  // Null is empty input, which succeeds and drops the previous content of the output.
  EXPECT_TRUE(NarrowFromWide(nullptr, kToEnd, out, CP_ANSI));
  EXPECT_EQ(nullptr, out.Buffer());
  out = W("old");
  EXPECT_FALSE(NarrowFromWide(u"abc", 3, out, 850));
  EXPECT_EQ(nullptr, out.Buffer());
  out = W("old");
  EXPECT_TRUE(NarrowFromWide(u"abc", -1, out, CP_UTF8));  // a negative count is nothing
  EXPECT_EQ(nullptr, out.Buffer());
}

// An output larger than a String can hold makes the conversion fail. The
// input is a 2 GiB mapping of zero pages, which costs nothing unless read.
TEST(TextTest, OutputTooLargeForAStringFails) {
  const size_t size = 0x7FFFFFFE;
  void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) GTEST_SKIP() << "no 2 GiB of address space";
  struct Case {
    bool fromWide;
    int32_t count;
    int32_t codePage;
  };
  // In 1252 and 20127 each byte becomes one two-byte unit, so 0x40000000 bytes need 2^31 bytes,
  // one more than an int32_t holds. The UTF-16 cases need only 0x7FFFFFFE bytes, which would still
  // fit, and must fail too: a check for overflow alone is not enough. 0x3FFFFFFF units cover
  // exactly the whole mapping.
  const Case cases[] = {
      {false, 0x40000000, 1252},  // 2^31 bytes of units
      {false, 0x40000000, 20127}, {false, 0x7FFFFFFE, 1200},
      {true, 0x3FFFFFFF, 1200},  // 0x7FFFFFFE bytes
      {true, 0x3FFFFFFF, 1201},
  };
  for (const Case& c : cases) {
    String out = W("old");
    bool ok = c.fromWide
                  ? NarrowFromWide(static_cast<const char16_t*>(block), c.count, out, c.codePage)
                  : WideFromNarrow(static_cast<const char*>(block), c.count, out, c.codePage);
    // These checks are EXPECT and not ASSERT, since an ASSERT would return from the test before
    // munmap.
    EXPECT_FALSE(ok) << c.codePage << " " << c.count;
    EXPECT_EQ(nullptr, out.Buffer());
  }
  munmap(block, size);
}

TEST(TextTest, UnicodeRoundTripsThroughUtf8) {
  std::u16string all;
  // The counter is 32 bits wide; a char16_t could never reach 0x10000 and the loop would not end.
  // Surrogates are left out because a lone one becomes U+FFFD and would not come back.
  for (char32_t c = 1; c < 0x10000; c += 7) {
    if (c < 0xD800 || c > 0xDFFF) all += static_cast<char16_t>(c);
  }
  // The first and last characters beyond the BMP, each a surrogate pair here and four bytes in
  // UTF-8.
  all += u"\U00010000\U0010FFFF";
  String narrow;
  String wide;
  ASSERT_TRUE(NarrowFromWide(all.data(), static_cast<int32_t>(all.size()), narrow, CP_UTF8));
  ASSERT_TRUE(WideFromNarrow(narrow, wide, CP_UTF8));
  EXPECT_EQ(all, Units(wide));
}

TEST(TextTest, ParseIntW) {
  // This is also the value that PARSE_MISSING_IS_MIN gives for a missing number. A real
  // -2147483648 has the same value and differs only in the units consumed, 11 instead of 0.
  const int32_t kMin = static_cast<int32_t>(0x80000000);
  struct Case {
    const char16_t* text;
    uint32_t options;
    int32_t value;
    int32_t consumed;
  };
  // Nothing is consumed unless a digit is found: a lone "-" leaves the cursor before the sign.
  // With digit groups a comma is taken only when a digit follows, so "12,x" stops at 2, and groups
  // need not have three digits. With PARSE_EAT_COMMA and PARSE_SKIP_TRAILING_SPACE together,
  // spaces are skipped on both sides of the comma: "3  ,4" consumes 4 and "3, 4" consumes 3.
  const Case cases[] = {
      {u"42x", 0, 42, 2},
      {u"-17", 0, -17, 3},
      {u"+5", 0, 5, 2},
      {u"-5", PARSE_NO_SIGN, 0, 0},
      {u"-5", PARSE_NO_SIGN | PARSE_MISSING_IS_MIN, kMin, 0},
      {u"  7", 0, 0, 0},
      {u"  7", PARSE_SKIP_LEADING_SPACE, 7, 3},
      {u"x", PARSE_MISSING_IS_MIN, kMin, 0},
      {u"-", 0, 0, 0},
      {u"1,234,5", PARSE_DIGIT_GROUPS, 12345, 7},
      {u"1,234", 0, 1, 1},
      {u"12,x", PARSE_DIGIT_GROUPS, 12, 2},
      {u"3  ,4", PARSE_SKIP_TRAILING_SPACE, 3, 3},
      {u"3  ,4", PARSE_SKIP_TRAILING_SPACE | PARSE_EAT_COMMA, 3, 4},
      {u"3, 4", PARSE_EAT_COMMA, 3, 2},
      {u"3, 4", PARSE_EAT_COMMA | PARSE_SKIP_TRAILING_SPACE, 3, 3},
      {u"2147483647", 0, 2147483647, 10},
      {u"-2147483648", 0, kMin, 11},
  };
  for (const Case& c : cases) {
    // ParseIntW moves the cursor it is given, so the consumed count is its distance from the start
    // of the text.
    const char16_t* cursor = c.text;
    EXPECT_EQ(c.value, ParseIntW(cursor, c.options)) << U8(c.text) << " " << c.options;
    EXPECT_EQ(c.consumed, cursor - c.text) << U8(c.text) << " " << c.options;
  }
  const char16_t* none = nullptr;
  EXPECT_EQ(0, ParseIntW(none));
}

TEST(TextTest, SearchA) {
  // A single star splits the pattern into pieces that must follow each other in order, and may
  // stand for nothing. In "a1 b2\na3 b4 c" the pattern "a*b*c" finds a at 0 and b at 3, but c lies
  // beyond the line break, so the search starts over and ends with the a at 6. Pairs of stars are
  // read from the left: "a***c" is the piece "a*", a star and the piece "c".
  const uint32_t kStar = SEARCH_STAR_PATTERN;
  struct Case {
    const char* text;
    const char* pattern;
    // Forward, the first index where a match may start; a negative value or one past the end finds
    // nothing. Backward, the last such index: from 3 in "abcabc" the "bc" at 4 is too late and the
    // one at 1 is found, while 100 is taken as the end of the text.
    int32_t from;
    uint32_t flags;
    // The index of the match's first byte or, with SEARCH_RETURN_END, of the byte after its last;
    // -1 if there is none.
    int32_t result;
  };
  // The line tests allow blanks between the match and the line's edge: in "a [s]\r\n  [s]" the
  // second "[s]" at 9 starts its line. With SEARCH_BYTE_SET the pattern is a set of bytes, and any
  // one of them matches. For star patterns that fail a whole-match test, the search must go on
  // inside the failed match: in "xab abc" the match from 1 runs to the c at 6, and the good one
  // starts at 4, within it.
  const Case cases[] = {
      {"[RENAME]", "[rename]", 0, SEARCH_IGNORE_CASE, 0},
      {"[RENAME]", "[rename]", 0, 0, -1},
      {"abcabc", "bc", 0, 0, 1},
      {"abcabc", "bc", 2, 0, 4},
      {"abcabc", "bc", 0, SEARCH_RETURN_END, 3},
      {"abcabc", "bc", 5, SEARCH_BACKWARD, 4},
      {"abcabc", "bc", 3, SEARCH_BACKWARD, 1},
      {"abcabc", "bc", 100, SEARCH_BACKWARD, 4},
      {"abcabc", "bc", 0, SEARCH_BACKWARD, -1},
      {"abcabc", "bc", 9, 0, -1},
      {"abcabc", "bc", -1, 0, -1},
      {"a1c a2c", "a?c", 0, 0, -1},
      {"a1c a2c", "a?c", 1, SEARCH_QUESTION_ANY, 4},
      {"cat concat cat", "cat", 1, SEARCH_WHOLE_WORD, 11},
      {"cat_x cat", "cat", 0, SEARCH_WHOLE_WORD, 6},
      // Only the bytes right next to the match count.
      {"cat dog", "cat", 0, SEARCH_WHOLE_WORD, 0},
      {"a cat", "cat", 0, SEARCH_WHOLE_WORD, 2},
      {"\xe9"
       "cat cat",
       "cat", 0, SEARCH_WHOLE_WORD, 1},
      {"\xe9"
       "cat cat",
       "cat", 0, SEARCH_WHOLE_WORD | SEARCH_HIGH_IS_WORD, 5},
      {"say \"key\" key", "key", 0, SEARCH_SKIP_QUOTED, 10},
      {"x=1;y=2", ";=", 0, SEARCH_BYTE_SET, 1},
      {"x=1;y=2", ";=", 2, SEARCH_BYTE_SET, 3},
      {"X=1", "x", 0, SEARCH_BYTE_SET | SEARCH_IGNORE_CASE, 0},
      {"a [s]\r\n  [s]  \r\n", "[s]", 0, SEARCH_LINE_START, 9},
      {"a [s] b\r\n[s] b\r\n  [s]", "[s]", 0, SEARCH_LINE_END, 18},
      {"[s] x\r\n\t[s]\t\r\n", "[s]", 0, SEARCH_WHOLE_LINE, 8},
      {"[s]", "[s]", 0, SEARCH_WHOLE_LINE | SEARCH_RETURN_END, 3},
      {"abc", "", 0, 0, -1},
      {"ab", "abc", 0, 0, -1},
      // '*' patterns.
      {"xxabcxx", "a*c", 0, kStar, 2},
      {"xxabcxx", "a*c", 3, kStar, -1},
      {"xxabcxx", "*b*", 0, kStar, 3},
      {"ac", "a*c", 0, kStar, 0},
      // "**" is one literal star.
      {"ab a*c", "a**c", 0, kStar, 3},
      {"a*b*c", "a***c", 0, kStar, 0},
      {"abc", "a**c", 0, kStar, -1},
      // No line break between two pieces, unless allowed.
      {"a\nc", "a*c", 0, kStar, -1},
      {"a\nc", "a*c", 0, kStar | SEARCH_ACROSS_LINES, 0},
      // A piece beyond a line break: the piece before it is searched again.
      {"a\nc ac", "a*c", 0, kStar, 4},
      {"ab\r\nxab yc", "ab*c", 0, kStar, 5},
      {"a1 a2\nb3 c", "a*b*c", 0, kStar, -1},
      {"a1 b2\na3 b4 c", "a*b*c", 0, kStar, 6},
      // The other options go to each piece.
      {"xABc", "a*C", 0, kStar | SEARCH_IGNORE_CASE, 1},
      {"abcd", "a?*d", 0, kStar | SEARCH_QUESTION_ANY, 0},
      {"k=1;v", "=;*v", 0, kStar | SEARCH_BYTE_SET, 1},
      // The whole word and line tests apply to the whole match; a match
      // that fails them may overlap one that passes.
      {"xab abc", "ab*c", 0, kStar | SEARCH_WHOLE_WORD, 4},
      {"abc bxc", "b*c", 0, kStar | SEARCH_WHOLE_WORD, 4},
      {"x ac\n  abc", "a*c", 0, kStar | SEARCH_LINE_START, 7},
      {"ab x\nab", "a*b", 0, kStar | SEARCH_LINE_END, 5},
      {"[a] b\n [a b] ", "[*]", 0, kStar | SEARCH_WHOLE_LINE, 7},
      {"xxabcxx", "a*c", 0, kStar | SEARCH_RETURN_END, 5},
      // No backward search, and nothing to find in stars alone.
      {"xxabcxx", "a*c", 6, kStar | SEARCH_BACKWARD, -1},
      {"abc", "*", 0, kStar, -1},
      {"abc", "**", 0, kStar, -1},
      {"abc", "a*c", -1, kStar, -1},
  };
  for (const Case& c : cases) {
    // A text length of -1 means up to the zero, but a pattern length of -1 means no pattern, so
    // the pattern needs kToEnd here.
    EXPECT_EQ(c.result, SearchA(c.text, -1, c.pattern, kToEnd, c.from, c.flags))
        << c.text << " / " << c.pattern << " flags " << std::hex << c.flags;
  }
  // Counted text: a match past the given length is not seen.
  EXPECT_EQ(-1, SearchA("abcabc", 4, "bc", 2, 2, 0));
  // The pattern is counted as well: its X lies beyond the length of 2 and is ignored.
  EXPECT_EQ(4, SearchA("abcabc", 6, "bcX", 2, 2, 0));
  // A word that ends where the counted text ends is whole, whatever follows.
  EXPECT_EQ(0, SearchA("cats", 3, "cat", 3, 0, SEARCH_WHOLE_WORD));
  EXPECT_EQ(0, SearchA("cats", 3, "c*t", 3, 0, kStar | SEARCH_WHOLE_WORD));
  // So is one that begins where the counted text begins, whatever lies
  // before it: here letters on both sides, which a test reading one byte
  // too far would take for part of the word in any build.
  const char kInside[] = "xcats";
  EXPECT_EQ(0, SearchA(kInside + 1, 3, "cat", 3, 0, SEARCH_WHOLE_WORD));
  EXPECT_EQ(0, SearchA(kInside + 1, 3, "c*t", 3, 0, kStar | SEARCH_WHOLE_WORD));
  // The backward search starts at the last byte of the counted text and must apply the same limits
  // at both edges.
  EXPECT_EQ(0, SearchA(kInside + 1, 3, "cat", 3, 2, SEARCH_BACKWARD | SEARCH_WHOLE_WORD));
  EXPECT_EQ(-1, SearchA(nullptr, -1, "a", 1, 0, 0));
  EXPECT_EQ(-1, SearchA("abc", 3, "b", -1, 0, 0));  // a negative count is no pattern
}

TEST(TextTest, SearchAStarPatternPieces) {
  const uint32_t kStar = SEARCH_STAR_PATTERN;
  // The caller learns the pieces and where they matched.
  Vector<WildcardA_Portion> portions;
  // The result is where the first piece matched, 2, as the leading star adds nothing to the match.
  // It makes no empty piece either, so there are three.
  EXPECT_EQ(2, SearchA("xxabyycd*ezzf", -1, "*ab*cd**e*f", kToEnd, 0, kStar, &portions));
  const char* pieces[] = {"ab", "cd*e", "f"};
  const int32_t positions[] = {2, 6, 12};
  // Fatal on a wrong count, because the loop below indexes the vector up to 2.
  ASSERT_EQ(3, portions.Count());
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_STREQ(pieces[i], portions[i].text.TextA());
    EXPECT_EQ(positions[i], portions[i].position);
  }
  // Without a literal star in the text "cd*e" is missing. The vector still holds the earlier
  // positions, and all three must be reset to -1, even that of "ab", which does occur in the text.
  EXPECT_EQ(-1, SearchA("xxabyycdzzef", -1, "*ab*cd**e*f", kToEnd, 0, kStar, &portions));
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(-1, portions[i].position);
}

}  // namespace
