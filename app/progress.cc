// Progress display and user abort for console encodings: the percentage,
// Escape and the stop signals, also while a job waits for a pipe source.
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

// Set when Escape ended a job's wait for its pipe source.
bool escapeEndedTheWait = false;

// Takes one key: true for Escape; any other key is ignored.
bool EscapeTyped() {
  uint32_t key = ConsolePollKey();
  if (key == kEscape) return true;
  if (key != 0) OsNoteUnusedInput();
  return false;
}

// The key check of a job's wait for its pipe source: Escape ends the wait.
bool EscapeEndsTheWait() {
  if (!EscapeTyped()) return false;
  escapeEndedTheWait = true;
  return true;
}

}  // namespace

bool ConsoleEncodingJob::Encode(const char16_t* source, String& target) {
  escapeEndedTheWait = false;
  OsSetWaitKeyCheck(EscapeEndsTheWait);
  bool encoded = EncodingJob::Encode(source, target);
  OsSetWaitKeyCheck(nullptr);
  if (encoded || !escapeEndedTheWait) return encoded;
  // The source could not be opened because the user gave up waiting for it.
  ErrorText = MemoryStream();
  Aborted = true;
  return true;
}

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
  // A stop signal asks for the same abort as the Escape key.
  return EscapeTyped() || OsInterruptRequested();
}

void SetProgressTickSource(TickSource source) { tickSource = source; }
