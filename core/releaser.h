// Objects that can give memory back when an allocation fails, and the
// registry of them that the allocation layer asks before it gives up.
#ifndef KESTRIL_CORE_RELEASER_H_
#define KESTRIL_CORE_RELEASER_H_

#include <cstdint>
#include <mutex>

#include "core/hash_table.h"

// A cache or pool that can spare memory. It is registered for its whole
// life.
class MemoryReleaser {
 public:
  MemoryReleaser();
  virtual ~MemoryReleaser();
  MemoryReleaser(const MemoryReleaser&) = delete;
  MemoryReleaser& operator=(const MemoryReleaser&) = delete;

  // Frees whatever the object can spare; true when it freed anything. The
  // base version is a fatal internal error: every releaser provides one.
  virtual bool ReleaseMemory();
};

// A table of releasers under a lock that a thread may take more than once
// (a releaser may register or unregister others). Registration waits for
// the lock as long as needed; the out-of-memory path (Ask, Abandon) waits at
// most 5 ms, so that a thread that ran out of memory while holding the lock
// cannot block the report, and answers at once on a thread that already
// holds it.
class ReleaserRegistry {
 public:
  // Sized for 500 releasers at the first registration, growing by 2.5 when
  // there are more than 4 per bucket.
  ReleaserRegistry();
  ReleaserRegistry(const ReleaserRegistry&) = delete;
  ReleaserRegistry& operator=(const ReleaserRegistry&) = delete;

  void Register(MemoryReleaser* releaser);
  void Unregister(MemoryReleaser* releaser);
  // Asks every releaser, in the order of registration, also after one
  // succeeded; true when any of them freed memory. False at once when the
  // lock cannot be had. An exception from a releaser ends the walk.
  bool Ask();
  // Forgets every releaser without calling or freeing anything.
  void Abandon();

  int32_t Count() const { return table_.Count(); }
  int32_t BucketCount() const { return table_.BucketCount(); }

 private:
  using Table = HashTable<bool, MemoryReleaser*>;

  std::recursive_timed_mutex lock_;
  Table table_;
};

// The process-wide registry, created on first use; after it was destroyed
// at exit these do nothing (AskReleasers answers false).
void RegisterReleaser(MemoryReleaser* releaser);
void UnregisterReleaser(MemoryReleaser* releaser);
// The registry's Ask. The requests are counted over the life of the
// process; past 50000 of them nobody is asked any more.
bool AskReleasers();
void AbandonReleasers();

#endif  // KESTRIL_CORE_RELEASER_H_
