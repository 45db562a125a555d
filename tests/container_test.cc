// Tests of the interface that every sequence container shares, run on each
// storage form: adding at both ends (also from the container itself),
// clamped removal, keeping, walks that remove as they go, rotation, random
// elements, and a long run of random edits checked against a plain model.
#include "core/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/string.h"
#include "core/vector.h"

namespace {

// Elements are numbers; String elements hold their decimal text, so that
// the forms that own separate objects are tried too. The default element
// reads as 0; the tests use numbers from 1.
template <typename T>
T Make(int n);
template <>
String Make<String>(int n) {
  return String::FromA(std::to_string(n).c_str());
}
template <>
int32_t Make<int32_t>(int n) {
  return n;
}
int NumberOf(const String& s) { return s.IsEmpty() ? 0 : std::stoi(s.TextA()); }
int NumberOf(int32_t v) { return v; }

template <typename C>
std::vector<int> Contents(const C& c) {
  std::vector<int> out;
  for (int32_t i = 0; i < c.Count(); i++) out.push_back(NumberOf(*c.ElementAt(i)));
  return out;
}

template <typename C>
void Fill(C& c, std::initializer_list<int> numbers) {
  for (int n : numbers) c.Add(Make<typename C::value_type>(n));
}

template <typename C>
class ContainerTest : public ::testing::Test {};

// Each form with its element type reachable as value_type.
template <typename Base>
struct Form : Base {
  using value_type = typename std::remove_pointer<decltype(std::declval<Base>().First())>::type;
};

using Forms =
    ::testing::Types<Form<Vector<String>>, Form<Vector<int32_t>>, Form<ScalarVector<int32_t>>,
                     Form<InlineVector<String>>, Form<List<String>>, Form<List<int32_t>>>;
TYPED_TEST_SUITE(ContainerTest, Forms);

using Numbers = std::vector<int>;

TYPED_TEST(ContainerTest, AddsAtBothEndsAlsoFromItself) {
  using T = typename TypeParam::value_type;
  TypeParam c;
  c.Add(Make<T>(2));
  c.Prepend(Make<T>(1));
  EXPECT_EQ(0, NumberOf(*c.AddOrDefault(nullptr)));
  T three = Make<T>(3);
  EXPECT_EQ(3, NumberOf(*c.PrependOrDefault(&three)));
  EXPECT_EQ((Numbers{3, 1, 2, 0}), Contents(c));

  // Appending or prepending a container to itself takes its content once.
  c.AppendAll(c);
  EXPECT_EQ((Numbers{3, 1, 2, 0, 3, 1, 2, 0}), Contents(c));
  TypeParam d;
  Fill(d, {1, 2, 3});
  d.PrependAll(d);
  EXPECT_EQ((Numbers{1, 2, 3, 1, 2, 3}), Contents(d));
  // Across storage forms, through the common interface.
  List<T> other;
  other.Add(Make<T>(8));
  other.Add(Make<T>(9));
  d.PrependAll(other);
  d.AppendAll(other);
  EXPECT_EQ((Numbers{8, 9, 1, 2, 3, 1, 2, 3, 8, 9}), Contents(d));

  // A value that lies in the container stays valid while it grows.
  TypeParam e;
  Fill(e, {5});
  e.AppendCopies(40, *e.First());
  EXPECT_EQ(Numbers(41, 5), Contents(e));

  T copied[3];
  TypeParam f;
  Fill(f, {4, 5, 6});
  f.CopyTo(copied);
  EXPECT_EQ(6, NumberOf(copied[2]));
}

TYPED_TEST(ContainerTest, AddsObjectsMadeWithNew) {
  using T = typename TypeParam::value_type;
  TypeParam c;
  Fill(c, {2});
  T* first = new T(Make<T>(1));
  T* stored = c.PrependObject(first);
  EXPECT_EQ(stored, c.First());
  EXPECT_EQ(3, NumberOf(*c.AddObject(new T(Make<T>(3)))));
  EXPECT_EQ((Numbers{1, 2, 3}), Contents(c));
  // Pointer storage keeps the object; the other forms copy it and delete
  // it (the address checker sees a leak or a double delete otherwise).
  if (std::is_same<TypeParam, Form<Vector<T>>>::value) {
    EXPECT_EQ(first, stored);
  }
}

TYPED_TEST(ContainerTest, RemovesClampedRanges) {
  struct Case {
    int32_t i, j;
    bool removed;
    Numbers left;
  };
  const Case cases[] = {
      {1, 3, true, {1, 5}},
      {-5, 1, true, {3, 4, 5}},
      {3, 99, true, {1, 2, 3}},
      {-3, -1, false, {1, 2, 3, 4, 5}},
      {5, 9, false, {1, 2, 3, 4, 5}},
      {3, 2, false, {1, 2, 3, 4, 5}},
      {0, 4, true, {}},
      {INT32_MIN, INT32_MAX, true, {}},
  };
  for (const Case& k : cases) {
    TypeParam c;
    Fill(c, {1, 2, 3, 4, 5});
    EXPECT_EQ(k.removed, c.RemoveRange(k.i, k.j)) << k.i << ".." << k.j;
    EXPECT_EQ(k.left, Contents(c)) << k.i << ".." << k.j;
  }

  TypeParam c;
  Fill(c, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(c.RemoveFirst(2));
  EXPECT_TRUE(c.RemoveLast());
  EXPECT_FALSE(c.RemoveFirst(0));
  EXPECT_FALSE(c.RemoveLast(-1));
  EXPECT_EQ((Numbers{3, 4, 5, 6, 7}), Contents(c));
  EXPECT_EQ(1, c.KeepFirst(4));
  EXPECT_EQ(0, c.KeepFirst(10));
  EXPECT_EQ(2, c.KeepLast(2));
  EXPECT_EQ((Numbers{5, 6}), Contents(c));
  int32_t position = 1;
  EXPECT_TRUE(c.RemovePosition(position));
  EXPECT_EQ(-1, position);
  EXPECT_FALSE(c.RemovePosition(position));
  EXPECT_EQ(1, c.KeepLast(-1));
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_FALSE(c.RemoveLast(1));
  EXPECT_EQ(nullptr, c.First());
  EXPECT_EQ(nullptr, c.Last());
}

TYPED_TEST(ContainerTest, WalksVisitEveryElementOnceAlsoWhileRemoving) {
  TypeParam c;
  Fill(c, {1, 2, 3, 4, 5, 6});
  Cursor cursor;
  Numbers seen;
  for (auto* e = c.WalkFirst(cursor); e != nullptr; e = c.WalkNext(cursor)) {
    seen.push_back(NumberOf(*e));
  }
  EXPECT_EQ((Numbers{1, 2, 3, 4, 5, 6}), seen);
  // Past the end the cursor stays there.
  EXPECT_EQ(nullptr, c.WalkNext(cursor));
  EXPECT_EQ(nullptr, c.AtCursor(cursor));
  EXPECT_EQ(6, NumberOf(*c.AtCursorBack(cursor)));

  seen.clear();
  for (auto* e = c.WalkLast(cursor); e != nullptr; e = c.WalkBack(cursor)) {
    seen.push_back(NumberOf(*e));
    // Removing while walking backward keeps the walk's place too.
    if (NumberOf(*e) % 3 == 0) {
      EXPECT_TRUE(c.RemoveAt(cursor));
    }
  }
  EXPECT_EQ((Numbers{6, 5, 4, 3, 2, 1}), seen);
  EXPECT_EQ((Numbers{1, 2, 4, 5}), Contents(c));

  // Removing every other element on the way.
  seen.clear();
  Walker<typename TypeParam::value_type> walk(c);
  while (auto* e = walk.Next()) {
    seen.push_back(NumberOf(*e));
    if (NumberOf(*e) % 2 == 0) {
      EXPECT_TRUE(walk.RemoveCurrent());
      EXPECT_EQ(nullptr, walk.Current());
      EXPECT_FALSE(walk.RemoveCurrent());
    }
  }
  EXPECT_EQ((Numbers{1, 2, 4, 5}), seen);
  EXPECT_EQ((Numbers{1, 5}), Contents(c));

  // Removing each element as it comes leaves the container empty.
  seen.clear();
  Walker<typename TypeParam::value_type> all(c);
  while (auto* e = all.Next()) {
    seen.push_back(NumberOf(*e));
    all.RemoveCurrent();
  }
  EXPECT_EQ((Numbers{1, 5}), seen);
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_FALSE(c.StartWalk(cursor));
  EXPECT_FALSE(c.StartWalkBack(cursor));
  EXPECT_EQ(nullptr, c.WalkFirst(cursor));
}

TYPED_TEST(ContainerTest, RotatesByAnyAmount) {
  struct Case {
    bool left;
    int32_t n;
    Numbers result;
  };
  const Case cases[] = {
      {true, 1, {2, 3, 4, 5, 1}},         {true, 7, {3, 4, 5, 1, 2}},
      {false, 1, {5, 1, 2, 3, 4}},        {true, -1, {5, 1, 2, 3, 4}},
      {false, -2, {3, 4, 5, 1, 2}},       {true, 0, {1, 2, 3, 4, 5}},
      {false, 5, {1, 2, 3, 4, 5}},        {false, INT32_MIN, {4, 5, 1, 2, 3}},
      {true, INT32_MIN, {3, 4, 5, 1, 2}},
  };
  auto rotated = [](TypeParam& c, const Case& k) {
    Fill(c, {1, 2, 3, 4, 5});
    if (k.left) {
      c.RotateLeft(k.n);
    } else {
      c.RotateRight(k.n);
    }
  };
  for (const Case& k : cases) {
    TypeParam c;
    rotated(c, k);
    EXPECT_EQ(k.result, Contents(c)) << (k.left ? "left " : "right ") << k.n;
    // Each position as the first lookup after the rotation: what a lookup
    // kept from before it must not answer.
    for (int32_t i = 0; i < 5; i++) {
      TypeParam fresh;
      rotated(fresh, k);
      EXPECT_EQ(k.result[i], NumberOf(*fresh.At(i))) << (k.left ? "left " : "right ") << k.n
                                                     << " at " << i;
    }
  }
  TypeParam one;
  Fill(one, {1});
  one.RotateLeft(3);
  EXPECT_EQ((Numbers{1}), Contents(one));
}

TYPED_TEST(ContainerTest, RandomElements) {
  using T = typename TypeParam::value_type;
  TypeParam c;
  EXPECT_EQ(nullptr, c.RandomElement());
  EXPECT_EQ(0, NumberOf(c.RemoveRandom()));
  Fill(c, {7});
  EXPECT_EQ(c.First(), c.RandomElement());
  EXPECT_EQ(7, NumberOf(c.RemoveRandom()));
  EXPECT_TRUE(c.IsEmpty());

  Fill(c, {1, 2, 3, 4, 5});
  Numbers taken;
  while (!c.IsEmpty()) {
    T* some = c.RandomElement();
    ASSERT_NE(nullptr, some);
    taken.push_back(NumberOf(c.RemoveRandom()));
  }
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ((Numbers{1, 2, 3, 4, 5}), taken);
}

// A model of the same edits on a std::vector, with the same clamping.
struct Model {
  Numbers items;
  int32_t Count() const { return static_cast<int32_t>(items.size()); }
  void Insert(int32_t i, int value) {
    items.insert(items.begin() + std::clamp(i, 0, Count()), value);
  }
  void Remove(int32_t i, int32_t j) {
    i = std::max(i, 0);
    j = std::min(j, Count() - 1);
    if (i <= j) items.erase(items.begin() + i, items.begin() + j + 1);
  }
  void RotateLeft(int32_t n) {
    if (Count() < 2) return;
    int32_t k = ((n % Count()) + Count()) % Count();
    std::rotate(items.begin(), items.begin() + k, items.end());
  }
};

// Random insertions and removals at every position, rotations and walks
// with removal, checked after every step. This drives the room kept at
// both ends, the moves of the smaller side and the linked index lookup
// through their cases.
TYPED_TEST(ContainerTest, KeepsOrderThroughRandomEdits) {
  using T = typename TypeParam::value_type;
  std::mt19937 random(20240607);
  auto below = [&random](int32_t n) {
    return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
  };
  TypeParam c;
  Model model;
  int next = 1;
  for (int step = 0; step < 3000; step++) {
    int32_t count = model.Count();
    int32_t i = below(count + 5) - 2;
    switch (below(8)) {
      case 0:
      case 1:
      case 2: {
        // Insertions outweigh removals, so the count drifts up and the
        // arrays grow through many sizes.
        T value = Make<T>(next);
        c.InsertNew(i, &value);
        model.Insert(i, next++);
        break;
      }
      case 3:
        c.Add(Make<T>(next));
        model.Insert(count, next++);
        break;
      case 4: {
        int32_t j = i + below(4);
        EXPECT_EQ(model.Count() > 0 && std::max(i, 0) <= std::min(j, count - 1),
                  c.RemoveRange(i, j));
        model.Remove(i, j);
        break;
      }
      case 5: {
        int32_t n = below(21) - 10;
        c.RotateLeft(n);
        model.RotateLeft(n);
        break;
      }
      case 6: {
        // A walk that removes each element whose number is a multiple of
        // seven.
        Walker<T> walk(c);
        while (T* e = walk.Next()) {
          if (NumberOf(*e) % 7 == 0) walk.RemoveCurrent();
        }
        model.items.erase(std::remove_if(model.items.begin(), model.items.end(),
                                         [](int n) { return n % 7 == 0; }),
                          model.items.end());
        break;
      }
      default: {
        ASSERT_EQ(model.Count(), c.Count());
        for (int32_t k = 0; k < c.Count(); k += 1 + below(3)) {
          ASSERT_EQ(model.items[k], NumberOf(*c.At(k))) << "step " << step << " index " << k;
        }
        break;
      }
    }
    ASSERT_EQ(model.items, Contents(c)) << "step " << step;
  }
}

}  // namespace
