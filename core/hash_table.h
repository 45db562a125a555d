// HashTable: values found by key through an array of bucket chains, and
// walked in the order in which their keys were first set.
//
// Each chain is a List of Bucket entries; an entry also links to the entries
// set before and after it, so walks, removal by position and Rehash keep
// the insertion order whatever the hashing does. Keys are Strings
// (compared byte for byte) or pointers (compared by value).
#ifndef KESTRIL_CORE_HASH_TABLE_H_
#define KESTRIL_CORE_HASH_TABLE_H_

#include <cstdint>

#include "core/container.h"
#include "core/fatal.h"
#include "core/list.h"
#include "core/string.h"
#include "core/vector.h"

// The hash of a String key: FNV-1a over its bytes, started from
// 0x79E2BC9D (the hash of the empty key). A sum of the bytes would give
// paths that differ only in digits at different places
// (folder123/track045.wav, folder124/track044.wav) the same hash, and a
// music tree's paths a few hundred hashes between them.
uint32_t HashOf(const String& key);
// The hash of a pointer key: the pointer value itself.
inline uintptr_t HashOf(const void* key) { return reinterpret_cast<uintptr_t>(key); }

inline bool SameKey(const String& a, const String& b) { return a.Equals(b); }
template <typename K>
bool SameKey(const K& a, const K& b) {
  return a == b;
}

// Sizing rules, kept within a signed 32-bit count.
//
// Buckets for a table sized for n entries: (n + 1) x 1.25, truncated.
int32_t BucketsFor(int32_t n);
// The size that Rehash(0) picks for a table of buckets and entries: 0
// (leave it) while there are fewer than four entries per bucket and the
// table is small (under 400 buckets) or less than sixteen times too large;
// otherwise max(16, entries x 1.6).
int32_t AutomaticRehashSize(int32_t buckets, int32_t entries);
// The size a growing table rehashes to: the ceiling of entries x growth.
int32_t GrowthSize(int32_t entries, double growth);

template <typename V, typename K>
struct Bucket {
  K key{};
  List<Bucket>* chain = nullptr;  // the chain holding this entry
  Bucket* next = nullptr;         // the entries set after and before it
  Bucket* previous = nullptr;
  V value{};
};

template <typename V, typename K>
class HashTable : public Container<Bucket<V, K>> {
 public:
  using Entry = Bucket<V, K>;

  // size > 0 gives the table BucketsFor(size) buckets at once. With
  // loadLimit > 0 the table grows on its own: when an insertion leaves more
  // than loadLimit entries per bucket, it rehashes to GrowthSize(entries,
  // growth).
  explicit HashTable(int32_t size = 0, int32_t loadLimit = 0, double growth = 0)
      : loadLimit_(loadLimit), growth_(growth) {
    SetSize(size);
  }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  ~HashTable() override { Clear(); }

  int32_t BucketCount() const { return buckets_.Count(); }

  // Gives a table that has no buckets yet BucketsFor(n) of them; false
  // when it has buckets or n < 1.
  bool SetSize(int32_t n) {
    if (n < 1 || BucketCount() > 0) return false;
    buckets_.Resize(BucketsFor(n));
    return true;
  }

  // Sets the value of key: true when the key was new (a new entry, last in
  // the insertion order), false when an existing entry got the value.
  bool SetValue(const K& key, const V& value) {
    // A table without buckets first gets the automatic size, so that no
    // value is ever dropped.
    if (BucketCount() == 0) Rehash(0);
    List<Entry>& chain = *ChainOf(key);
    Entry* entry = Find(chain, key);
    if (entry != nullptr) {
      entry->value = value;
      return false;
    }
    this->MustFitOneMore();
    entry = chain.AddOrDefault(nullptr);
    entry->key = key;
    entry->chain = &chain;
    entry->previous = last_;
    (last_ != nullptr ? last_->next : first_) = entry;
    last_ = entry;
    this->count_++;
    index_.Forget();
    entry->value = value;
    if (loadLimit_ > 0 && static_cast<int64_t>(BucketCount()) * loadLimit_ < this->count_) {
      Rehash(GrowthSize(this->count_, growth_));
    }
    return true;
  }

  // The entry of key; null when there is none.
  Entry* Lookup(const K& key) const {
    List<Entry>* chain = ChainOf(key);
    return chain != nullptr ? Find(*chain, key) : nullptr;
  }

  // Removes the entry of key; false when there is none.
  bool Remove(const K& key) {
    Entry* entry = Lookup(key);
    if (entry == nullptr) return false;
    RemoveEntry(entry);
    return true;
  }

  // Rebuilds the bucket array with BucketsFor(size) buckets, moving every
  // entry into its new chain without copying it. size <= 0 asks for
  // AutomaticRehashSize; a size equal to the bucket count does nothing.
  void Rehash(int32_t size) {
    if (size <= 0) {
      size = AutomaticRehashSize(BucketCount(), this->count_);
      if (size == 0) return;
    }
    if (size == BucketCount()) return;
    InlineVector<List<Entry>> buckets;
    buckets.Resize(BucketsFor(size));
    for (Entry* entry = first_; entry != nullptr; entry = entry->next) {
      List<Entry>& chain = buckets[BucketIndex(entry->key, buckets.Count())];
      entry->chain->Transfer(entry, chain);
      entry->chain = &chain;
    }
    buckets_.Take(buckets);
  }

  // Forgets the buckets and every entry without destroying or freeing
  // anything: for the out-of-memory path, which must not depend on the
  // heap and ends the process right after.
  void Abandon() {
    buckets_.ResetFields();
    first_ = nullptr;
    last_ = nullptr;
    this->count_ = 0;
    index_.Forget();
  }

  // The common interface. Entries are in insertion order; they are only
  // made by SetValue, and they cannot be rotated.
  Entry* ElementAt(int32_t i) const override { return index_.Find(first_, last_, this->count_, i); }
  Entry* InsertNew(int32_t, const Entry*) override { InternalError("kv_core", __LINE__); }
  Entry* InsertObject(int32_t, Entry*) override { InternalError("kv_core", __LINE__); }
  bool RemoveRange(int32_t i, int32_t j) override {
    if (!this->Clamp(i, j)) return false;
    Entry* entry = ElementAt(i);
    for (int32_t k = i; k <= j; k++) {
      Entry* next = entry->next;
      RemoveEntry(entry);
      entry = next;
    }
    if (entry != nullptr) index_.Remember(i, entry);
    return true;
  }
  // Destroys every entry and the bucket array.
  void Clear() override {
    buckets_.Clear();
    first_ = nullptr;
    last_ = nullptr;
    this->count_ = 0;
    index_.Forget();
  }

 protected:
  void RotateLeftBy(int32_t) override { InternalError("kv_core", __LINE__); }

 private:
  static int32_t BucketIndex(const K& key, int32_t buckets) {
    return static_cast<int32_t>(static_cast<uint64_t>(HashOf(key)) %
                                static_cast<uint32_t>(buckets));
  }
  List<Entry>* ChainOf(const K& key) const {
    int32_t n = BucketCount();
    return n > 0 ? &buckets_[BucketIndex(key, n)] : nullptr;
  }
  static Entry* Find(const List<Entry>& chain, const K& key) {
    Cursor cursor;
    for (Entry* entry = chain.WalkFirst(cursor); entry != nullptr; entry = chain.WalkNext(cursor)) {
      if (SameKey(entry->key, key)) return entry;
    }
    return nullptr;
  }
  void RemoveEntry(Entry* entry) {
    (entry->previous != nullptr ? entry->previous->next : first_) = entry->next;
    (entry->next != nullptr ? entry->next->previous : last_) = entry->previous;
    this->count_--;
    index_.Forget();
    entry->chain->Remove(entry);
  }

  InlineVector<List<Entry>> buckets_;
  Entry* first_ = nullptr;  // the insertion order
  Entry* last_ = nullptr;
  mutable NodeIndex<Entry> index_;
  int32_t loadLimit_;
  double growth_;
};

#endif  // KESTRIL_CORE_HASH_TABLE_H_
