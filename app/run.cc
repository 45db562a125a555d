// The run loop: switches and arguments, banner, usage text, and the report
// of every source file as it is converted.
#include "app/run.h"

#include "app/cmdline.h"
#include "app/console.h"
#include "app/report.h"
#include "core/string.h"
#include "encoding/progress.h"
#include "encoding/stream_info.h"
#include "encoding/wave_reader.h"
#include "files/path.h"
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

void PrintBanner() {
  ConsolePrintA(
      "%s %s - FLAC Encoder - %s\r\n"
      "Copyright (C) 2019-%d The Kestril developers. All rights reserved.\r\n"
      "\r\n",
      kProgramName, kVersion, kWebAddress, kLastCopyrightYear);
}

// Prints the source's format, when it can be read.
void PrintSourceDetails(const String& path) {
  WaveReader reader;
  WaveFormat format;
  if (reader.Open(path.TextW()) == 0 && reader.ReadFormat(&format) == 0) {
    ConsoleWriteTextA("\r\nSOURCE DETAILS\r\n");
    ConsolePrintA("   Channels: %d\r\n", format.channels);
    ConsolePrintA("Samples/sec: %d\r\n", format.sampleRate);
    ConsolePrintA("Bits/sample: %d\r\n\r\n", format.bitsPerSample);
  }
  reader.Close();
}

// Prints what was written: duration, path, size, rate and stream format.
void PrintResult(const String& source, const String& target, uint32_t startTick) {
  ConsolePrintA("FLAC encode successful.  %s\r\n",
                FormatDuration(static_cast<int64_t>(TicksSince(startTick))).TextA());
  ConsoleWriteListW(u"Output file: ", target.TextW(), u"\r\n", nullptr);
  int64_t targetSize = FileSizeOf(target.TextW());
  ConsolePrintA("       FLAC size: %s\r\nCompression rate: %.0f%%\r\n",
                FormatByteSize(targetSize).TextA(),
                CompressionRate(FileSizeOf(source.TextW()), targetSize));
  FlacStreamInfo info;
  if (info.Load(target.TextW())) {
    ConsolePrintA("        Channels: %d\r\n", info.channels);
    ConsolePrintA("     Samples/sec: %d\r\n", info.sampleRate);
    ConsolePrintA("     Bits/sample: %d\r\n", info.bitsPerSample);
  }
}

// Ends the process by the signal (Ctrl+C, SIGTERM, SIGHUP) that asked the
// run to stop, if one did. Called between the steps of a file and between
// files, so that a step that replaces or changes a target is always
// finished; an encoding notices the request by itself and aborts.
void StopIfInterrupted() {
  if (OsInterruptRequested()) OsEndByInterrupt();
}

// Converts one source file and reports it; false when it failed or was
// aborted, which ends the run. target holds the output path afterwards.
bool ProcessFile(const String& path, const CmdLineSettings& settings, String& target) {
  uint32_t startTick = OsTickCount();
  ConsoleWriteListW(u"Encoding \"", path.TextW(), u"\" to FLAC\r\n", nullptr);
  if (settings.showDetails) PrintSourceDetails(path);
  StopIfInterrupted();

  ConsoleEncodingJob job;
  bool encoded = job.Encode(path.TextW(), target);
  if (!encoded) {
    ConsoleWriteWrappedA(job.ErrorText.Data().TextA());
  } else if (job.Aborted) {
    ConsoleWriteTextA("Aborted by the user.\r\n");
  }
  StopIfInterrupted();
  if (!encoded || job.Aborted) return false;
  if (!CopyTags(path.TextW(), target.TextW())) ConsoleWriteTextA("Failed to copy meta tags.\r\n");
  StopIfInterrupted();
  PrintResult(path, target, startTick);
  StopIfInterrupted();
  return true;
}

}  // namespace

int32_t Run() {
  CmdLineSettings settings;
  ReadCommandLine(settings);
  if (settings.showBanner) PrintBanner();
  settings.source.Trim();
  settings.target.Trim();
  if (settings.usageRequested || settings.source.IsEmpty()) {
    ConsolePrintWrappedA("%s", kUsage);
    StopIfInterrupted();
    return -1;
  }
  // The source names one file, completed against the current folder.
  String path = settings.source;
  MakeAbsolute(path, CurrentFolder(), 0);
  return ProcessFile(path, settings, settings.target) ? 0 : -1;
}
