// Progress display and user abort for console encodings: the percentage,
// Escape and the stop signals, also while a job waits for a pipe source.
#include "app/progress.h"

#include <chrono>
#include <cstdlib>

#include "app/console.h"
#include "app/report.h"
#include "core/fatal.h"
#include "platform/os.h"
#include "platform/terminal.h"

namespace {

// When the percentage was last printed; shared by all jobs of a run.
uint32_t lastShownTick = 0;

TickSource tickSource = OsTickCount;

constexpr uint32_t kCallInterval = 250;
constexpr uint32_t kShowInterval = 200;
constexpr int32_t kEscape = 27;
// How long the wait for an encoding ahead lasts before the progress is
// shown again and the keys are read.
constexpr std::chrono::milliseconds kAheadPollInterval(50);
// The reserve of an encoding ahead: enough for a thread that ran out of
// memory to go on until the encoding has stopped.
constexpr size_t kAheadReserveBytes = 256 << 10;
// The stack of the thread that encodes ahead, which runs a whole job,
// libFLAC's encoder included.
constexpr size_t kAheadStackBytes = 1 << 20;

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
  const String given = target;
  EncodeToTemporary(source, target);
  if (!Encoded() && !Aborted && WhenFailedBeside && WhenFailedBeside()) {
    PublishOutput(target);
    ErrorText = MemoryStream();
    target = given;
    EncodeToTemporary(source, target);
  }
  bool encoded = PublishOutput(target);
  OsSetWaitKeyCheck(nullptr);
  if (encoded || !escapeEndedTheWait) return encoded;
  // The source could not be opened because the user gave up waiting for it.
  ErrorText = MemoryStream();
  Aborted = true;
  return true;
}

ConsoleEncodingJob::~ConsoleEncodingJob() { Discard(); }

bool ConsoleEncodingJob::OnProgress(int64_t done, int64_t total) {
  if (!ahead_) return ShowProgress(done, total);
  done_ = done;
  total_ = total;
  progressed_ = true;
  return cancel_ || OsInterruptRequested();
}

void ConsoleEncodingJob::OnThreadsToSpare() {
  if (ahead_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threadsToSpare_ = true;
    }
    changed_.notify_all();
  } else if (WhenThreadsToSpare) {
    WhenThreadsToSpare();
  }
}

bool ConsoleEncodingJob::AbortBeforeReplacing() { return OsInterruptRequested(); }

bool ConsoleEncodingJob::StartAhead(const String& source) {
  aheadSource_ = source;
  aheadTarget_.Free();
  cancel_ = false;
  progressed_ = false;
  threadsToSpare_ = ended_ = false;
  shown_ = stopped_ = false;
  starved_ = false;
  shower_ = std::this_thread::get_id();
  // Without memory to spare, the file waits for its turn.
  reserve_ = TryRealloc(nullptr, kAheadReserveBytes);
  if (!reserve_) return false;
  ahead_ = true;
  // The thread starts with the stop signals blocked: they reach the thread
  // that shows the run.
  const uint64_t signalMask = OsBlockInterruptSignals();
  thread_ = OsStartThread(RunAhead, this, kAheadStackBytes);
  OsRestoreSignalMask(signalMask);
  if (!thread_) {
    ahead_ = false;
    FreeReserve();
  }
  return ahead_;
}

void ConsoleEncodingJob::RunAhead(void* job) { static_cast<ConsoleEncodingJob*>(job)->EncodeAhead(); }

void ConsoleEncodingJob::EncodeAhead() {
  EncodeToTemporary(aheadSource_.TextW(), aheadTarget_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool ConsoleEncodingJob::FinishAhead(String& target) {
  shown_ = true;
  bool spareSeen = false;
  bool escaped = false;
  while (thread_) {
    bool ended, spare;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended = ended_;
      spare = threadsToSpare_;
    }
    if (spare && !spareSeen) {
      spareSeen = true;
      if (WhenThreadsToSpare) WhenThreadsToSpare();
    }
    // The progress as far as the encoding got, shown as its own calls
    // would have shown it; Escape or a stop signal aborts it.
    if (progressed_ && !escaped && ShowProgress(done_, total_)) {
      escaped = true;
      cancel_ = true;
    }
    if (ended) {
      JoinAhead();
      break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kAheadPollInterval,
                      [&] { return ended_ || (threadsToSpare_ && !spareSeen); });
  }
  // An abort asked for after the encoding's last progress call still
  // counts: nothing was published yet.
  if (escaped) Aborted = true;
  // An encoding that failed or was stopped is done again at the file's
  // turn, and so is one whose source changed since the encoding opened it:
  // what is published is what the path holds at the file's turn.
  if (!escaped && (stopped_ || starved_ || (!Aborted && (!Encoded() || SourceChanged())))) {
    DeleteAheadOutput();
    ahead_ = false;
    Aborted = false;
    ErrorText = MemoryStream();
    target.Free();
    return Encode(aheadSource_.TextW(), target);
  }
  ahead_ = false;
  target = aheadTarget_;
  return PublishOutput(target);
}

void ConsoleEncodingJob::Discard() {
  if (!ahead_) return;
  StopAhead();
  DeleteAheadOutput();
  ahead_ = false;
}

// Aborts the encoding ahead and waits for its thread.
void ConsoleEncodingJob::StopAhead() {
  if (!thread_) return;
  cancel_ = true;
  JoinAhead();
}

// Waits for the thread of the encoding ahead, which has ended or will.
void ConsoleEncodingJob::JoinAhead() {
  OsJoinThread(thread_);
  thread_ = nullptr;
  FreeReserve();
}

void ConsoleEncodingJob::FreeReserve() { std::free(reserve_.exchange(nullptr)); }

// Deletes what the encoding ahead left in the temporary folder.
void ConsoleEncodingJob::DeleteAheadOutput() {
  Aborted = true;
  PublishOutput(aheadTarget_);
}

bool ConsoleEncodingJob::AheadReleaser::ReleaseMemory() {
  ConsoleEncodingJob& job = job_;
  if (std::this_thread::get_id() == job.shower_.load()) {
    if (!job.ahead_ || job.shown_ || job.stopped_) return false;
    job.StopAhead();
    job.stopped_ = true;
    return true;
  }
  void* reserve = job.reserve_.exchange(nullptr);
  if (!reserve) return false;
  job.starved_ = true;
  job.cancel_ = true;
  std::free(reserve);
  return true;
}

// Prints the percentage at most every kCallInterval of this job and polls
// the keys; true when the user asked to abort.
bool ConsoleEncodingJob::ShowProgress(int64_t done, int64_t total) {
  uint32_t now = tickSource();
  if (LastProgressTick != 0 && TickDistance(LastProgressTick, now) < kCallInterval) return false;
  LastProgressTick = now;
  return ShowPercentAndPollAbort(done, total);
}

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
