// String: lifetime, sizing, assignment, editing, splitting, searching and
// comparing of the program's text and byte-buffer type, and word wrapping.
#include "core/string.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "core/text.h"

// Holds 8-bit text, UTF-16 text or raw bytes in one heap block whose length is counted in bytes,
// with two zero bytes kept after the content so it is terminated in either form. Appending,
// inserting, erasing and trimming come down to Replace, which checks the range, copes with a
// source inside the block and resizes through the SetLength family; the W methods turn unit
// positions into byte offsets first. Resizing may move the block, so a pointer into it has to be
// fetched again after an edit. Pieces split off are built in a separate String before the original
// is shortened, or taken over whole with Take.
const char EmptyTextA[2] = {0, 0};
const char16_t EmptyTextW[1] = {0};

namespace {

// The largest length as a 64-bit value, for size arithmetic.
constexpr int64_t kMaxLength = kMaxStringLength;

// Block size for a length n plus slack, kept within the 32-bit capacity.
size_t BlockSize(int64_t n, int64_t slack) {
  // The sum is formed in 64 bits, so a length near the limit plus its slack is cut to INT32_MAX
  // instead of wrapping to a negative size.
  int64_t size = n + slack;
  if (size > INT32_MAX) size = INT32_MAX;
  return static_cast<size_t>(size);
}

// Slack of SetLength for a new length n.
int32_t LengthSlack(int32_t n) {
  // Each value includes the two terminator bytes. A 10-byte text therefore gets a 12-byte block
  // with no spare room, while 100 bytes get 140 and 20000 bytes get 21024.
  if (n < 64) return 2;
  if (n < 0x4000) return 40;
  return 1024;
}

// Slack of Replace for a new length n.
int32_t ReplaceSlack(int64_t n) {
  // The terminator is part of this slack too: a text of 100 bytes gets a 114-byte block and can
  // grow by 12 bytes before it has to be reallocated.
  if (n < 128) return 14;
  if (n < 4096) return 48;
  if (n < 0x4000) return 96;
  return 2048;
}

// A length beyond any 32-bit block: ends the process with the
// out-of-memory report, as every failed growth does.
[[noreturn]] void GrowthFailed() { RaiseAllocationFailure(SIZE_MAX); }

// Bytes of n UTF-16 units, n already resolved; saturates below kToEnd so a
// huge count fails as a growth instead of meaning "to the end".
int32_t UnitBytes(int64_t n) {
  if (n <= 0) return 0;
  return n * 2 > kMaxLength + 1 ? static_cast<int32_t>(kMaxLength + 1)
                                : static_cast<int32_t>(n * 2);
}

int32_t ResolveA(const char* p, int32_t n) { return n == kToEnd ? TextLengthA(p) : n; }
int32_t ResolveW(const char16_t* p, int32_t n) { return n == kToEnd ? TextLengthW(p) : n; }

bool InSet(const char16_t* set, char16_t c) {
  if (set == nullptr) return false;
  for (; *set != 0; set++) {
    if (*set == c) return true;
  }
  return false;
}

// Writes the decimal text of v to out (room for 21 units); returns its length.
int32_t DecimalTextW(int64_t v, char16_t* out) {
  // The digits come out lowest first and are then copied in reverse: -120 yields 0, 2, 1 and ends
  // as "-120" with length 4. No terminator is written, so callers must pass the returned length
  // along with the text.
  char16_t digits[20];
  int32_t count = 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude has
  // no signed counterpart.
  uint64_t magnitude = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int32_t n = 0;
  if (v < 0) out[n++] = u'-';
  while (count > 0) out[n++] = digits[--count];
  return n;
}

bool IsBlankUnit(int c) { return c == ' ' || c == '\t'; }

// Scans p[from], p[from + step], ... within [0, n) for c, comparing upper
// cases with FIND_IGNORE_CASE and passing over text between double quotes
// with FIND_SKIP_QUOTED; -1 when not found.
template <typename Ch>
int32_t ScanFor(const Ch* p, int32_t n, Ch c, int32_t from, int32_t step, uint32_t flags,
                Ch (*upper)(Ch)) {
  // The scan assumes that from lies outside quotes, whichever direction step takes. With
  // FIND_SKIP_QUOTED, a comma sought from 0 in "a,b",c (quotes included) is found at 5, not at 2.
  // A quote that is never closed hides the rest of the text.
  bool noCase = (flags & FIND_IGNORE_CASE) != 0;
  bool skipQuoted = (flags & FIND_SKIP_QUOTED) != 0;
  Ch want = noCase ? upper(c) : c;
  bool quoted = false;
  for (int32_t i = from; i >= 0 && i < n; i += step) {
    // The match is tested before the quote state changes, so a search for the quote character
    // itself still finds an opening quote when quoted text is skipped.
    if (!quoted && (noCase ? upper(p[i]) : p[i]) == want) return i;
    if (skipQuoted && p[i] == '"') quoted = !quoted;
  }
  return -1;
}

// The length in units of the character at t[pos] (a UTF-8 sequence, a
// UTF-16 surrogate pair, or a single unit where neither is whole), and in
// columns the columns a terminal gives it. Undecodable units take one
// column each: the console shows them as one character.
int32_t CharExtent(const char* t, int32_t len, int32_t pos, int32_t& columns) {
  auto bytes = reinterpret_cast<const uint8_t*>(t + pos);
  uint32_t code = bytes[0];
  // ASCII bytes skip the decoder. A result of 0 units means no whole sequence starts here, and the
  // caller then advances by a single byte, so scanning always makes progress.
  int32_t units = code < 0x80 ? 1 : DecodeUtf8(bytes, len - pos, code);
  if (units == 0) {
    columns = 1;
    return 1;
  }
  columns = CharColumns(code);
  return units;
}

int32_t CharExtent(const char16_t* t, int32_t len, int32_t pos, int32_t& columns) {
  uint32_t code = t[pos];
  if (code >= 0xD800 && code <= 0xDFFF) {
    // The bound on pos + 1 is checked before the second unit is read, so a high surrogate at the
    // very end counts as a lone unit.
    bool pair = code <= 0xDBFF && pos + 1 < len && t[pos + 1] >= 0xDC00 && t[pos + 1] <= 0xDFFF;
    if (!pair) {
      columns = 1;
      return 1;
    }
    // Each half carries ten bits of the code point: 0xD83D followed by 0xDE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    columns = CharColumns(0x10000 + ((code - 0xD800) << 10) + (t[pos + 1] - 0xDC00));
    return 2;
  }
  columns = CharColumns(code);
  return 1;
}

// Finds the next place to insert a line break in the units t[0..len) from
// pos for a width of w columns. Characters are taken whole and count the
// columns they take on a terminal; a line holds at least one character.
// Returns true with the place in *at; otherwise pos is left where the
// search stopped.
template <typename Ch>
bool FindWrapBreak(const Ch* t, int32_t len, int32_t w, int32_t& pos, int32_t* at) {
  if (pos >= len) return false;
  int32_t columns = 0;
  int32_t candidate = -1;
  for (;;) {
    if (pos == len) return false;
    int c = t[pos];
    // A break already in the text starts the count afresh, so the search stops just behind it and
    // the caller resumes there. Two different break characters in a row, such as CR LF, are one
    // break, while two equal ones are two, which keeps empty lines apart.
    if (IsLineBreak(c)) {
      pos++;
      if (pos < len && IsLineBreak(t[pos]) && t[pos] != c) pos++;
      return false;
    }
    int32_t width = 0;
    int32_t units = CharExtent(t, len, pos, width);
    // The test on columns lets the first character through even when it alone is wider than w;
    // without it a narrow width would never advance.
    if (columns > 0 && columns + width > w) break;
    pos += units;
    columns += width;
    // The place after the separator is remembered, so the separator stays on the line it ends.
    if (IsSeparator(c)) candidate = pos;
  }
  // pos is where the first character that does not fit begins.
  int32_t b = candidate < 0 || IsSpace(t[pos]) ? pos : candidate;
  // A blank at the break stays on the finished line, even past the width, so the next line does
  // not begin with it. "abcd ef" at width 4 stops at 4 and breaks at 5; "abc.  de" breaks at 6,
  // because two blanks are kept after a full stop. At least one character has been taken by now,
  // so b - 2 is not negative.
  if (b < len && IsBlankUnit(t[b])) {
    b++;
    if (t[b - 2] == '.' && b < len && IsBlankUnit(t[b])) b++;
  }
  // Nothing is inserted at the end of the text or in front of an existing break, where it would
  // only produce an extra empty line.
  if (b >= len || IsLineBreak(t[b])) {
    pos = b;
    return false;
  }
  *at = b;
  return true;
}

template <typename Ch>
bool NextWrapBreak(const Ch* t, int32_t len, int32_t width, int32_t& pos, int32_t& at) {
  // A width of zero or less, or kToEnd, turns wrapping off.
  if (width <= 0 || width == kToEnd) return false;
  while (pos < len) {
    if (FindWrapBreak(t, len, width, pos, &at)) {
      // On success pos equals at, an offset in the text as it was passed in. A caller that inserts
      // a break there must move pos past the inserted units before the next call, as WordWrap
      // does; at is meaningful only when the result is true.
      pos = at;
      return true;
    }
  }
  return false;
}

}  // namespace

bool NextWrapBreakA(const char* t, int32_t len, int32_t width, int32_t& pos, int32_t& at) {
  return NextWrapBreak(t, len, width, pos, at);
}

bool NextWrapBreakW(const char16_t* t, int32_t len, int32_t width, int32_t& pos, int32_t& at) {
  return NextWrapBreak(t, len, width, pos, at);
}

String::String(const String& other) { Set(other); }

// Take releases the current buffer_ before it adopts the other one, so the member has to start out
// null here.
String::String(String&& other) noexcept { Take(other); }

String& String::operator=(const String& other) {
  Set(other);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  Take(other);
  return *this;
}

String::~String() { Free(); }

String String::FromA(const char* text, int32_t n) {
  String s;
  s.SetA(text, n);
  return s;
}

String String::FromW(const char16_t* text, int32_t n) {
  String s;
  s.SetW(text, n);
  return s;
}

String String::FromIntW(int32_t value) {
  String s;
  s.SetIntW(value);
  return s;
}

// ---- Lifetime and sizing ----

void String::Free() {
  std::free(buffer_);
  buffer_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// Unlike Free, this keeps the block and its capacity for the next content; only the length and the
// terminator are reset.
void String::MakeEmpty() {
  length_ = 0;
  if (capacity_ >= 2) {
    buffer_[0] = 0;
    buffer_[1] = 0;
  }
}

// Ownership moves without copying, and other is left empty but usable. The self check matters
// because the block would otherwise be freed and then kept.
void String::Take(String& other) {
  if (&other == this) return;
  std::free(buffer_);
  buffer_ = other.buffer_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  other.buffer_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
}

// The caller becomes the owner of the block and has to release it with std::free. The result is
// null when the string holds no block.
char* String::Detach() {
  char* block = buffer_;
  buffer_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  return block;
}

// Takes ownership of block in every case and releases it at once when n is not positive. The block
// must be one that std::free accepts and must not be this string's own buffer, which is freed
// first. It is resized to n + 2 bytes to make room for the terminator.
void String::Adopt(char* block, int32_t n) {
  Free();
  if (n <= 0) {
    std::free(block);
    return;
  }
  if (n > kMaxLength) GrowthFailed();
  buffer_ = static_cast<char*>(MustRealloc(block, BlockSize(n, 2)));
  capacity_ = n + 2;
  length_ = n;
  buffer_[n] = 0;
  buffer_[n + 1] = 0;
}

void String::Resize(int32_t n, size_t blockSize) {
  buffer_ = static_cast<char*>(MustRealloc(buffer_, blockSize));
  capacity_ = static_cast<int32_t>(blockSize);
  SetEnd(n);
}

// The block must already hold n + 2 bytes; callers check or enlarge the capacity first.
void String::SetEnd(int32_t n) {
  length_ = n;
  buffer_[n] = 0;
  buffer_[n + 1] = 0;
}

// New bytes are left uninitialised for the caller to fill, and a length of zero or less frees the
// block and gives null.
char* String::SetLength(int32_t n) {
  if (n <= 0) {
    Free();
    return nullptr;
  }
  if (n == length_) return buffer_;
  if (n > kMaxLength) GrowthFailed();
  // The block is also reallocated when more than 1024 bytes would lie idle, which gives up
  // reserved room: after Reserve(5000), a length of 100 shrinks the block to 140 bytes, whereas
  // 4000 leaves it alone.
  if (n > capacity_ - 2 || n < capacity_ - 1024) {
    Resize(n, BlockSize(n, LengthSlack(n)));
  } else {
    SetEnd(n);
  }
  return buffer_;
}

// Differs from SetLength in that a positive length never shrinks the block, so repeated appends
// keep the room they have gained. A slack below 2 is raised to 2 for the terminator.
char* String::SetLengthSlack(int32_t n, int32_t slack) {
  if (n <= 0) {
    Free();
    return nullptr;
  }
  if (n == length_) return buffer_;
  if (n > kMaxLength) GrowthFailed();
  if (n > capacity_ - 2) {
    Resize(n, BlockSize(n, slack > 2 ? slack : 2));
  } else {
    SetEnd(n);
  }
  return buffer_;
}

char* String::SetLengthExact(int32_t n) {
  if (n < 1) {
    Free();
    return nullptr;
  }
  if (n > kMaxLength) GrowthFailed();
  if (capacity_ != n + 2) {
    Resize(n, BlockSize(n, 2));
  } else {
    SetEnd(n);
  }
  return buffer_;
}

// Null has two meanings: after a request for zero or less the string has been freed, while after a
// failed allocation or an excessive length the fields still describe the old content.
char* String::TrySetLength(int32_t n) {
  if (n <= 0) {
    Free();
    return nullptr;
  }
  if (n == length_) return buffer_;
  if (n > kMaxLength) return nullptr;
  if (n > capacity_ - 2 || n < capacity_ - 1024) {
    char* block = static_cast<char*>(TryRealloc(buffer_, BlockSize(n, 2)));
    if (block == nullptr) return nullptr;
    buffer_ = block;
    capacity_ = n + 2;
  }
  SetEnd(n);
  return buffer_;
}

// Here n counts bytes of the block, terminator included, so Reserve(100) leaves room for 98 bytes
// of content. The request is raised to length_ + 2 when smaller, and the length does not change.
void String::Reserve(int32_t n) {
  int64_t want = n > static_cast<int64_t>(length_) + 2 ? n : static_cast<int64_t>(length_) + 2;
  if (capacity_ >= want) return;
  bool wasEmpty = buffer_ == nullptr;
  buffer_ = static_cast<char*>(MustRealloc(buffer_, BlockSize(want, 0)));
  capacity_ = static_cast<int32_t>(want);
  // A fresh block has undefined content and needs its terminator; an existing one keeps its own
  // through the reallocation.
  if (wasEmpty) {
    buffer_[0] = 0;
    buffer_[1] = 0;
  }
}

// Gives the start of the n added bytes, which the caller must fill. The pointer lasts only until
// the next call that resizes the string.
char* String::Extend(int32_t n) {
  if (n <= 0) return nullptr;
  int32_t old = length_;
  if (n > kMaxLength - old) GrowthFailed();
  SetLength(old + n);
  return buffer_ + old;
}

// Meant for use after UTF-16 text has been written straight into the buffer: the length is taken
// from the first zero unit. The limit keeps two bytes free for the terminator, so a 12-byte block
// yields at most 5 units, and SetEnd then writes bytes 10 and 11.
int32_t String::SyncLengthW() {
  if (buffer_ == nullptr) return 0;
  int32_t limit = (capacity_ - 2) / 2;
  const char16_t* units = reinterpret_cast<const char16_t*>(buffer_);
  int32_t count = 0;
  while (count < limit && units[count] != 0) count++;
  SetEnd(count * 2);
  return count;
}

// ---- Access ----

uint8_t String::ByteAt(int32_t i) const {
  return i >= 0 && i < length_ ? static_cast<uint8_t>(buffer_[i]) : 0;
}

char16_t String::CharAtW(int32_t i) const { return i >= 0 && i < LengthW() ? TextW()[i] : 0; }

// The index length_ is allowed and gives the terminator, so the result can serve as an end
// pointer; a string without a block gives null.
char* String::BytePtr(int32_t i) const {
  return buffer_ != nullptr && i >= 0 && i <= length_ ? buffer_ + i : nullptr;
}

char16_t* String::CharPtrW(int32_t i) const {
  return buffer_ != nullptr && i >= 0 && i <= LengthW() ? reinterpret_cast<char16_t*>(buffer_) + i
                                                        : nullptr;
}

char& String::ByteRef(int32_t i) {
  if (i < 0 || i >= length_) InternalError("kv_core", __LINE__);
  return buffer_[i];
}

// True means that something was copied, not that n bytes were: a shorter string fills only the
// front of dst and leaves the rest untouched.
bool String::CopyOut(void* dst, int32_t n) const {
  if (dst == nullptr) return false;
  int32_t count = n < length_ ? n : length_;
  if (count <= 0) return false;
  std::memcpy(dst, buffer_, count);
  return true;
}

bool String::IsAsciiW() const {
  const char16_t* p = TextW();
  for (int32_t i = 0; i < LengthW(); i++) {
    if (p[i] > 127) return false;
  }
  return true;
}

int32_t String::CountCharsW() const {
  const char16_t* p = TextW();
  int32_t count = 0;
  for (int32_t i = 0; i < LengthW(); i++) {
    if (!IsCombiningMark(p[i])) count++;
  }
  return count;
}

// The addresses are compared as integers because ordering pointers into unrelated blocks is not
// defined. The range covers the whole capacity, so pointers to the terminator or the slack count
// as inside too.
bool String::Contains(const void* p) const {
  uintptr_t address = reinterpret_cast<uintptr_t>(p);
  uintptr_t begin = reinterpret_cast<uintptr_t>(buffer_);
  return buffer_ != nullptr && address >= begin && address < begin + capacity_;
}

// ---- Assignment ----

void String::Set(const String& other) {
  if (&other == this) return;
  SetA(other.buffer_, other.length_);
}

// A source within this string's own block is handled by moving the wanted range to the front, so a
// string can be set to a part of itself. An empty or null source frees the block instead of
// keeping it for reuse.
void String::SetA(const char* p, int32_t n) {
  n = ResolveA(p, n);
  if (n <= 0 || p == nullptr) {
    Free();
  } else if (Contains(p)) {
    KeepRange(static_cast<int32_t>(p - buffer_), n);
  } else {
    Replace(0, length_, p, n);
  }
}

void String::SetW(const char16_t* p, int32_t n) {
  SetA(reinterpret_cast<const char*>(p), UnitBytes(ResolveW(p, n)));
}

void String::SetExactA(const char* p, int32_t n) {
  n = ResolveA(p, n);
  if (n <= 0 || p == nullptr) {
    Free();
  } else if (Contains(p)) {
    KeepRange(static_cast<int32_t>(p - buffer_), n);
    SetLengthExact(length_);
  } else {
    std::memcpy(SetLengthExact(n), p, n);
  }
}

void String::SetExactW(const char16_t* p) {
  SetExactA(reinterpret_cast<const char*>(p), UnitBytes(TextLengthW(p)));
}

void String::SetConcat(const String& a, const String& b) {
  int64_t total = static_cast<int64_t>(a.length_) + b.length_;
  if (total > kMaxLength) GrowthFailed();
  // The result is built apart, so a or b may be this very string; its old content is released only
  // when Take runs.
  String joined;
  char* out = joined.SetLengthExact(static_cast<int32_t>(total));
  if (out != nullptr) {
    if (a.length_ > 0) std::memcpy(out, a.buffer_, a.length_);
    if (b.length_ > 0) std::memcpy(out + a.length_, b.buffer_, b.length_);
  }
  Take(joined);
}

void String::SetSwappedW(const char16_t* p, int32_t n) {
  SetW(p, n);
  SwapBytes();
}

void String::SetListA(const char* const* list) {
  MakeEmpty();
  AppendListA(list);
}

void String::SetNarrowedW(const char16_t* p, int32_t n) {
  n = ResolveW(p, n);
  if (n <= 0 || p == nullptr) {
    Free();
    return;
  }
  String narrow;
  char* out = narrow.SetLength(n);
  // Only the low byte of each unit survives: 0x0041 and 0x0141 both become 0x41. Writing to a
  // separate string lets p point into this one.
  for (int32_t i = 0; i < n; i++) out[i] = static_cast<char>(p[i] & 0xFF);
  Take(narrow);
}

void String::SetIntW(int32_t v) {
  char16_t text[21];
  SetW(text, DecimalTextW(v, text));
}

// ---- Appending ----

bool String::Append(const String& other) {
  return Replace(length_, 0, other.buffer_, other.length_);
}

bool String::AppendA(const char* p, int32_t n) { return Replace(length_, 0, p, ResolveA(p, n)); }

bool String::AppendByte(char c) { return Replace(length_, 0, &c, 1); }

bool String::AppendW(const char16_t* p, int32_t n) {
  return Replace(length_, 0, p, UnitBytes(ResolveW(p, n)));
}

bool String::AppendCharW(char16_t c) { return Replace(length_, 0, &c, 2); }

template <typename Ch>
void String::AppendList(const Ch* const* list) {
  if (list == nullptr) return;
  // The first pass adds up the lengths so that the block is resized once for the whole list. The
  // items must lie outside this string's block, since resizing may move it before they are copied.
  int64_t total = 0;
  for (const Ch* const* item = list; *item != nullptr; item++) {
    int32_t n = 0;
    while ((*item)[n] != 0) n++;
    total += static_cast<int64_t>(n) * sizeof(Ch);
  }
  if (total == 0) return;
  if (total > kMaxLength - length_) GrowthFailed();
  int32_t at = length_;
  SetLengthSlack(static_cast<int32_t>(at + total), 1024);
  for (const Ch* const* item = list; *item != nullptr; item++) {
    int32_t n = 0;
    while ((*item)[n] != 0) n++;
    std::memcpy(buffer_ + at, *item, n * sizeof(Ch));
    at += n * static_cast<int32_t>(sizeof(Ch));
  }
}

void String::AppendListA(const char* const* list) { AppendList(list); }

void String::AppendListW(const char16_t* const* list) { AppendList(list); }

void String::AppendWThen(const char16_t* p, const String& other) {
  AppendW(p);
  // Fewer than two bytes do not make up a UTF-16 unit, so such a string adds nothing.
  if (other.length_ >= 2) Append(other);
}

void String::AppendIntW(int32_t v) {
  char16_t text[21];
  AppendW(text, DecimalTextW(v, text));
}

// An empty string gets a CR LF as well; only a text that already ends in a line break character is
// left alone.
void String::EnsureLineEndA() {
  if (length_ > 0 && IsLineBreak(static_cast<uint8_t>(buffer_[length_ - 1]))) return;
  AppendA("\r\n", 2);
}

// ---- Editing ----

bool String::Replace(int32_t pos, int32_t del, const void* p, int32_t n) {
  const char* source = static_cast<const char*>(p);
  if (source == nullptr) n = 0;
  if (pos < 0 || pos > length_) return false;
  if (del <= 0) {
    if (n <= 0) return false;
    del = 0;
  } else {
    if (n < 0) return false;
    if (del > length_ - pos) del = length_ - pos;
  }
  int64_t newLength = static_cast<int64_t>(length_) - del + n;
  if (newLength > kMaxLength) GrowthFailed();

  // A source inside this block: when it lies wholly before pos, the edit does
  // not touch it and only its offset needs to survive a move of the block;
  // otherwise the edit would overwrite it, so it is copied out first.
  String copy;
  // A value of 0 or more marks a source to be found again from buffer_ after resizing. Appending
  // "abc" to itself has offset 0, n 3 and pos 3, so the three bytes are read from the possibly
  // moved block.
  int32_t offset = -1;
  if (n > 0 && Contains(source)) {
    offset = static_cast<int32_t>(source - buffer_);
    if (offset + static_cast<int64_t>(n) > pos) {
      copy.SetLengthExact(n);
      std::memcpy(copy.buffer_, source, n);
      source = copy.buffer_;
      offset = -1;
    }
  }

  // The tail must move before the block shrinks and after it grows, or bytes would be lost or
  // written past the end. Replacing 1 byte at 2 of "abcdef" with 3 bytes leaves a tail of 3, grows
  // the length to 8 and moves the tail from 3 to 5. Equal sizes need neither step.
  int32_t tail = length_ - pos - del;
  if (tail == 0) {
    SetLengthSlack(static_cast<int32_t>(newLength), ReplaceSlack(newLength));
  } else if (del > n) {
    std::memmove(buffer_ + pos + n, buffer_ + pos + del, tail);
    SetLength(static_cast<int32_t>(newLength));
  } else if (del < n) {
    SetLengthSlack(static_cast<int32_t>(newLength), ReplaceSlack(newLength));
    std::memmove(buffer_ + pos + n, buffer_ + pos + del, tail);
  }
  if (n > 0) std::memmove(buffer_ + pos, offset >= 0 ? buffer_ + offset : source, n);
  return true;
}

bool String::ReplaceW(int32_t pos, int32_t del, const char16_t* p, int32_t n) {
  if (pos < 0 || pos > LengthW()) return false;
  // kToEnd is resolved here because UnitBytes would treat it as an ordinary, huge count. Any other
  // count beyond the end is clamped by Replace.
  int32_t delBytes = del == kToEnd ? length_ - pos * 2 : UnitBytes(del);
  return Replace(pos * 2, delBytes, p, UnitBytes(ResolveW(p, n)));
}

bool String::ReplaceW(int32_t pos, int32_t del, const String& other) {
  return ReplaceW(pos, del, other.TextW(), other.LengthW());
}

// The result is the length of text even when Replace refuses the position, so it does not tell
// whether the edit took place.
int32_t String::ReplaceTextA(int32_t pos, int32_t del, const char* text) {
  int32_t n = TextLengthA(text);
  Replace(pos, del, text, n);
  return n;
}

bool String::InsertW(int32_t pos, const char16_t* p, int32_t n) {
  if (pos < 0 || pos > LengthW()) return false;
  return Replace(pos * 2, 0, p, UnitBytes(BoundedLengthW(p, n)));
}

bool String::InsertCharW(int32_t pos, char16_t c) {
  if (pos < 0 || pos > LengthW()) return false;
  return Replace(pos * 2, 0, &c, 2);
}

bool String::EraseW(int32_t pos, int32_t n) { return ReplaceW(pos, n, nullptr, 0); }

void String::TruncateW(int32_t n) {
  // The string is only ever shortened; a larger n leaves it alone. Passing length_ as the count to
  // delete is enough because Replace cuts it down to the rest.
  if (n >= 0 && static_cast<int64_t>(n) * 2 < length_) Replace(n * 2, length_, nullptr, 0);
}

int32_t String::DropFront(int32_t n) {
  if (n > length_) n = length_;
  if (n <= 0) return 0;
  Replace(0, n, nullptr, 0);
  return n;
}

int32_t String::DropFrontW(int32_t n) {
  if (n > LengthW()) n = LengthW();
  if (n <= 0) return 0;
  Replace(0, n * 2, nullptr, 0);
  return n;
}

int32_t String::DropBack(int32_t n) {
  if (n > length_) n = length_;
  if (n <= 0) return 0;
  Replace(length_ - n, n, nullptr, 0);
  return n;
}

int32_t String::DropBackW(int32_t n) {
  if (n > LengthW()) n = LengthW();
  if (n <= 0) return 0;
  Replace(length_ - n * 2, n * 2, nullptr, 0);
  return n;
}

// A start outside the content leaves the string unchanged, whereas an empty range frees it. The
// bytes move to the front before SetLength, which may cut the block.
void String::KeepRange(int32_t start, int32_t n) {
  if (start < 0 || start > length_) return;
  if (n > length_ - start) n = length_ - start;
  if (n <= 0) {
    Free();
    return;
  }
  if (start > 0) std::memmove(buffer_, buffer_ + start, n);
  SetLength(n);
}

void String::KeepRangeW(int32_t start, int32_t n) {
  if (start < 0 || start > LengthW()) return;
  KeepRange(start * 2, UnitBytes(n));
}

// The window's end is computed in 64 bits before from is clamped, so kToEnd cannot overflow, and a
// window of 5 bytes from -2 covers only bytes 0 to 2.
int32_t String::RemoveAllByte(char c, int32_t from, int32_t n) {
  // The window from..from+n-1, clamped to the content.
  int64_t stop = static_cast<int64_t>(from) + n;
  if (from < 0) from = 0;
  if (stop > length_) stop = length_;
  if (from >= stop) return 0;
  int32_t end = static_cast<int32_t>(stop);
  // Kept bytes slide down over removed ones, with out never ahead of i. For "a-b-c", a window of
  // the first 4 bytes and '-', out ends at 2, the tail "c" moves from 4 to 2, and the length
  // becomes 3.
  int32_t out = from;
  for (int32_t i = from; i < end; i++) {
    if (buffer_[i] != c) buffer_[out++] = buffer_[i];
  }
  int32_t removed = end - out;
  if (removed == 0) return 0;
  std::memmove(buffer_ + out, buffer_ + end, length_ - end);
  SetLength(length_ - removed);
  return removed;
}

int32_t String::TrimLeftW(const char16_t* set) {
  const char16_t* p = TextW();
  int32_t count = 0;
  while (count < LengthW() && InSet(set, p[count])) count++;
  return DropFrontW(count);
}

int32_t String::TrimRightW(const char16_t* set) {
  const char16_t* p = TextW();
  int32_t units = LengthW();
  int32_t count = 0;
  while (count < units && InSet(set, p[units - 1 - count])) count++;
  return DropBackW(count);
}

// Blanks are trimmed again after the quotes are gone because they may have stood inside them. Just
// one pair of quotes is removed, and a text that is a lone quote becomes empty.
void String::Trim() {
  TrimLeftW();
  TrimRightW();
  StripEnclosingW(u'"');
  TrimLeftW();
  TrimRightW();
}

bool String::StripEnclosingW(char16_t c) {
  int32_t units = LengthW();
  if (units < 1 || CharAtW(0) != c || CharAtW(units - 1) != c) return false;
  // A single unit is both the first and the last, so it is removed whole; dropping one from each
  // end would need two.
  if (units == 1) {
    Free();
    return true;
  }
  DropBackW(1);
  DropFrontW(1);
  return true;
}

bool String::DropFirstIfA(char c) {
  if (length_ < 1 || buffer_[0] != c) return false;
  DropFront(1);
  return true;
}

bool String::DropLastIfA(char c) {
  if (length_ < 1 || buffer_[length_ - 1] != c) return false;
  DropBack(1);
  return true;
}

bool String::DropFirstIfInW(const char16_t* set) {
  if (LengthW() < 1 || !InSet(set, CharAtW(0))) return false;
  DropFrontW(1);
  return true;
}

bool String::DropLastIfW(char16_t c) {
  if (LengthW() < 1 || CharAtW(LengthW() - 1) != c) return false;
  DropBackW(1);
  return true;
}

bool String::DropSuffixW(const char16_t* p, int32_t n) {
  n = ResolveW(p, n);
  if (p == nullptr || n < 1 || n > LengthW()) return false;
  if (CompareW(TextW() + LengthW() - n, p, n) != 0) return false;
  DropBackW(n);
  return true;
}

bool String::DropSuffixNoCaseW(const char16_t* p, int32_t n) {
  n = ResolveW(p, n);
  if (p == nullptr || n < 1 || n > LengthW()) return false;
  if (!StartsWithNoCaseZW(TextW() + LengthW() - n, p, n)) return false;
  DropBackW(n);
  return true;
}

bool String::PrependIfMissingA(char c) {
  if (length_ > 0 && buffer_[0] == c) return false;
  return Replace(0, 0, &c, 1);
}

void String::SwapBytes() {
  // A last byte without a partner stays where it is.
  for (int32_t i = 0; i + 1 < length_; i += 2) {
    char b = buffer_[i];
    buffer_[i] = buffer_[i + 1];
    buffer_[i + 1] = b;
  }
}

// With PAD_COUNT_CHARS, combining marks take no width, so such a text may hold more than width
// units afterwards. Text longer than width is cut only when PAD_TRUNCATE is given.
void String::PadW(int32_t width, char16_t fill, uint32_t flags) {
  bool visible = (flags & PAD_COUNT_CHARS) != 0;
  int32_t count = visible ? CountCharsW() : LengthW();
  if ((flags & PAD_TRUNCATE) != 0 && count > width) {
    int32_t keep = width > 0 ? width : 0;
    if (visible) {
      // Keep width visible characters and the combining marks after them.
      const char16_t* p = TextW();
      int32_t seen = 0;
      int32_t i = 0;
      while (i < LengthW() && (seen < keep || IsCombiningMark(p[i]))) {
        if (!IsCombiningMark(p[i])) seen++;
        i++;
      }
      keep = i;
    }
    TruncateW(keep);
    count = visible ? CountCharsW() : LengthW();
  }
  int64_t wanted = static_cast<int64_t>(width) - count;
  if (wanted <= 0) return;
  if (wanted * 2 > kMaxLength - length_) GrowthFailed();
  int32_t missing = static_cast<int32_t>(wanted);
  int32_t at = (flags & PAD_LEFT) != 0 ? 0 : LengthW();
  int32_t old = length_;
  // The block grows before anything moves, and the unit pointer is fetched afterwards. Padding
  // "42" to width 5 with '0' on the left moves both digits from unit 0 to unit 3 and fills units 0
  // to 2, giving "00042"; padding on the right moves nothing.
  SetLengthSlack(old + missing * 2, ReplaceSlack(static_cast<int64_t>(old) + missing * 2));
  char16_t* units = MutableTextW();
  std::memmove(units + at + missing, units + at, old - at * 2);
  for (int32_t i = 0; i < missing; i++) units[at + i] = fill;
}

int32_t String::BumpNumberW(int32_t increment, int32_t fallback, bool noSign) {
  int32_t units = LengthW();
  const char16_t* p = TextW();
  if (units == 0 || !IsDigit(p[units - 1])) {
    // The smallest 32-bit value as fallback means that nothing is appended, yet it is still
    // returned to the caller.
    if (fallback != static_cast<int32_t>(0x80000000)) AppendIntW(fallback);
    return fallback;
  }
  int32_t start = units;
  // The digits are gathered from the right in unsigned arithmetic, so a number too long for 32
  // bits wraps around without undefined behaviour.
  uint32_t value = 0;
  uint32_t scale = 1;
  while (start > 0 && IsDigit(p[start - 1])) {
    start--;
    value += static_cast<uint32_t>(p[start] - u'0') * scale;
    scale *= 10;
  }
  int32_t digits = units - start;
  // With noSign the minus is ordinary text: adding 1 turns "a-5" into "a-6", where it would
  // otherwise become "a-4".
  if (!noSign && start > 0 && p[start - 1] == u'-') {
    start--;
    value = 0u - value;
  }
  int32_t result = static_cast<int32_t>(value + static_cast<uint32_t>(increment));
  // The new value keeps the number of digits; a sign goes before the zeros.
  char16_t number[21];
  int64_t magnitude = result < 0 ? -static_cast<int64_t>(result) : result;
  String text = String::FromW(number, DecimalTextW(magnitude, number));
  // The digit count is a minimum: "file007" plus 1 gives "file008" and "x-09" plus 1 gives "x-08",
  // but "9" plus 1 grows to "10".
  text.PadW(digits, u'0', PAD_LEFT);
  if (result < 0) text.InsertCharW(0, u'-');
  ReplaceW(start, kToEnd, text);
  return result;
}

int32_t String::BumpNumberAtW(int32_t increment, int32_t pos) {
  int32_t run = 0;
  // FindDigitsW moves pos to the first digit at or after it, so the parse and the replacement both
  // start there. A minus before the run is ignored and leading zeros are not kept, unlike in
  // BumpNumberW. Without digits, increment itself is appended and returned.
  if (!FindDigitsW(pos, &run)) {
    AppendIntW(increment);
    return increment;
  }
  const char16_t* cursor = CharPtrW(pos);
  int32_t result = static_cast<int32_t>(static_cast<uint32_t>(ParseIntW(cursor)) +
                                        static_cast<uint32_t>(increment));
  ReplaceW(pos, run, String::FromIntW(result));
  return result;
}

template <typename Ch>
void String::WordWrap(int32_t width, const Ch* nl) {
  int32_t nlLength = 0;
  while (nl != nullptr && nl[nlLength] != 0) nlLength++;
  if (nlLength == 0) return;
  const int32_t unit = static_cast<int32_t>(sizeof(Ch));
  int32_t pos = 0;
  int32_t at = 0;
  // Replace may move the block, so buffer_ and length_ are read again each time round. Continuing
  // at + nlLength units in keeps the inserted break from being examined as text.
  while (NextWrapBreak(reinterpret_cast<const Ch*>(buffer_), length_ / unit, width, pos, at)) {
    Replace(at * unit, 0, nl, nlLength * unit);
    pos = at + nlLength;
  }
}

void String::WordWrapA(int32_t width, const char* nl) { WordWrap(width, nl); }

void String::WordWrapW(int32_t width, const char16_t* nl) { WordWrap(width, nl); }

// ---- Splitting ----

char16_t String::PopCharW() {
  char16_t c = CharAtW(0);
  DropFrontW(1);
  return c;
}

String String::PopQuotedW(char16_t quote, int32_t pos) {
  String token;
  // Without an opening quote at pos the token is empty and the string stays as it was, the same
  // result as for an empty token except that "" is then erased.
  if (pos < 0 || pos >= LengthW() || CharAtW(pos) != quote) return token;
  const char16_t* p = TextW();
  int32_t units = LengthW();
  int32_t i = pos + 1;
  int32_t runStart = i;
  while (i < units) {
    if (p[i] == quote) {
      // Copy up to and including the first of a doubled quote.
      if (i + 1 < units && p[i + 1] == quote) {
        // From "a""b" c (quotes included) the first run adds a and one quote, the next adds b, and
        // six units are erased, leaving the blank and c. The pointer p stays valid because only
        // token changes during the loop.
        token.AppendW(p + runStart, i + 1 - runStart);
        i += 2;
        runStart = i;
        continue;
      }
      break;
    }
    i++;
  }
  if (i > runStart) token.AppendW(p + runStart, i - runStart);
  // If the closing quote is missing, the token runs to the end of the text and all of that is
  // erased.
  int32_t end = i < units ? i + 1 : units;
  EraseW(pos, end - pos);
  return token;
}

String String::PopLineW() {
  String line;
  const char16_t* p = TextW();
  int32_t units = LengthW();
  int32_t i = 0;
  while (i < units && p[i] != 0 && !IsLineBreak(p[i])) i++;
  // The last line takes over the whole block without copying and leaves this string empty.
  if (i == units) {
    line.Take(*this);
    return line;
  }
  line.SetW(p, i);
  int32_t end = i + 1;
  // A zero unit ends a line as well but is never paired with a following break. "a\r\nb" loses
  // three units and leaves "b", while "a\n\nb" loses two and leaves "\nb", whose next line is
  // empty.
  if (p[i] != 0 && end < units && IsLineBreak(p[end]) && p[end] != p[i]) end++;
  DropFrontW(end);
  return line;
}

String String::SplitAtW(char16_t c) {
  String before;
  int32_t i = FindCharW(c);
  // Without c the whole text is handed over and this string becomes empty. "k=v" split at '='
  // gives "k" and leaves "v", but "k" and "k=" both give "k" and leave nothing.
  if (i < 0) {
    before.Take(*this);
    return before;
  }
  before.SetW(TextW(), i);
  DropFrontW(i + 1);
  return before;
}

String String::CutW(int32_t pos, int32_t n) {
  String part;
  SubstringW(part, pos, n);
  // The erased length is that of the part, which SubstringW may have shortened: cutting 10 units
  // from 3 in a 5-unit text removes 2.
  if (!part.IsEmpty()) EraseW(pos, part.LengthW());
  return part;
}

void String::SubstringW(String& out, int32_t pos, int32_t n) const {
  int32_t units = LengthW();
  if (pos < 0 || pos >= units || n <= 0) {
    out.Free();
    return;
  }
  if (n > units - pos) n = units - pos;
  // Because SetW recognises a source in its own block, out may be this string itself.
  out.SetW(TextW() + pos, n);
}

// ---- Searching ----

int32_t String::FindA(char c, int32_t from, uint32_t flags) const {
  int32_t i = ScanFor(TextA(), length_, c, from, 1, flags, ToUpperA);
  return i < 0 && (flags & FIND_LENGTH_IF_MISSING) != 0 ? length_ : i;
}

int32_t String::FindCharW(char16_t c, int32_t from, uint32_t flags) const {
  int32_t i = ScanFor(TextW(), LengthW(), c, from, 1, flags, ToUpperW);
  return i < 0 && (flags & FIND_LENGTH_IF_MISSING) != 0 ? LengthW() : i;
}

int32_t String::FindCharBackW(char16_t c, int32_t from, uint32_t flags) const {
  int32_t units = LengthW();
  // Clamping lets kToEnd stand for the last unit; in an empty text from becomes -1 and the scan
  // finds nothing.
  if (from > units - 1) from = units - 1;
  return ScanFor(TextW(), units, c, from, -1, flags, ToUpperW);
}

int32_t String::FindIfA(int32_t from, bool (*predicate)(int c)) const {
  if (from < 0 || predicate == nullptr) return -1;
  for (int32_t i = from; i < length_; i++) {
    // The cast gives the predicate values from 0 to 255, also where char is signed and bytes above
    // 127 would be negative.
    if (predicate(static_cast<uint8_t>(buffer_[i]))) return i;
  }
  return -1;
}

// On success pos moves to the first digit; on failure pos and runLength are untouched. For "ab12c"
// from 0, pos becomes 2 and the run length 2.
bool String::FindDigitsW(int32_t& pos, int32_t* runLength) const {
  if (pos < 0) return false;
  const char16_t* p = TextW();
  int32_t units = LengthW();
  int32_t i = pos;
  while (i < units && !IsDigit(p[i])) i++;
  if (i >= units) return false;
  pos = i;
  if (runLength != nullptr) {
    int32_t end = i;
    while (end < units && IsDigit(p[end])) end++;
    *runLength = end - i;
  }
  return true;
}

int32_t String::FindLastW(const char16_t* p, int32_t from, bool exact) const {
  int32_t n = TextLengthW(p);
  int32_t units = LengthW();
  if (n == 0 || n > units || from < 0) return -1;
  // The start is pulled back to the last place where all n units fit, so no comparison reads past
  // the text. Seeking "ab" in "abcab" from the end begins at 3 and matches there; from 2 the match
  // is at 0.
  if (from > units - n) from = units - n;
  for (int32_t i = from; i >= 0; i--) {
    const char16_t* at = TextW() + i;
    if ((exact ? CompareW(at, p, n) : CompareNoCaseW(at, p, n)) == 0) return i;
  }
  return -1;
}

int32_t String::FindFirstOfW(const char16_t* set, int32_t from) const {
  if (set == nullptr || set[0] == 0) return -1;
  if (from < 0) from = 0;
  for (int32_t i = from; i < LengthW(); i++) {
    if (InSet(set, TextW()[i])) return i;
  }
  return -1;
}

int32_t String::FindFirstNotOfW(const char16_t* set, int32_t from) const {
  // An empty set excludes nothing, so the first unit at or after from is returned, while
  // FindFirstOfW gives -1 for the same set.
  if (set == nullptr) return -1;
  if (from < 0) from = 0;
  for (int32_t i = from; i < LengthW(); i++) {
    if (!InSet(set, TextW()[i])) return i;
  }
  return -1;
}

// ---- Comparing ----

bool String::Equals(const String& other) const {
  // Lengths are compared first, which rules out most pairs cheaply and lets memcmp read the same
  // count from both; two empty strings are equal without touching their possibly null buffers.
  return length_ == other.length_ &&
         (length_ == 0 || std::memcmp(buffer_, other.buffer_, length_) == 0);
}

bool String::EqualsW(const char16_t* p) const {
  int32_t units = LengthW();
  return TextLengthW(p) == units && (units == 0 || CompareW(TextW(), p, units) == 0);
}

bool String::EqualsNoCaseW(const char16_t* p) const {
  int32_t units = LengthW();
  return TextLengthW(p) == units && (units == 0 || CompareNoCaseW(TextW(), p, units) == 0);
}

bool String::EqualsAnyNoCaseW(const char16_t* const* list) const {
  if (list == nullptr) return false;
  for (; *list != nullptr; list++) {
    if (EqualsNoCaseW(*list)) return true;
  }
  return false;
}

bool String::EqualsTextW(const String& other) const {
  int32_t units = LengthW();
  return other.LengthW() == units && CompareW(TextW(), other.TextW(), units) == 0;
}

bool String::StartsWithW(const char16_t* p, int32_t n) const {
  n = BoundedLengthW(p, n);
  // An empty or null-length prefix does not match, not even an empty string.
  return n >= 1 && LengthW() >= n && CompareW(TextW(), p, n) == 0;
}

bool String::StartsWithNoCaseW(const char16_t* p, int32_t n) const {
  n = BoundedLengthW(p, n);
  return n >= 1 && LengthW() >= n && CompareNoCaseW(TextW(), p, n) == 0;
}

bool String::EndsWithAnyW(const char16_t* set) const {
  return LengthW() > 0 && InSet(set, CharAtW(LengthW() - 1));
}

int32_t String::CompareTextNoCase(const String& other) const {
  return CompareUnitsNoCase(other.TextW(), other.LengthW());
}

int32_t String::CompareTextNoCase(const char16_t* p, int32_t n) const {
  // Only the units p really has take part.
  return CompareUnitsNoCase(p, n < 1 ? n : BoundedLengthW(p, n));
}

int32_t String::CompareUnitsNoCase(const char16_t* p, int32_t n) const {
  // No text on the other side equals an empty string and sorts before any other.
  if (n < 1) return IsEmpty() ? 0 : 1;
  if (buffer_ == nullptr) return -1;
  // Of two equal beginnings the shorter text sorts first.
  int32_t units = LengthW();
  // Only the common length is compared. "abc" against "ABCD" ties on three units, and the shorter
  // length then gives -1.
  int32_t result = CompareNoCaseW(TextW(), p, units < n ? units : n);
  if (result != 0) return result;
  return units < n ? -1 : (units > n ? 1 : 0);
}

bool String::ContainsCharW(char16_t c) const {
  const char16_t* p = TextW();
  for (int32_t i = 0; i < LengthW(); i++) {
    if (p[i] == c) return true;
  }
  return false;
}
