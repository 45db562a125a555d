// Tests of the process-wide xorshift64* generator.
#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Drawn during static initialisation, before any test can move the
// generator from its fixed start.
const uint64_t kFirstDraws[3] = {RandomNext64(), RandomNext64(), RandomNext64()};

constexpr uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;
constexpr uint64_t kInverse = 0x59071D96D81ECD35ULL;
static_assert(kMultiplier * kInverse == 1, "inverse modulo 2^64");

// The output that follows output y. The final multiplication is invertible,
// so an output tells the state it came from.
uint64_t OutputAfter(uint64_t y) {
  uint64_t x = y * kInverse;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * kMultiplier;
}

TEST(RandomTest, FirstOutputsOfARun) {
  EXPECT_EQ(kFirstDraws[0], 0x4EE1DB0726721DDCULL);
  EXPECT_EQ(kFirstDraws[1], 0xAB4085A92C7FBDA6ULL);
  EXPECT_EQ(kFirstDraws[2], 0xA81EAB5A18B85C1AULL);
  EXPECT_EQ(kFirstDraws[0] & 0xFFFF, 0x1DDCu);
  EXPECT_EQ(kFirstDraws[0] & 0x7FFFFFFF, 645012956u);
  EXPECT_EQ(OutputAfter(kFirstDraws[0]), kFirstDraws[1]);
}

TEST(RandomTest, Next31IsTheLowBitsOfTheNextOutput) {
  for (int i = 0; i < 64; ++i) {
    uint64_t y = RandomNext64();
    int32_t r = RandomNext31();
    EXPECT_GE(r, 0);
    EXPECT_EQ(static_cast<uint64_t>(r), OutputAfter(y) & 0x7FFFFFFF);
  }
}

TEST(RandomTest, BelowIsNext31Modulo) {
  for (int32_t n : {2, 7, 1000, 0x7FFFFFFF}) {
    uint64_t y = RandomNext64();
    EXPECT_EQ(RandomBelow(n), static_cast<int32_t>((OutputAfter(y) & 0x7FFFFFFF) % n)) << n;
  }
}

TEST(RandomTest, DegenerateRangesDoNotDraw) {
  struct Case {
    const char* name;
    int32_t (*call)();
    int32_t expected;
  };
  const Case cases[] = {
      {"RandomBelow(0)", [] { return RandomBelow(0); }, 0},
      {"RandomBelow(1)", [] { return RandomBelow(1); }, 0},
      {"RandomBelow(-5)", [] { return RandomBelow(-5); }, 0},
      {"RandomBetween(5, 5)", [] { return RandomBetween(5, 5); }, 5},
      {"RandomBetween(9, 3)", [] { return RandomBetween(9, 3); }, 3},
  };
  for (const Case& c : cases) {
    uint64_t y = RandomNext64();
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(RandomNext64(), OutputAfter(y)) << c.name << " drew a number";
  }
}

TEST(RandomTest, BetweenStaysInsideTheInclusiveRange) {
  int32_t low = 100;
  int32_t high = 0;
  for (int i = 0; i < 2000; ++i) {
    int32_t r = RandomBetween(25, 75);
    ASSERT_GE(r, 25);
    ASSERT_LE(r, 75);
    low = std::min(low, r);
    high = std::max(high, r);
  }
  EXPECT_EQ(low, 25);
  EXPECT_EQ(high, 75);
  for (int i = 0; i < 100; ++i) {
    int32_t r = RandomBetween(-3, -1);
    ASSERT_TRUE(r >= -3 && r <= -1) << r;
  }
  // The widest range must not overflow.
  for (int i = 0; i < 100; ++i) RandomBetween(INT32_MIN, INT32_MAX);
}

}  // namespace
