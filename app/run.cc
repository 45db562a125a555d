// The run loop: switches and arguments, banner, usage text, the expansion
// of the source into files with its complaints and question, and the report
// of every file as it is converted.
#include "app/run.h"

#include <cstdint>
#include <memory>

#include "app/cmdline.h"
#include "app/console.h"
#include "app/progress.h"
#include "app/report.h"
#include "core/hash_table.h"
#include "core/string.h"
#include "core/text.h"
#include "core/vector.h"
#include "encoding/parallel_encoder.h"
#include "encoding/stream_info.h"
#include "encoding/wave_reader.h"
#include "files/file_spec.h"
#include "files/path.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/terminal.h"
#include "tags/tag_copier.h"

namespace {

constexpr char kProgramName[] = "KESTRIL.EXE";
constexpr char kVersion[] = KESTRIL_VERSION;
constexpr char kWebAddress[] = "https://kestril.org";
constexpr int kLastCopyrightYear = 2022;

constexpr char kUsage[] =
    "This encodes a .WAV as a .FLAC with the highest possible quality settings.\r\n"
    "\r\n"
    "Usage:\r\n"
    "KESTRIL.EXE [/nologo] [/r] source [target]\r\n"
    "\r\n"
    "<source> is the filepath of a .WAV file.  Wildcards allowed.\r\n"
    "<target> is the filepath of the .FLAC file.  If omitted, it will have the same folder "
    "and filename, except for the .FLAC extension.\r\n"
    "\r\n"
    "Switches:\r\n"
    "/nis    Don't report statistics about the input file.\r\n"
    "/nologo Disable the program banner.\r\n"
    "/r      Recursively enter subfolders.\r\n";

// Reads the switches and up to two positional arguments. A bad switch or a
// third argument ends the process before anything is printed.
void ReadCommandLine(CmdLineSettings& settings) {
  String rest, bad;
  CmdLineStart(rest);
  switch (CmdLineReadArguments(rest, settings, bad)) {
    case CMDLINE_OK:
      return;
    case CMDLINE_BAD_SWITCH:
      CmdLineBadSwitch(bad.TextW());
    case CMDLINE_BAD_PARAMETER:
      CmdLineBadParameter(bad.TextW());
  }
}

// The banner's first line, which is also the answer to "--version".
void PrintVersion() {
  ConsolePrintA("%s %s - FLAC Encoder - %s\r\n", kProgramName, kVersion, kWebAddress);
}

void PrintBanner() {
  PrintVersion();
  ConsolePrintA(
      "Copyright (C) 2019-%d The Kestril developers. All rights reserved.\r\n"
      "\r\n",
      kLastCopyrightYear);
}

// Prints the source's format, when it can be read; with every PCM WAV
// accepted, the bits per sample that carry the signal.
void PrintSourceDetails(const String& path, bool everyPcm) {
  WaveReader reader;
  WaveFormat format;
  if (reader.Open(path.TextW()) == 0 && reader.ReadFormat(&format) == 0) {
    ConsoleWriteTextA("\r\nSOURCE DETAILS\r\n");
    ConsolePrintA("   Channels: %d\r\n", format.channels);
    ConsolePrintA("Samples/sec: %d\r\n", format.sampleRate);
    ConsolePrintA("Bits/sample: %d\r\n\r\n",
                  everyPcm ? reader.GetValidBits() : format.bitsPerSample);
  }
  reader.Close();
}

// What a report says of the output: its size and its stream's format,
// taken from the new file before it took the target's name.
struct OutputFigures {
  int64_t size = -1;
  bool streamRead = false;  // the format lines are shown only then
  FlacStreamInfo stream;
};

// Prints what was written: duration, path, size, rate and stream format.
// The sizes are those of the file that was read and of the file that was
// written, not of whatever the paths name by now.
void PrintResult(const String& target, uint64_t sourceSize, const OutputFigures& output,
                 uint32_t startTick) {
  ConsolePrintA("FLAC encode successful.  %s\r\n",
                FormatDuration(static_cast<int64_t>(TicksSince(startTick))).TextA());
  ConsoleWriteListW(u"Output file: ", target.TextW(), u"\r\n", nullptr);
  ConsolePrintA("       FLAC size: %s\r\nCompression rate: %.0f%%\r\n",
                FormatByteSize(output.size).TextA(),
                CompressionRate(static_cast<int64_t>(sourceSize), output.size));
  if (output.streamRead) {
    ConsolePrintA("        Channels: %d\r\n", output.stream.channels);
    ConsolePrintA("     Samples/sec: %d\r\n", output.stream.sampleRate);
    ConsolePrintA("     Bits/sample: %d\r\n", output.stream.bitsPerSample);
  }
}

// Ends the process by the signal (Ctrl+C, SIGTERM, SIGHUP) that asked the
// run to stop, if one did. Called between the steps of a file and between
// files, so that a step that replaces or changes a target is always
// finished; an encoding notices the request by itself and aborts.
void StopIfInterrupted() {
  if (OsInterruptRequested()) OsEndByInterrupt();
}

// The console's encoding job, which also carries the source's tags, and
// with keepTimes its access and modification times, into the new file
// before it takes the target's name, and takes the figures of the report
// from it. The tags are read once the encoding has opened the source, and
// the times are those it had then: a source that changes after that is
// not published (EncodingJob::SourceChanged). A pipe source has no tags or
// times of its own: its output keeps the times of its writing.
class TaggingJob : public ConsoleEncodingJob {
 public:
  TaggingJob(const String& source, bool keepTimes) : source_(source), keepTimes_(keepTimes) {}
  // An encoding ahead still uses the tags.
  ~TaggingJob() override { Discard(); }

  // Reads the tags, when the source has any that can be read; the stream's
  // padding is the room they and the channel mask to keep need.
  uint32_t OutputPadding() override {
    tags_ = TagFields();
    tagsRead_ = ReadTags(source_.TextW(), tags_);
    tags_.channelMask = ChannelMask;
    return tagsRead_ || ChannelMask != 0 ? TagPadding(tags_) : Padding;
  }

  // The times come last: writing the tags would change them, and reading
  // the figures could change the access time.
  bool CompleteOutput(const char16_t* newFile, const String& target) override {
    if (!CopyTagsInto(newFile)) return false;
    figures_.size = FileSizeOf(newFile);
    figures_.streamRead = figures_.stream.Load(target.TextW(), newFile);
    const OsFileId& source = SourceIdentity();
    if (!keepTimes_ || source.type != OS_TYPE_FILE ||
        OsSetFileTimes(newFile, source.accessTime, source.writeTime)) {
      return true;
    }
    WriteTextA(ErrorText, "Failed to copy the file times.\r\n");
    return false;
  }

  bool TagsCopied() const { return tagsCopied_; }
  const OutputFigures& Figures() const { return figures_; }

 private:
  // False when the new file was damaged: it is not put in place then, and
  // the target stays as it was.
  bool CopyTagsInto(const char16_t* newFile) {
    tagsCopied_ = false;
    if (!tagsRead_ && tags_.channelMask == 0) return true;
    switch (WriteTags(newFile, tags_)) {
      case TAGS_WRITTEN:
        tagsCopied_ = tagsRead_;
        return true;
      case TAGS_NOT_WRITTEN:
        return true;
      case TAGS_FILE_DAMAGED:
        break;
    }
    WriteTextA(ErrorText, "Failed to copy meta tags.\r\n");
    return false;
  }

  String source_;
  TagFields tags_;
  bool tagsRead_ = false;
  bool keepTimes_;
  bool tagsCopied_ = false;
  OutputFigures figures_;
};

// The output paths written in this run, exactly as the job used them.
using WrittenTargets = HashTable<bool, String>;

// How a file of the run went.
enum FileOutcome { FILE_CONVERTED, FILE_SKIPPED, FILE_FAILED, FILE_ABORTED };

// Asks whether to go on in spite of the complaints: true for the key Y.
// A signal while it waits gives no key, and the run ends by it.
bool ProceedAnyway() {
  ConsoleWriteTextA("\r\nDo you wish to proceed anyway (Y/N)?");
  uint32_t key = KeyToUpper(ConsoleWaitKey());
  if ((key & 0xFF) != 'Y') return false;
  ConsoleWriteTextA("\r\n\r\n");
  return true;
}

// The counts of a run's files, by how they went.
struct Tally {
  int32_t converted = 0;
  int32_t failed = 0;
  int32_t skipped = 0;
};

// The last line of a run with "keep going", after an empty line.
void PrintSummary(const Tally& tally) {
  ConsolePrintA("\r\n%d %s converted, %d failed, %d skipped.\r\n", tally.converted,
                tally.converted == 1 ? "file" : "files", tally.failed, tally.skipped);
}

// Converts the files in order, with an empty line between their reports.
// The first file that fails ends the run, unless "keep going" was asked
// for; an abort always ends it. With several files each output path is
// derived from its own source, and the memory one file's encoding frees
// stays with the process for the next.
//
// Once the current file leaves encoding threads idle (a short file encoded
// on one thread, from its start; a longer one once its encoding threads are
// done) and while it is finished (tags, replacement and report), the next
// one is already encoded, ahead of its turn, into a temporary file of its
// own: at most these two are in flight, and at most one of them encodes on
// several threads. Everything shown and every target replaced stays in the
// order of the files: the file encoded ahead shows its "Encoding" line and
// its progress at its turn, and is published only then; when the run ends
// before, it is dropped and leaves nothing behind.
class Batch {
 public:
  Batch(const Vector<String>& files, CmdLineSettings& settings)
      : files_(files),
        settings_(settings),
        // With one encoding thread the files go strictly one after another.
        readAhead_(files.Count() > 1 && EncodingThreads(UINT64_MAX) > 1) {}

  // The exit status.
  int32_t Convert() {
    Tally tally;
    if (files_.Count() > 1) OsKeepFreedMemory();
    for (int32_t i = 0; i < files_.Count(); i++) {
      if (i > 0) ConsoleWriteTextW(u"\r\n");
      if (files_.Count() > 1) settings_.target.Free();
      const FileOutcome outcome = ProcessFile(i);
      current_.reset();
      switch (outcome) {
        case FILE_CONVERTED:
          tally.converted++;
          break;
        case FILE_SKIPPED:
          tally.skipped++;
          break;
        case FILE_FAILED:
          if (!settings_.keepGoing) return -1;
          tally.failed++;
          break;
        case FILE_ABORTED:
          return -1;
      }
    }
    if (settings_.keepGoing && !files_.IsEmpty()) PrintSummary(tally);
    return tally.failed == 0 ? 0 : -1;
  }

 private:
  // Converts file index and reports it. settings_.target holds the output
  // path afterwards. A file whose output path an earlier file of the run
  // wrote (take.wav and take.WAV both give take.flac) is not converted.
  // With "update" a file whose output is up to date is passed over with a
  // line of its own.
  FileOutcome ProcessFile(int32_t index) {
    const String& path = files_[index];
    String& target = settings_.target;
    if (aheadIndex_ == index) current_ = std::move(ahead_);
    aheadIndex_ = -1;
    currentOutput_ = target;
    DeriveTargetPath(path.TextW(), currentOutput_);
    const String& output = currentOutput_;
    const bool writtenBefore = written_.Lookup(output) != nullptr;
    if (settings_.update && !writtenBefore && IsUpToDate(path.TextW(), output.TextW())) {
      current_.reset();
      ConsoleWriteListW(u"Skipped \"", path.TextW(), u"\": \"", output.TextW(),
                        u"\" is up to date.\r\n", nullptr);
      // The output is this source's for the rest of the run: a second source
      // with the same output is not passed over as up to date.
      written_.SetValue(output, true);
      StopIfInterrupted();
      return FILE_SKIPPED;
    }
    uint32_t startTick = OsTickCount();
    ConsoleWriteListW(u"Encoding \"", path.TextW(), u"\" to FLAC\r\n", nullptr);
    if (writtenBefore) {
      current_.reset();
      ConsoleWriteListW(u"The target \"", output.TextW(),
                        u"\" was already written in this run; \"", path.TextW(),
                        u"\" was not converted.\r\n", nullptr);
      return FILE_FAILED;
    }
    // Only a regular file: the details would consume a pipe's content.
    if (settings_.showDetails && !IsNonRegularFile(path.TextW())) {
      PrintSourceDetails(path, settings_.everyPcm);
    }
    StopIfInterrupted();

    if (!current_) current_ = NewJob(path);
    TaggingJob& job = *current_;
    job.WhenThreadsToSpare = [this, index] { ReadAhead(index + 1); };
    job.WhenFailedBeside = [this, &path] { return DropAheadForAnotherTry(path); };
    bool encoded = job.IsAhead() ? job.FinishAhead(target) : job.Encode(path.TextW(), target);
    // A stop request cuts a wait for a pipe source short, and the job fails
    // on the missing data: that is the user's abort, not a fault of the file.
    if (!encoded && !OsInterruptRequested()) {
      const char* message = job.ErrorText.Data().TextA();
      ConsoleWriteWrappedA(message);
      // Going on, the next report starts below an empty line, also after a
      // message without a line break of its own.
      if (settings_.keepGoing && !EndsWithLineBreakA(message)) ConsoleWriteTextA("\r\n");
      StopIfInterrupted();
      return FILE_FAILED;
    }
    if (!encoded || job.Aborted) {
      ConsoleWriteTextA("Aborted by the user.\r\n");
      StopIfInterrupted();
      return FILE_ABORTED;
    }
    // The target holds the complete new file: its report is finished before
    // a stop request ends the run.
    written_.SetValue(target, true);
    if (!job.TagsCopied()) ConsoleWriteTextA("Failed to copy meta tags.\r\n");
    PrintResult(target, job.SourceIdentity().size, job.Figures(), startTick);
    StopIfInterrupted();
    return FILE_CONVERTED;
  }

  std::unique_ptr<TaggingJob> NewJob(const String& path) const {
    auto job = std::make_unique<TaggingJob>(path, settings_.keepTimes);
    job->EveryPcm = settings_.everyPcm;
    if (readAhead_) job->ShortSourceFrames = kBatchShortSourceFrames;
    return job;
  }

  // Starts the encoding of file index ahead of its turn; called once the
  // current file's encoding leaves threads idle. A file is left for its turn when what
  // the current file still writes could change it: its source is the
  // current file's output or a link to where that will be, or its own
  // output is that or one already written. So is a file that its turn
  // would pass over, and a source that is not a regular file: a pipe is
  // read once, at its turn.
  void ReadAhead(int32_t index) {
    if (!readAhead_ || index >= files_.Count() || ahead_) return;
    const String& path = files_[index];
    OsEntry source;
    if (!OsStat(path.TextW(), source) || source.type != OS_TYPE_FILE) return;
    OsEntry current;
    if (path.Equals(currentOutput_) ||
        (OsStat(currentOutput_.TextW(), current) && current.device == source.device &&
         current.inode == source.inode)) {
      return;
    }
    String output;
    DeriveTargetPath(path.TextW(), output);
    if (output.Equals(currentOutput_) || written_.Lookup(output) != nullptr) return;
    if (settings_.update && IsUpToDate(path.TextW(), output.TextW())) return;
    std::unique_ptr<TaggingJob> job = NewJob(path);
    if (!job->StartAhead(path)) return;
    ahead_ = std::move(job);
    aheadIndex_ = index;
  }

  // A file that failed while the next one was encoded beside it gets the
  // run to itself: the next one is dropped (and encoded at its turn), and
  // the file is encoded once more, unless its source is a pipe, which
  // cannot be read again. True when it is.
  bool DropAheadForAnotherTry(const String& path) {
    if (!ahead_ || IsNonRegularFile(path.TextW())) return false;
    ahead_.reset();
    aheadIndex_ = -1;
    // The two may not fit side by side (the temporary folder's space, the
    // memory): the rest of the run goes one file after another.
    readAhead_ = false;
    return true;
  }

  // Ends the process by the signal that asked the run to stop, if one did,
  // once the encodings under way were dropped.
  void StopIfInterrupted() {
    if (!OsInterruptRequested()) return;
    if (current_) current_->Discard();
    if (ahead_) ahead_->Discard();
    OsEndByInterrupt();
  }

  const Vector<String>& files_;
  CmdLineSettings& settings_;
  bool readAhead_;
  WrittenTargets written_;
  String currentOutput_;                 // the output path of the file shown
  std::unique_ptr<TaggingJob> current_;  // its job, from its encoding on
  std::unique_ptr<TaggingJob> ahead_;    // the next file's, encoded ahead
  int32_t aheadIndex_ = -1;              // and its index
};

// The steps of a run after the command line; the exit status.
int32_t RunSteps(CmdLineSettings& settings) {
  if (settings.versionRequested) {
    PrintVersion();
    return 0;
  }
  if (settings.showBanner) PrintBanner();
  settings.source.Trim();
  settings.target.Trim();
  if (settings.usageRequested || settings.source.IsEmpty()) {
    ConsolePrintWrappedA("%s", kUsage);
    return -1;
  }
  Vector<String> files;
  String complaints;
  FindFiles(settings.source, files, CurrentFolder(), &complaints, nullptr, nullptr,
            settings.recurse ? SPEC_RECURSE : 0, nullptr, nullptr, nullptr, nullptr);
  StopIfInterrupted();
  complaints.TrimRightW();
  if (!complaints.IsEmpty()) {
    ConsoleWriteLineW(complaints.TextW());
    if (files.IsEmpty()) return -1;
    if (!ProceedAnyway()) return 0;
  }
  if (files.Count() > 1 && !settings.target.IsEmpty()) {
    ConsoleWriteTextA("You cannot specify a target filepath if a wildcard is used.");
    return -1;
  }
  return Batch(files, settings).Convert();
}

}  // namespace

int32_t Run() {
  CmdLineSettings settings;
  ReadCommandLine(settings);
  int32_t status = RunSteps(settings);
  StopIfInterrupted();
  return status;
}
