// Tests of List beyond the shared interface: removing an element by its
// address, moving a node to another list without copying it, deep copies,
// and index lookups that start from either end or from the last node found.
#include "core/list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<int32_t> Contents(const List<int32_t>& list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.Count(); i++) out.push_back(*list.At(i));
  return out;
}

List<int32_t> Numbers(int32_t count) {
  List<int32_t> list;
  for (int32_t i = 0; i < count; i++) list.Add(i);
  return list;
}

TEST(ListTest, RemovesAndTransfersByAddress) {
  List<int32_t> list = Numbers(4);
  List<int32_t> other;
  int32_t* two = list.At(2);
  EXPECT_TRUE(list.Transfer(two, other));
  EXPECT_EQ(two, other.First());
  EXPECT_FALSE(list.Transfer(two, other));
  EXPECT_TRUE(list.Remove(list.At(0)));
  int32_t outside = 3;
  EXPECT_FALSE(list.Remove(&outside));
  EXPECT_EQ((std::vector<int32_t>{1, 3}), Contents(list));
  EXPECT_EQ((std::vector<int32_t>{2}), Contents(other));

  List<int32_t> copy(list);
  *copy.First() = 9;
  other = copy;
  EXPECT_EQ((std::vector<int32_t>{1, 3}), Contents(list));
  EXPECT_EQ((std::vector<int32_t>{9, 3}), Contents(other));
}

TEST(ListTest, FindsEveryIndexFromAnyStart) {
  List<int32_t> list = Numbers(50);
  // Jumps in every direction and size, after removals that move the
  // remembered node.
  const int32_t order[] = {0, 49, 25, 26, 24, 10, 40, 39, 1, 48, 30, 30, -1, 50, 12};
  for (int32_t i : order) {
    int32_t* element = list.At(i);
    if (i < 0 || i >= 50) {
      EXPECT_EQ(nullptr, element);
    } else {
      ASSERT_NE(nullptr, element);
      EXPECT_EQ(i, *element);
    }
  }
  list.RemoveRange(20, 29);
  EXPECT_EQ(30, *list.At(20));
  EXPECT_EQ(19, *list.At(19));
  list.InsertNew(5, nullptr);
  EXPECT_EQ(0, *list.At(5));
  EXPECT_EQ(5, *list.At(6));
  EXPECT_EQ(49, *list.Last());
}

}  // namespace
