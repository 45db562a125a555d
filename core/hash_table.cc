// The String hash and the sizing rules of HashTable.
#include "core/hash_table.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t Within32Bits(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

uint32_t HashOf(const String& key) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(key.TextA());
  int32_t n = key.Length();
  uint32_t hash = 0x79E2BC9D;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    hash += p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (static_cast<uint32_t>(p[i + 3]) << 24);
  }
  for (; i < n; i++) hash += static_cast<uint32_t>(static_cast<int8_t>(p[i]));
  return hash + static_cast<uint32_t>(n);
}

int32_t BucketsFor(int32_t n) { return Within32Bits((static_cast<int64_t>(n) + 1) * 5 / 4); }

int32_t AutomaticRehashSize(int32_t buckets, int32_t entries) {
  int64_t b = buckets;
  int64_t c = entries;
  if (c < 4 * b && (b < 400 || b < 16 * c)) return 0;
  return Within32Bits(std::max<int64_t>(16, c * 8 / 5));
}

int32_t GrowthSize(int32_t entries, double growth) {
  double size = std::ceil(entries * growth);
  return size >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}
