// Free functions on zero-terminated texts: lengths, character classes,
// case rules, comparisons, code-page conversion, number parsing and the
// general 8-bit search.
#include "core/text.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstring>

#include "core/vector.h"

namespace {

// The Unicode character classes of the C library, whatever the process's
// own locale; 0 where the system lacks that locale.
locale_t UnicodeLocale() {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return unicode;
}

}  // namespace

char16_t FoldCaseW(char16_t c) {
  if (c < 0x100) return ToUpperW(c);
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t unicode = UnicodeLocale();
  wint_t upper = unicode != static_cast<locale_t>(0) ? towupper_l(c, unicode) : towupper(c);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

namespace {

int32_t Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Compares n units of a and b, stopping early where both texts end.
template <typename Fold>
int32_t CompareUnits(const char16_t* a, const char16_t* b, int32_t n, Fold fold) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  for (int32_t i = 0; i < n; i++) {
    char16_t x = fold(a[i]);
    char16_t y = fold(b[i]);
    if (x != y) return Sign(static_cast<int>(x) - static_cast<int>(y));
    if (a[i] == 0) break;
  }
  return 0;
}

char16_t SameUnit(char16_t c) { return c; }

template <typename Ch>
bool IsBlankText(const Ch* p) {
  if (p == nullptr) return true;
  for (; *p != 0; p++) {
    if (!IsSpace(static_cast<unsigned>(*p))) return false;
  }
  return true;
}

template <typename Ch>
bool EndsWithLineBreakText(const Ch* p) {
  if (p == nullptr || *p == 0) return true;
  while (p[1] != 0) p++;
  return IsLineBreak(static_cast<unsigned>(*p));
}

template <typename Ch>
bool IsUrlText(const Ch* p) {
  static const char* const kPrefixes[] = {"http://", "https://", "ftp://", "mailto:", "file:///"};
  if (p == nullptr) return false;
  for (const char* prefix : kPrefixes) {
    int32_t i = 0;
    while (prefix[i] != 0 && p[i] != 0 && static_cast<unsigned>(p[i]) < 0x80 &&
           ToUpperA(static_cast<char>(p[i])) == ToUpperA(prefix[i])) {
      i++;
    }
    if (prefix[i] == 0) return true;
  }
  return false;
}

// Windows-1252 characters 0x80..0x9F; the five unassigned bytes stand for
// the C1 control of the same number.
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t WideFrom1252(uint8_t b) {
  return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

// The 1252 byte of a code point, or -1 when the code page lacks it.
int To1252(uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; i++) {
    if (kCp1252High[i] == c) return 0x80 + i;
  }
  return -1;
}

// The code point at units[i] (a surrogate pair counts as one); *step gets
// the units used. A lone surrogate gives U+FFFD.
uint32_t CodePointAt(const char16_t* units, int32_t n, int32_t i, int32_t* step) {
  char16_t c = units[i];
  *step = 1;
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
    *step = 2;
    return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
  }
  return 0xFFFD;
}

// Decodes n UTF-8 bytes, writing the units to units unless it is null;
// invalid bytes become U+FFFD one by one. Returns the number of units.
int64_t UnitsFromUtf8(const uint8_t* bytes, int32_t n, char16_t* units) {
  int64_t count = 0;
  for (int32_t i = 0; i < n;) {
    uint32_t code;
    int32_t used = DecodeUtf8(bytes + i, n - i, code);
    if (used == 0) {
      code = 0xFFFD;
      used = 1;
    }
    if (code >= 0x10000) {
      if (units != nullptr) {
        units[count] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        units[count + 1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      }
      count += 2;
    } else {
      if (units != nullptr) units[count] = static_cast<char16_t>(code);
      count++;
    }
    i += used;
  }
  return count;
}

// Encodes n units as UTF-8, writing the bytes to bytes unless it is null.
// Returns the number of bytes. When missing is 0 (UTF-8 proper) a lone
// surrogate becomes U+FFFD. Otherwise (the ANSI code page, in which file
// names are shown) a lone unit U+DC80 to U+DCFF, the escape that a file
// name's byte that is not UTF-8 travels as, becomes that byte again, so
// that a name is shown exactly; any other lone surrogate becomes missing.
int64_t Utf8FromUnits(const char16_t* text, int32_t n, char* bytes, char missing) {
  int64_t count = 0;
  char scratch[4];
  for (int32_t i = 0; i < n;) {
    int32_t step;
    uint32_t code = CodePointAt(text, n, i, &step);
    char* out = bytes != nullptr ? bytes + count : scratch;
    if (missing != 0 && step == 1 && text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      bool escape = text[i] >= 0xDC80 && text[i] <= 0xDCFF;
      out[0] = escape ? static_cast<char>(text[i] - 0xDC00) : missing;
      count += 1;
    } else {
      count += EncodeUtf8(code, out);
    }
    i += step;
  }
  return count;
}

bool IsUtf8CodePage(int32_t codePage) { return codePage == CP_ANSI || codePage == CP_UTF8; }

bool Fail(String& out) {
  out.Free();
  return false;
}

// Whether a conversion's output of size bytes can be held by a String.
bool Fits(int64_t size) { return size <= kMaxStringLength; }

// Sets out to a copy of n bytes, swapping the bytes of every unit when swap
// is set (UTF-16LE and UTF-16BE).
bool CopyUtf16(const char* text, int64_t n, String& out, bool swap) {
  if (!Fits(n)) return Fail(out);
  String result;
  result.SetA(text, static_cast<int32_t>(n));
  if (swap) result.SwapBytes();
  out.Take(result);
  return true;
}

bool IsQuote(char c) { return c == '"'; }

bool IsLineBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs between the previous line break (or the start) and
// position i.
bool LineStartsAt(const char* text, int32_t i) {
  while (i > 0 && IsLineBlank(text[i - 1])) i--;
  return i == 0 || IsLineBreak(static_cast<uint8_t>(text[i - 1]));
}

// Only spaces and tabs between position i and the next line break (or the
// end).
bool LineEndsAt(const char* text, int32_t length, int32_t i) {
  while (i < length && IsLineBlank(text[i])) i++;
  return i == length || IsLineBreak(static_cast<uint8_t>(text[i]));
}

// Length of the match of the pattern at text[i], or 0 when none.
int32_t MatchAt(const char* text, int32_t length, int32_t i, const char* pattern,
                int32_t patternLength, uint32_t flags) {
  bool noCase = (flags & SEARCH_IGNORE_CASE) != 0;
  if ((flags & SEARCH_BYTE_SET) != 0) {
    char c = noCase ? ToUpperA(text[i]) : text[i];
    for (int32_t k = 0; k < patternLength; k++) {
      if ((noCase ? ToUpperA(pattern[k]) : pattern[k]) == c) return 1;
    }
    return 0;
  }
  if (patternLength > length - i) return 0;
  bool anyByte = (flags & SEARCH_QUESTION_ANY) != 0;
  for (int32_t k = 0; k < patternLength; k++) {
    char p = pattern[k];
    if (anyByte && p == '?') continue;
    char t = text[i + k];
    if (noCase ? ToUpperA(p) != ToUpperA(t) : p != t) return 0;
  }
  return patternLength;
}

// Whether a match of n bytes at i passes the word and line tests.
bool MatchFits(const char* text, int32_t length, int32_t i, int32_t n, uint32_t flags) {
  if ((flags & SEARCH_WHOLE_WORD) != 0) {
    bool high = (flags & SEARCH_HIGH_IS_WORD) != 0;
    if (i > 0 && IsWordChar(static_cast<uint8_t>(text[i - 1]), high)) return false;
    if (i + n < length && IsWordChar(static_cast<uint8_t>(text[i + n]), high)) return false;
  }
  if ((flags & (SEARCH_LINE_START | SEARCH_WHOLE_LINE)) != 0 && !LineStartsAt(text, i))
    return false;
  if ((flags & (SEARCH_LINE_END | SEARCH_WHOLE_LINE)) != 0 && !LineEndsAt(text, length, i + n)) {
    return false;
  }
  return true;
}

// ---- '*' patterns ----

// Options that belong to the whole '*' match rather than to its pieces.
constexpr uint32_t kWholeMatchOptions = SEARCH_WHOLE_WORD | SEARCH_WHOLE_LINE | SEARCH_RETURN_END |
                                        SEARCH_STAR_PATTERN | SEARCH_LINE_START | SEARCH_LINE_END;

// Cuts a '*' pattern into its pieces; "**" stands for one '*'. Empty pieces
// are left out: a star at either end adds nothing to a search that reports
// where the first piece matched.
void CutStarPattern(const char* pattern, int32_t n, Vector<WildcardA_Portion>& pieces) {
  pieces.Clear();
  String piece;
  for (int32_t i = 0; i <= n; i++) {
    if (i < n && pattern[i] == '*' && i + 1 < n && pattern[i + 1] == '*') {
      piece.AppendByte('*');
      i++;
    } else if (i < n && pattern[i] != '*') {
      piece.AppendByte(pattern[i]);
    } else if (!piece.IsEmpty()) {
      pieces.AddDefault()->text.Take(piece);
    }
  }
}

int32_t PieceEnd(const WildcardA_Portion& piece, uint32_t flags) {
  return piece.position + ((flags & SEARCH_BYTE_SET) != 0 ? 1 : piece.text.Length());
}

bool HasLineBreak(const char* text, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; i++) {
    if (IsLineBreak(static_cast<uint8_t>(text[i]))) return true;
  }
  return false;
}

// Finds the pieces one after the other from `from`, each after the end of
// the one before and, unless lines may be crossed, with no line break
// between them. A piece found beyond a line break sends the search back to
// the piece before it, searched again from the end of its current match.
// False when a piece does not occur any more.
bool MatchPieces(const char* text, int32_t length, Vector<WildcardA_Portion>& pieces, int32_t from,
                 uint32_t flags) {
  bool acrossLines = (flags & SEARCH_ACROSS_LINES) != 0;
  int32_t k = 0;
  int32_t start = from;
  while (k < pieces.Count()) {
    WildcardA_Portion& piece = pieces[k];
    int32_t position = SearchA(text, length, piece.text.TextA(), piece.text.Length(), start,
                               flags & ~kWholeMatchOptions);
    if (position < 0) return false;
    if (k > 0 && !acrossLines && HasLineBreak(text, PieceEnd(pieces[k - 1], flags), position)) {
      k--;
      start = PieceEnd(pieces[k], flags);
      continue;
    }
    piece.position = position;
    start = PieceEnd(piece, flags);
    k++;
  }
  return true;
}

int32_t SearchPiecesA(const char* text, int32_t length, Vector<WildcardA_Portion>& pieces,
                      int32_t from, uint32_t flags) {
  if ((flags & SEARCH_BACKWARD) == 0 && !pieces.IsEmpty()) {
    for (int32_t start = from; MatchPieces(text, length, pieces, start, flags);) {
      int32_t first = pieces.First()->position;
      int32_t end = PieceEnd(*pieces.Last(), flags);
      if (MatchFits(text, length, first, end - first, flags)) {
        return (flags & SEARCH_RETURN_END) != 0 ? end : first;
      }
      // A match that fails the word or line tests may still overlap one
      // that passes them: go on just after its start.
      start = first + 1;
    }
  }
  for (Walker<WildcardA_Portion> walk(pieces); WildcardA_Portion* piece = walk.Next();) {
    piece->position = -1;
  }
  return -1;
}

}  // namespace

// Decodes one UTF-8 sequence at p (n bytes left); returns its length, or 0
// when the bytes there do not form a valid sequence.
int32_t DecodeUtf8(const uint8_t* p, int32_t n, uint32_t& code) {
  uint8_t lead = p[0];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  int32_t length;
  uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (length > n) return 0;
  for (int32_t i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Writes the UTF-8 form of code point c to out; returns its length.
int32_t EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// ---- Lengths and simple scans ----

int32_t TextLengthA(const char* p) {
  return p == nullptr ? 0 : static_cast<int32_t>(std::strlen(p));
}

int32_t TextLengthW(const char16_t* p) {
  int32_t n = 0;
  if (p != nullptr) {
    while (p[n] != 0) n++;
  }
  return n;
}

int32_t BoundedLengthA(const char* p, int32_t n) {
  int32_t i = 0;
  if (p != nullptr) {
    while (i < n && p[i] != 0) i++;
  }
  return i;
}

int32_t BoundedLengthW(const char16_t* p, int32_t n) {
  int32_t i = 0;
  if (p != nullptr) {
    while (i < n && p[i] != 0) i++;
  }
  return i;
}

int32_t IndexOfCharW(const char16_t* p, char16_t c) {
  if (p == nullptr) return -1;
  for (int32_t i = 0; p[i] != 0; i++) {
    if (p[i] == c) return i;
  }
  return -1;
}

int32_t IndexOfLastCharW(const char16_t* p, char16_t c) {
  int32_t found = -1;
  if (p == nullptr) return found;
  for (int32_t i = 0; p[i] != 0; i++) {
    if (p[i] == c) found = i;
  }
  return found;
}

bool ContainsAnyW(const char16_t* p, const char16_t* set) {
  if (p == nullptr || set == nullptr) return false;
  for (; *p != 0; p++) {
    if (IndexOfCharW(set, *p) >= 0) return true;
  }
  return false;
}

bool IsBlankA(const char* p) { return IsBlankText(p); }
bool IsBlankW(const char16_t* p) { return IsBlankText(p); }
bool EndsWithLineBreakA(const char* p) { return EndsWithLineBreakText(p); }
bool EndsWithLineBreakW(const char16_t* p) { return EndsWithLineBreakText(p); }

int32_t SkipSpacesW(const char16_t*& cursor) {
  int32_t count = 0;
  if (cursor == nullptr) return count;
  while (IsSpace(*cursor)) {
    cursor++;
    count++;
  }
  return count;
}

bool IsUrlA(const char* p) { return IsUrlText(p); }
bool IsUrlW(const char16_t* p) { return IsUrlText(p); }

// ---- Case rules ----

char ToUpperA(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

char16_t ToUpperW(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  return c;
}

char16_t ToLowerW(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x178) return 0xFF;
  return c;
}

bool IsUpperW(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x9F;
}

int32_t LowerInPlaceW(char16_t* p, int32_t n) {
  int32_t count = 0;
  if (p == nullptr) return count;
  if (n == kToEnd) n = TextLengthW(p);
  for (int32_t i = 0; i < n; i++) {
    if (IsUpperW(p[i])) {
      p[i] = ToLowerW(p[i]);
      count++;
    }
  }
  return count;
}

// ---- Character classes ----

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAlnumA(int c) { return IsDigit(c) || IsAsciiLetter(c); }
bool IsSpace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLineBreak(int c) { return c == '\r' || c == '\n'; }

bool IsSeparator(int c) {
  return c == ' ' || c == '-' || c == ';' || c == '>' || c == '\t' || c == '/' || c == '\\';
}

bool IsWordChar(int c, bool high) {
  if (c < 0 || (c >= 128 && c <= 255)) return high;
  return c == '_' || IsAlnumA(c);
}

bool IsCombiningMark(int c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

int32_t CharColumns(uint32_t c) {
  locale_t unicode = UnicodeLocale();
  if (c < 0x80 || unicode == static_cast<locale_t>(0)) return 1;
  // wcwidth has no form that takes a locale; this thread uses the Unicode
  // one for the call.
  locale_t previous = uselocale(unicode);
  int columns = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return columns < 0 ? 1 : columns;
}

// ---- Comparisons ----

int32_t CompareNoCaseW(const char16_t* a, const char16_t* b, int32_t n) {
  return CompareUnits(a, b, n, FoldCaseW);
}

int32_t CompareW(const char16_t* a, const char16_t* b, int32_t n) {
  return CompareUnits(a, b, n, SameUnit);
}

bool EqualsNoCaseZW(const char16_t* a, const char16_t* b) {
  int32_t n = TextLengthW(a);
  return n == TextLengthW(b) && (n == 0 || CompareNoCaseW(a, b, n) == 0);
}

bool StartsWithNoCaseZW(const char16_t* a, const char16_t* b, int32_t n) {
  if (a == nullptr) a = EmptyTextW;
  if (b == nullptr) b = EmptyTextW;
  return CompareNoCaseW(a, b, n) == 0;
}

// ---- Code pages ----

bool WideFromNarrow(const char* text, int32_t byteCount, String& out, int32_t codePage) {
  if (byteCount == kToEnd) byteCount = TextLengthA(text);
  if (text == nullptr || byteCount <= 0) {
    out.Free();
    return true;
  }
  if (codePage == -1) codePage = CP_ANSI;
  if (codePage == 1200 || codePage == 1201)
    return CopyUtf16(text, byteCount, out, codePage == 1201);
  // The output size first, then a String of that size is filled.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  String result;
  if (codePage == 1252 || codePage == 20127) {
    if (!Fits(byteCount * int64_t{2})) return Fail(out);
    char16_t* units = reinterpret_cast<char16_t*>(result.SetLength(byteCount * 2));
    for (int32_t i = 0; i < byteCount; i++) units[i] = WideFrom1252(bytes[i]);
  } else if (IsUtf8CodePage(codePage)) {
    int64_t size = UnitsFromUtf8(bytes, byteCount, nullptr) * 2;
    if (!Fits(size)) return Fail(out);
    UnitsFromUtf8(bytes, byteCount,
                  reinterpret_cast<char16_t*>(result.SetLength(static_cast<int32_t>(size))));
  } else {
    return Fail(out);
  }
  out.Take(result);
  return true;
}

bool WideFromNarrow(const String& text, String& out, int32_t codePage) {
  return WideFromNarrow(text.TextA(), text.Length(), out, codePage);
}

bool NarrowFromWide(const char16_t* text, int32_t unitCount, String& out, int32_t codePage,
                    const char* defaultChar, uint32_t flags) {
  // No best-fit mapping is done, so NARROW_NO_BEST_FIT changes nothing.
  (void)flags;
  if (unitCount == kToEnd) unitCount = TextLengthW(text);
  if (text == nullptr || unitCount <= 0) {
    out.Free();
    return true;
  }
  if (codePage == -1) codePage = CP_ANSI;
  if (codePage == 1200 || codePage == 1201) {
    return CopyUtf16(reinterpret_cast<const char*>(text), unitCount * int64_t{2}, out,
                     codePage == 1201);
  }
  char missing = defaultChar != nullptr && defaultChar[0] != 0 ? defaultChar[0] : '?';
  String result;
  if (codePage == 1252 || codePage == 20127) {
    // At most one byte per unit.
    if (!Fits(unitCount)) return Fail(out);
    char* bytes = result.SetLength(unitCount);
    int32_t count = 0;
    for (int32_t i = 0; i < unitCount;) {
      int32_t step;
      uint32_t code = CodePointAt(text, unitCount, i, &step);
      int b = codePage == 1252 ? To1252(code) : (code < 0x80 ? static_cast<int>(code) : -1);
      bytes[count++] = b < 0 ? missing : static_cast<char>(b);
      i += step;
    }
    result.SetLength(count);
  } else if (IsUtf8CodePage(codePage)) {
    // As on Windows, the ANSI code page takes the default character for what
    // it cannot show, but for the bytes of file names; UTF-8 proper takes
    // none.
    char lone = codePage == CP_ANSI ? missing : 0;
    int64_t size = Utf8FromUnits(text, unitCount, nullptr, lone);
    if (!Fits(size)) return Fail(out);
    Utf8FromUnits(text, unitCount, result.SetLength(static_cast<int32_t>(size)), lone);
  } else {
    return Fail(out);
  }
  out.Take(result);
  return true;
}

int32_t NarrowIntoAnsi(const char16_t* text, int32_t unitCount, char* bytes, char missing) {
  return unitCount > 0 ? static_cast<int32_t>(Utf8FromUnits(text, unitCount, bytes, missing)) : 0;
}

bool NarrowFromWide(const String& text, String& out, int32_t codePage, const char* defaultChar,
                    uint32_t flags) {
  return NarrowFromWide(text.TextW(), text.LengthW(), out, codePage, defaultChar, flags);
}

// ---- Numbers ----

int32_t ParseIntW(const char16_t*& cursor, uint32_t options) {
  int32_t missing = (options & PARSE_MISSING_IS_MIN) != 0 ? static_cast<int32_t>(0x80000000) : 0;
  if (cursor == nullptr) return missing;
  const char16_t* p = cursor;
  if ((options & PARSE_SKIP_LEADING_SPACE) != 0) SkipSpacesW(p);
  bool negative = false;
  if ((options & PARSE_NO_SIGN) == 0 && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-';
    p++;
  }
  if (!IsDigit(*p)) return missing;
  uint32_t value = 0;
  for (;;) {
    if (IsDigit(*p)) {
      value = value * 10 + static_cast<uint32_t>(*p - u'0');
      p++;
    } else if (*p == u',' && (options & PARSE_DIGIT_GROUPS) != 0 && IsDigit(p[1])) {
      p++;
    } else {
      break;
    }
  }
  bool skipSpace = (options & PARSE_SKIP_TRAILING_SPACE) != 0;
  if (skipSpace) SkipSpacesW(p);
  if ((options & PARSE_EAT_COMMA) != 0 && *p == u',') {
    p++;
    if (skipSpace) SkipSpacesW(p);
  }
  cursor = p;
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// ---- The 8-bit search ----

int32_t SearchA(const char* text, int32_t length, const char* pattern, int32_t patternLength,
                int32_t from, uint32_t flags, Vector<WildcardA_Portion>* portions) {
  if (text == nullptr || pattern == nullptr) return -1;
  if (length == -1 || length == kToEnd) length = TextLengthA(text);
  if (patternLength == kToEnd) patternLength = TextLengthA(pattern);
  if ((flags & SEARCH_STAR_PATTERN) != 0) {
    Vector<WildcardA_Portion> pieces;
    Vector<WildcardA_Portion>& out = portions != nullptr ? *portions : pieces;
    CutStarPattern(pattern, patternLength, out);
    return SearchPiecesA(text, length, out, from, flags);
  }
  if (patternLength <= 0 || length <= 0 || from < 0) return -1;
  bool skipQuoted = (flags & SEARCH_SKIP_QUOTED) != 0;
  bool backward = (flags & SEARCH_BACKWARD) != 0;
  int32_t step = backward ? -1 : 1;
  int32_t i = from;
  if (backward && i > length - 1) i = length - 1;
  bool quoted = false;
  for (; i >= 0 && i < length; i += step) {
    if (!quoted) {
      int32_t n = MatchAt(text, length, i, pattern, patternLength, flags);
      if (n > 0 && MatchFits(text, length, i, n, flags)) {
        return (flags & SEARCH_RETURN_END) != 0 ? i + n : i;
      }
    }
    if (skipQuoted && IsQuote(text[i])) quoted = !quoted;
  }
  return -1;
}
