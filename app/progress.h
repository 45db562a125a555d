// ConsoleEncodingJob: the encoding job that shows its progress as a
// percentage on one console line and aborts on Escape or an interrupt;
// it can also encode ahead of its turn, on a thread of its own.
#ifndef KESTRIL_APP_PROGRESS_H_
#define KESTRIL_APP_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/releaser.h"
#include "core/string.h"
#include "encoding/encoding_job.h"
#include "platform/os.h"

class ConsoleEncodingJob : public EncodingJob {
 public:
  ConsoleEncodingJob() = default;
  ~ConsoleEncodingJob() override;
  ConsoleEncodingJob(const ConsoleEncodingJob&) = delete;
  ConsoleEncodingJob& operator=(const ConsoleEncodingJob&) = delete;

  // EncodingJob::Encode, in which Escape also ends a wait for a pipe
  // source's first data: the job then counts as aborted (true, Aborted set).
  // An encoding that fails is done once more when WhenFailedBeside answers
  // true.
  bool Encode(const char16_t* source, String& target);

  // Starts the encoding of source, a regular file, into a temporary file on
  // a thread of its own, ahead of its turn: its progress is recorded, not
  // shown, no key is read and nothing is published. False when no thread
  // could be had: then nothing was started. Called on the thread that shows
  // the jobs; when an allocation of that thread fails, the encoding ahead
  // is stopped to give its memory back, and the file is encoded at its turn.
  bool StartAhead(const String& source);
  // True from StartAhead until FinishAhead or Discard.
  bool IsAhead() const { return ahead_; }
  // At the file's turn: shows the progress of the encoding started ahead
  // and takes Escape as Encode does, until the encoding has ended; then
  // publishes its output. An encoding ahead that failed or was stopped is
  // done again, now at its turn, as Encode does it: a failure may come from
  // two files encoded at once (memory, disk space); so is one whose source
  // changed after the encoding opened it. Encode's result, with the path
  // used in target.
  bool FinishAhead(String& target);
  // Drops an encoding started ahead, without a word: it is aborted, its
  // thread waited for and its temporary file deleted; the target is not
  // touched. Does nothing for a job that is not ahead. A job derived from
  // this one calls it in its own destructor, before its parts are gone.
  void Discard();

  bool OnProgress(int64_t done, int64_t total) override;
  void OnThreadsToSpare() override;
  // True when an interrupt signal asked the run to stop.
  bool AbortBeforeReplacing() override;

  // Called on the thread that shows the job once its encoding leaves
  // encoding threads idle (see OnThreadsToSpare); may be empty.
  std::function<void()> WhenThreadsToSpare;
  // Called when Encode's encoding failed: true when another file encoded
  // beside it was dropped to give its memory and disk space back, and the
  // source can be read again; the file is then encoded once more, as it
  // would have been alone. May be empty.
  std::function<bool()> WhenFailedBeside;

  // Tick of the last progress call let through; 0 means none yet.
  uint32_t LastProgressTick = 0;

 private:
  // Gives the memory of an encoding ahead back when another part of the
  // run runs out: asked on the thread that shows the jobs, it stops the
  // encoding and waits for its end (never while the job is shown); asked on
  // another thread (the encoding ahead itself, or the workers of the file
  // shown), it frees a reserve taken when the encoding started, which lets
  // that thread go on, and asks the encoding to stop. Either way the file
  // is encoded again at its turn.
  class AheadReleaser : public MemoryReleaser {
   public:
    explicit AheadReleaser(ConsoleEncodingJob& job) : job_(job) {}
    bool ReleaseMemory() override;

   private:
    ConsoleEncodingJob& job_;
  };

  static void RunAhead(void* job);
  void EncodeAhead();
  void StopAhead();
  void JoinAhead();
  void FreeReserve();
  void DeleteAheadOutput();
  bool ShowProgress(int64_t done, int64_t total);

  // The encoding ahead: its thread, source and target. ahead_ is set before
  // the thread starts and cleared once the thread was joined and the job
  // shown or dropped: while it is set, the thread's progress calls are
  // recorded here, and so is its call that threads are to spare.
  OsThread* thread_ = nullptr;
  bool ahead_ = false;
  bool shown_ = false;    // FinishAhead has begun
  bool stopped_ = false;  // stopped for memory: to be encoded at its turn
  // The thread that started it and shows the jobs.
  std::atomic<std::thread::id> shower_{};
  // Memory held while the encoding runs ahead, for a thread that runs out.
  std::atomic<void*> reserve_{nullptr};
  std::atomic<bool> starved_{false};  // the reserve was used: encode at its turn
  String aheadSource_;
  String aheadTarget_;
  std::atomic<bool> cancel_{false};  // the encoding ahead is to abort
  std::atomic<bool> progressed_{false};
  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> total_{0};
  std::mutex mutex_;
  std::condition_variable changed_;  // threads are to spare, or the encoding ended
  bool threadsToSpare_ = false;      // under mutex_
  bool ended_ = false;               // under mutex_
  AheadReleaser releaser_{*this};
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
