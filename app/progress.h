// ConsoleEncodingJob: the encoding job that shows its progress as a
// percentage on one console line and aborts on Escape or an interrupt.
#ifndef KESTRIL_APP_PROGRESS_H_
#define KESTRIL_APP_PROGRESS_H_

#include <cstdint>

#include "encoding/encoding_job.h"

class ConsoleEncodingJob : public EncodingJob {
 public:
  // EncodingJob::Encode, in which Escape also ends a wait for a pipe
  // source's first data: the job then counts as aborted (true, Aborted set).
  bool Encode(const char16_t* source, String& target);
  bool OnProgress(int64_t done, int64_t total) override;
  // True when an interrupt signal asked the run to stop.
  bool AbortBeforeReplacing() override;

  // Tick of the last progress call let through; 0 means none yet.
  uint32_t LastProgressTick = 0;
};

// Prints the percentage (at most every 200 ms across all jobs) and answers
// whether the user asked to abort: by Escape, or by a stop signal. A key
// other than Escape is taken and ignored.
bool ShowPercentAndPollAbort(int64_t done, int64_t total);

// The millisecond tick counter that the progress display goes by:
// OsTickCount, unless a test puts a clock of its own in its place.
using TickSource = uint32_t (*)();
void SetProgressTickSource(TickSource source);

#endif  // KESTRIL_APP_PROGRESS_H_
