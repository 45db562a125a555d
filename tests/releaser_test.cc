// Tests of the memory releasers and their registry: growth of the table,
// asking everyone in order, an exception from a releaser, the lock held by
// another thread or by the asking thread itself, a registration that waits
// for a walk under way, a registration that runs out of memory, abandoning,
// the limit on requests, and a releaser without its own ReleaseMemory.
#include "core/releaser.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/fatal.h"

// Lock waits: this test program has its own pthread_mutex_lock, through
// which the registry's lock is taken. A thread that points lockWaitSeen at
// a promise has it set when it finds a lock held by another thread, right
// before it waits for it; the pointer is cleared then.
namespace {
thread_local std::promise<void>* lockWaitSeen = nullptr;
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (std::promise<void>* seen = lockWaitSeen) {
    const int tried = pthread_mutex_trylock(mutex);
    if (tried != EBUSY) return tried;
    lockWaitSeen = nullptr;
    seen->set_value();
  }
  return next(mutex);
}

namespace {

// Writes its name to a shared log when asked, and answers as told.
class LoggingReleaser : public MemoryReleaser {
 public:
  LoggingReleaser(std::string* log, char name, bool frees)
      : log_(log), name_(name), frees_(frees) {}
  bool ReleaseMemory() override {
    *log_ += name_;
    if (name_ == '!') throw std::runtime_error("releaser failed");
    return frees_;
  }

 private:
  std::string* log_;
  char name_;
  bool frees_;
};

TEST(ReleaserTest, RegistryGrowsAtFourPerBucketByTwoAndAHalf) {
  ReleaserRegistry registry;
  EXPECT_EQ(0, registry.BucketCount());
  std::string log;
  const int kCount = 2505;
  std::unique_ptr<std::unique_ptr<LoggingReleaser>[]> releasers(
      new std::unique_ptr<LoggingReleaser>[kCount]);
  for (int i = 0; i < kCount; i++) {
    releasers[i].reset(new LoggingReleaser(&log, 'r', false));
    registry.Register(releasers[i].get());
    // Sized for 500 at the first registration: 626 buckets, enough for
    // four releasers each.
    if (i == 0 || i == kCount - 2) {
      EXPECT_EQ(626, registry.BucketCount()) << i;
    }
  }
  EXPECT_EQ(kCount, registry.Count());
  EXPECT_EQ(7830, registry.BucketCount());
  for (int i = 0; i < kCount; i++) registry.Unregister(releasers[i].get());
  EXPECT_EQ(0, registry.Count());
  EXPECT_FALSE(registry.Ask());
  EXPECT_EQ("", log);
}

TEST(ReleaserTest, AsksEveryoneInOrderOfRegistration) {
  std::string log;
  LoggingReleaser a(&log, 'a', false);
  LoggingReleaser b(&log, 'b', true);
  { LoggingReleaser gone(&log, 'x', true); }
  LoggingReleaser c(&log, 'c', false);
  EXPECT_TRUE(AskReleasers());
  EXPECT_EQ("abc", log);
  ReleaserRegistry registry;
  registry.Register(&c);
  registry.Register(&a);
  EXPECT_FALSE(registry.Ask());
  EXPECT_EQ("abcca", log);
}

TEST(ReleaserTest, ExceptionEndsTheWalk) {
  std::string log;
  LoggingReleaser a(&log, 'a', true);
  LoggingReleaser failing(&log, '!', true);
  LoggingReleaser c(&log, 'c', true);
  // What was freed before the exception counts; nobody after it is asked.
  EXPECT_TRUE(AskReleasers());
  EXPECT_EQ("a!", log);
}

// Blocks in its first ReleaseMemory until the test lets it go, holding the
// registry's lock meanwhile; later calls are only counted.
class BlockingReleaser : public MemoryReleaser {
 public:
  bool ReleaseMemory() override {
    if (++calls > 1) return true;
    entered.set_value();
    leave.get_future().wait();
    return true;
  }
  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::promise<void> leave;
};

TEST(ReleaserTest, SkipsWhenAnotherThreadHoldsTheLock) {
  BlockingReleaser blocking;
  std::string log;
  LoggingReleaser after(&log, 'a', true);
  std::future<void> entered = blocking.entered.get_future();
  std::thread asker([] { EXPECT_TRUE(AskReleasers()); });
  entered.wait();
  // The other thread holds the lock in the middle of its walk.
  EXPECT_FALSE(AskReleasers());
  EXPECT_EQ(1, blocking.calls);
  EXPECT_EQ("", log);
  blocking.leave.set_value();
  asker.join();
  EXPECT_EQ("a", log);
}

// A registration on another thread waits for the lock that a walk under
// way holds, however long: it is not added to the table that the walk goes
// through, and the walk does not ask it.
TEST(ReleaserTest, RegistrationWaitsForAWalkUnderWay) {
  BlockingReleaser blocking;
  std::string log;
  std::future<void> entered = blocking.entered.get_future();
  std::thread asker([] { EXPECT_TRUE(AskReleasers()); });
  entered.wait();
  // The registration either waits for the lock or has ended before the
  // walk goes on.
  std::promise<void> waitingOrDone;
  std::unique_ptr<LoggingReleaser> late;
  bool waited = false;
  std::thread registering([&] {
    lockWaitSeen = &waitingOrDone;
    late.reset(new LoggingReleaser(&log, 'r', true));
    waited = lockWaitSeen == nullptr;
    if (!waited) {
      lockWaitSeen = nullptr;
      waitingOrDone.set_value();
    }
  });
  waitingOrDone.get_future().wait();
  blocking.leave.set_value();
  asker.join();
  registering.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ("", log);
  EXPECT_EQ(1, blocking.calls);
  EXPECT_TRUE(AskReleasers());
  EXPECT_EQ("r", log);
}

// Asks the releasers again from inside its own ReleaseMemory, as an
// allocation that fails there would.
class NestingReleaser : public MemoryReleaser {
 public:
  bool ReleaseMemory() override {
    nested = AskReleasers() ? 1 : 0;
    return true;
  }
  int nested = -1;
};

TEST(ReleaserTest, TheThreadHoldingTheLockIsNotAskedAgain) {
  NestingReleaser nesting;
  EXPECT_TRUE(AskReleasers());
  EXPECT_EQ(0, nesting.nested);
}

TEST(ReleaserDeathTest, AbandonedReleasersAreNotAsked) {
  // Abandoning leaks the table on purpose; the child ends at once so that
  // the leak checker of the test build does not count it.
  EXPECT_EXIT(
      {
        std::string log;
        LoggingReleaser a(&log, 'a', true);
        LoggingReleaser b(&log, 'b', true);
        int64_t freed = ObjectsFreed();
        AbandonReleasers();
        bool kept = ObjectsFreed() == freed;  // the entries stay where they are
        bool none = !AskReleasers() && log.empty();
        LoggingReleaser c(&log, 'c', true);
        bool fresh = AskReleasers() && log == "c";
        std::_Exit(kept && none && fresh ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ReleaserDeathTest, NobodyIsAskedAfterFiftyThousandRequests) {
  // A fresh process, so that the count of requests starts at 0.
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string log;
        LoggingReleaser a(&log, 'a', true);
        bool answers = true;
        for (int i = 0; i < 50000; i++) answers = answers && AskReleasers();
        bool stops = !AskReleasers() && !AskReleasers() && log.size() == 50000;
        std::exit(answers && stops ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

void ShowA(const char* text) { std::fputs(text, stderr); }

class ForgetfulReleaser : public MemoryReleaser {};

TEST(ReleaserDeathTest, ReleaserWithoutItsOwnReleaseMemoryIsFatal) {
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        ForgetfulReleaser forgetful;
        AskReleasers();
      },
      ::testing::ExitedWithCode(1), "^Internal Fatal Error\r\nModule: kv_thread\r\nLine: [0-9]+$");
}

TEST(ReleaserDeathTest, ARegistrationThatRunsOutOfMemoryAsksNobody) {
  // The registering thread holds the lock, so the out-of-memory path of its
  // own allocation walks no table: the report follows at once.
  EXPECT_EXIT(
      {
        SetFatalDisplayA(ShowA);
        std::string log;
        LoggingReleaser a(&log, 'a', true);
        FailAllocations(0, 1);
        LoggingReleaser b(&log, 'b', true);
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(1), "^Out Of Memory\\.");
}

}  // namespace
