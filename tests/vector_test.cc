// Tests of the Vector storage forms: the growth and room-at-both-ends rules
// of pointer storage and of ScalarVector, removal that moves the smaller
// side, the fresh arrays of rotation and copying, the shrink rules, the
// move of one vector's elements into another, a growth that cannot get
// memory, the index operations of all three forms, and the bounds report
// of guarded access.
#include "core/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/list.h"
#include "core/string.h"

namespace {

using Numbers = std::vector<int>;

String Text(int n) { return String::FromA(std::to_string(n).c_str()); }
int NumberOf(const String& s) { return s.IsEmpty() ? 0 : std::stoi(s.TextA()); }
int NumberOf(int32_t v) { return v; }

template <typename C>
Numbers Contents(const C& c) {
  Numbers out;
  for (int32_t i = 0; i < c.Count(); i++) out.push_back(NumberOf(*c.At(i)));
  return out;
}

Vector<String> Texts(int from, int to) {
  Vector<String> v;
  for (int n = from; n <= to; n++) v.Add(Text(n));
  return v;
}

TEST(VectorTest, AppendingGrowsByHalfWithRoomInFront) {
  Vector<String> v;
  const int32_t capacities[] = {1, 3, 3, 6};
  for (int32_t capacity : capacities) {
    v.Add(Text(v.Count() + 1));
    EXPECT_EQ(capacity, v.Capacity()) << "after " << v.Count();
  }
  EXPECT_EQ(1, v.Front());
  EXPECT_EQ((Numbers{1, 2, 3, 4}), Contents(v));
  // An insertion moves the smaller side that has room.
  v.RemoveFirst();
  EXPECT_EQ(2, v.Front());
  v.Prepend(Text(0));
  EXPECT_EQ(1, v.Front());
  v.Insert(3, Text(8));
  EXPECT_EQ(1, v.Front());
  v.Insert(1, Text(9));
  EXPECT_EQ(0, v.Front());
  EXPECT_EQ(6, v.Capacity());
  EXPECT_EQ((Numbers{0, 9, 2, 3, 8, 4}), Contents(v));
}

// Appending moves the elements (the front changes within the same array)
// only when no slot is left behind them, and prepending (the end changes)
// only when none is left in front: long runs at either end stay cheap.
template <typename V, typename Make>
void ExpectEndsMoveNothing(V& v, Make make) {
  for (int n = 0; n < 5000; n++) {
    int32_t capacity = v.Capacity();
    int32_t front = v.Front();
    int32_t end = front + v.Count();
    if (n % 3 == 2) {
      v.Prepend(make(n));
      if (v.Capacity() == capacity && front > 0) {
        ASSERT_EQ(end, v.Front() + v.Count()) << n;
      }
    } else {
      v.Add(make(n));
      if (v.Capacity() == capacity && end < capacity) {
        ASSERT_EQ(front, v.Front()) << n;
      }
    }
    ASSERT_EQ(n, NumberOf(*(n % 3 == 2 ? v.First() : v.Last())));
  }
}

TEST(VectorTest, InsertionsAtEitherEndMoveNothingWhileThatEndHasRoom) {
  Vector<String> v;
  ExpectEndsMoveNothing(v, Text);
  ScalarVector<int32_t> numbers;
  ExpectEndsMoveNothing(numbers, [](int n) { return n; });
}

TEST(VectorTest, RemovalMovesTheSmallerSide) {
  Vector<String> v = Texts(1, 10);
  int32_t front = v.Front();
  String* kept = v.At(7);
  EXPECT_TRUE(v.RemoveFirst(2));
  EXPECT_EQ(front + 2, v.Front());
  EXPECT_TRUE(v.RemoveLast(2));
  EXPECT_EQ(front + 2, v.Front());
  // Three before the gap, one after it: the back part moves down.
  EXPECT_TRUE(v.RemoveRange(3, 4));
  EXPECT_EQ(front + 2, v.Front());
  // One before, two after: the front part moves up.
  EXPECT_TRUE(v.RemoveIndex(1));
  EXPECT_EQ(front + 3, v.Front());
  EXPECT_EQ((Numbers{3, 5, 8}), Contents(v));
  // Pointer storage never moves an element.
  EXPECT_EQ(kept, v.At(2));
  // Removing the rest releases the array.
  EXPECT_TRUE(v.RemoveRange(0, 2));
  EXPECT_EQ(0, v.Capacity());
}

TEST(VectorTest, FreshArraysForRotationCopiesAndFarTooLargeArrays) {
  Vector<String> v = Texts(1, 10);
  v.RotateLeft(3);
  EXPECT_EQ(15, v.Capacity());
  EXPECT_EQ(2, v.Front());
  EXPECT_EQ((Numbers{4, 5, 6, 7, 8, 9, 10, 1, 2, 3}), Contents(v));

  Vector<String> copy(v);
  EXPECT_EQ(15, copy.Capacity());
  EXPECT_EQ(2, copy.Front());
  EXPECT_EQ(Contents(v), Contents(copy));
  EXPECT_NE(v.At(0), copy.At(0));
  copy = Texts(1, 2);
  EXPECT_EQ((Numbers{1, 2}), Contents(copy));

  // The array shrinks only when it has over 500 elements to make room for
  // and is more than four times too large for them.
  Vector<String> big = Texts(1, 4000);
  big.KeepFirst(400);
  int32_t capacity = big.Capacity();
  big.Resize(401);
  EXPECT_EQ(capacity, big.Capacity());
  ASSERT_LT(700, capacity / 4);
  big.Resize(700);
  EXPECT_EQ(1050, big.Capacity());
  EXPECT_EQ(175, big.Front());
  EXPECT_EQ(400, NumberOf(big[399]));
  EXPECT_EQ(0, NumberOf(big[699]));
}

TEST(VectorTest, TakesElementsOutWithoutDestroyingThem) {
  Vector<String> v = Texts(1, 3);
  String* first = v.TakeFirst();
  String* last = v.TakeLast();
  EXPECT_EQ("1", std::string(first->TextA()));
  EXPECT_EQ("3", std::string(last->TextA()));
  EXPECT_EQ((Numbers{2}), Contents(v));
  delete first;
  delete last;
  delete v.TakeFirst();
  EXPECT_EQ(nullptr, v.TakeLast());
}

// Into an empty vector the other's array moves whole: the elements keep
// their addresses and the other is left empty and usable; into a vector
// with elements they are appended in order.
TEST(VectorTest, TakesAllElementsOfAnother) {
  Vector<String> source = Texts(1, 1000);
  String* const first = source.First();
  const int32_t capacity = source.Capacity();
  Vector<String> empty;
  empty.TakeAll(source);
  EXPECT_EQ(1000, empty.Count());
  EXPECT_EQ(capacity, empty.Capacity());
  EXPECT_EQ(first, empty.First());
  EXPECT_EQ(999, NumberOf(empty[998]));
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(0, source.Capacity());

  source.Add(Text(7));
  Vector<String> some = Texts(1, 2);
  some.TakeAll(source);
  EXPECT_EQ((Numbers{1, 2, 7}), Contents(some));
  EXPECT_TRUE(source.IsEmpty());
  some.TakeAll(source);
  some.TakeAll(some);
  EXPECT_EQ((Numbers{1, 2, 7}), Contents(some));
  // An empty vector that takes from an empty one holds nothing either.
  Vector<String> none;
  none.TakeAll(source);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(VectorTest, CapacityRules) {
  struct Case {
    int32_t n, pointerSlots, scalarCapacity;
  };
  const Case cases[] = {
      {0, 0, 6},
      {4, 6, 6},
      {5, 7, 7},
      {1365, 2047, 2047},
      {1366, 2049, 3414},
      {2000, 3000, 4048},
      {INT32_MAX - 1, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pointerSlots, PointerSlotsFor(c.n)) << c.n;
    EXPECT_EQ(c.scalarCapacity, ScalarCapacityFor(c.n)) << c.n;
  }
}

TEST(ScalarVectorTest, KeepsRoomAtBothEnds) {
  ScalarVector<int32_t> v;
  v.Add(1);
  EXPECT_EQ(6, v.Capacity());
  ASSERT_TRUE(v.Resize(100));
  EXPECT_EQ(150, v.Capacity());
  // An insertion at the front with no room there first leaves a quarter
  // of the free slots (less one) in front.
  v.Prepend(-1);
  EXPECT_EQ(11, v.Front());
  EXPECT_EQ(-1, v[0]);
  EXPECT_EQ(1, v[1]);
  // An append with no room behind first leaves an eighth of the free slots
  // in front.
  v.AppendCopies(38, 5);
  ASSERT_EQ(11, v.Front());
  ASSERT_EQ(150, v.Front() + v.Count());
  v.Add(7);
  EXPECT_EQ(1, v.Front());
  EXPECT_EQ(150, v.Capacity());
  EXPECT_EQ(7, *v.Last());
  EXPECT_EQ(-1, *v.First());
  // In the front half with room in front: the front part moves down.
  v.Insert(2, 9);
  EXPECT_EQ(0, v.Front());
  Numbers all = Contents(v);
  EXPECT_EQ((Numbers{-1, 1, 9, 0}), Numbers(all.begin(), all.begin() + 4));
}

TEST(ScalarVectorTest, ShrinksOnlyWhenFarTooLarge) {
  ScalarVector<int32_t> v;
  ASSERT_TRUE(v.Resize(5000));
  EXPECT_EQ(7048, v.Capacity());
  // 1000 idle values are 4000 bytes: kept.
  ASSERT_TRUE(v.Resize(4000));
  EXPECT_EQ(7048, v.Capacity());
  ASSERT_TRUE(v.Resize(100));
  EXPECT_EQ(150, v.Capacity());
  v.Resize(4000);
  v[3920] = 42;
  v.RemoveFirst(3900);
  ASSERT_TRUE(v.Resize(50));
  EXPECT_EQ(75, v.Capacity());
  EXPECT_EQ(0, v.Front());
  EXPECT_EQ(42, v[20]);
}

TEST(ScalarVectorTest, GrowthThatCannotGetMemoryFails) {
  ScalarVector<int32_t> v;
  v.Add(3);
  const int32_t n = 1 << 20;
  // Neither the rule's capacity nor the exact count can be had.
  FailAllocations(static_cast<size_t>(n) * sizeof(int32_t), 2);
  EXPECT_FALSE(v.Resize(n));
  FailAllocations(0, 0);
  EXPECT_EQ((Numbers{3}), Contents(v));
  // Only the rule's capacity fails: the array gets exactly the count.
  FailAllocations(static_cast<size_t>(ScalarCapacityFor(n)) * sizeof(int32_t), 1);
  EXPECT_TRUE(v.Resize(n));
  FailAllocations(0, 0);
  EXPECT_EQ(n, v.Capacity());
  EXPECT_EQ(3, v[0]);
}

TEST(InlineVectorTest, HoldsExactlyItsRecords) {
  InlineVector<String> v;
  v.Add(Text(1));
  v.Prepend(Text(0));
  v.Resize(4);
  EXPECT_EQ(4, v.Capacity());
  EXPECT_EQ((Numbers{0, 1, 0, 0}), Contents(v));
  v.Resize(1);
  EXPECT_EQ((Numbers{0}), Contents(v));
  InlineVector<String> other;
  other.Add(Text(5));
  String* record = other.At(0);
  v.Take(other);
  EXPECT_EQ(record, v.At(0));
  EXPECT_TRUE(other.IsEmpty());
}

// The index operations that every Vector form shares.
template <typename V>
class VectorFormTest : public ::testing::Test {};
template <typename Base>
struct Form : Base {
  using value_type = typename std::remove_reference<decltype(std::declval<Base>()[0])>::type;
  static value_type Make(int n) {
    if constexpr (std::is_same<value_type, String>::value) {
      return Text(n);
    } else {
      return n;
    }
  }
  Form& With(std::initializer_list<int> numbers) {
    for (int n : numbers) this->Add(Make(n));
    return *this;
  }
};
using VectorForms =
    ::testing::Types<Form<Vector<String>>, Form<ScalarVector<int32_t>>, Form<InlineVector<String>>>;
TYPED_TEST_SUITE(VectorFormTest, VectorForms);

TYPED_TEST(VectorFormTest, MovesSwapsReversesAndSorts) {
  struct Case {
    int32_t from, to;
    bool moved;
    Numbers result;
  };
  const Case moves[] = {
      {1, 3, true, {1, 3, 4, 2, 5}},  {3, 0, true, {4, 1, 2, 3, 5}},
      {0, 4, true, {2, 3, 4, 5, 1}},  {2, 2, false, {1, 2, 3, 4, 5}},
      {5, 0, false, {1, 2, 3, 4, 5}}, {0, -1, false, {1, 2, 3, 4, 5}},
  };
  for (const Case& m : moves) {
    TypeParam v;
    v.With({1, 2, 3, 4, 5});
    EXPECT_EQ(m.moved, v.Move(m.from, m.to)) << m.from << "->" << m.to;
    EXPECT_EQ(m.result, Contents(v)) << m.from << "->" << m.to;
  }

  TypeParam v;
  v.With({3, 1, 4, 1, 5, 9, 2, 6});
  EXPECT_TRUE(v.Swap(0, 7));
  EXPECT_FALSE(v.Swap(2, 2));
  EXPECT_FALSE(v.Swap(0, 8));
  EXPECT_EQ((Numbers{6, 1, 4, 1, 5, 9, 2, 3}), Contents(v));
  v.Reverse();
  EXPECT_EQ((Numbers{3, 2, 9, 5, 1, 4, 1, 6}), Contents(v));
  auto ascending = [](const auto& a, const auto& b) { return NumberOf(a) - NumberOf(b); };
  EXPECT_TRUE(v.SortRange(-4, 3, ascending));
  EXPECT_EQ((Numbers{2, 3, 5, 9, 1, 4, 1, 6}), Contents(v));
  EXPECT_FALSE(v.SortRange(8, 20, ascending));
  v.Sort([](const auto& a, const auto& b) { return NumberOf(b) - NumberOf(a); });
  EXPECT_EQ((Numbers{9, 6, 5, 4, 3, 2, 1, 1}), Contents(v));
}

TYPED_TEST(VectorFormTest, InsertsExtractsResizesAndCopies) {
  using T = typename TypeParam::value_type;
  TypeParam v;
  v.With({1, 2});
  EXPECT_EQ(0, NumberOf(*v.InsertDefault(1)));
  v.Insert(99, TypeParam::Make(7));
  v.Insert(-3, TypeParam::Make(8));
  T nine = TypeParam::Make(9);
  v.InsertOrDefault(2, &nine);
  EXPECT_EQ(0, NumberOf(*v.AddDefault()));
  EXPECT_EQ((Numbers{8, 1, 9, 0, 2, 7, 0}), Contents(v));
  EXPECT_EQ(9, NumberOf(v.Extract(2)));
  EXPECT_EQ(0, NumberOf(v.Extract(6)));
  EXPECT_TRUE(v.RemoveIndex(0));
  EXPECT_FALSE(v.RemoveIndex(6));
  EXPECT_EQ((Numbers{1, 0, 2, 7, 0}), Contents(v));
  EXPECT_EQ(7, NumberOf(v.Get(3)));
  v[1] = TypeParam::Make(4);

  EXPECT_TRUE(v.Resize(7));
  EXPECT_EQ((Numbers{1, 4, 2, 7, 0, 0, 0}), Contents(v));
  EXPECT_TRUE(v.Resize(2));
  EXPECT_EQ((Numbers{1, 4}), Contents(v));

  // Assignment is a deep copy, also from another form.
  List<T> list;
  list.Add(TypeParam::Make(5));
  list.Add(TypeParam::Make(6));
  v.Assign(list);
  EXPECT_EQ((Numbers{5, 6}), Contents(v));
  TypeParam copy(v);
  v.Assign(v);
  copy[0] = TypeParam::Make(1);
  EXPECT_EQ((Numbers{5, 6}), Contents(v));
  EXPECT_EQ((Numbers{1, 6}), Contents(copy));

  v.ClearAndResize(3);
  EXPECT_EQ((Numbers{0, 0, 0}), Contents(v));
  EXPECT_TRUE(v.Resize(0));
  EXPECT_EQ(0, v.Capacity());
}

void ShowA(const char* text) { std::fputs(text, stderr); }

TEST(VectorDeathTest, GuardedAccessOutOfRangeIsFatal) {
  Vector<String> v = Texts(1, 3);
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        v[5];
      },
      ::testing::ExitedWithCode(1), "^Vector<String>\\[5\\]\r\nmax_index = 2$");
  Vector<String> empty;
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        empty.Get(0);
      },
      ::testing::ExitedWithCode(1), "^Vector<String>\\[0\\]\r\nmax_index = -1$");
  ScalarVector<int32_t> numbers;
  numbers.Add(1);
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        numbers[-1];
      },
      ::testing::ExitedWithCode(1), "^Vector<int>\\[-1\\]\r\nmax_index = 0$");
}

}  // namespace
