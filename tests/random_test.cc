// Tests of the process-wide xorshift64* generator against known values of
// its fixed sequence.
#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// The start of a run, drawn during static initialisation (in the order of
// these definitions) before any test can move the generator. The expected
// values below were computed once from the generator's definition: state
// 0x48E73A850129BD2F; x ^= x >> 12, x ^= x << 25, x ^= x >> 27; output
// x * 0x2545F4914F6CDD1D.
const uint64_t kFirstDraws[3] = {RandomNext64(), RandomNext64(), RandomNext64()};
const int32_t kNext31[2] = {RandomNext31(), RandomNext31()};
// None of these draws a number.
const int32_t kDegenerate[5] = {RandomBelow(0), RandomBelow(1), RandomBelow(-5),
                                RandomBetween(5, 5), RandomBetween(9, 3)};
const uint64_t kAfterDegenerate = RandomNext64();
const int32_t kBelow[4] = {RandomBelow(2), RandomBelow(7), RandomBelow(1000),
                           RandomBelow(0x7FFFFFFF)};
const int32_t kBetween[3] = {RandomBetween(25, 75), RandomBetween(-3, -1),
                             RandomBetween(INT32_MIN, INT32_MAX)};
const uint64_t kLastDraw = RandomNext64();

TEST(RandomTest, FirstOutputsOfARun) {
  EXPECT_EQ(kFirstDraws[0], 0x4EE1DB0726721DDCULL);
  EXPECT_EQ(kFirstDraws[1], 0xAB4085A92C7FBDA6ULL);
  EXPECT_EQ(kFirstDraws[2], 0xA81EAB5A18B85C1AULL);
  EXPECT_EQ(kFirstDraws[0] & 0xFFFF, 0x1DDCu);
  EXPECT_EQ(kFirstDraws[0] & 0x7FFFFFFF, 645012956u);
}

TEST(RandomTest, Next31IsTheLowBitsOfTheNextOutput) {
  EXPECT_EQ(kNext31[0], 401389143);
  EXPECT_EQ(kNext31[1], 967017895);
}

TEST(RandomTest, DegenerateRangesDoNotDraw) {
  const int32_t expected[5] = {0, 0, 0, 5, 3};
  EXPECT_TRUE(std::equal(std::begin(kDegenerate), std::end(kDegenerate), expected));
  // The sixth output of the run: nothing was drawn in between.
  EXPECT_EQ(kAfterDegenerate, 0xFE1D3D5349183FA2ULL);
}

TEST(RandomTest, BelowAndBetweenTakeTheNextOutputModuloTheRange) {
  EXPECT_EQ(kBelow[0], 1);
  EXPECT_EQ(kBelow[1], 4);
  EXPECT_EQ(kBelow[2], 894);
  EXPECT_EQ(kBelow[3], 1293355843);
  EXPECT_EQ(kBetween[0], 43);
  EXPECT_EQ(kBetween[1], -3);
  // The widest range does not overflow: INT32_MIN plus the next 31 bits.
  EXPECT_EQ(kBetween[2], -466954333);
  EXPECT_EQ(kLastDraw, 0xA0321E4D4E6E8D43ULL);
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
}

}  // namespace
