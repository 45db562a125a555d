// The String hash and the sizing rules of HashTable.
#include "core/hash_table.h"

#include <algorithm>
#include <cmath>

namespace {

// Sizes are worked out in 64 bits or as a double, then capped at INT32_MAX instead of wrapping.
int32_t Within32Bits(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

uint32_t HashOf(const String& key) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(key.TextA());
  uint32_t hash = 0x79E2BC9D;
  for (int32_t i = 0; i < key.Length(); i++) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

// For n = 500 this is 2505 / 4, so 626 buckets.
int32_t BucketsFor(int32_t n) { return Within32Bits((static_cast<int64_t>(n) + 1) * 5 / 4); }

int32_t AutomaticRehashSize(int32_t buckets, int32_t entries) {
  int64_t b = buckets;
  int64_t c = entries;
  // Without buckets, 0 < 0 fails, so an empty table gets 16; 400 buckets holding 25 entries shrink
  // to 40.
  if (c < 4 * b && (b < 400 || b < 16 * c)) return 0;
  return Within32Bits(std::max<int64_t>(16, c * 8 / 5));
}

int32_t GrowthSize(int32_t entries, double growth) {
  // 2505 entries at growth 2.5 give 6263.
  double size = std::ceil(entries * growth);
  return size >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}
