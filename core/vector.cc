// Growth arithmetic of the Vector storage forms, kept within a signed
// 32-bit count.
#include "core/vector.h"

namespace {

int32_t Within32Bits(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

int32_t PointerSlotsFor(int32_t n) { return Within32Bits(static_cast<int64_t>(n) + n / 2); }

int32_t ScalarCapacityFor(int32_t n) {
  int64_t m = static_cast<int64_t>(n) * 3 / 2;
  if (m <= 6) return 6;
  if (m > 2048) return Within32Bits(static_cast<int64_t>(n) + 2048);
  return static_cast<int32_t>(m);
}
