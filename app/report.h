// Report formatting: byte sizes, durations, the compression rate, the size
// of a file and the wrap-safe arithmetic of 32-bit millisecond tick counts.
#ifndef KESTRIL_APP_REPORT_H_
#define KESTRIL_APP_REPORT_H_

#include <cstdint>

#include "core/string.h"
#include "files/path.h"  // FileSizeOf: the size of a file, -1 when missing

// "%d bytes" below 1024 (negative sizes included), else the size in KB, MB,
// GB or TB with two decimals ("1.50 KB"); 8-bit text.
String FormatByteSize(int64_t size);

// "1 millisecond", "1.2 seconds", "1 minute, 40 seconds", "2 hours, 5
// minutes", "24 days, 20 hours"; 8-bit text.
String FormatDuration(int64_t milliseconds);

// The percentage of the source size saved by the output; negative when the
// output is larger, 0 for an empty source.
double CompressionRate(int64_t sourceSize, int64_t outputSize);

// The distance between two tick counts, whichever is later, correct across
// the counter's wrap-around for distances below about 24.8 days.
uint32_t TickDistance(uint32_t a, uint32_t b);

// Milliseconds from start to the current tick count.
uint32_t TicksSince(uint32_t start);

#endif  // KESTRIL_APP_REPORT_H_
