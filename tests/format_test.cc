// Tests of printf-style formatting into String and into fixed buffers.
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/test_util.h"

namespace {

// Built from pointer and length rather than up to the first zero, so a wrong length or a stray
// zero inside the text shows up in the comparison.
std::string Bytes(const String& s) { return std::string(s.TextA(), s.Length()); }
std::u16string Units(const String& s) { return std::u16string(s.TextW(), s.LengthW()); }

// FormatIntoA takes a va_list, so this variadic wrapper lets the tests pass arguments directly.
// The size is signed and handed on as it is, which lets a test pass 0 or -1.
int32_t IntoA(char* buffer, int32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = FormatIntoA(buffer, size, format, args);
  va_end(args);
  return n;
}

int32_t IntoW(char16_t* buffer, int32_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = FormatIntoW(buffer, size, format, args);
  va_end(args);
  return n;
}

TEST(FormatTest, DirectivesInEightBitFormats) {
  struct Case {
    std::string expected;
    String actual;
  };
  int dummy = 0;
  char pointer[64];
  // The text of %p is up to the implementation, so the expected string comes from the C library
  // for the same address that the case below formats.
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&dummy));
  // A star takes its number from the arguments, before the value: in "[%-*.*s]" 3 is the width and
  // 2 the precision, so "xyz" is cut to "xy" and padded to "xy ". A negative star width means left
  // alignment, so -4 with 7 gives "7" and three spaces.
  const Case cases[] = {
      {"42 -7 +5", FormatA("%d %i %+d", 42, -7, 5)},
      {"[   42][42   ][00042]", FormatA("[%5d][%-5d][%05d]", 42, 42, 42)},
      {"4294967295 ff FF 0000BEEF", FormatA("%u %x %X %08X", 0xFFFFFFFFu, 255, 255, 0xBEEF)},
      {"3.14 2.500000 1.500000e+00 0.25", FormatA("%.2f %f %e %g", 3.14159, 2.5, 1.5, 0.25)},
      {"123 ABC", FormatA("%zu %zX", size_t{123}, size_t{0xABC})},
      {"-9223372036854775808 18446744073709551615",
       FormatA("%I64d %I64u", INT64_MIN, UINT64_MAX)},
      {"-5000000000 5000000000", FormatA("%lld %llu", -5000000000LL, 5000000000ULL)},
      {"100% x", FormatA("100%% %c", 'x')},
      {"[ab][  abc][abc  ][(null)]",
       FormatA("[%.2s][%5s][%-5s][%s]", "abc", "abc", "abc", static_cast<const char*>(nullptr))},
      {"[   7][xy ]", FormatA("[%*d][%-*.*s]", 4, 7, 3, 2, "xyz")},
      {"[7   ]", FormatA("[%*d]", -4, 7)},
      {pointer, FormatA("%p", static_cast<void*>(&dummy))},
      // %S and %C take UTF-16 in an 8-bit format and give UTF-8.
      {"caf\xC3\xA9 \xC3\xA9 wide narrow", FormatA("%S %C %ls %hs", u"caf\u00e9", u'\u00e9', u"wide",
                                                  "narrow")},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.actual), c.expected);
}

TEST(FormatTest, DirectivesInUtf16Formats) {
  struct Case {
    std::u16string expected;
    String actual;
  };
  // Precision cuts before width pads: %4.2s turns "abc" into "ab" and then into two spaces and
  // "ab". The four UTF-8 bytes given to %S become one surrogate pair, two units.
  const Case cases[] = {
      {u"42 ff 00ff -1", FormatW(u"%d %x %04x %I64d", 42, 255, 255, int64_t{-1})},
      {u"3.14 12", FormatW(u"%.2f %zu", 3.14159, size_t{12})},
      // %s and %c take UTF-16, %S and %C UTF-8.
      {u"[caf\u00e9][\u00e9][  ab][x][caf\u00e9]",
       FormatW(u"[%s][%c][%4.2s][%C][%S]", u"caf\u00e9", u'\u00e9', u"abc", 'x', "caf\xC3\xA9")},
      {u"[\U0001F600]", FormatW(u"[%S]", "\xF0\x9F\x98\x80")},
      {u"(null) 50%", FormatW(u"%s 50%%", static_cast<const char16_t*>(nullptr))},
  };
  for (const Case& c : cases) EXPECT_EQ(Units(c.actual), c.expected) << U8(c.expected.c_str());
}

TEST(FormatTest, IntoBufferTruncatesAndCounts) {
  char small[4] = {'#', '#', '#', '#'};
  // The size includes the terminator, so 4 leaves room for three characters. The result is the
  // length of the whole text, 10, not what was stored.
  EXPECT_EQ(IntoA(small, 4, "%s", "0123456789"), 10);
  EXPECT_EQ(std::string(small), "012");

  // A null buffer only counts, whatever size is given: "12345-abcd" is 10 characters.
  EXPECT_EQ(IntoA(nullptr, 100, "%d-%s", 12345, "abcd"), 10);
  char untouched[2] = {'#', '#'};
  // With a size of zero or less there is no room even for a terminator, so the buffer must stay as
  // it was.
  EXPECT_EQ(IntoA(untouched, 0, "%s", "abc"), 3);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(IntoA(untouched, -1, "%s", "abc"), 3);
  EXPECT_EQ(untouched[0], '#');

  char exact[4];
  EXPECT_EQ(IntoA(exact, 4, "abc"), 3);
  EXPECT_EQ(std::string(exact), "abc");

  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  // The size counts UTF-16 units, not bytes: 4 again leaves three characters and the terminator.
  EXPECT_EQ(IntoW(wide, 4, u"%s", u"0123456789"), 10);
  EXPECT_EQ(std::u16string(wide), u"012");
  EXPECT_EQ(IntoW(nullptr, 0, u"%d", 123456), 6);

  char one[1] = {'#'};
  EXPECT_EQ(IntoA(one, 1, "%s", "abc"), 3);
  EXPECT_EQ(one[0], 0);
}

TEST(FormatTest, FormatErrorsGiveMinusOneAndAppendNothing) {
  // In order: the refused %n, an unknown conversion after literal text, a lone percent sign, a
  // width without a conversion, and a width too large for 32 bits.
  for (const char* bad : {"%n", "abc%q", "trailing %", "%5", "%99999999999d"}) {
    char buffer[16] = "#";
    int sink = 0;
    EXPECT_EQ(IntoA(buffer, sizeof buffer, bad, &sink), -1) << bad;
    // The buffer starts as "#", so this shows that a failure leaves an empty string, even for
    // "abc%q", where valid text precedes the error.
    EXPECT_EQ(buffer[0], 0) << bad;
    String out = String::FromA("abc");
    FormatAppendA(out, bad, &sink);
    EXPECT_EQ(Bytes(out), "abc") << bad;
    // Append has to be tested first: it leaves "abc" in place on an error, while Set empties the
    // string.
    EXPECT_FALSE(FormatSetA(out, bad, &sink)) << bad;
    EXPECT_TRUE(out.IsEmpty()) << bad;
  }
  EXPECT_EQ(IntoW(nullptr, 0, u"%n", nullptr), -1);
}

TEST(FormatTest, SetReportsWhetherTextResulted) {
  String out = String::FromA("old");
  EXPECT_TRUE(FormatSetA(out, "%d", 5));
  EXPECT_EQ(Bytes(out), "5");
  // False does not only mean a bad format: a valid one that yields no text gives it too, and the
  // old content is gone.
  EXPECT_FALSE(FormatSetA(out, "%s", ""));
  EXPECT_EQ(out.Buffer(), nullptr);
  String wide = String::FromW(u"old");
  EXPECT_TRUE(FormatSetW(wide, u"%s!", u"new"));
  EXPECT_EQ(Units(wide), u"new!");
  EXPECT_FALSE(FormatSetW(wide, u""));
  EXPECT_TRUE(wide.IsEmpty());
}

// Texts from below to beyond the stack buffer land after the existing
// content, whole, and zero-terminated.
TEST(FormatTest, AppendKeepsLongTextsWhole) {
  for (int n : {16383, 16384, 20000}) {
    std::string text(n, 'x');
    // Distinct first and last characters reveal a text that is shifted or cut at either end.
    text[0] = 'B';
    text[n - 1] = 'E';
    String out = String::FromA("abc");
    FormatAppendA(out, "%s", text.c_str());
    EXPECT_EQ(Bytes(out), "abc" + text) << n;
    // Bytes stops at Length, so the terminator behind the text needs its own check.
    EXPECT_EQ(out.Buffer()[out.Length()], 0) << n;

    std::u16string wide(n, u'\u00e9');
    wide[n - 1] = u'E';
    String wout = String::FromW(u"abc");
    FormatAppendW(wout, u"%s", wide.c_str());
    EXPECT_EQ(Units(wout), u"abc" + wide) << n;
    EXPECT_EQ(wout.TextW()[wout.LengthW()], 0) << n;

    // After an odd number of bytes the units follow byte for byte.
    String odd = String::FromA("abc");
    // The three bytes already there put every UTF-16 unit at an odd offset. For n = 20000 the
    // result is 3 + 40000 bytes.
    FormatAppendW(odd, u"%s", wide.c_str());
    EXPECT_EQ(Bytes(odd), "abc" + std::string(reinterpret_cast<const char*>(wide.data()), 2 * n))
        << n;
  }
  // Here the length comes from a directive's zero padding instead of a long argument: "a-" plus
  // 20000 digits makes 20002.
  EXPECT_EQ(Bytes(FormatA("%s-%020000d", "a", 7)).size(), 20002u);
}

}  // namespace
