// Splitting a time into calendar fields, in UTC or local time.
#include <stdint.h>
#include <time.h>

#include "platform/os.h"

bool OsSplitTime(int64_t seconds, bool local, int32_t fields[6]) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (local) {
    tzset();  // picks up a changed TZ
    if (localtime_r(&t, &parts) == nullptr) return false;
  } else if (gmtime_r(&t, &parts) == nullptr) {
    return false;
  }
  if (parts.tm_year > INT32_MAX - 1900) return false;
  fields[0] = parts.tm_year + 1900;
  fields[1] = parts.tm_mon + 1;
  fields[2] = parts.tm_mday;
  fields[3] = parts.tm_hour;
  fields[4] = parts.tm_min;
  fields[5] = parts.tm_sec;
  return true;
}
