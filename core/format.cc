// printf-style formatting: one engine for 8-bit and UTF-16 formats, and the
// functions that format into String.
//
// Texts and characters are handled here, so that %s and %c can follow the
// width of the format; numbers go through snprintf one directive at a time.
#include "core/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/text.h"

namespace {

constexpr int32_t kStackUnits = 0x4000;

// Collects formatted units into a caller buffer of size units, keeping it
// zero-terminated, while counting the length of the whole text.
template <typename Char>
class Output {
 public:
  Output(Char* buffer, int32_t size)
      : buffer_(size > 0 ? buffer : nullptr), room_(buffer_ != nullptr ? size - 1 : 0) {}

  void Put(Char c) {
    if (length_ < room_) buffer_[length_] = c;
    ++length_;
  }
  void Put(const Char* p, int64_t n) {
    for (int64_t i = 0; i < n && length_ + i < room_; ++i) buffer_[length_ + i] = p[i];
    length_ += n;
  }
  // Copies 8-bit ASCII text (the output of snprintf) unit by unit.
  void PutAscii(const char* p, int64_t n) {
    for (int64_t i = 0; i < n && length_ + i < room_; ++i) {
      buffer_[length_ + i] = static_cast<Char>(static_cast<unsigned char>(p[i]));
    }
    length_ += n;
  }
  void Pad(int64_t n) {
    for (int64_t i = 0; i < n && length_ + i < room_; ++i) buffer_[length_ + i] = Char(' ');
    if (n > 0) length_ += n;
  }
  // Terminates the buffer; the result is the needed length, or -1 when it
  // does not fit a signed 32-bit count.
  int32_t Finish() {
    if (buffer_ != nullptr) buffer_[length_ < room_ ? length_ : room_] = 0;
    return length_ > INT32_MAX ? -1 : static_cast<int32_t>(length_);
  }

 private:
  Char* buffer_;
  int64_t room_;
  int64_t length_ = 0;
};

enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kSizeT, kIntMax, kPtrDiff, kLongDouble };

// One directive after its '%': flags, width, precision, size, conversion.
struct Directive {
  bool left = false;
  char flags[6] = {};  // the flags other than '-', for snprintf
  int flagCount = 0;
  int64_t width = 0;
  int64_t precision = -1;
  Size size = Size::kDefault;
  bool narrowText = false;  // h or w/l on s and c: pick the width explicitly
  bool wideText = false;
  char conversion = 0;
};

template <typename Char>
bool IsFormatDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

// Reads a decimal count; false when it does not fit.
template <typename Char>
bool ReadCount(const Char*& p, int64_t& value) {
  value = 0;
  while (IsFormatDigit(*p)) {
    value = value * 10 + (*p++ - Char('0'));
    if (value > INT32_MAX) return false;
  }
  return true;
}

// Parses the directive at p (just after the '%'); false on a malformed one.
template <typename Char>
bool ParseDirective(const Char*& p, va_list& args, Directive& d) {
  for (;; ++p) {
    if (*p == Char('-')) {
      d.left = true;
    } else if (*p == Char('+') || *p == Char(' ') || *p == Char('#') || *p == Char('0')) {
      if (d.flagCount < 5) d.flags[d.flagCount++] = static_cast<char>(*p);
    } else {
      break;
    }
  }
  if (*p == Char('*')) {
    ++p;
    int width = va_arg(args, int);
    if (width < 0) {
      d.left = true;
      d.width = -static_cast<int64_t>(width);
    } else {
      d.width = width;
    }
  } else if (!ReadCount(p, d.width)) {
    return false;
  }
  if (*p == Char('.')) {
    ++p;
    if (*p == Char('*')) {
      ++p;
      int precision = va_arg(args, int);
      d.precision = precision < 0 ? -1 : precision;
    } else if (!ReadCount(p, d.precision)) {
      return false;
    }
  }
  if (*p == Char('h')) {
    ++p;
    d.narrowText = true;
    d.size = Size::kShort;
    if (*p == Char('h')) {
      ++p;
      d.size = Size::kChar;
    }
  } else if (*p == Char('l')) {
    ++p;
    d.wideText = true;
    d.size = Size::kLong;
    if (*p == Char('l')) {
      ++p;
      d.size = Size::kLongLong;
    }
  } else if (*p == Char('w')) {
    ++p;
    d.wideText = true;
  } else if (*p == Char('L')) {
    ++p;
    d.size = Size::kLongDouble;
  } else if (*p == Char('z')) {
    ++p;
    d.size = Size::kSizeT;
  } else if (*p == Char('j')) {
    ++p;
    d.size = Size::kIntMax;
  } else if (*p == Char('t')) {
    ++p;
    d.size = Size::kPtrDiff;
  } else if (*p == Char('I')) {
    ++p;
    if (p[0] == Char('6') && p[1] == Char('4')) {
      p += 2;
      d.size = Size::kLongLong;
    } else if (p[0] == Char('3') && p[1] == Char('2')) {
      p += 2;
    } else {
      d.size = Size::kSizeT;
    }
  }
  if (*p == 0 || static_cast<uint32_t>(*p) > 0x7F) return false;
  d.conversion = static_cast<char>(*p++);
  return true;
}

long long FetchSigned(va_list& args, Size size) {
  switch (size) {
    case Size::kChar: return static_cast<signed char>(va_arg(args, int));
    case Size::kShort: return static_cast<short>(va_arg(args, int));
    case Size::kLong: return va_arg(args, long);
    case Size::kLongLong: return va_arg(args, long long);
    case Size::kSizeT: return va_arg(args, ptrdiff_t);
    case Size::kIntMax: return va_arg(args, intmax_t);
    case Size::kPtrDiff: return va_arg(args, ptrdiff_t);
    default: return va_arg(args, int);
  }
}

unsigned long long FetchUnsigned(va_list& args, Size size) {
  switch (size) {
    case Size::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
    case Size::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
    case Size::kLong: return va_arg(args, unsigned long);
    case Size::kLongLong: return va_arg(args, unsigned long long);
    case Size::kSizeT: return va_arg(args, size_t);
    case Size::kIntMax: return va_arg(args, uintmax_t);
    case Size::kPtrDiff: return static_cast<size_t>(va_arg(args, ptrdiff_t));
    default: return va_arg(args, unsigned);
  }
}

// Builds the snprintf form of a numeric directive with the given size
// letters ("ll", "L" or none) into text.
void NumericDirective(const Directive& d, const char* size, char (&text)[48]) {
  int n = std::snprintf(text, sizeof text, "%%%s%.*s", d.left ? "-" : "", d.flagCount, d.flags);
  if (d.width > 0) n += std::snprintf(text + n, sizeof text - n, "%d", static_cast<int>(d.width));
  if (d.precision >= 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%d", static_cast<int>(d.precision));
  }
  std::snprintf(text + n, sizeof text - n, "%s%c", size, d.conversion);
}

// Formats one numeric value with snprintf and puts the text out; false on
// a failure of snprintf.
template <typename Char, typename Value>
bool PutNumber(Output<Char>& out, const Directive& d, const char* size, Value value) {
  char directive[48];
  NumericDirective(d, size, directive);
  char small[128];
  int n = std::snprintf(small, sizeof small, directive, value);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof small) {
    out.PutAscii(small, n);
    return true;
  }
  String large;
  large.SetLength(n);
  if (std::snprintf(large.Buffer(), static_cast<size_t>(n) + 1, directive, value) != n) {
    return false;
  }
  out.PutAscii(large.Buffer(), n);
  return true;
}

// Puts text of n units out within the directive's width.
template <typename Char>
void PutPadded(Output<Char>& out, const Directive& d, const Char* text, int64_t n) {
  if (!d.left) out.Pad(d.width - n);
  out.Put(text, n);
  if (d.left) out.Pad(d.width - n);
}

// Text of the format's own width: up to precision units of the argument.
template <typename Char>
int32_t OwnLength(const Char* text, int64_t precision);
template <>
int32_t OwnLength(const char* text, int64_t precision) {
  return precision >= 0 ? BoundedLengthA(text, static_cast<int32_t>(precision)) : TextLengthA(text);
}
template <>
int32_t OwnLength(const char16_t* text, int64_t precision) {
  return precision >= 0 ? BoundedLengthW(text, static_cast<int32_t>(precision)) : TextLengthW(text);
}

// Converts n units of text of the other width into the format's width.
void ConvertText(const char16_t* text, int32_t n, String& out) {
  NarrowFromWide(text, n, out, CP_ANSI, "?");
}
void ConvertText(const char* text, int32_t n, String& out) {
  WideFromNarrow(text, n, out, CP_ANSI);
}
const char* ConvertedText(const String& s, char) { return s.TextA(); }
const char16_t* ConvertedText(const String& s, char16_t) { return s.TextW(); }
int32_t ConvertedLength(const String& s, char) { return s.Length(); }
int32_t ConvertedLength(const String& s, char16_t) { return s.LengthW(); }

template <typename Char>
const Char* NullText();
template <>
const char* NullText() {
  return "(null)";
}
template <>
const char16_t* NullText() {
  return u"(null)";
}

// Puts a text argument of width Text out in the format's width Char.
template <typename Char, typename Text>
void PutText(Output<Char>& out, const Directive& d, const Text* text) {
  if (text == nullptr) {
    PutPadded(out, d, NullText<Char>(), OwnLength(NullText<Char>(), d.precision));
    return;
  }
  int32_t n = OwnLength(text, d.precision);
  if constexpr (sizeof(Char) == sizeof(Text)) {
    PutPadded(out, d, text, n);
  } else {
    String converted;
    ConvertText(text, n, converted);
    PutPadded(out, d, ConvertedText(converted, Char()), ConvertedLength(converted, Char()));
  }
}

// Puts a character argument of width Text out in the format's width Char.
template <typename Char, typename Text>
void PutChar(Output<Char>& out, const Directive& d, Text c) {
  if constexpr (sizeof(Char) == sizeof(Text)) {
    PutPadded(out, d, &c, 1);
  } else {
    String converted;
    ConvertText(&c, 1, converted);
    PutPadded(out, d, ConvertedText(converted, Char()), ConvertedLength(converted, Char()));
  }
}

// True when %s or %c of this directive takes text of the format's width.
template <typename Char>
bool TakesOwnWidth(const Directive& d) {
  bool upper = d.conversion == 'S' || d.conversion == 'C';
  if (d.narrowText) return sizeof(Char) == 1;
  if (d.wideText) return sizeof(Char) == 2;
  return !upper;
}

// Formats one directive; false on a format error.
template <typename Char>
bool PutDirective(Output<Char>& out, const Directive& d, va_list& args) {
  switch (d.conversion) {
    case '%':
      out.Put(Char('%'));
      return true;
    case 'd':
    case 'i':
      return PutNumber(out, d, "ll", FetchSigned(args, d.size));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return PutNumber(out, d, "ll", FetchUnsigned(args, d.size));
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (d.size == Size::kLongDouble) return PutNumber(out, d, "L", va_arg(args, long double));
      return PutNumber(out, d, "", va_arg(args, double));
    case 'p':
      return PutNumber(out, d, "", va_arg(args, void*));
    case 's':
    case 'S':
      if (TakesOwnWidth<Char>(d)) {
        PutText(out, d, va_arg(args, const Char*));
      } else if constexpr (sizeof(Char) == 1) {
        PutText(out, d, va_arg(args, const char16_t*));
      } else {
        PutText(out, d, va_arg(args, const char*));
      }
      return true;
    case 'c':
    case 'C':
      if (TakesOwnWidth<Char>(d)) {
        PutChar(out, d, static_cast<Char>(va_arg(args, int)));
      } else if constexpr (sizeof(Char) == 1) {
        PutChar(out, d, static_cast<char16_t>(va_arg(args, int)));
      } else {
        PutChar(out, d, static_cast<char>(va_arg(args, int)));
      }
      return true;
    default:
      return false;  // %n and unknown conversions
  }
}

template <typename Char>
int32_t FormatInto(Char* buffer, int32_t size, const Char* format, va_list args) {
  Output<Char> out(buffer, size);
  if (format == nullptr) return out.Finish();
  va_list ap;
  va_copy(ap, args);
  bool ok = true;
  for (const Char* p = format; *p != 0 && ok;) {
    if (*p != Char('%')) {
      out.Put(*p++);
      continue;
    }
    ++p;
    Directive d;
    ok = ParseDirective(p, ap, d) && PutDirective(out, d, ap);
  }
  va_end(ap);
  int32_t length = out.Finish();
  if (!ok) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return -1;
  }
  return length;
}

}  // namespace

int32_t FormatIntoA(char* buffer, int32_t size, const char* format, va_list args) {
  return FormatInto(buffer, size, format, args);
}

int32_t FormatIntoW(char16_t* buffer, int32_t size, const char16_t* format, va_list args) {
  // A truncated text ends in a zero unit in the buffer's last place; the
  // result is the length of the whole text.
  return FormatInto(buffer, size, format, args);
}

void FormatAppendVA(String& out, const char* format, va_list args) {
  char stack[kStackUnits];
  va_list again;
  va_copy(again, args);
  int32_t n = FormatIntoA(stack, kStackUnits, format, args);
  if (n >= 0 && n < kStackUnits) {
    out.AppendA(stack, n);
  } else if (n >= kStackUnits) {
    // Too long for the stack: format again straight into the String, whose
    // own terminator receives the formatter's zero.
    FormatIntoA(out.Extend(n), n + 1, format, again);
  }
  va_end(again);
}

void FormatAppendVW(String& out, const char16_t* format, va_list args) {
  char16_t stack[kStackUnits];
  va_list again;
  va_copy(again, args);
  int32_t n = FormatIntoW(stack, kStackUnits, format, args);
  if (n >= 0 && n < kStackUnits) {
    out.AppendW(stack, n);
  } else if (n >= kStackUnits && n <= INT32_MAX / 2) {
    // The room after an odd number of bytes is no place for UTF-16 units:
    // such a text is formatted into a String of its own and copied.
    String aligned;
    String& room = out.Length() % 2 == 0 ? out : aligned;
    FormatIntoW(reinterpret_cast<char16_t*>(room.Extend(2 * n)), n + 1, format, again);
    if (&room == &aligned) out.Append(aligned);
  }
  va_end(again);
}

String FormatA(const char* format, ...) {
  String out;
  va_list args;
  va_start(args, format);
  FormatAppendVA(out, format, args);
  va_end(args);
  return out;
}

bool FormatSetA(String& out, const char* format, ...) {
  out.Free();
  va_list args;
  va_start(args, format);
  FormatAppendVA(out, format, args);
  va_end(args);
  return !out.IsEmpty();
}

void FormatAppendA(String& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatAppendVA(out, format, args);
  va_end(args);
}

String FormatW(const char16_t* format, ...) {
  String out;
  va_list args;
  va_start(args, format);
  FormatAppendVW(out, format, args);
  va_end(args);
  return out;
}

bool FormatSetW(String& out, const char16_t* format, ...) {
  out.Free();
  va_list args;
  va_start(args, format);
  FormatAppendVW(out, format, args);
  va_end(args);
  return !out.IsEmpty();
}

void FormatAppendW(String& out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatAppendVW(out, format, args);
  va_end(args);
}
