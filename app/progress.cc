// Progress display and user abort for console encodings.
#include "app/progress.h"

#include "app/console.h"
#include "app/report.h"
#include "platform/os.h"
#include "platform/terminal.h"

namespace {

// When the percentage was last printed; shared by all jobs of a run.
uint32_t lastShownTick = 0;

TickSource tickSource = OsTickCount;

constexpr uint32_t kCallInterval = 250;
constexpr uint32_t kShowInterval = 200;
constexpr int32_t kEscape = 27;

}  // namespace

bool ConsoleEncodingJob::OnProgress(int64_t done, int64_t total) {
  uint32_t now = tickSource();
  if (LastProgressTick != 0 && TickDistance(LastProgressTick, now) < kCallInterval) return false;
  LastProgressTick = now;
  return ShowPercentAndPollAbort(done, total);
}

bool ConsoleEncodingJob::AbortBeforeReplacing() { return OsInterruptRequested(); }

bool ShowPercentAndPollAbort(int64_t done, int64_t total) {
  uint32_t now = tickSource();
  if (lastShownTick == 0 || TickDistance(lastShownTick, now) > kShowInterval) {
    lastShownTick = now;
    ConsolePrintA("%I64d%%\r", total != 0 ? done * 100 / total : 0);
  }
  // An interrupt signal asks for the same abort as the Escape key.
  return ConsolePollKey() == kEscape || OsInterruptRequested();
}

void SetProgressTickSource(TickSource source) { tickSource = source; }
