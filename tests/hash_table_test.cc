// Tests of HashTable: the String and pointer hashes, SetValue, lookup and
// removal, walks in insertion order through removals, rehashing and
// growth, the sizing rules, a table without buckets, abandoning, and the
// operations that a table does not support.
#include "core/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/fatal.h"

namespace {

using Table = HashTable<int32_t, String>;

String Key(const std::string& text) {
  return String::FromA(text.data(), static_cast<int32_t>(text.size()));
}

std::vector<std::string> Keys(const Table& t) {
  std::vector<std::string> out;
  Cursor cursor;
  for (Table::Entry* e = t.WalkFirst(cursor); e != nullptr; e = t.WalkNext(cursor)) {
    out.emplace_back(e->key.TextA(), e->key.Length());
  }
  return out;
}

// Every entry can be found through its key, in a chain of its own bucket.
void ExpectConsistent(const Table& t) {
  int32_t chained = 0;
  Cursor cursor;
  for (Table::Entry* e = t.WalkFirst(cursor); e != nullptr; e = t.WalkNext(cursor)) {
    EXPECT_EQ(e, t.Lookup(e->key)) << e->key.TextA();
    chained++;
  }
  EXPECT_EQ(t.Count(), chained);
}

TEST(HashTableTest, HashOfKeys) {
  struct Case {
    std::string key;
    uint32_t hash;
  };
  // FNV-1a from 0x79E2BC9D: each byte XORed in, then multiplied by 16777619.
  const Case cases[] = {
      {"", 0x79E2BC9D},
      {"A", (0x79E2BC9Du ^ 0x41) * 16777619u},
      {"\xFF", (0x79E2BC9Du ^ 0xFF) * 16777619u},
      {"AB", (((0x79E2BC9Du ^ 0x41) * 16777619u) ^ 0x42) * 16777619u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash, HashOf(Key(c.key))) << c.key;
  EXPECT_EQ(0x79E2BC9Du, HashOf(String()));
  int x = 0;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&x), HashOf(&x));
}

// The paths of a music tree differ in a few digits at different places; a
// hash that sums the bytes gives them a few hundred values between them,
// and the duplicate test of a large tree turns quadratic.
TEST(HashTableTest, PathsOfATreeSpreadOverTheBuckets) {
  std::set<uint32_t> hashes;
  for (int folder = 0; folder < 100; ++folder) {
    for (int track = 0; track < 100; ++track) {
      char path[64];
      snprintf(path, sizeof path, "/music/folder%03d/track%03d.wav", folder, track);
      hashes.insert(HashOf(Key(path)));
    }
  }
  EXPECT_GT(hashes.size(), 9990u);
}

TEST(HashTableTest, SetsLooksUpAndRemoves) {
  Table t(10);
  EXPECT_TRUE(t.SetValue(Key("one"), 1));
  EXPECT_TRUE(t.SetValue(Key("two"), 2));
  EXPECT_TRUE(t.SetValue(Key("One"), 3));
  Table::Entry* one = t.Lookup(Key("one"));
  ASSERT_NE(nullptr, one);
  // An existing key only gets the new value; the entry stays where it is.
  EXPECT_FALSE(t.SetValue(Key("one"), 11));
  EXPECT_EQ(one, t.Lookup(Key("one")));
  EXPECT_EQ(11, one->value);
  EXPECT_EQ(3, t.Count());
  EXPECT_EQ(nullptr, t.Lookup(Key("ONE")));
  EXPECT_TRUE(t.Remove(Key("one")));
  EXPECT_FALSE(t.Remove(Key("one")));
  EXPECT_EQ(nullptr, t.Lookup(Key("one")));
  EXPECT_EQ((std::vector<std::string>{"two", "One"}), Keys(t));

  // Pointer keys compare by value.
  int a = 0;
  int b = 0;
  HashTable<bool, int*> pointers(10);
  EXPECT_TRUE(pointers.SetValue(&a, true));
  EXPECT_TRUE(pointers.SetValue(&b, false));
  EXPECT_FALSE(pointers.SetValue(&a, false));
  EXPECT_EQ(&b, pointers.Lookup(&b)->key);
  EXPECT_FALSE(pointers.Lookup(&a)->value);
}

TEST(HashTableTest, WalksInInsertionOrderThroughRemovalAndRehash) {
  Table t(4);
  std::vector<std::string> expected;
  for (int i = 0; i < 100; i++) {
    std::string key = "key" + std::to_string(i * 7919 % 100);
    t.SetValue(Key(key), i);
    expected.push_back(key);
  }
  // Setting an existing key again does not move it.
  t.SetValue(Key(expected[0]), -1);
  EXPECT_EQ(expected, Keys(t));

  // Removing every third entry on the way, by the walker.
  Walker<Table::Entry> walk(t);
  std::vector<std::string> kept;
  while (Table::Entry* e = walk.Next()) {
    if (e->value % 3 == 0) {
      walk.RemoveCurrent();
    } else {
      kept.emplace_back(e->key.TextA());
    }
  }
  EXPECT_EQ(kept, Keys(t));
  ExpectConsistent(t);

  t.Rehash(1000);
  EXPECT_EQ(1251, t.BucketCount());
  EXPECT_EQ(kept, Keys(t));
  ExpectConsistent(t);
  // Removal by position, through the common interface.
  EXPECT_TRUE(t.RemoveRange(10, 19));
  EXPECT_TRUE(t.RemoveFirst());
  EXPECT_EQ(1, t.KeepFirst(t.Count() - 1));
  kept.erase(kept.begin() + 10, kept.begin() + 20);
  kept.erase(kept.begin());
  kept.pop_back();
  EXPECT_EQ(kept, Keys(t));
  ExpectConsistent(t);
}

TEST(HashTableTest, SizesAndRehashRules) {
  EXPECT_EQ(626, Table(500).BucketCount());
  EXPECT_EQ(81, Table(64).BucketCount());
  Table sized(64);
  EXPECT_FALSE(sized.SetSize(500));
  EXPECT_EQ(81, sized.BucketCount());

  struct Case {
    int32_t buckets, entries, size;
  };
  const Case automatic[] = {
      {0, 0, 16},      {0, 5, 16},      {21, 83, 0},   {21, 84, 134}, {100, 399, 0},
      {100, 400, 640}, {399, 1, 0},     {400, 26, 0},  {400, 25, 40}, {400, 5, 16},
      {1251, 70, 112}, {1251, 78, 124}, {1251, 79, 0},
  };
  for (const Case& c : automatic) {
    EXPECT_EQ(c.size, AutomaticRehashSize(c.buckets, c.entries)) << c.buckets << " " << c.entries;
  }
  EXPECT_EQ(INT32_MAX, BucketsFor(INT32_MAX));
  EXPECT_EQ(813, GrowthSize(325, 2.5));
  EXPECT_EQ(INT32_MAX, GrowthSize(INT32_MAX, 2.5));

  // A table that grows on its own: more than four entries per bucket make
  // it rehash to 2.5 times its entries.
  Table growing(64, 4, 2.5);
  for (int i = 0; i < 324; i++) growing.SetValue(Key(std::to_string(i)), i);
  EXPECT_EQ(81, growing.BucketCount());
  growing.SetValue(Key("324"), 324);
  EXPECT_EQ(1017, growing.BucketCount());
  ExpectConsistent(growing);

  // The automatic size shrinks a large table only when it is sixteen
  // times too large.
  growing.KeepFirst(80);
  growing.Rehash(0);
  EXPECT_EQ(1017, growing.BucketCount());
  growing.KeepFirst(63);
  growing.Rehash(0);
  EXPECT_EQ(126, growing.BucketCount());
  EXPECT_EQ(63, growing.Count());
  ExpectConsistent(growing);
}

TEST(HashTableTest, TableWithoutBucketsStillKeepsValues) {
  Table t;
  EXPECT_EQ(0, t.BucketCount());
  EXPECT_EQ(nullptr, t.Lookup(Key("a")));
  EXPECT_FALSE(t.Remove(Key("a")));
  EXPECT_TRUE(t.SetValue(Key("a"), 1));
  EXPECT_EQ(21, t.BucketCount());
  EXPECT_EQ(1, t.Lookup(Key("a"))->value);
  t.Clear();
  EXPECT_EQ(0, t.BucketCount());
  EXPECT_TRUE(t.SetValue(Key("b"), 2));
  EXPECT_EQ((std::vector<std::string>{"b"}), Keys(t));
}

TEST(HashTableDeathTest, AbandonForgetsEverythingWithoutFreeing) {
  // In a child that ends at once: the abandoned entries are never freed,
  // which the leak checker of the test build would report.
  EXPECT_EXIT(
      {
        Table t(10);
        t.SetValue(Key("a"), 1);
        t.SetValue(Key("b"), 2);
        Table::Entry* a = t.Lookup(Key("a"));
        t.Abandon();
        bool empty = t.Count() == 0 && t.BucketCount() == 0 && t.First() == nullptr &&
                     t.Lookup(Key("a")) == nullptr;
        // The entry's memory is still there.
        bool intact = a->value == 1;
        t.SetValue(Key("a"), 3);
        bool fresh = Keys(t) == std::vector<std::string>{"a"} && t.Lookup(Key("a"))->value == 3;
        std::_Exit(empty && intact && fresh ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

void ShowA(const char* text) { std::fputs(text, stderr); }

TEST(HashTableDeathTest, UnsupportedOperationsAreFatal) {
  const char* kReport = "^Internal Fatal Error\r\nModule: kv_core\r\nLine: [0-9]+$";
  Table t(10);
  t.SetValue(Key("a"), 1);
  t.SetValue(Key("b"), 2);
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        t.Add(*t.First());
      },
      ::testing::ExitedWithCode(1), kReport);
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        t.PrependObject(new Table::Entry());
      },
      ::testing::ExitedWithCode(1), kReport);
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        t.RotateLeft(1);
      },
      ::testing::ExitedWithCode(1), kReport);
}

}  // namespace
