// Report formatting: the numbers printed after each encoded file.
#include "app/report.h"

#include <cmath>
#include <cstdio>

#include "core/format.h"
#include "platform/os.h"

namespace {

// The plural ending for a count.
const char* Plural(int64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

String FormatByteSize(int64_t size) {
  char buffer[32];
  if (size < 1024) {
    std::snprintf(buffer, sizeof buffer, "%d bytes", static_cast<int32_t>(size));
  } else if (size < (int64_t{1} << 20)) {
    std::snprintf(buffer, sizeof buffer, "%.2f KB", std::ldexp(static_cast<double>(size), -10));
  } else if (size < (int64_t{1} << 30)) {
    std::snprintf(buffer, sizeof buffer, "%.2f MB", std::ldexp(static_cast<double>(size), -20));
  } else if (size < (int64_t{1} << 40)) {
    std::snprintf(buffer, sizeof buffer, "%.2f GB", std::ldexp(static_cast<double>(size), -30));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f TB", std::ldexp(static_cast<double>(size), -40));
  }
  return String::FromA(buffer);
}

String FormatDuration(int64_t ms) {
  if (ms < 1000) return FormatA("%I64d millisecond%s", ms, Plural(ms));
  // A product with 0.001, not a division by 1000: the two differ in the last
  // digit for some values (1150 ms shows as 1.2 seconds).
  if (ms < 100000) return FormatA("%.1f seconds", static_cast<double>(ms) * 0.001);
  int64_t s = ms / 1000;
  int64_t m = s / 60;
  if (s < 3600) return FormatA("%I64d minute%s, %I64d seconds", m, Plural(m), s - 60 * m);
  int64_t h = m / 60;
  if (m < 1440) return FormatA("%I64d hour%s, %I64d minutes", h, Plural(h), m - 60 * h);
  int64_t d = h / 24;
  return FormatA("%I64d day%s, %I64d hours", d, Plural(d), h - 24 * d);
}

double CompressionRate(int64_t sourceSize, int64_t outputSize) {
  if (sourceSize == 0) return 0.0;
  return static_cast<double>(sourceSize - outputSize) * 100.0 / static_cast<double>(sourceSize);
}

uint32_t TickDistance(uint32_t a, uint32_t b) {
  uint32_t d = b - a;
  return d <= 0x7FFFFFFFu ? d : a - b;
}

uint32_t TicksSince(uint32_t start) { return TickDistance(start, OsTickCount()); }
