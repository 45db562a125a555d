// String: the one text and byte-buffer type of the program.
//
// A String holds UTF-16LE text (operations ending in W count units), 8-bit
// text (ending in A, counting bytes) or raw bytes. It owns its heap block
// exclusively; the block is always followed by two zero bytes, so the
// content is a valid zero-terminated narrow text and, for an even length,
// a valid zero-terminated wide text. An empty String has a null buffer.
#ifndef KESTRIL_CORE_STRING_H_
#define KESTRIL_CORE_STRING_H_

#include <cstddef>
#include <cstdint>

// A count of this value means "up to the terminating zero".
constexpr int32_t kToEnd = 0x7FFFFFFF;
// Largest length in bytes a String can hold: its block, terminator
// included, has a 32-bit capacity.
constexpr int32_t kMaxStringLength = 0x7FFFFFFF - 2;

// Static empty texts, handed out instead of null pointers.
extern const char EmptyTextA[2];
extern const char16_t EmptyTextW[1];

// Option bits of the searching operations.
constexpr uint32_t FIND_IGNORE_CASE = 0x1;
constexpr uint32_t FIND_SKIP_QUOTED = 0x10;
constexpr uint32_t FIND_LENGTH_IF_MISSING = 0x2000;

// Flags of PadW.
constexpr uint32_t PAD_COUNT_CHARS = 0x1;
constexpr uint32_t PAD_TRUNCATE = 0x2;
constexpr uint32_t PAD_LEFT = 0x4;

// Word wrapping of a text that is not copied: the next place at or after
// pos where WordWrapA or WordWrapW would put a line break into the units
// t[0..len) for width columns. True with the place in at, and pos moved
// there; false when there is none (never for a width below 1 or kToEnd).
// Needs no memory.
bool NextWrapBreakA(const char* t, int32_t len, int32_t width, int32_t& pos, int32_t& at);
bool NextWrapBreakW(const char16_t* t, int32_t len, int32_t width, int32_t& pos, int32_t& at);

class String {
 public:
  String() = default;
  String(const String& other);             // deep copy
  String(String&& other) noexcept;          // Take
  String& operator=(const String& other);   // Set
  String& operator=(String&& other) noexcept;
  ~String();

  // Constructing forms.
  static String FromA(const char* text, int32_t n = kToEnd);
  static String FromW(const char16_t* text, int32_t n = kToEnd);
  static String FromIntW(int32_t value);

  // Fields.
  char* Buffer() const { return buffer_; }
  int32_t Length() const { return length_; }     // bytes
  int32_t LengthW() const { return length_ / 2; }  // UTF-16 units
  int32_t Capacity() const { return capacity_; }
  bool IsEmpty() const { return length_ == 0; }

  // The content as a zero-terminated text; never null.
  const char* TextA() const { return buffer_ ? buffer_ : EmptyTextA; }
  const char16_t* TextW() const {
    return buffer_ ? reinterpret_cast<const char16_t*>(buffer_) : EmptyTextW;
  }
  char16_t* MutableTextW() { return reinterpret_cast<char16_t*>(buffer_); }

  // Lifetime and sizing.
  void Free();
  void MakeEmpty();
  void Take(String& other);
  char* Detach();
  void Adopt(char* block, int32_t n);
  char* SetLength(int32_t n);
  char* SetLengthExact(int32_t n);
  char* SetLengthSlack(int32_t n, int32_t slack);
  char* TrySetLength(int32_t n);
  void Reserve(int32_t n);
  char* Extend(int32_t n);
  int32_t SyncLengthW();

  // Access.
  uint8_t ByteAt(int32_t i) const;
  char16_t CharAtW(int32_t i) const;
  char* BytePtr(int32_t i) const;
  char16_t* CharPtrW(int32_t i) const;
  char& ByteRef(int32_t i);  // fatal outside the content
  bool CopyOut(void* dst, int32_t n) const;
  bool IsAsciiW() const;
  int32_t CountCharsW() const;

  // Assignment.
  void Set(const String& other);
  void SetA(const char* p, int32_t n = kToEnd);
  void SetW(const char16_t* p, int32_t n = kToEnd);
  void SetExactA(const char* p, int32_t n = kToEnd);
  void SetExactW(const char16_t* p);
  void SetConcat(const String& a, const String& b);
  void SetSwappedW(const char16_t* p, int32_t n);
  void SetListA(const char* const* list);
  void SetNarrowedW(const char16_t* p, int32_t n);
  void SetIntW(int32_t v);

  // Appending.
  bool Append(const String& other);
  bool AppendA(const char* p, int32_t n = kToEnd);
  bool AppendByte(char c);
  bool AppendW(const char16_t* p, int32_t n = kToEnd);
  bool AppendCharW(char16_t c);
  void AppendListA(const char* const* list);
  void AppendListW(const char16_t* const* list);
  void AppendWThen(const char16_t* p, const String& other);
  void AppendIntW(int32_t v);
  void EnsureLineEndA();

  // Editing. Positions and counts in bytes unless the name ends in W.
  bool Replace(int32_t pos, int32_t del, const void* p, int32_t n);
  bool ReplaceW(int32_t pos, int32_t del, const char16_t* p, int32_t n);
  bool ReplaceW(int32_t pos, int32_t del, const String& other);
  int32_t ReplaceTextA(int32_t pos, int32_t del, const char* text);
  bool InsertW(int32_t pos, const char16_t* p, int32_t n = kToEnd);
  bool InsertCharW(int32_t pos, char16_t c);
  bool EraseW(int32_t pos, int32_t n);
  void TruncateW(int32_t n);
  int32_t DropFront(int32_t n);
  int32_t DropFrontW(int32_t n);
  int32_t DropBack(int32_t n);
  int32_t DropBackW(int32_t n);
  void KeepRange(int32_t start, int32_t n);
  void KeepRangeW(int32_t start, int32_t n);
  int32_t RemoveAllByte(char c, int32_t from, int32_t n);
  int32_t TrimLeftW(const char16_t* set = u" \r\n\t");
  int32_t TrimRightW(const char16_t* set = u" \r\n\t");
  void Trim();
  bool StripEnclosingW(char16_t c);
  bool DropFirstIfA(char c);
  bool DropLastIfA(char c);
  bool DropFirstIfInW(const char16_t* set);
  bool DropLastIfW(char16_t c);
  bool DropSuffixW(const char16_t* p, int32_t n = kToEnd);
  bool DropSuffixNoCaseW(const char16_t* p, int32_t n = kToEnd);
  bool PrependIfMissingA(char c);
  void SwapBytes();
  void PadW(int32_t width, char16_t fill, uint32_t flags);
  int32_t BumpNumberW(int32_t increment, int32_t fallback, bool noSign);
  int32_t BumpNumberAtW(int32_t increment, int32_t pos);
  // Inserts the line break nl so that no line exceeds width columns.
  void WordWrapA(int32_t width, const char* nl = "\r\n");
  void WordWrapW(int32_t width, const char16_t* nl = u"\r\n");

  // Splitting; each removes what it returns.
  char16_t PopCharW();
  String PopQuotedW(char16_t quote, int32_t pos);
  String PopLineW();
  String SplitAtW(char16_t c);
  String CutW(int32_t pos, int32_t n);
  void SubstringW(String& out, int32_t pos, int32_t n) const;

  // Searching; results are indexes, -1 when not found.
  int32_t FindA(char c, int32_t from = 0, uint32_t flags = 0) const;
  int32_t FindCharW(char16_t c, int32_t from = 0, uint32_t flags = 0) const;
  int32_t FindCharBackW(char16_t c, int32_t from = kToEnd, uint32_t flags = 0) const;
  int32_t FindIfA(int32_t from, bool (*predicate)(int c)) const;
  bool FindDigitsW(int32_t& pos, int32_t* runLength = nullptr) const;
  int32_t FindLastW(const char16_t* p, int32_t from, bool exact) const;
  int32_t FindFirstOfW(const char16_t* set, int32_t from = 0) const;
  int32_t FindFirstNotOfW(const char16_t* set, int32_t from = 0) const;

  // Comparing.
  bool Equals(const String& other) const;
  bool EqualsW(const char16_t* p) const;
  bool EqualsNoCaseW(const char16_t* p) const;
  bool EqualsAnyNoCaseW(const char16_t* const* list) const;
  bool EqualsTextW(const String& other) const;
  bool StartsWithW(const char16_t* p, int32_t n = kToEnd) const;
  bool StartsWithNoCaseW(const char16_t* p, int32_t n = kToEnd) const;
  bool EndsWithAnyW(const char16_t* set) const;
  int32_t CompareTextNoCase(const String& other) const;
  int32_t CompareTextNoCase(const char16_t* p, int32_t n) const;
  bool ContainsCharW(char16_t c) const;

 private:
  // Reallocates the block to blockSize bytes and sets the length to n.
  void Resize(int32_t n, size_t blockSize);
  // Sets the length to n and writes the terminator; the block must fit.
  void SetEnd(int32_t n);
  // True when p points into this String's block.
  bool Contains(const void* p) const;
  template <typename Ch>
  void AppendList(const Ch* const* list);
  template <typename Ch>
  void WordWrap(int32_t width, const Ch* nl);
  int32_t CompareUnitsNoCase(const char16_t* p, int32_t n) const;

  char* buffer_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

#endif  // KESTRIL_CORE_STRING_H_
