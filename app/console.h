// Console output and keyboard input: the writers for 8-bit and UTF-16 text,
// word-wrapped writing, the terminal's width, the key reader and the display
// hooks of the fatal path.
//
// Everything is written to standard output and keys are read from standard
// input. On a terminal UTF-16 text is written as UTF-8 and the wrapped
// writers fit their text to the width less two columns; redirected output
// gets the same bytes, unwrapped.
#ifndef KESTRIL_APP_CONSOLE_H_
#define KESTRIL_APP_CONSOLE_H_

#include <cstdint>

// Flags ORed into a key code; bits 0-15 hold a UTF-16 character or a
// virtual-key code. A key code of 0 means that no key is available.
constexpr uint32_t KEY_ENHANCED = 1u << 26;  // a key of the editing/arrow block
constexpr uint32_t KEY_SHIFT = 1u << 27;
constexpr uint32_t KEY_CTRL = 1u << 28;
constexpr uint32_t KEY_ALT = 1u << 29;
constexpr uint32_t KEY_VIRTUAL = 1u << 30;  // a key without character or modifier

// Virtual-key codes of the keys without a character.
constexpr uint32_t VK_PRIOR = 0x21;  // Page Up
constexpr uint32_t VK_NEXT = 0x22;   // Page Down
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_INSERT = 0x2D;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;  // F2 to F12 follow up to 0x7B

// Writers. None reports a failure; a count of 0 or less writes nothing.
void ConsoleWriteA(const char* text, int32_t n);
void ConsoleWriteW(const char16_t* text, int32_t n);
void ConsoleWriteTextA(const char* text);
void ConsoleWriteTextW(const char16_t* text);
// The text, then "\r\n".
void ConsoleWriteLineW(const char16_t* text);
// Each text in turn; the list ends with a null entry.
void ConsoleWriteListW(const char16_t* text, ...) __attribute__((sentinel));
void ConsolePrintA(const char* format, ...);
// Word-wrapped to the terminal's width less two columns; unwrapped when
// standard output is not a terminal.
void ConsoleWriteWrappedA(const char* text);
void ConsoleWriteWrappedW(const char16_t* text);
// Formats into 4096 bytes (a longer text is cut), then ConsoleWriteWrappedA.
void ConsolePrintWrappedA(const char* format, ...);

// Columns and rows of the terminal on standard output; false (and 0, 0)
// when standard output is not a terminal.
bool ConsoleBufferSize(int32_t& width, int32_t& height);
int32_t ConsoleWidth();

// The next key already typed, or 0; never waits for a key (only for the
// rest of an escape sequence or character whose first byte has come).
// Always 0 when standard input is not a terminal. Bytes that make no key
// are marked as unused input (OsNoteUnusedInput); a caller that ignores the
// key it got marks that itself.
uint32_t ConsolePollKey();
// Waits for a key. When standard input is not a terminal it reads one byte
// and returns it; the end of the input gives 'N' (the answer no). Returns 0
// when the run is asked to stop (by a signal) while it waits.
uint32_t ConsoleWaitKey();
// A plain lower-case letter a-z without flags becomes upper case; every
// other code is returned unchanged.
uint32_t KeyToUpper(uint32_t key);

// Display hooks of the fatal path: a line break, the wrapped message, and a
// closing line break unless the message ends with one.
void FatalDisplayA(const char* text);
void FatalDisplayW(const char16_t* text);

#endif  // KESTRIL_APP_CONSOLE_H_
