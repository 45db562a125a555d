// printf-style formatting into String and into fixed buffers.
//
// The directives are those of printf, plus %I64d/%I64u for 64-bit integers.
// %s takes text of the format's own width (char in the A forms, char16_t in
// the W forms) and %S the other width; %c likewise.
#ifndef KESTRIL_CORE_FORMAT_H_
#define KESTRIL_CORE_FORMAT_H_

#include <cstdarg>
#include <cstdint>

#include "core/string.h"

// Formats into a caller buffer of size bytes (units for the W form). The
// buffer receives as much as fits, zero-terminated; the result is the
// length the whole text needs, or -1 on a format error. A null buffer or a
// size of 0 or less only computes the length.
int32_t FormatIntoA(char* buffer, int32_t size, const char* format, va_list args);
int32_t FormatIntoW(char16_t* buffer, int32_t size, const char16_t* format, va_list args);

String FormatA(const char* format, ...);
bool FormatSetA(String& out, const char* format, ...);
void FormatAppendA(String& out, const char* format, ...);
void FormatAppendVA(String& out, const char* format, va_list args);

String FormatW(const char16_t* format, ...);
bool FormatSetW(String& out, const char16_t* format, ...);
void FormatAppendW(String& out, const char16_t* format, ...);
void FormatAppendVW(String& out, const char16_t* format, va_list args);

#endif  // KESTRIL_CORE_FORMAT_H_
