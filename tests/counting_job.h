// CountingJob: an encoding job for tests that checks its progress calls.
#ifndef KESTRIL_TESTS_COUNTING_JOB_H_
#define KESTRIL_TESTS_COUNTING_JOB_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "encoding/encoding_job.h"

// Records every progress call: the count never falls and stays within the
// total. While the parallel encoding waits for a chunk, the calls repeat
// the count.
class CountingJob : public EncodingJob {
 public:
  bool OnProgress(int64_t done, int64_t total) override {
    EXPECT_GE(done, last);
    EXPECT_LE(done, total);
    last = done;
    lastTotal = total;
    return false;
  }
  int64_t last = 0;
  int64_t lastTotal = 0;
};

#endif  // KESTRIL_TESTS_COUNTING_JOB_H_
