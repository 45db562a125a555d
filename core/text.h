// Free functions on zero-terminated texts: lengths, character classes,
// case rules, comparisons, code-page conversion, number parsing and the
// general 8-bit search.
#ifndef KESTRIL_CORE_TEXT_H_
#define KESTRIL_CORE_TEXT_H_

#include <cstdint>

#include "core/string.h"

template <typename T>
class Vector;

// Lengths; null counts as the empty text.
int32_t TextLengthA(const char* p);
int32_t TextLengthW(const char16_t* p);
int32_t BoundedLengthA(const char* p, int32_t n);
int32_t BoundedLengthW(const char16_t* p, int32_t n);

int32_t IndexOfCharW(const char16_t* p, char16_t c);
int32_t IndexOfLastCharW(const char16_t* p, char16_t c);
bool ContainsAnyW(const char16_t* p, const char16_t* set);
bool IsBlankA(const char* p);
bool IsBlankW(const char16_t* p);
bool EndsWithLineBreakA(const char* p);
bool EndsWithLineBreakW(const char16_t* p);
int32_t SkipSpacesW(const char16_t*& cursor);
bool IsUrlA(const char* p);
bool IsUrlW(const char16_t* p);

// Built-in case rules.
char ToUpperA(char c);
char16_t ToUpperW(char16_t c);
char16_t ToLowerW(char16_t c);
bool IsUpperW(char16_t c);
int32_t LowerInPlaceW(char16_t* p, int32_t n);

// Character classes.
bool IsDigit(int c);
bool IsAlnumA(int c);
bool IsAsciiLetter(int c);
bool IsSpace(int c);
bool IsLineBreak(int c);
bool IsSeparator(int c);
bool IsWordChar(int c, bool high);
bool IsCombiningMark(int c);
// The columns a terminal gives code point c: 1 for ASCII; beyond, as
// wcwidth does in the C.UTF-8 locale (2 for wide East Asian characters, 0
// for combining and other zero-width ones), and 1 for code points it
// calls unprintable.
int32_t CharColumns(uint32_t c);

// Comparisons: -1, 0 or 1. The no-case forms fold case as the invariant
// locale does (built-in rules for ASCII and Latin-1, towupper beyond):
// they compare the units' FoldCaseW.
char16_t FoldCaseW(char16_t c);
int32_t CompareNoCaseW(const char16_t* a, const char16_t* b, int32_t n);
int32_t CompareW(const char16_t* a, const char16_t* b, int32_t n);
bool EqualsNoCaseZW(const char16_t* a, const char16_t* b);
bool StartsWithNoCaseZW(const char16_t* a, const char16_t* b, int32_t n);

// Code pages: 0 or -1 the ANSI code page (UTF-8 here), 65001 UTF-8,
// 1200 UTF-16LE, 1201 UTF-16BE, 1252 Windows Latin-1, 20127 US-ASCII.
// Into the ANSI code page, a unit U+DC80 to U+DCFF outside a surrogate pair
// (a byte of a file name that is not UTF-8, as the platform's file names
// carry it) becomes that byte, so that messages name a file exactly; any
// other unit without a character becomes the default character.
constexpr int32_t CP_ANSI = 0;
constexpr int32_t CP_UTF8 = 65001;
constexpr uint32_t NARROW_NO_BEST_FIT = 0x1;
bool WideFromNarrow(const char* text, int32_t byteCount, String& out, int32_t codePage);
bool WideFromNarrow(const String& text, String& out, int32_t codePage);
bool NarrowFromWide(const char16_t* text, int32_t unitCount, String& out, int32_t codePage,
                    const char* defaultChar = "?", uint32_t flags = 0);
bool NarrowFromWide(const String& text, String& out, int32_t codePage,
                    const char* defaultChar = "?", uint32_t flags = 0);

// The bytes NarrowFromWide gives for the ANSI code page with the default
// character missing, written to bytes, which has room for three bytes per
// unit; returns their count. Needs no memory.
int32_t NarrowIntoAnsi(const char16_t* text, int32_t unitCount, char* bytes, char missing);

// One UTF-8 sequence: DecodeUtf8 reads it at p (n bytes left) and returns
// its length, or 0 when the bytes do not form a valid sequence (overlong
// forms and encoded surrogates included); EncodeUtf8 writes code point c
// (up to 0x10FFFF) to out and returns its length (1 to 4).
int32_t DecodeUtf8(const uint8_t* p, int32_t n, uint32_t& code);
int32_t EncodeUtf8(uint32_t c, char* out);

// Options of ParseIntW.
constexpr uint32_t PARSE_SKIP_LEADING_SPACE = 0x1;
constexpr uint32_t PARSE_SKIP_TRAILING_SPACE = 0x2;
constexpr uint32_t PARSE_NO_SIGN = 0x4;
constexpr uint32_t PARSE_MISSING_IS_MIN = 0x8;
constexpr uint32_t PARSE_EAT_COMMA = 0x10;
constexpr uint32_t PARSE_DIGIT_GROUPS = 0x20;
int32_t ParseIntW(const char16_t*& cursor, uint32_t options = 0);

// Option bits of SearchA.
constexpr uint32_t SEARCH_IGNORE_CASE = 0x1;
constexpr uint32_t SEARCH_WHOLE_WORD = 0x2;
constexpr uint32_t SEARCH_QUESTION_ANY = 0x4;
constexpr uint32_t SEARCH_SKIP_QUOTED = 0x10;
constexpr uint32_t SEARCH_BACKWARD = 0x20;
constexpr uint32_t SEARCH_WHOLE_LINE = 0x800;
constexpr uint32_t SEARCH_RETURN_END = 0x2000;
constexpr uint32_t SEARCH_BYTE_SET = 0x4000;
constexpr uint32_t SEARCH_STAR_PATTERN = 0x80000;
constexpr uint32_t SEARCH_HIGH_IS_WORD = 0x100000;
constexpr uint32_t SEARCH_ACROSS_LINES = 0x200000;
constexpr uint32_t SEARCH_LINE_START = 0x400000;
constexpr uint32_t SEARCH_LINE_END = 0x800000;

// One piece of a '*' pattern: its text and where it matched in the text
// (-1 when it did not).
struct WildcardA_Portion {
  String text;
  int32_t position = -1;
};

// The general 8-bit search: the index of the first match at or after from
// (before it with SEARCH_BACKWARD), or -1. A length of -1 or kToEnd for the
// text, or kToEnd for the pattern, means up to the terminating zero.
//
// With SEARCH_STAR_PATTERN a single '*' in the pattern stands for any run
// of bytes, which holds no line break unless SEARCH_ACROSS_LINES is set, and
// "**" for one '*'. The pieces between the stars are searched one after the
// other with the other options; the whole-word test applies before the
// first piece and after the last, the line tests to the whole match, and
// SEARCH_RETURN_END gives the index just past the last piece. The pieces
// (empty ones left out) and where they matched are stored in portions when
// it is given. There is no backward search in this form.
int32_t SearchA(const char* text, int32_t length, const char* pattern, int32_t patternLength,
                int32_t from, uint32_t flags, Vector<WildcardA_Portion>* portions = nullptr);

#endif  // KESTRIL_CORE_TEXT_H_
