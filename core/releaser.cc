// Memory releasers and their registry: registration under the lock, the
// timed requests of the out-of-memory path, and the process-wide instance.
#include "core/releaser.h"

#include <atomic>
#include <chrono>

#include "core/fatal.h"

namespace {

constexpr int32_t kInitialReleasers = 500;
constexpr int32_t kReleasersPerBucket = 4;
constexpr double kRegistryGrowth = 2.5;
constexpr int32_t kMaxReleaseRequests = 50000;
constexpr std::chrono::milliseconds kOutOfMemoryWait(5);

// How deep this thread is in holding a registry's lock. While it holds one
// it is walking or changing the table, so its out-of-memory path must not
// walk the table again: a releaser whose allocation fails would be asked
// again and again.
thread_local int32_t registryDepth = 0;

// Holds a registry's lock for a scope: waiting as long as needed, or, timed,
// at most the out-of-memory wait and never on a thread that holds it already.
class RegistryLock {
 public:
  RegistryLock(std::recursive_timed_mutex& lock, bool timed) : lock_(lock) {
    if (timed) {
      locked_ = registryDepth == 0 && lock_.try_lock_for(kOutOfMemoryWait);
    } else {
      lock_.lock();
      locked_ = true;
    }
    if (locked_) registryDepth++;
  }
  ~RegistryLock() {
    if (!locked_) return;
    registryDepth--;
    lock_.unlock();
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  std::recursive_timed_mutex& lock_;
  bool locked_ = false;
};

// How often the releasers were asked over the life of the process; it
// bounds the object allocator's retries, which have no count of their own.
std::atomic<int32_t> releaseRequests{0};

// Set when the process-wide registry is destroyed at exit.
bool registryGone = false;

class ProcessRegistry : public ReleaserRegistry {
 public:
  ~ProcessRegistry() { registryGone = true; }
};

ReleaserRegistry* TheRegistry() {
  if (registryGone) return nullptr;
  static ProcessRegistry registry;
  return &registry;
}

}  // namespace

MemoryReleaser::MemoryReleaser() { RegisterReleaser(this); }

MemoryReleaser::~MemoryReleaser() { UnregisterReleaser(this); }

bool MemoryReleaser::ReleaseMemory() { InternalError("kv_thread", __LINE__); }

ReleaserRegistry::ReleaserRegistry() : table_(0, kReleasersPerBucket, kRegistryGrowth) {}

void ReleaserRegistry::Register(MemoryReleaser* releaser) {
  RegistryLock hold(lock_, false);
  if (table_.BucketCount() == 0) table_.SetSize(kInitialReleasers);
  table_.SetValue(releaser, true);
}

void ReleaserRegistry::Unregister(MemoryReleaser* releaser) {
  RegistryLock hold(lock_, false);
  table_.Remove(releaser);
}

bool ReleaserRegistry::Ask() {
  bool freed = false;
  try {
    RegistryLock hold(lock_, true);
    if (!hold.Locked()) return false;
    Walker<Table::Entry> walk(table_);
    while (Table::Entry* entry = walk.Next()) {
      if (entry->key->ReleaseMemory()) freed = true;
    }
  } catch (...) {
    // What was freed before the exception still counts.
  }
  return freed;
}

void ReleaserRegistry::Abandon() {
  try {
    RegistryLock hold(lock_, true);
    if (hold.Locked()) table_.Abandon();
  } catch (...) {
  }
}

void RegisterReleaser(MemoryReleaser* releaser) {
  if (ReleaserRegistry* registry = TheRegistry()) registry->Register(releaser);
}

void UnregisterReleaser(MemoryReleaser* releaser) {
  if (ReleaserRegistry* registry = TheRegistry()) registry->Unregister(releaser);
}

bool AskReleasers() {
  // Once past the limit the count stops, so it cannot wrap around.
  if (releaseRequests.load() > kMaxReleaseRequests || ++releaseRequests > kMaxReleaseRequests) {
    return false;
  }
  ReleaserRegistry* registry = TheRegistry();
  return registry != nullptr && registry->Ask();
}

void AbandonReleasers() {
  if (ReleaserRegistry* registry = TheRegistry()) registry->Abandon();
}
