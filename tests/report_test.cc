// Tests of the report numbers: sizes, durations, rates and tick distances.
#include "app/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/os.h"

namespace {

std::string Text(const String& s) { return std::string(s.TextA(), s.Length()); }

TEST(ReportTest, FormatByteSize) {
  struct Case {
    int64_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {-1, "-1 bytes"},
      {-5000, "-5000 bytes"},
      {-4294967297LL, "-1 bytes"},  // the low 32 bits
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},  // the top of a band never rounds up a unit
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627775LL, "1024.00 GB"},
      {1099511627776LL, "1.00 TB"},
      {INT64_MAX, "8388608.00 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(FormatByteSize(c.size)), c.text) << c.size;
}

TEST(ReportTest, FormatDuration) {
  struct Case {
    int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 milliseconds"},
      {1, "1 millisecond"},
      {2, "2 milliseconds"},
      {-1, "-1 milliseconds"},
      {999, "999 milliseconds"},
      {1000, "1.0 seconds"},
      {1049, "1.0 seconds"},
      {1050, "1.1 seconds"},
      {1150, "1.2 seconds"},  // a product with 0.001, not a division
      {99950, "100.0 seconds"},
      {99999, "100.0 seconds"},
      {100000, "1 minute, 40 seconds"},
      {120000, "2 minutes, 0 seconds"},
      {3599999, "59 minutes, 59 seconds"},
      {3600000, "1 hour, 0 minutes"},
      {3660000, "1 hour, 1 minutes"},
      {86399999, "23 hours, 59 minutes"},
      {86400000, "1 day, 0 hours"},
      {90000000, "1 day, 1 hours"},
      {2147483648LL, "24 days, 20 hours"},
      {4294967295LL, "49 days, 17 hours"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(FormatDuration(c.ms)), c.text) << c.ms;
}

TEST(ReportTest, CompressionRate) {
  struct Case {
    int64_t source;
    int64_t output;
    double rate;
  };
  const Case cases[] = {
      {1000, 400, 60.0},
      {1000, 1200, -20.0},
      {1000, 1000, 0.0},
      {0, 0, 0.0},
      {0, 500, 0.0},
      {3, 1, 200.0 / 3.0},
      {INT64_MAX, 0, 100.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(CompressionRate(c.source, c.output), c.rate) << c.source << " " << c.output;
  }
}

TEST(ReportTest, TickDistance) {
  struct Case {
    uint32_t a;
    uint32_t b;
    uint32_t distance;
  };
  const Case cases[] = {
      {0xFFFFFFF0u, 16, 32},  // across the wrap-around
      {16, 0xFFFFFFF0u, 32},
      {100, 40, 60},
      {40, 100, 60},
      {7, 7, 0},
      {0, 0x7FFFFFFFu, 0x7FFFFFFFu},
      {0, 0x80000000u, 0x80000000u},
      {0x80000000u, 0, 0x80000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(TickDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

TEST(ReportTest, TicksSinceMeasuresFromTheCurrentCount) {
  uint32_t start = OsTickCount() - 5000;  // may wrap below zero
  uint32_t elapsed = TicksSince(start);
  EXPECT_GE(elapsed, 5000u);
  EXPECT_LT(elapsed, 0x7FFFFFFFu);
}

}  // namespace
