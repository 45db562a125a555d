// Console writers, word-wrapped output, the key reader that decodes the
// terminal's input bytes into key codes, and the fatal display hooks.
#include "app/console.h"

#include <cstdarg>

#include "core/fatal.h"
#include "core/format.h"
#include "core/string.h"
#include "core/text.h"
#include "platform/os.h"
#include "platform/terminal.h"

namespace {

// How long the key reader waits for the next byte of a sequence that has
// begun (an escape sequence or a UTF-8 character); terminals send a whole
// sequence at once, so this only matters on slow links.
constexpr uint32_t kSequenceWaitMs = 50;

constexpr uint8_t kEscape = 0x1B;

// Registers the display hooks with the fatal path before any initialiser
// runs, those of the shared libraries included: an allocation that fails
// in one of them (TagLib's, under a tight memory limit) is reported like any
// other. The displays use only state that needs no initialiser.
void RegisterFatalDisplays(int, char**, char**) {
  SetFatalDisplayA(FatalDisplayA);
  SetFatalDisplayW(FatalDisplayW);
}
__attribute__((section(".preinit_array"), used)) void (*const registerFatalDisplays)(
    int, char**, char**) = RegisterFatalDisplays;

// The widths of characters that wrapping needs come from a locale loaded on
// first use: it is loaded before main, as the out-of-memory report cannot
// count on memory.
struct CharWidthsLoading {
  CharWidthsLoading() { CharColumns(0x65E5); }
} charWidthsLoading;

// The width the wrapped writers fit their text to; below 1 (no wrapping)
// when standard output is not a terminal.
int32_t WrapWidth() { return ConsoleWidth() - 2; }

// One decoded key press: a character or a virtual-key code, and its
// modifier flags.
struct KeyPress {
  uint32_t code = 0;
  bool isChar = true;
  uint32_t flags = 0;
};

KeyPress CharPress(uint32_t c, uint32_t flags = 0) {
  KeyPress key;
  key.code = c;
  key.flags = flags;
  return key;
}

KeyPress VirtualPress(uint32_t vk, uint32_t flags) {
  KeyPress key;
  key.code = vk;
  key.isChar = false;
  key.flags = flags;
  return key;
}

// The key code of a press: keys without a character carry their flags, or
// KEY_VIRTUAL when they have none; characters keep their flags only when
// they are letters or Ctrl control characters.
uint32_t KeyCode(const KeyPress& key) {
  if (!key.isChar) return key.code | (key.flags != 0 ? key.flags : KEY_VIRTUAL);
  if (IsAsciiLetter(static_cast<int>(key.code)) || ((key.flags & KEY_CTRL) != 0 && key.code <= 26))
    return key.code | key.flags;
  return key.code;
}

int32_t NextSequenceByte() { return OsReadInputByte(kSequenceWaitMs); }

// The flags of an xterm modifier parameter (1 + shift 1, alt 2, ctrl 4).
uint32_t ModifierFlags(int32_t modifier) {
  if (modifier < 2) return 0;
  int32_t bits = modifier - 1;
  uint32_t flags = 0;
  if (bits & 1) flags |= KEY_SHIFT;
  if (bits & 2) flags |= KEY_ALT;
  if (bits & 4) flags |= KEY_CTRL;
  return flags;
}

// Keys named by the final letter of "ESC [" and "ESC O" sequences.
bool LetterKey(int32_t final, uint32_t flags, KeyPress& key) {
  static const struct {
    char letter;
    uint32_t vk;
    bool enhanced;
  } kKeys[] = {
      {'A', VK_UP, true},   {'B', VK_DOWN, true},  {'C', VK_RIGHT, true}, {'D', VK_LEFT, true},
      {'H', VK_HOME, true}, {'F', VK_END, true},   {'P', VK_F1, false},   {'Q', VK_F1 + 1, false},
      {'R', VK_F1 + 2, false}, {'S', VK_F1 + 3, false},
  };
  for (const auto& k : kKeys) {
    if (k.letter == final) {
      key = VirtualPress(k.vk, flags | (k.enhanced ? KEY_ENHANCED : 0));
      return true;
    }
  }
  return false;
}

// Keys of the "ESC [ number ~" sequences.
bool TildeKey(int32_t number, uint32_t flags, KeyPress& key) {
  static const struct {
    int32_t number;
    uint32_t vk;
    bool enhanced;
  } kKeys[] = {
      {1, VK_HOME, true},      {2, VK_INSERT, true},    {3, VK_DELETE, true},
      {4, VK_END, true},       {5, VK_PRIOR, true},     {6, VK_NEXT, true},
      {7, VK_HOME, true},      {8, VK_END, true},       {11, VK_F1, false},
      {12, VK_F1 + 1, false},  {13, VK_F1 + 2, false},  {14, VK_F1 + 3, false},
      {15, VK_F1 + 4, false},  {17, VK_F1 + 5, false},  {18, VK_F1 + 6, false},
      {19, VK_F1 + 7, false},  {20, VK_F1 + 8, false},  {21, VK_F1 + 9, false},
      {23, VK_F1 + 10, false}, {24, VK_F1 + 11, false},
  };
  for (const auto& k : kKeys) {
    if (k.number == number) {
      key = VirtualPress(k.vk, flags | (k.enhanced ? KEY_ENHANCED : 0));
      return true;
    }
  }
  return false;
}

// The rest of a sequence after "ESC [". False for a sequence this reader
// does not know; its bytes are consumed all the same.
bool DecodeCsi(KeyPress& key) {
  int32_t b = NextSequenceByte();
  if (b < 0) {  // Alt+[
    key = CharPress('[', KEY_ALT);
    return true;
  }
  if (b == '[') {  // Linux console: F1-F5 as "ESC [ [ A" to "ESC [ [ E"
    b = NextSequenceByte();
    if (b < 'A' || b > 'E') return false;
    key = VirtualPress(VK_F1 + (b - 'A'), 0);
    return true;
  }
  int32_t params[2] = {0, 0};
  int32_t index = 0;
  bool plain = true;
  while (b >= 0x20 && b <= 0x3F) {  // parameter and intermediate bytes
    if (b >= '0' && b <= '9') {
      if (index < 2 && params[index] < 1000) params[index] = params[index] * 10 + (b - '0');
    } else if (b == ';') {
      if (index < 2) ++index;
    } else {
      plain = false;  // private or intermediate bytes: not a key
    }
    b = NextSequenceByte();
  }
  if (b < 0x40 || b > 0x7E || !plain || index > 1) return false;
  uint32_t flags = ModifierFlags(params[1]);
  if (b == '~') return TildeKey(params[0], flags, key);
  if (b == 'Z') {  // Shift+Tab
    key = CharPress('\t');
    return true;
  }
  return LetterKey(b, flags, key);
}

// The rest of a sequence after "ESC O".
bool DecodeSs3(KeyPress& key) {
  int32_t b = NextSequenceByte();
  if (b < 0) {  // Alt+O
    key = CharPress('O', KEY_ALT);
    return true;
  }
  int32_t modifier = 0;
  if (b >= '0' && b <= '9') {
    modifier = b - '0';
    b = NextSequenceByte();
  }
  return LetterKey(b, ModifierFlags(modifier), key);
}

// A character that begins with the UTF-8 lead byte lead. A character
// beyond the first plane gives its first UTF-16 unit.
bool DecodeUtf8(uint8_t lead, KeyPress& key) {
  int32_t trail = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (trail < 0) return false;
  char bytes[4] = {static_cast<char>(lead)};
  for (int32_t i = 1; i <= trail; ++i) {
    int32_t b = NextSequenceByte();
    if (b < 0x80 || b > 0xBF) return false;
    bytes[i] = static_cast<char>(b);
  }
  // A valid character gives one unit or a surrogate pair; invalid bytes give
  // a replacement unit each.
  String wide;
  WideFromNarrow(bytes, trail + 1, wide, CP_UTF8);
  char16_t first = wide.CharAtW(0);
  bool pair = wide.LengthW() == 2 && first >= 0xD800 && first <= 0xDBFF;
  if (wide.LengthW() != 1 && !pair) return false;
  key = CharPress(first);
  return true;
}

// Decodes the key that begins with byte b. An Escape before another key
// means Alt. Inside such a key (allowAlt false) a second Escape that does
// not begin a sequence is taken as Escape and the byte after it is dropped,
// so a run of Escape bytes never nests deeper.
bool DecodeKey(uint8_t b, bool allowAlt, KeyPress& key) {
  if (b == kEscape) {
    int32_t next = NextSequenceByte();
    if (next < 0) {
      key = CharPress(kEscape);
      return true;
    }
    if (next == '[') return DecodeCsi(key);
    if (next == 'O') return DecodeSs3(key);
    if (!allowAlt) {
      key = CharPress(kEscape);
      return true;
    }
    if (!DecodeKey(static_cast<uint8_t>(next), false, key)) return false;
    key.flags |= KEY_ALT;
    return true;
  }
  switch (b) {
    case '\r':
    case '\n':
      key = CharPress('\r');
      return true;
    case '\t':
      key = CharPress('\t');
      return true;
    case 0x08:
    case 0x7F:
      key = CharPress(0x08);
      return true;
    case 0:  // Ctrl+Space
      key = CharPress(' ');
      return true;
    default:
      break;
  }
  if (b < 0x20) {
    key = CharPress(b, KEY_CTRL);
    return true;
  }
  if (b < 0x80) {
    key = CharPress(b);
    return true;
  }
  return DecodeUtf8(b, key);
}

// The fatal displays use no memory from the heap: the report they show is
// often the one of exhausted memory.

// Writes UTF-16 units as ConsoleWriteW does, converted piece by piece in a
// buffer on the stack; a piece never ends inside a surrogate pair.
void WriteUnitsFromStack(const char16_t* text, int32_t n) {
  constexpr int32_t kPieceUnits = 256;
  char bytes[kPieceUnits * 3];
  while (n > 0) {
    int32_t units = n < kPieceUnits ? n : kPieceUnits;
    if (units < n && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) units--;
    OsWriteStdOut(bytes, NarrowIntoAnsi(text, units, bytes, '?'));
    text += units;
    n -= units;
  }
}

// A fatal text as the wrapped writers show it, written between the line
// breaks instead of copied: a line break, the text, and a closing line break
// unless the text is empty or ends with a carriage return or a line feed.
template <typename Char>
void WriteFatalText(const Char* text, int32_t n, const Char* lineBreak,
                    bool (*nextBreak)(const Char*, int32_t, int32_t, int32_t&, int32_t&),
                    void (*write)(const Char*, int32_t)) {
  write(lineBreak, 2);
  int32_t width = WrapWidth();
  int32_t start = 0;
  int32_t pos = 0;
  int32_t at = 0;
  while (nextBreak(text, n, width, pos, at)) {
    write(text + start, at - start);
    write(lineBreak, 2);
    start = at;
  }
  write(text + start, n - start);
  if (n > 0 && text[n - 1] != '\r' && text[n - 1] != '\n') write(lineBreak, 2);
}

}  // namespace

void ConsoleWriteA(const char* text, int32_t n) {
  if (n <= 0) return;
  OsWriteStdOut(text, n);
}

void ConsoleWriteW(const char16_t* text, int32_t n) {
  if (n <= 0) return;
  String bytes;
  if (NarrowFromWide(text, n, bytes, CP_ANSI)) OsWriteStdOut(bytes.Buffer(), bytes.Length());
}

void ConsoleWriteTextA(const char* text) { ConsoleWriteA(text, TextLengthA(text)); }

void ConsoleWriteTextW(const char16_t* text) { ConsoleWriteW(text, TextLengthW(text)); }

void ConsoleWriteLineW(const char16_t* text) {
  ConsoleWriteTextW(text);
  ConsoleWriteTextW(u"\r\n");
}

void ConsoleWriteListW(const char16_t* text, ...) {
  va_list args;
  va_start(args, text);
  for (const char16_t* p = text; p != nullptr; p = va_arg(args, const char16_t*))
    ConsoleWriteTextW(p);
  va_end(args);
}

void ConsolePrintA(const char* format, ...) {
  String text;
  va_list args;
  va_start(args, format);
  FormatAppendVA(text, format, args);
  va_end(args);
  ConsoleWriteTextA(text.TextA());
}

void ConsoleWriteWrappedA(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  String copy = String::FromA(text);
  copy.WordWrapA(WrapWidth());
  ConsoleWriteA(copy.TextA(), copy.Length());
}

void ConsoleWriteWrappedW(const char16_t* text) {
  if (text == nullptr || text[0] == 0) return;
  String copy = String::FromW(text);
  copy.WordWrapW(WrapWidth());
  ConsoleWriteW(copy.TextW(), copy.LengthW());
}

void ConsolePrintWrappedA(const char* format, ...) {
  char buffer[4096];
  buffer[0] = 0;
  va_list args;
  va_start(args, format);
  FormatIntoA(buffer, sizeof(buffer), format, args);
  va_end(args);
  buffer[sizeof(buffer) - 1] = 0;  // a longer text is cut
  ConsoleWriteWrappedA(buffer);
}

bool ConsoleBufferSize(int32_t& width, int32_t& height) {
  if (OsStdOutIsTerminal() && OsTerminalSize(width, height)) return true;
  width = 0;
  height = 0;
  return false;
}

int32_t ConsoleWidth() {
  int32_t width, height;
  ConsoleBufferSize(width, height);
  return width;
}

uint32_t ConsolePollKey() {
  if (!OsStdInIsTerminal()) return 0;
  uint8_t b;
  while (OsReadPendingInput(&b, 1) == 1) {
    KeyPress key;
    if (DecodeKey(b, true, key)) return KeyCode(key);
    OsNoteUnusedInput();
  }
  return 0;
}

uint32_t ConsoleWaitKey() {
  if (!OsStdInIsTerminal()) {
    int32_t b = OsReadStdInByte();
    if (b > 0) return static_cast<uint32_t>(b);
    return OsInterruptRequested() ? 0 : 'N';
  }
  for (;;) {
    uint32_t key = ConsolePollKey();
    if (key != 0 || OsInterruptRequested()) return key;
    OsSleep(50);
  }
}

uint32_t KeyToUpper(uint32_t key) { return key >= 0x61 && key <= 0x7A ? key - 0x20 : key; }

void FatalDisplayA(const char* text) {
  OsRestoreTerminal();
  WriteFatalText(text, TextLengthA(text), "\r\n", NextWrapBreakA, ConsoleWriteA);
}

void FatalDisplayW(const char16_t* text) {
  OsRestoreTerminal();
  WriteFatalText(text, TextLengthW(text), u"\r\n", NextWrapBreakW, WriteUnitsFromStack);
}
