// The process-wide xorshift64* generator. It always starts from the same
// state, so every run draws the same sequence; threads drawing at the same
// time each get a number of their own.
#include "core/random.h"

#include <atomic>

namespace {

std::atomic<uint64_t> state{0x48E73A850129BD2FULL};

}  // namespace

uint64_t RandomNext64() {
  uint64_t old = state.load();
  uint64_t x;
  do {
    x = old;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
  } while (!state.compare_exchange_weak(old, x));
  return x * 0x2545F4914F6CDD1DULL;
}

int32_t RandomNext31() { return static_cast<int32_t>(RandomNext64() & 0x7FFFFFFF); }

int32_t RandomBelow(int32_t n) { return n < 2 ? 0 : RandomNext31() % n; }

int32_t RandomBetween(int32_t a, int32_t b) {
  if (a >= b) return b;
  // In 64 bits, so that the widest ranges do not overflow; for ranges that
  // fit a signed 32-bit count this is a + RandomBelow(b - a + 1).
  int64_t range = static_cast<int64_t>(b) - a + 1;
  return static_cast<int32_t>(a + RandomNext31() % range);
}
