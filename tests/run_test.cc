// Tests of the kestril program as a whole: switches, arguments, banner,
// usage text, the bad-command-line reports, the report of a converted file
// and the exit statuses, as seen on a redirected standard output; WAV files
// of several shapes and tools converted and checked with the flac tools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/run.h"
#include "platform/terminal.h"
#include "tests/test_util.h"

namespace {

const std::string kBanner =
    "KESTRIL.EXE 1.2 - FLAC Encoder - https://kestril.org\r\n"
    "Copyright (C) 2019-2022 The Kestril developers. All rights reserved.\r\n"
    "\r\n";

const std::string kUsage =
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

std::string BadSwitch(const std::string& name) {
  return "\r\nInvalid command line switch:\r\n" + name + "\r\n";
}

std::string BadParameter(const std::string& token) {
  return "\r\nInvalid command line parameter:\r\n" + token + "\r\n";
}

struct Case {
  std::vector<std::string> args;
  std::string output;
  int status;
};

// The arguments of a run, for a failure message.
std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& arg : args) shown += "[" + arg + "] ";
  return shown;
}

void ExpectRuns(const std::vector<Case>& cases) {
  TempDir dir;  // an empty working folder: no source can match anything
  for (const Case& c : cases) {
    std::string shown = Shown(c.args);
    RunResult result = RunKestril(c.args, dir.path());
    EXPECT_EQ(result.output, c.output) << shown;
    EXPECT_EQ(result.status, c.status) << shown;
    EXPECT_EQ(result.errors, "") << shown;
  }
}

TEST(RunTest, UsageText) {
  ExpectRuns({
      {{}, kBanner + kUsage, 255},
      {{"-nologo"}, kUsage, 255},
      {{"/NoLogo"}, kUsage, 255},
      {{"-NOLOGO", "-?"}, kUsage, 255},
      {{"-nologo", "-nologo", "/nologo"}, kUsage, 255},
      {{"-?", "a.wav"}, kBanner + kUsage, 255},
      {{"a.wav", "/?"}, kBanner + kUsage, 255},
      {{"--help"}, kBanner + kUsage, 255},
      {{"-r", "/NIS"}, kBanner + kUsage, 255},
      {{"-k", "/U", "-T", "/e", "/K"}, kBanner + kUsage, 255},
      // Sources that clean up to nothing count as missing.
      {{""}, kBanner + kUsage, 255},
      {{"  \t"}, kBanner + kUsage, 255},
  });
}

TEST(RunTest, BadSwitchEndsTheRunBeforeTheBanner) {
  ExpectRuns({
      {{"-x"}, BadSwitch("x"), 1},
      {{"-X", "a.wav"}, BadSwitch("X"), 1},
      {{"-nolog"}, BadSwitch("nolog"), 1},
      {{"-nologo2"}, BadSwitch("nologo2"), 1},
      {{"-help"}, BadSwitch("help"), 1},
      {{"-"}, "\r\nInvalid command line switch:\r\n", 1},
      {{"a.wav", "-??"}, BadSwitch("??"), 1},
      {{"-\xc3\xbc"}, BadSwitch("\xc3\xbc"), 1},
      // The first bad item wins.
      {{"-x", "a", "b", "c"}, BadSwitch("x"), 1},
      {{"-ku"}, BadSwitch("ku"), 1},
      {{"-version"}, BadSwitch("version"), 1},
      {{"--version", "-x"}, BadSwitch("x"), 1},
  });
}

// --version prints the banner's first line and nothing else, whatever
// else the command line asks for.
TEST(RunTest, Version) {
  const std::string version = kBanner.substr(0, kBanner.find("\r\n") + 2);
  ExpectRuns({
      {{"--version"}, version, 0},
      {{"-nologo", "--version"}, version, 0},
      {{"--version", "-?"}, version, 0},
      {{"a.wav", "--version", "b.flac"}, version, 0},
  });
}

TEST(RunTest, ThirdPositionalArgumentIsAFatalReport) {
  ExpectRuns({
      {{"a.wav", "b.flac", "c"}, BadParameter("c"), 1},
      // The report names the third token as it was given, quotes included.
      {{"my song.wav", "out put.flac", "third one"}, BadParameter("\"third one\""), 1},
      {{"-nologo", "a", "b", "say \"x\""}, BadParameter("\"say \"x\"\""), 1},
      {{"a", "b", "c", "-x"}, BadParameter("c"), 1},
  });
}

// A redirected output is never wrapped, however long the report.
TEST(RunTest, LongFatalReportIsNotWrappedWhenRedirected) {
  std::string name(300, 'n');
  ExpectRuns({{{"-" + name}, BadSwitch(name), 1}});
}

// Accepted command lines go on past the usage step to the source, which
// names no file here: the run names the source in quotes and ends with 255.
// With a slash that introduces no switch name the token is an absolute path.
TEST(RunTest, AcceptedArguments) {
  TempDir dir;
  struct Accepted {
    std::vector<std::string> args;
    bool banner;
    std::string source;  // as the run names it
  };
  const Accepted cases[] = {
      {{"-nologo", "/x"}, false, "/x"},
      {{"/x"}, true, "/x"},
      {{"/nologo2"}, true, "/nologo2"},
      {{"-r", "-NIS", "/R", "/nis", "x.wav"}, true, dir / "x.wav"},
      {{"/k", "/U", "/t", "/E", "x.wav"}, true, dir / "x.wav"},
      {{"/kut"}, true, "/kut"},
      // Quotes around the source and around each of its items go.
      {{"\"my song.wav\"", "out put.flac"}, true, dir / "my song.wav"},
  };
  for (const Accepted& c : cases) {
    std::string shown = Shown(c.args);
    RunResult result = RunKestril(c.args, dir.path());
    EXPECT_EQ(result.output.compare(0, kBanner.size(), kBanner) == 0, c.banner) << shown;
    EXPECT_NE(result.output.find("\"" + c.source + "\""), std::string::npos)
        << shown << result.output;
    EXPECT_EQ(result.status, 255) << shown;
    EXPECT_EQ(result.errors, "") << shown;
  }
}

// Runs kestril on a pseudo-terminal of the given width and returns what it
// showed.
RunResult RunOnTerminal(const std::vector<std::string>& args, int columns,
                        const std::string& cwd = "") {
  TerminalJob program(KESTRIL_BINARY, args, TerminalJob::Options{columns, {}, cwd});
  RunResult result;
  result.status = program.Wait();
  result.output = program.Output();
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string WithoutBreaks(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// On an 80-column terminal the usage text and the fatal reports are wrapped
// to 78 columns; nothing else changes.
TEST(RunTest, WrapsToTheTerminalWidth) {
  std::string longName;
  for (int i = 0; i < 20; i++) longName += "word" + std::to_string(i) + "-";
  const Case cases[] = {
      {{}, kBanner + kUsage, 255},
      {{"-" + longName}, BadSwitch(longName), 1},
  };
  for (const Case& c : cases) {
    RunResult result = RunOnTerminal(c.args, 80);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(WithoutBreaks(result.output), WithoutBreaks(c.output));
    EXPECT_GT(Lines(result.output).size(), Lines(c.output).size());
    for (std::string line : Lines(result.output)) {
      line.erase(line.find_last_not_of(' ') + 1);
      EXPECT_LE(line.size(), 78u) << line;
    }
  }
}

// How the samples of a source come back from its FLAC file; the float kinds
// as designed and as with every PCM WAV accepted.
enum class SampleKind { kUnsigned8, kSigned16, kSigned24, kSigned32, kFloat32, kFloat32As24 };

// The decoded output the program must give for a source's sample bytes:
// signed 8-bit, or 16-, 24- or 32-bit little-endian as they are; float
// scaled by 32767 (or 8388607 to 24 bits), truncated toward zero, clipped,
// NaN as 0. A trailing partial frame is dropped.
std::string ExpectedDecoding(std::string raw, SampleKind kind, size_t channels) {
  const std::map<SampleKind, size_t> sourceBytes = {
      {SampleKind::kUnsigned8, 1}, {SampleKind::kSigned16, 2},  {SampleKind::kSigned24, 3},
      {SampleKind::kSigned32, 4},  {SampleKind::kFloat32, 4}, {SampleKind::kFloat32As24, 4}};
  size_t frameBytes = channels * sourceBytes.at(kind);
  raw.resize(raw.size() / frameBytes * frameBytes);
  std::string out;
  switch (kind) {
    case SampleKind::kUnsigned8:
      for (char byte : raw) out += static_cast<char>(byte ^ 0x80);
      break;
    case SampleKind::kSigned16:
    case SampleKind::kSigned24:
    case SampleKind::kSigned32:
      out = raw;
      break;
    case SampleKind::kFloat32:
    case SampleKind::kFloat32As24: {
      const bool wide = kind == SampleKind::kFloat32As24;
      const float largest = wide ? 8388607.0f : 32767.0f;
      for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        float value;
        memcpy(&value, raw.data() + i, 4);
        float scaled = value * largest;
        int32_t sample = std::isnan(scaled)              ? 0
                         : scaled >= largest             ? static_cast<int32_t>(largest)
                         : scaled <= -largest - 1.0f     ? -static_cast<int32_t>(largest) - 1
                                                         : static_cast<int32_t>(scaled);
        out += Le32(static_cast<uint32_t>(sample)).substr(0, wide ? 3 : 2);
      }
      break;
    }
  }
  return out;
}

// A folder for the files of a run and a private temporary folder for the
// program, which every run must leave empty.
class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest() { UseTemporaryFolder("tmp"); }

  std::string Path(const std::string& name) const { return dir_ / name; }

  void UseTemporaryFolder(const std::string& name) {
    temp_ = Path(name);
    mkdir(temp_.c_str(), 0700);
  }

  // Every file of the folder with its content, the temporary folder left out.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : ListFolder(dir_.path())) {
      if (Path(name) != temp_) files[name] = ReadBytes(Path(name));
    }
    return files;
  }

  // Runs the program in the folder with the private temporary folder and
  // the given standard input.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    RunResult result = RunKestril(args, dir_.path(), {"TMPDIR=" + temp_}, input);
    EXPECT_EQ(result.errors, "");
    ExpectNoTemporaryFiles();
    return result;
  }

  void ExpectNoTemporaryFiles() const {
    EXPECT_EQ(ListFolder(temp_), std::vector<std::string>()) << "temporary files left behind";
  }

  // Runs the program in a child of the test, in the folder with the private
  // temporary folder, so that hooks reach its file calls; its report goes
  // to the file shown. The child's status.
  int RunWithHooks(const FileCallHooks& hooks, std::vector<const char*> args,
                   const std::string& shown) {
    return RunInChild([&] {
      int out = open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || chdir(dir_.path().c_str()) != 0) return 120;
      dup2(out, 1);
      setenv("TMPDIR", temp_.c_str(), 1);
      ScopedFileCallHooks scoped(hooks);
      OsStartProcess();
      args.insert(args.begin(), "kestril");
      CmdLineSetArguments(static_cast<int>(args.size()), args.data());
      return ::Run();
    });
  }

  // Converts a source with the program and checks its output with the flac
  // tool: the stream is intact and decodes to expected (raw little-endian
  // signed samples).
  void ExpectConverted(const std::string& flac, const std::string& source,
                       const std::string& expected, const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {"-nologo", "-nis", source};
    args.insert(args.begin(), switches.begin(), switches.end());
    RunResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.output;
    std::string output = FlacBeside(source);
    EXPECT_EQ(RunProgram(flac, {"-t", "-s", output}).status, 0);
    std::string decoded = output + ".raw";
    RunResult decoding = RunProgram(flac, {"-d", "-s", "-f", "--force-raw-format",
                                           "--endian=little", "--sign=signed", "-o", decoded,
                                           output});
    EXPECT_EQ(decoding.status, 0) << decoding.errors;
    std::string samples = ReadBytes(decoded);
    EXPECT_EQ(samples.size(), expected.size());
    EXPECT_TRUE(samples == expected) << "decoded samples differ from the source";
    remove(output.c_str());
    remove(decoded.c_str());
  }

  void ExpectRejected(const std::string& source, const std::string& message) {
    RunResult result = Run({"-nologo", "-nis", source});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, EncodingLine(source) + message);
    EXPECT_FALSE(PathExists(FlacBeside(source)));
  }

  // The output the program derives from a source named *.wav.
  static std::string FlacBeside(const std::string& source) {
    return source.substr(0, source.size() - 3) + "flac";
  }

  TempDir dir_;
  std::string temp_;
};

// A source with frames of deterministic samples: 8-bit and 16-bit PCM, 32-bit
// float in -1..1, or any other width as filler bytes.
WavLayout Wav(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bits,
            int frames) {
  WavLayout layout;
  layout.formatTag = formatTag;
  layout.channels = channels;
  layout.sampleRate = sampleRate;
  layout.bitsPerSample = bits;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int value = (i * 37 + c * 1000) % 2000 - 1000;
      if (bits == 8) {
        layout.samples += static_cast<char>(128 + value / 8);
      } else if (bits == 16) {
        layout.samples += Le16(static_cast<uint16_t>(value * 30));
      } else if (formatTag == 3) {
        float f = static_cast<float>(value) / 1000.0f;
        uint32_t word;
        memcpy(&word, &f, 4);
        layout.samples += Le32(word);
      } else {
        layout.samples += std::string(bits / 8u, '\x11');
      }
    }
  }
  return layout;
}

std::string ByteSize(int64_t size) {
  char text[32];
  if (size < 1024) {
    snprintf(text, sizeof text, "%d bytes", static_cast<int>(size));
  } else if (size < (1 << 20)) {
    snprintf(text, sizeof text, "%.2f KB", static_cast<double>(size) / 1024);
  } else {
    snprintf(text, sizeof text, "%.2f MB", static_cast<double>(size) / (1 << 20));
  }
  return text;
}

// The masked report after a successful encoding, with the sizes of the files
// on disk; bits 0 means that the three output format lines are missing.
std::string ResultReport(const std::string& source, const std::string& target, int channels,
                         int sampleRate, int bits) {
  int64_t sourceSize = static_cast<int64_t>(ReadBytes(source).size());
  int64_t targetSize = static_cast<int64_t>(ReadBytes(target).size());
  char rate[32];
  snprintf(rate, sizeof rate, "%.0f%%",
           static_cast<double>(sourceSize - targetSize) * 100.0 / static_cast<double>(sourceSize));
  std::string report = "FLAC encode successful.  <duration>\r\nOutput file: " + target +
                       "\r\n       FLAC size: " + ByteSize(targetSize) +
                       "\r\nCompression rate: " + rate + "\r\n";
  if (bits != 0) {
    report += "        Channels: " + std::to_string(channels) +
              "\r\n     Samples/sec: " + std::to_string(sampleRate) +
              "\r\n     Bits/sample: " + std::to_string(bits) + "\r\n";
  }
  return report;
}

TEST_F(ConversionTest, ReportOfAConvertedFile) {
  struct Case {
    const char* name;
    WavLayout layout;
    std::vector<std::string> switches;
    bool relative;       // the source is given relative to the working folder
    std::string target;  // the second argument; empty: none
    std::string output;  // the output's name in the source's folder
    int outputBits;      // reported for the output; 0: no format lines
  };
  const Case cases[] = {
      {"16-bit stereo", Wav(1, 2, 44100, 16, 30000), {}, false, "", "a.flac", 16},
      {"float is encoded as 16-bit", Wav(3, 2, 48000, 32, 30000), {}, false, "", "a.flac", 16},
      {"no source details", Wav(1, 1, 22050, 8, 30000), {"/nis"}, false, "", "a.flac", 8},
      {"relative source, target in the source's folder", Wav(1, 2, 44100, 16, 5000), {},
       true, "x.FLAC", "x.FLAC", 16},
      {"target without the flac extension", Wav(1, 2, 44100, 16, 5000), {"-nis"}, true, "out",
       "out", 0},
  };
  mkdir(Path("music").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = Path("music/a.wav");
    WriteBytes(source, MakeWav(c.layout));
    std::vector<std::string> args = c.switches;
    args.push_back(c.relative ? "music/a.wav" : source);
    if (!c.target.empty()) args.push_back(c.target);
    RunResult result = Run(args);
    EXPECT_EQ(result.status, 0);
    std::string target = Path("music/" + c.output);
    std::string expected = kBanner + EncodingLine(source);
    if (c.switches.empty()) {
      expected += SourceDetails(c.layout.channels, c.layout.sampleRate, c.layout.bitsPerSample);
    }
    expected += "<progress>" +
                ResultReport(source, target, c.layout.channels, c.layout.sampleRate, c.outputBits);
    EXPECT_EQ(MaskRunReport(result.output), expected);
    std::vector<std::string> files = {"a.wav", c.output};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListFolder(Path("music")), files);
    EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"music", "tmp"}));
    remove(target.c_str());
  }
}

// Failed conversions: the report names the reason, the status is 255 and
// every file stays as it was, with no output and no temporary file left.
TEST_F(ConversionTest, FailedConversionsLeaveEveryFileAsItWas) {
  WriteBytes(Path("a.wav"), MakeWav(Wav(1, 2, 44100, 16, 1000)));
  WriteBytes(Path("b.wav"), MakeWav(Wav(1, 1, 8000, 8, 500)));
  WriteBytes(Path("disguised.flac"), MakeWav(Wav(1, 1, 8000, 8, 500)));
  WriteBytes(Path("caf\xe9.wav"), MakeWav(Wav(1, 1, 8000, 8, 500)));
  WriteBytes(Path("deep.wav"), MakeWav(Wav(1, 2, 44100, 24, 1000)));
  WriteBytes(Path("text.wav"), "not a RIFF file");
  WriteBytes(Path("old.flac"), "old content");
  const std::string kUnsupported = "A bits-per-sample of 24 is not supported.\r\n";
  auto isWav = [&](const std::string& name) {
    return "The target \"" + Path(name) + "\" is a WAV file; it was not overwritten.\r\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string source;
    std::string report;  // after the "Encoding" line
  };
  const Case cases[] = {
      {{"deep.wav"}, "deep.wav", SourceDetails(2, 44100, 24) + kUnsupported},
      {{"deep.wav", "old.flac"}, "deep.wav", SourceDetails(2, 44100, 24) + kUnsupported},
      {{"a.wav", "b.wav"}, "a.wav", SourceDetails(2, 44100, 16) + isWav("b.wav")},
      {{"a.wav", "a.wav"}, "a.wav", SourceDetails(2, 44100, 16) + isWav("a.wav")},
      {{"-nis", "a.wav", Path("disguised.flac")}, "a.wav", isWav("disguised.flac")},
      // A name that is not UTF-8 is shown byte for byte.
      {{"-nis", "a.wav", "caf\xe9.wav"}, "a.wav", isWav("caf\xe9.wav")},
      {{"text.wav"},
       "text.wav",
       "Failed to determine source file format, code 265: The file is not in RIFF format.\r\n"},
      // The finished stream cannot take the target's name.
      {{"-nis", "a.wav", "no/such/folder.flac"},
       "a.wav",
       "<progress>Failed to replace file \"" + Path("no/such/folder.flac") +
           "\", code 3: The system cannot find the path specified.\r\n"},
      {{"-nis", "a.wav", "no/such/f\xe9.flac"},
       "a.wav",
       "<progress>Failed to replace file \"" + Path("no/such/f\xe9.flac") +
           "\", code 3: The system cannot find the path specified.\r\n"},
  };
  const std::map<std::string, std::string> before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult result = Run(c.args);
    EXPECT_EQ(MaskRunReport(result.output), kBanner + EncodingLine(Path(c.source)) + c.report);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Snapshot() == before);
  }
}

// A target whose name holds "?" names that one file: an existing one is
// replaced, and the report gives the size of the output, not that of an
// unrelated file that the name would match as a pattern.
TEST_F(ConversionTest, WildcardCharactersInATargetAreLiteral) {
  WriteBytes(Path("a.wav"), MakeWav(Wav(1, 2, 44100, 16, 30000)));
  WriteBytes(Path("out1.flac"), std::string(1 << 20, 'x'));
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) WriteBytes(Path("out?.flac"), "old");
    RunResult result = Run({"-nologo", "-nis", "a.wav", "out?.flac"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(MaskRunReport(result.output),
              EncodingLine(Path("a.wav")) + "<progress>" +
                  ResultReport(Path("a.wav"), Path("out?.flac"), 2, 44100, 16));
    EXPECT_EQ(ReadBytes(Path("out1.flac")), std::string(1 << 20, 'x'));
    EXPECT_EQ(ListFolder(dir_.path()),
              (std::vector<std::string>{"a.wav", "out1.flac", "out?.flac", "tmp"}));
  }
}

// Stereo 16-bit noise, which does not compress: its FLAC file is about as
// large as the source.
WavLayout Noise(int frames) {
  WavLayout noise = Wav(1, 2, 44100, 16, 0);
  uint32_t state = 1;
  for (int i = 0; i < 2 * frames; ++i) {
    state = state * 1103515245u + 12345u;
    noise.samples += Le16(state >> 16);
  }
  return noise;
}

std::string NoiseWav(int frames) { return MakeWav(Noise(frames)); }

// A temporary folder that fills up during the encoding: the library's
// write fails, the report names its state, the old target stays and the
// partial temporary file is gone.
// A search that runs out of memory ends with the out-of-memory report; a
// folder it could not list for lack of memory is not taken for one that
// holds no match.
TEST_F(ConversionTest, SearchWithoutMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  for (int i = 0; i < 2000; ++i) WriteBytes(Path(std::to_string(i) + ".wav"), "");
  int reports = 0;
  for (int kilobytes = 4000; kilobytes <= 14000; kilobytes += 250) {
    SCOPED_TRACE(kilobytes);
    RunResult result = RunProgram(
        "/bin/sh",
        {"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" -nologo -nis \"$1\"",
         KESTRIL_BINARY, "*.wav"},
        dir_.path(), {"TMPDIR=" + temp_});
    EXPECT_EQ(result.output.find("does not match any files"), std::string::npos) << result.output;
    if (result.output.find("Out Of Memory") != std::string::npos) {
      ++reports;
      EXPECT_EQ(result.status, 1);
    }
  }
  EXPECT_GT(reports, 0);
#endif
}

TEST_F(ConversionTest, FullTemporaryFolder) {
  OtherFileSystem tiny(dir_.path(), "64k");
  if (!tiny.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the temporary folder needs root";
  UseTemporaryFolder("mnt");
  // Far more output than the folder holds.
  WriteBytes(Path("a.wav"), NoiseWav(100000));
  WriteBytes(Path("a.flac"), "old content");
  const std::map<std::string, std::string> before = Snapshot();
  RunResult result = Run({"-nologo", "-nis", "a.wav"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(MaskRunReport(result.output),
            EncodingLine(Path("a.wav")) +
                "<progress>Failed to process audio data.\r\nFLAC__STREAM_ENCODER_CLIENT_ERROR\r\n");
  EXPECT_TRUE(Snapshot() == before);
}

// The target's file system, which holds the temporary folder too, full at
// every size around the new file's: each run either converts the file, its
// tags included, or fails and leaves the old target as it was. The source's
// long comment needs more room than a stream's usual padding.
TEST_F(ConversionTest, FullDiskAtEverySizeAroundTheOutput) {
  const std::string flac = FindTool("flac"), metaflac = FindTool("metaflac");
  if (flac.empty() || metaflac.empty()) GTEST_SKIP() << "needs the flac and metaflac tools";
  WavLayout source = Noise(30000);
  const std::string comment(12000, 'c');
  source.after = RiffChunk("LIST", "INFO" + RiffChunk("ICMT", comment + '\0'));
  WriteBytes(Path("a.wav"), MakeWav(source));
  ASSERT_EQ(Run({"-nologo", "-nis", "a.wav"}).status, 0);
  const std::string converted = ReadBytes(Path("a.flac"));
  const size_t pages = converted.size() / 4096;
  int successes = 0, failures = 0;
  for (size_t size = pages - 2; size <= pages + 8; ++size) {
    SCOPED_TRACE(size);
    OtherFileSystem tiny(dir_.path(), std::to_string(size * 4) + "k");
    if (!tiny.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string target = tiny / "a.flac";
    WriteBytes(target, "old content");
    UseTemporaryFolder("mnt/tmp");
    RunResult result = Run({"-nologo", "-nis", "a.wav", target});
    EXPECT_EQ(result.output.find("Failed to copy meta tags."), std::string::npos);
    if (result.status == 0) {
      ++successes;
      EXPECT_TRUE(ReadBytes(target) == converted) << "another file than with room";
      EXPECT_EQ(RunProgram(flac, {"-t", "-s", target}).status, 0);
      EXPECT_EQ(RunProgram(metaflac, {"--show-tag=COMMENT", target}).output,
                "COMMENT=" + comment + "\n");
    } else {
      ++failures;
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(ReadBytes(target), "old content");
    }
    UseTemporaryFolder("tmp");
  }
  EXPECT_GT(successes, 0);
  EXPECT_GT(failures, 0);
}

// A file size limit (ulimit -f) that the output exceeds: the write fails
// and the run takes its failure path, as with a full disk, instead of being
// ended by SIGXFSZ with the partial file left.
TEST_F(ConversionTest, FileSizeLimit) {
  WriteBytes(Path("a.wav"), NoiseWav(100000));
  WriteBytes(Path("a.flac"), "old content");
  const std::map<std::string, std::string> before = Snapshot();
  RunResult result = RunProgram("/bin/sh", {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"",
                                            KESTRIL_BINARY, "-nologo", "-nis", "a.wav"},
                                dir_.path(), {"TMPDIR=" + temp_});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(MaskRunReport(result.output),
            EncodingLine(Path("a.wav")) +
                "<progress>Failed to process audio data.\r\nFLAC__STREAM_ENCODER_CLIENT_ERROR\r\n");
  EXPECT_TRUE(Snapshot() == before);
  ExpectNoTemporaryFiles();
}

// With standard input, output or error closed, no file the program opens
// takes their numbers: the report goes nowhere, and the FLAC file is
// intact.
TEST_F(ConversionTest, ClosedStandardDescriptors) {
  std::string flac = FindTool("flac");
  if (flac.empty()) GTEST_SKIP() << "needs the flac tool";
  WavLayout layout = Wav(1, 2, 44100, 16, 30000);
  std::string source = Path("a.wav");
  WriteBytes(source, MakeWav(layout));
  for (const std::string closing : {"<&- >&-", ">&-", "<&- >&- 2>&-", "2>&-"}) {
    SCOPED_TRACE(closing);
    RunResult result =
        RunProgram("/bin/sh", {"-c", "exec \"$0\" -nologo \"$1\" " + closing, KESTRIL_BINARY, source},
                   dir_.path(), {"TMPDIR=" + temp_});
    EXPECT_EQ(result.status, 0);
    ExpectNoTemporaryFiles();
    std::string target = Path("a.flac");
    EXPECT_EQ(RunProgram(flac, {"-t", "-s", target}).status, 0);
    std::string decoded = target + ".raw";
    ASSERT_EQ(RunProgram(flac, {"-d", "-s", "-f", "--force-raw-format", "--endian=little",
                                "--sign=signed", "-o", decoded, target})
                  .status,
              0);
    EXPECT_TRUE(ReadBytes(decoded) == layout.samples) << "decoded samples differ from the source";
    remove(target.c_str());
    remove(decoded.c_str());
  }
}

// On a terminal the shell's prompt must not be glued to a last line the
// program left open; redirected output stays exactly as it is.
TEST_F(ConversionTest, OpenLastLineIsClosedOnATerminal) {
  WavLayout extensible = Wav(1, 2, 44100, 16, 100);
  extensible.extensible = true;
  std::string source = Path("x.wav");
  WriteBytes(source, MakeWav(extensible));
  const std::string report = EncodingLine(source) + "Unknown audio data format 65534";
  RunResult piped = Run({"-nologo", "-nis", source});
  EXPECT_EQ(piped.status, 255);
  EXPECT_EQ(piped.output, report);
  RunResult shown = RunOnTerminal({"-nologo", "-nis", source}, 200, dir_.path());
  EXPECT_EQ(shown.status, 255);
  EXPECT_EQ(shown.output, report + "\r\n");
}

// A source the tag library does not recognise (a chunk before its RIFF
// header and a name without the .wav extension) is still encoded; the
// failed tag copy is only a warning between the progress and the result.
TEST_F(ConversionTest, TagCopyFailureIsOnlyAWarning) {
  std::string source = Path("a.dat");
  WriteBytes(source, RiffChunk("JUNK", "0123456") + MakeWav(Wav(1, 2, 44100, 16, 3000)));
  RunResult result = Run({"-nologo", source});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(MaskRunReport(result.output),
            EncodingLine(source) + SourceDetails(2, 44100, 16) +
                "<progress>Failed to copy meta tags.\r\n" +
                ResultReport(source, Path("a.flac"), 2, 44100, 16));
}

TEST_F(ConversionTest, FilesWrittenBySox) {
  std::string sox = FindTool("sox"), flac = FindTool("flac");
  if (sox.empty() || flac.empty()) GTEST_SKIP() << "needs the sox and flac tools";
  struct Case {
    const char* name;
    std::vector<std::string> format;  // sox's output options
    SampleKind kind;
    size_t channels;
    std::string error;  // the program's message when it refuses the file
  };
  const Case cases[] = {
      {"s16", {"-r", "44100", "-b", "16", "-c", "2"}, SampleKind::kSigned16, 2, ""},
      {"u8", {"-r", "22050", "-b", "8", "-e", "unsigned", "-c", "1"}, SampleKind::kUnsigned8, 1,
       ""},
      {"f32", {"-r", "48000", "-b", "32", "-e", "floating-point", "-c", "2"},
       SampleKind::kFloat32, 2, ""},
      // sox writes a plain header for this type, and an extensible one by
      // default for more than two channels.
      {"c6", {"-t", "wavpcm", "-r", "44100", "-b", "16", "-c", "6"}, SampleKind::kSigned16, 6,
       ""},
      {"c6x", {"-r", "44100", "-b", "16", "-c", "6"}, SampleKind::kSigned16, 6,
       "Unknown audio data format 65534"},
      {"s24", {"-r", "44100", "-b", "24", "-c", "2"}, SampleKind::kSigned16, 2,
       "A bits-per-sample of 24 is not supported.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = Path(std::string(c.name) + ".wav");
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    args.insert(args.end(), {source, "synth", "0.5", "whitenoise", "vol", "0.8"});
    RunResult made = RunProgram(sox, args);
    ASSERT_EQ(made.status, 0) << made.errors;
    if (!c.error.empty()) {
      ExpectRejected(source, c.error);
      continue;
    }
    // sox hands out the data chunk unchanged as raw samples.
    std::string raw = Path(std::string(c.name) + ".raw");
    ASSERT_EQ(RunProgram(sox, {source, "-t", "raw", raw}).status, 0);
    ExpectConverted(flac, source, ExpectedDecoding(ReadBytes(raw), c.kind, c.channels));
  }
}

// The content of a WAV file's data chunk (sox converts some float files
// it hands out raw).
std::string DataChunkOf(const std::string& wav) {
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = static_cast<uint8_t>(wav[at + 4]) |
                          static_cast<uint8_t>(wav[at + 5]) << 8 |
                          static_cast<uint8_t>(wav[at + 6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 7])) << 24;
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return "";
}

// Every PCM WAV (-e) on files made by sox and ffmpeg: 16-bit and 24-bit
// ones give the frames of the flac tool at level 8, 32-bit integer and
// float ones decode back to their samples, a channel mask that FLAC does
// not assume is kept as the flac tool keeps it, and the report shows the
// true widths. Without -e each is refused as designed.
TEST_F(ConversionTest, EveryPcmFilesOfSoxAndFfmpeg) {
  const std::string sox = FindTool("sox"), ffmpeg = FindTool("ffmpeg"), flac = FindTool("flac"),
                    metaflac = FindTool("metaflac");
  if (sox.empty() || flac.empty() || metaflac.empty()) {
    GTEST_SKIP() << "needs the sox, flac and metaflac tools";
  }
  struct Case {
    const char* name;
    bool byFfmpeg;
    std::vector<std::string> options;  // the tool's output options
    size_t channels;
    SampleKind kind;  // kSigned16 and kSigned24: compared with the flac tool
    int sourceBits, streamBits;
    std::string mask;   // the kept channel mask field; empty: none
    std::string refusal;  // without -e
  };
  const std::string kMaskField = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
  const Case cases[] = {
      {"s24", false, {"-t", "wavpcm", "-b", "24", "-c", "2"}, 2, SampleKind::kSigned24, 24, 24,
       "", "A bits-per-sample of 24 is not supported.\r\n"},
      {"s24x", false, {"-b", "24", "-c", "2"}, 2, SampleKind::kSigned24, 24, 24, "",
       "A bits-per-sample of 24 is not supported.\r\n"},
      {"s32", false, {"-b", "32", "-e", "signed-integer", "-c", "2"}, 2, SampleKind::kSigned32,
       32, 32, "", "The audio data is 32-bit but not in floating point format."},
      {"c6x", false, {"-b", "16", "-c", "6"}, 6, SampleKind::kSigned16, 16, 16, "",
       "Unknown audio data format 65534"},
      {"f32", true, {"-ac", "2", "-c:a", "pcm_f32le"}, 2, SampleKind::kFloat32As24, 32, 24, "",
       "Unknown audio data format 65534"},
      {"side", true, {"-af", "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a",
                      "pcm_s24le"},
       6, SampleKind::kSigned24, 24, 24, kMaskField + "0x060F",
       "A bits-per-sample of 24 is not supported.\r\n"},
      {"four0", true, {"-af", "pan=4.0|c0=c0|c1=c0|c2=c0|c3=c0", "-c:a", "pcm_s16le"}, 4,
       SampleKind::kSigned16, 16, 16, kMaskField + "0x0107", "Unknown audio data format 65534"},
      {"quad32", true, {"-af", "pan=quad|c0=c0|c1=c0|c2=c0|c3=c0", "-c:a", "pcm_s32le"}, 4,
       SampleKind::kSigned32, 32, 32, "",
       "The audio data is 32-bit but not in floating point format."},
  };
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Path(std::string(c.name) + ".wav");
    std::vector<std::string> args;
    if (c.byFfmpeg) {
      if (ffmpeg.empty()) {
        ++skipped;
        continue;
      }
      args = {"-loglevel", "error", "-f", "lavfi", "-i", "anoisesrc=d=0.5:c=pink:a=0.5", "-ar",
              "44100"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(source);
    } else {
      args = {"-n", "-r", "44100"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {source, "synth", "0.5", "pinknoise", "vol", "0.5"});
    }
    RunResult made = RunProgram(c.byFfmpeg ? ffmpeg : sox, args);
    ASSERT_EQ(made.status, 0) << made.errors;
    ExpectRejected(source, c.refusal);

    const std::string target = FlacBeside(source);
    RunResult result = Run({"-nologo", "-e", source});
    EXPECT_EQ(result.status, 0) << result.output;
    const int channels = static_cast<int>(c.channels);
    EXPECT_EQ(MaskRunReport(result.output),
              EncodingLine(source) + SourceDetails(channels, 44100, c.sourceBits) +
                  "<progress>" + ResultReport(source, target, channels, 44100, c.streamBits));
    const std::string fields =
        RunProgram(metaflac, {"--export-tags-to=-", target}).output;
    EXPECT_EQ(fields, c.mask.empty() ? "" : c.mask + "\n");
    if (c.kind == SampleKind::kSigned16 || c.kind == SampleKind::kSigned24) {
      const std::string reference = Path("reference.flac");
      RunResult made = RunProgram(flac, {"-s", "-f", "-8", "--no-seektable", "--no-padding",
                                         "--channel-map=none", "-o", reference, source});
      ASSERT_EQ(made.status, 0) << made.errors;
      const std::string ours = FlacFrames(ReadBytes(target));
      EXPECT_FALSE(ours.empty());
      EXPECT_TRUE(ours == FlacFrames(ReadBytes(reference))) << "the frames differ from flac's";
      remove(reference.c_str());
    } else {
      ExpectConverted(flac, source,
                      ExpectedDecoding(DataChunkOf(ReadBytes(source)), c.kind, c.channels),
                      {"-e"});
    }
    remove(target.c_str());
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need the ffmpeg tool";
}

std::string FloatSamples(const std::vector<float>& values) {
  std::string out;
  for (float value : values) {
    uint32_t word;
    memcpy(&word, &value, 4);
    out += Le32(word);
  }
  return out;
}

TEST_F(ConversionTest, UnusualWavLayouts) {
  std::string flac = FindTool("flac");
  if (flac.empty()) GTEST_SKIP() << "needs the flac tool";
  WavLayout chunks = Wav(1, 2, 44100, 16, 3000);
  chunks.before = RiffChunk("JUNK", std::string(28, '\0'));
  chunks.between = RiffChunk("LIST", "INFO" + RiffChunk("INAM", std::string("odd\0", 4))) +
                   RiffChunk("odd ", "abc");
  chunks.after = RiffChunk("zzzz", "tail");
  WavLayout loud = Wav(3, 1, 8000, 32, 0);
  const float kInfinity = std::numeric_limits<float>::infinity();
  loud.samples = FloatSamples({0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -2.0f, 1e9f, -kInfinity,
                               std::numeric_limits<float>::quiet_NaN(), 0.25f});
  WavLayout cut = Wav(1, 2, 44100, 16, 2000);
  cut.dataSize = static_cast<int64_t>(cut.samples.size()) + 40000;
  WavLayout partial = Wav(1, 2, 44100, 16, 2000);
  partial.samples += "\x01\x02";
  WavLayout extensible = Wav(1, 2, 44100, 16, 100);
  extensible.extensible = true;
  struct Case {
    const char* name;
    WavLayout layout;
    SampleKind kind;
    std::string error;
  };
  const Case cases[] = {
      {"chunks around the format and the data", chunks, SampleKind::kSigned16, ""},
      {"float beyond full scale", loud, SampleKind::kFloat32, ""},
      {"data shorter than declared", cut, SampleKind::kSigned16, ""},
      {"trailing partial frame", partial, SampleKind::kSigned16, ""},
      {"extensible", extensible, SampleKind::kSigned16, "Unknown audio data format 65534"},
      {"32-bit integer", Wav(1, 2, 44100, 32, 100), SampleKind::kSigned16,
       "The audio data is 32-bit but not in floating point format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = Path("shape.wav");
    WriteBytes(source, MakeWav(c.layout));
    if (c.error.empty()) {
      ExpectConverted(flac, source, ExpectedDecoding(c.layout.samples, c.kind, c.layout.channels));
    } else {
      ExpectRejected(source, c.error);
    }
  }
}

// Names outside ASCII: a temporary folder named in UTF-8, a source named in
// UTF-8 and one whose name is Latin-1 bytes (not UTF-8), each encoded and
// tagged from its RIFF INFO list.
TEST_F(ConversionTest, NonAsciiNames) {
  std::string flac = FindTool("flac"), metaflac = FindTool("metaflac");
  if (flac.empty() || metaflac.empty()) GTEST_SKIP() << "needs the flac and metaflac tools";
  UseTemporaryFolder("tmp-\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac");
  auto text = [](const std::string& value) { return value + '\0'; };
  WavLayout layout = Wav(1, 2, 44100, 16, 3000);
  layout.between = RiffChunk(
      "LIST", "INFO" + RiffChunk("INAM", text("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac")) +
                  RiffChunk("IART", text("Artist")) + RiffChunk("IPRD", text("Album")) +
                  RiffChunk("ICMT", text("Comment")) + RiffChunk("IGNR", text("Jazz")) +
                  RiffChunk("ICRD", text("2021")) + RiffChunk("IPRT", text("7")));
  const std::vector<std::string> kTags = {
      "ALBUM=Album", "ARTIST=Artist", "COMMENT=Comment", "DATE=2021", "GENRE=Jazz",
      "TITLE=Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "TRACKNUMBER=7"};
  for (const std::string name : {"caf\xe9", "\xe6\x97\xa5\xe6\x9c\xac-\xc3\xa9"}) {
    SCOPED_TRACE(name);
    std::string source = Path(name + ".wav");
    std::string target = Path(name + ".flac");
    WriteBytes(source, MakeWav(layout));
    RunResult result = Run({"-nologo", "-nis", source});
    EXPECT_EQ(result.status, 0) << result.output;
    // The report names both files byte for byte, also by a name that is
    // not UTF-8.
    EXPECT_EQ(MaskRunReport(result.output),
              EncodingLine(source) + "<progress>" + ResultReport(source, target, 2, 44100, 16));
    EXPECT_EQ(RunProgram(flac, {"-t", "-s", target}).status, 0);
    std::vector<std::string> tags;
    std::string exported = RunProgram(metaflac, {"--export-tags-to=-", target}).output;
    for (size_t start = 0, end; (end = exported.find('\n', start)) != std::string::npos;
         start = end + 1) {
      tags.push_back(exported.substr(start, end - start));
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, kTags);
  }
}

// A short stereo 16-bit source.
std::string ShortWav() { return MakeWav(Wav(1, 2, 44100, 16, 3000)); }

// A short source that a pipe can carry.
std::string PipeableWav() { return ::PipeableWav(Wav(1, 2, 44100, 16, 3000)); }

// The masked report with the percentages taken out: whether a short file of
// a batch shows one depends on when the file before showed its last.
std::string WithoutProgress(const std::string& output) {
  std::string masked = MaskRunReport(output);
  const std::string progress = "<progress>";
  for (size_t at; (at = masked.find(progress)) != std::string::npos;) {
    masked.erase(at, progress.size());
  }
  return masked;
}

// The report of a file converted with -nis, without its percentage.
std::string Converted(const std::string& source, const std::string& target) {
  return EncodingLine(source) + ResultReport(source, target, 2, 44100, 16);
}

// The README's recipe for a readable log, run over a real run's output: one
// message per line, each line ended by a line feed alone, the empty lines
// kept, and of each file's percentages the last, on a line of its own. The
// manual page gives the same recipe.
TEST_F(ConversionTest, RecipeForAReadableLog) {
  const std::string readme = ReadBytes(std::string(KESTRIL_SOURCE_DIR) + "/README.md");
  const std::string front = "kestril -nologo '*.wav' | ", back = " > report.txt";
  size_t start = readme.find(front);
  ASSERT_NE(start, std::string::npos) << "no recipe in the README";
  start += front.size();
  const std::string recipe = readme.substr(start, readme.find(back, start) - start);
  std::string manual = std::regex_replace(recipe, std::regex("\\\\"), "\\e");
  manual = std::regex_replace(manual, std::regex("'"), "\\(aq");
  EXPECT_NE(ReadBytes(std::string(KESTRIL_SOURCE_DIR) + "/doc/kestril.1").find(manual),
            std::string::npos)
      << manual;

  WriteBytes(Path("a.wav"), ShortWav());
  WriteBytes(Path("b.wav"), ShortWav());
  RunResult run = Run({"-nologo", Path("*.wav;missing.wav")}, "y");
  ASSERT_EQ(run.status, 0) << run.output;
  RunResult log = RunProgram(FindTool("sh"), {"-c", recipe}, "", {}, run.output);
  ASSERT_EQ(log.status, 0) << log.errors;
  // A run of percentages, each ended by a carriage return alone, gives its
  // last one; every CR LF a line feed.
  std::string expected =
      std::regex_replace(run.output, std::regex("(\\d{1,3}%\r)*(\\d{1,3}%)\r(?!\n)"), "$2\n");
  expected = std::regex_replace(expected, std::regex("\r\n"), "\n");
  EXPECT_EQ(log.output, expected);
  EXPECT_EQ(log.output.find('\r'), std::string::npos);
  // The first file shows a percentage; the one encoded ahead may not.
  const std::regex lastPercentage("\n\\d{1,3}%\nFLAC encode successful\\.");
  EXPECT_TRUE(std::regex_search(log.output, lastPercentage)) << log.output;
}

// What the run says about the source before any file: the complaints,
// trimmed and ended with one line break, and 255 when nothing was found; a
// source that names no file and draws no complaint ends quietly with 0.
TEST_F(ConversionTest, ExpansionComplaints) {
  mkdir(Path("music").c_str(), 0755);
  const Case cases[] = {
      {{"-nologo", "*.xyz"},
       "The file specification \"" + Path("*.xyz") + "\" does not match any files.\r\n",
       255},
      {{"-nologo", "-r", "music/*.xyz"},
       "The file specification \"" + Path("music/*.xyz") + "\" does not match any files.\r\n",
       255},
      {{"-nologo", "missing.wav"},
       "The file \"" + Path("missing.wav") + "\" does not exist.\r\n",
       255},
      // A name that is not UTF-8 is shown byte for byte.
      {{"-nologo", "caf\xe9.wav"},
       "The file \"" + Path("caf\xe9.wav") + "\" does not exist.\r\n",
       255},
      {{"-nologo", "a.xyz;b?.xyz"},
       "The file \"" + Path("a.xyz") + "\" does not exist.\r\nThe file specification \"" +
           Path("b?.xyz") + "\" does not match any files.\r\n",
       255},
      {{"-nologo", "m1.wav\nm2.wav"},
       "The file \"" + Path("m1.wav") + "\" on line 1 does not exist.\r\nThe file \"" +
           Path("m2.wav") + "\" on line 2 does not exist.\r\n",
       255},
      {{"-nologo", "music/"}, "The folder \"" + Path("music/") + "\" does not exist.\r\n", 255},
      {{"-nologo", "/"}, "The folder \"/\" does not exist.\r\n", 255},
      {{"-nologo", ";"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    RunResult result = Run(c.args);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
  }
}

// With complaints and files found, the run asks; from a pipe the answer is
// one byte of standard input, and its end means no. Only Y or y goes on.
TEST_F(ConversionTest, QuestionAnsweredFromStandardInput) {
  WriteBytes(Path("a.wav"), ShortWav());
  const std::string asked = "The file \"" + Path("missing.wav") +
                            "\" does not exist.\r\n\r\nDo you wish to proceed anyway (Y/N)?";
  const struct {
    std::string input;
    bool proceeds;
  } cases[] = {{"y", true}, {"Y\n", true}, {"n", false},
               {"", false}, {"x", false},  {"\x1b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    RunResult result = Run({"-nologo", "-nis", "a.wav;missing.wav"}, c.input);
    EXPECT_EQ(result.status, 0);
    if (c.proceeds) {
      EXPECT_EQ(WithoutProgress(result.output),
                asked + "\r\n\r\n" + Converted(Path("a.wav"), Path("a.flac")));
    } else {
      EXPECT_EQ(result.output, asked);
    }
    EXPECT_EQ(PathExists(Path("a.flac")), c.proceeds);
    remove(Path("a.flac").c_str());
  }
}

// A target goes with a source that finds one file, wildcards or not; with
// two files found it is refused before anything is converted.
TEST_F(ConversionTest, TargetWithAWildcard) {
  WriteBytes(Path("one.wav"), ShortWav());
  RunResult result = Run({"-nologo", "-nis", "o*.wav", "out.flac"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(WithoutProgress(result.output), Converted(Path("one.wav"), Path("out.flac")));

  WriteBytes(Path("only.wav"), ShortWav());
  result = Run({"-nologo", "-nis", "o*.wav", "out2.flac"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.output, "You cannot specify a target filepath if a wildcard is used.");
  EXPECT_EQ(ListFolder(dir_.path()),
            (std::vector<std::string>{"one.wav", "only.wav", "out.flac", "tmp"}));
}

// Three files of which the second fails: the first is reported in full,
// then the second's error, and the third is never started.
TEST_F(ConversionTest, ThreeFilesOfWhichTheSecondFails) {
  WriteBytes(Path("a.wav"), ShortWav());
  WriteBytes(Path("b.wav"), "not a RIFF file");
  WriteBytes(Path("c.wav"), ShortWav());
  RunResult result = Run({"-nologo", "a.wav;b.wav;c.wav"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(WithoutProgress(result.output),
            EncodingLine(Path("a.wav")) + SourceDetails(2, 44100, 16) +
                ResultReport(Path("a.wav"), Path("a.flac"), 2, 44100, 16) + "\r\n" +
                EncodingLine(Path("b.wav")) +
                "Failed to determine source file format, code 265: The file is not in RIFF "
                "format.\r\n");
  EXPECT_TRUE(PathExists(Path("a.flac")));
  EXPECT_FALSE(PathExists(Path("c.flac")));
}

// take.wav and take.WAV are two files with one output name: the second is
// not converted over the first one's output, and the run fails.
TEST_F(ConversionTest, TwoSourcesOneTarget) {
  WriteBytes(Path("take.wav"), ShortWav());
  WriteBytes(Path("take.WAV"), MakeWav(Wav(1, 1, 8000, 8, 500)));
  RunResult result = Run({"-nologo", "-nis", "take.wav;take.WAV"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(WithoutProgress(result.output), Converted(Path("take.wav"), Path("take.flac")) +
                                                "\r\n" + EncodingLine(Path("take.WAV")) +
                                                "The target \"" + Path("take.flac") +
                                                "\" was already written in this run; \"" +
                                                Path("take.WAV") + "\" was not converted.\r\n");
  // A wildcard finds both, in the folder's order; the second is refused.
  result = Run({"-nologo", "-nis", "*.wav"});
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("\" was already written in this run; \""), std::string::npos)
      << result.output;
}

// With -k a file that fails is reported as without it and the run goes on
// with the next; a summary line after an empty line ends the run, whose
// status is 255 when any file failed.
TEST_F(ConversionTest, KeepGoingPastFailedFiles) {
  WriteBytes(Path("a.wav"), ShortWav());
  WriteBytes(Path("b.wav"), ShortWav());
  WriteBytes(Path("take.WAV"), ShortWav());
  WriteBytes(Path("bad.wav"), "not a RIFF file");
  WriteBytes(Path("deep.wav"), MakeWav(Wav(1, 2, 44100, 24, 100)));
  WavLayout extensible = Wav(1, 2, 44100, 16, 100);
  extensible.extensible = true;
  WriteBytes(Path("ext.wav"), MakeWav(extensible));
  // The report of each file, as a run without -k gives it (a message that
  // ends without a line break ends its line).
  auto report = [&](const std::string& name) {
    if (name == "bad.wav") {
      return EncodingLine(Path(name)) +
             "Failed to determine source file format, code 265: The file is not in RIFF "
             "format.\r\n";
    }
    if (name == "deep.wav") {
      return EncodingLine(Path(name)) + "A bits-per-sample of 24 is not supported.\r\n";
    }
    if (name == "ext.wav") return EncodingLine(Path(name)) + "Unknown audio data format 65534\r\n";
    if (name == "take.WAV") {
      return EncodingLine(Path(name)) + "The target \"" + Path("take.flac") +
             "\" was already written in this run; \"" + Path(name) + "\" was not converted.\r\n";
    }
    return Converted(Path(name), Path(FlacBeside(name)));
  };
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> converted;
    std::string summary;
    int status;
  };
  const Case cases[] = {
      {{"bad.wav", "a.wav", "b.wav"}, {"a", "b"}, "2 files converted, 1 failed, 0 skipped.", 255},
      {{"a.wav", "bad.wav", "b.wav"}, {"a", "b"}, "2 files converted, 1 failed, 0 skipped.", 255},
      {{"a.wav", "b.wav", "bad.wav"}, {"a", "b"}, "2 files converted, 1 failed, 0 skipped.", 255},
      {{"deep.wav", "a.wav", "take.wav", "take.WAV"},
       {"a", "take"},
       "2 files converted, 2 failed, 0 skipped.",
       255},
      {{"a.wav", "b.wav"}, {"a", "b"}, "2 files converted, 0 failed, 0 skipped.", 0},
      {{"a.wav"}, {"a"}, "1 file converted, 0 failed, 0 skipped.", 0},
      // A message without a line break of its own still has the empty line
      // after it.
      {{"ext.wav", "a.wav"}, {"a"}, "1 file converted, 1 failed, 0 skipped.", 255},
      {{"bad.wav"}, {}, "0 files converted, 1 failed, 0 skipped.", 255},
  };
  WriteBytes(Path("take.wav"), ShortWav());
  for (const Case& c : cases) {
    std::string spec;
    for (const std::string& name : c.names) spec += (spec.empty() ? "" : ";") + name;
    SCOPED_TRACE(spec);
    RunResult result = Run({"-nologo", "-nis", "-k", spec});
    std::string expected;
    for (const std::string& name : c.names) {
      expected += (expected.empty() ? "" : "\r\n") + report(name);
    }
    EXPECT_EQ(WithoutProgress(result.output), expected + "\r\n" + c.summary + "\r\n");
    EXPECT_EQ(result.status, c.status);
    for (const std::string& stem : c.converted) {
      EXPECT_TRUE(PathExists(Path(stem + ".flac"))) << stem;
      remove(Path(stem + ".flac").c_str());
    }
    EXPECT_FALSE(PathExists(Path("bad.flac")));
    EXPECT_FALSE(PathExists(Path("deep.flac")));
  }
}

// Sets a file's access and modification times.
void SetTimes(const std::string& path, timespec access, timespec modification) {
  const timespec times[2] = {access, modification};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// With -u a source whose output exists, is no WAV file and was written no
// earlier than the source, to the nanosecond, is passed over with one line;
// every other source is converted, or refused, as without it. A pipe has
// no time to go by: it is always converted.
TEST_F(ConversionTest, UpdatePassesOverOutputsThatAreUpToDate) {
  WriteBytes(Path("a.wav"), ShortWav());
  const timespec source = {1000000000, 500000000};
  SetTimes(Path("a.wav"), source, source);
  const std::string skipped =
      "Skipped \"" + Path("a.wav") + "\": \"" + Path("a.flac") + "\" is up to date.\r\n";
  enum Outcome { kConverted, kSkipped, kRefused };
  struct Case {
    const char* name;
    std::string target;  // the old target's content; empty: none
    timespec written;    // the old target's modification time
    Outcome outcome;
  };
  const Case cases[] = {
      {"missing target", "", {}, kConverted},
      {"older by a second", "old", {999999999, 500000000}, kConverted},
      {"older by a nanosecond", "old", {1000000000, 499999999}, kConverted},
      {"as old", "old", source, kSkipped},
      // A file system that keeps whole seconds only gives the same second.
      {"as old, in whole seconds", "old", {1000000000, 0}, kSkipped},
      {"newer", "old", {1000000001, 0}, kSkipped},
      {"a newer WAV file", ShortWav(), {1000000001, 0}, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.target.empty()) {
      WriteBytes(Path("a.flac"), c.target);
      SetTimes(Path("a.flac"), c.written, c.written);
    }
    RunResult result = Run({"-nologo", "-nis", "-u", "a.wav"});
    switch (c.outcome) {
      case kConverted:
        EXPECT_EQ(WithoutProgress(result.output), Converted(Path("a.wav"), Path("a.flac")));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadBytes(Path("a.flac")).substr(0, 4), "fLaC");
        break;
      case kSkipped:
        EXPECT_EQ(result.output, skipped);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadBytes(Path("a.flac")), c.target);
        break;
      case kRefused:
        EXPECT_EQ(result.output, EncodingLine(Path("a.wav")) + "The target \"" + Path("a.flac") +
                                     "\" is a WAV file; it was not overwritten.\r\n");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(ReadBytes(Path("a.flac")), c.target);
        break;
    }
    remove(Path("a.flac").c_str());
  }
  // A second source with the output of one passed over is not passed over
  // in turn: it is the clash of two sources with one output.
  WriteBytes(Path("take.WAV"), ShortWav());
  WriteBytes(Path("take.wav"), ShortWav());
  SetTimes(Path("take.WAV"), source, source);
  SetTimes(Path("take.wav"), source, source);
  WriteBytes(Path("take.flac"), "old");
  SetTimes(Path("take.flac"), source, source);
  RunResult clash = Run({"-nologo", "-nis", "-u", "-k", "take.WAV;take.wav"});
  EXPECT_EQ(WithoutProgress(clash.output),
            "Skipped \"" + Path("take.WAV") + "\": \"" + Path("take.flac") +
                "\" is up to date.\r\n\r\n" + EncodingLine(Path("take.wav")) + "The target \"" +
                Path("take.flac") + "\" was already written in this run; \"" + Path("take.wav") +
                "\" was not converted.\r\n\r\n0 files converted, 1 failed, 1 skipped.\r\n");
  EXPECT_EQ(clash.status, 255);
  EXPECT_EQ(ReadBytes(Path("take.flac")), "old");

  WriteBytes(Path("out.flac"), "old");
  RunResult result = Run({"-nologo", "-nis", "-u", "/dev/stdin", Path("out.flac")}, PipeableWav());
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("FLAC encode successful."), std::string::npos) << result.output;
}

// With -t the output gets the access and modification times the source
// had when it was opened (before the run read it), to the nanosecond,
// whether it is new or replaces an old target, and also
// when the temporary folder is on another file system, where the new file
// is copied into the target's folder. The report's reading of the output
// leaves its access time. Without -t the output has times of its own.
TEST_F(ConversionTest, KeepTimes) {
  OtherFileSystem other(dir_.path());
  const std::string sameFolder = temp_;
  for (bool otherFileSystem : {false, true}) {
    if (otherFileSystem && !other.ok()) break;
    temp_ = otherFileSystem ? other.path() : sameFolder;
    for (bool oldTarget : {false, true}) {
      for (bool keep : {true, false}) {
        SCOPED_TRACE(std::string(otherFileSystem ? "other file system" : "same file system") +
                     (oldTarget ? ", old target" : ", no target") + (keep ? ", -t" : ""));
        WriteBytes(Path("a.wav"), ShortWav());
        SetTimes(Path("a.wav"), {1100000000, 123456789}, {1000000000, 987654321});
        if (oldTarget) WriteBytes(Path("a.flac"), "old");
        std::vector<std::string> args = {"-nologo", "-nis", "a.wav"};
        if (keep) args.push_back("-t");
        RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << result.output;
        struct stat source = StatOf(Path("a.wav"));
        struct stat target = StatOf(Path("a.flac"));
        EXPECT_EQ(SameTime(target.st_mtim, {1000000000, 987654321}), keep);
        EXPECT_EQ(SameTime(target.st_atim, {1100000000, 123456789}), keep);
        EXPECT_TRUE(SameTime(source.st_mtim, {1000000000, 987654321}));
        EXPECT_EQ(ReadBytes(Path("a.flac")).substr(0, 4), "fLaC");
        remove(Path("a.flac").c_str());
      }
    }
  }
  temp_ = sameFolder;
  if (!other.ok()) GTEST_SKIP() << "no second file system for the temporary folder";
}

// A pipe source has no times to keep: with -t its output has the times of
// its writing.
TEST_F(ConversionTest, KeepTimesOfAPipeSource) {
  WriteBytes(Path("before"), "");
  RunResult result = Run({"-nologo", "-t", "/dev/stdin", Path("out.flac")}, PipeableWav());
  EXPECT_EQ(result.status, 0) << result.output;
  struct stat before = StatOf(Path("before"));
  struct stat out = StatOf(Path("out.flac"));
  EXPECT_GE(out.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// With -t a file whose times cannot be copied into its new output fails
// as a file whose output could not be completed does: nothing is
// published, an old target stays as it was.
TEST_F(ConversionTest, KeepTimesFailureFailsTheFile) {
  WriteBytes(Path("a.wav"), ShortWav());
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "old target" : "no target");
    if (oldTarget) WriteBytes(Path("a.flac"), "old");
    FileCallHooks hooks;
    hooks.setTimes = [](const char*) { return EPERM; };
    const int status = RunWithHooks(hooks, {"-nologo", "-nis", "-t", "a.wav"}, Path("shown"));
    EXPECT_EQ(status, 255);
    EXPECT_EQ(WithoutProgress(ReadBytes(Path("shown"))),
              EncodingLine(Path("a.wav")) + "Failed to copy the file times.\r\n");
    EXPECT_EQ(PathExists(Path("a.flac")), oldTarget);
    if (oldTarget) {
      EXPECT_EQ(ReadBytes(Path("a.flac")), "old");
    }
    ExpectNoTemporaryFiles();
    remove(Path("a.flac").c_str());
  }
  remove(Path("shown").c_str());
}

// A library converted with -t and then again with -u: only a source that
// changed since is converted; with -k the summary counts the rest as
// skipped.
TEST_F(ConversionTest, ReRunConvertsOnlyWhatChanged) {
  WriteBytes(Path("a.wav"), ShortWav());
  WriteBytes(Path("b.wav"), ShortWav());
  SetTimes(Path("a.wav"), {1000000000, 0}, {1000000000, 0});
  SetTimes(Path("b.wav"), {1000000000, 0}, {1000000000, 0});
  RunResult result = Run({"-nologo", "-nis", "-t", "a.wav;b.wav"});
  EXPECT_EQ(result.status, 0) << result.output;
  auto skipped = [&](const std::string& stem) {
    return "Skipped \"" + Path(stem + ".wav") + "\": \"" + Path(stem + ".flac") +
           "\" is up to date.\r\n";
  };
  result = Run({"-nologo", "-nis", "-u", "-k", "a.wav;b.wav"});
  EXPECT_EQ(result.output,
            skipped("a") + "\r\n" + skipped("b") + "\r\n0 files converted, 0 failed, 2 skipped.\r\n");
  EXPECT_EQ(result.status, 0);
  // b changes a second after it was converted.
  WriteBytes(Path("b.wav"), MakeWav(Wav(1, 1, 8000, 16, 500)));
  SetTimes(Path("b.wav"), {1000000001, 0}, {1000000001, 0});
  result = Run({"-nologo", "-nis", "-u", "-k", "a.wav;b.wav"});
  EXPECT_EQ(WithoutProgress(result.output),
            skipped("a") + "\r\n" + EncodingLine(Path("b.wav")) +
                ResultReport(Path("b.wav"), Path("b.flac"), 1, 8000, 16) +
                "\r\n1 file converted, 0 failed, 1 skipped.\r\n");
  EXPECT_EQ(result.status, 0);
}

// A source that is a pipe (standard input) is read by the encoding: the
// source details, which would consume its start, are left out. The tags
// cannot be read again from it.
TEST_F(ConversionTest, PipeSourceIsReadOnce) {
  std::string flac = FindTool("flac");
  if (flac.empty()) GTEST_SKIP() << "needs the flac tool";
  RunResult result = Run({"-nologo", "/dev/stdin", Path("out.flac")}, PipeableWav());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(MaskRunReport(result.output)
                .find(EncodingLine("/dev/stdin") + "<progress>Failed to copy meta tags.\r\n"
                                                   "FLAC encode successful."),
            0u)
      << result.output;
  EXPECT_EQ(RunProgram(flac, {"-t", "-s", Path("out.flac")}).status, 0);
}

// A standard output whose reader went away (kestril '*.wav' | head -1):
// the first failed write stops the run as Ctrl+C does, and the process
// ends by SIGPIPE, also when it was started with SIGPIPE ignored. Nothing
// is converted after the stop.
TEST_F(ConversionTest, ClosedStandardOutputStopsTheRun) {
  WriteBytes(Path("a.wav"), ShortWav());
  WriteBytes(Path("b.wav"), ShortWav());
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored at start" : "SIGPIPE handled");
    int status = RunInChild([&] {
      int ends[2];
      if (pipe(ends) != 0 || chdir(dir_.path().c_str()) != 0) return 120;
      close(ends[0]);
      dup2(ends[1], 1);
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      setenv("TMPDIR", temp_.c_str(), 1);
      execl(KESTRIL_BINARY, KESTRIL_BINARY, "-nologo", "a.wav;b.wav", nullptr);
      return 121;
    });
    EXPECT_EQ(status, 128 + SIGPIPE);
    EXPECT_FALSE(PathExists(Path("a.flac")));
    EXPECT_FALSE(PathExists(Path("b.flac")));
    ExpectNoTemporaryFiles();
  }
}

// A stop asked for before a file's encoding begins (here while its source
// details are read) ends the run there: no encoding is started for it, so
// nothing is aborted.
TEST_F(ConversionTest, StopBeforeAnEncodingEndsTheRunBeforeIt) {
  WriteBytes(Path("a.wav"), ShortWav());
  const std::string shown = Path("shown");
  bool signalled = false;
  FileCallHooks hooks;
  hooks.lock = [&](int fd, int) {
    if (!signalled && IsOpenOn(fd, Path("a.wav"))) {
      signalled = true;
      raise(SIGINT);
    }
    return 0;
  };
  EXPECT_EQ(RunWithHooks(hooks, {"-nologo", "a.wav"}, shown), 128 + SIGINT);
  EXPECT_EQ(ReadBytes(shown), EncodingLine(Path("a.wav")) + SourceDetails(2, 44100, 16));
  remove(shown.c_str());
  EXPECT_FALSE(PathExists(Path("a.flac")));
  ExpectNoTemporaryFiles();
}

// The report's figures are those of the file that was read and of the file
// that was written, not of what their paths name by the time of the
// report: a folder swapped away right after the output took its name (a
// folder without the source, and with another file of the target's name)
// changes nothing of the report of an undisturbed run.
TEST_F(ConversionTest, ReportFiguresComeFromTheFilesOfTheEncoding) {
  mkdir(Path("album").c_str(), 0755);
  WriteBytes(Path("album/a.wav"), MakeWav(Wav(1, 2, 44100, 16, 30000)));
  RunResult undisturbed = Run({"-nologo", "album/a.wav"});
  ASSERT_EQ(undisturbed.status, 0) << undisturbed.output;
  remove(Path("album/a.flac").c_str());
  const std::string shown = Path("shown");
  bool swapped = false;
  FileCallHooks hooks;
  // The folder is flushed once the output took its name.
  hooks.flush = [&](int fd) {
    if (!swapped && IsOpenOn(fd, Path("album"))) {
      swapped = true;
      if (rename(Path("album").c_str(), Path("gone").c_str()) != 0) return EIO;
      mkdir(Path("album").c_str(), 0755);
      WriteBytes(Path("album/a.flac"), "another file");
    }
    return 0;
  };
  const int status = RunWithHooks(hooks, {"-nologo", "album/a.wav"}, shown);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(MaskRunReport(ReadBytes(shown)), MaskRunReport(undisturbed.output));
  EXPECT_TRUE(ReadBytes(Path("gone/a.flac")).substr(0, 4) == "fLaC");
  remove(shown.c_str());
  ExpectNoTemporaryFiles();
}

// Tags written into the new file whose write fails: with the old metadata
// put back, the file is published untagged and the failed tag copy is only
// a warning; when putting it back fails too, the damaged file is not
// published, and the target stays as it was.
TEST_F(ConversionTest, FailedTagWriteIsPublishedOnlyWhenUndone) {
  WavLayout source = Wav(1, 2, 44100, 16, 3000);
  source.after = RiffChunk("LIST", "INFO" + RiffChunk("INAM", std::string("Title\0", 6)));
  WriteBytes(Path("a.wav"), MakeWav(source));
  const std::string shown = Path("shown");
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    WriteBytes(Path("a.flac"), "old content");
    int writes = 0;
    FileCallHooks hooks;
    hooks.writeAt = [&](int, int64_t) { return ++writes <= failures ? ENOSPC : 0; };
    const int status = RunWithHooks(hooks, {"-nologo", "-nis", "a.wav"}, shown);
    const std::string start =
        EncodingLine(Path("a.wav")) + "<progress>Failed to copy meta tags.\r\n";
    if (failures == 1) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(MaskRunReport(ReadBytes(shown)),
                start + ResultReport(Path("a.wav"), Path("a.flac"), 2, 44100, 16));
      const std::string published = ReadBytes(Path("a.flac"));
      EXPECT_EQ(published.substr(0, 4), "fLaC");
      EXPECT_EQ(published.find("TITLE="), std::string::npos);
    } else {
      EXPECT_EQ(status, 255);
      EXPECT_EQ(MaskRunReport(ReadBytes(shown)), start);
      EXPECT_TRUE(ReadBytes(Path("a.flac")) == "old content") << "the target was replaced";
    }
    ExpectNoTemporaryFiles();
  }
  remove(shown.c_str());
}

// A tree walked with wildcards, items and -r converts exactly the files
// that find lists, each beside its source.
// The recipe for many machines, run here with GNU parallel on two job
// slots, one file per task: the outputs equal those of one sequential run,
// and a second run skips every file.
TEST_F(ConversionTest, GnuParallelRecipeGivesTheSequentialOutputs) {
  const std::string parallel = FindTool("parallel");
  if (parallel.empty()) GTEST_SKIP() << "needs GNU parallel";
  const std::vector<std::string> names = {"a/01 intro.wav", "a/02 it's.wav", "b/03.wav",
                                          "b/04 \"live\".wav"};
  for (const std::string tree : {"seq", "par"}) {
    for (const std::string folder : {"", "/a", "/b"}) mkdir(Path(tree + folder).c_str(), 0755);
    int frames = 20000;
    for (const std::string& name : names) {
      WriteBytes(Path(tree + "/" + name), MakeWav(Wav(1, 2, 44100, 16, frames)));
      frames += 15000;
    }
  }
  ASSERT_EQ(Run({"-nologo", "-r", "-u", "-k", Path("seq/*.wav")}).status, 0);
  std::string list;
  for (const std::string& name : names) list += Path("par/" + name) + "\n";
  const std::vector<std::string> command = {"--will-cite", "-j2", KESTRIL_BINARY, "-nologo",
                                            "-u", "-k", "{}"};
  RunResult first = RunProgram(parallel, command, dir_.path(), {"TMPDIR=" + temp_}, list);
  EXPECT_EQ(first.status, 0) << first.output << first.errors;
  ExpectNoTemporaryFiles();
  for (const std::string& name : names) {
    const std::string flac = name.substr(0, name.size() - 3) + "flac";
    EXPECT_TRUE(ReadBytes(Path("seq/" + flac)) == ReadBytes(Path("par/" + flac))) << flac;
  }
  RunResult again = RunProgram(parallel, command, dir_.path(), {"TMPDIR=" + temp_}, list);
  EXPECT_EQ(again.status, 0);
  size_t skipped = 0;
  for (size_t at = 0; (at = again.output.find("Skipped \"", at)) != std::string::npos; ++at) {
    ++skipped;
  }
  EXPECT_EQ(skipped, names.size()) << again.output;
}

// Two files encoded side by side need the temporary folder's room twice:
// when it holds one output but not two, the run still converts every file
// as one thread does (a file that failed beside another is encoded again
// on its own).
TEST_F(ConversionTest, TemporaryFolderWithRoomForOneFile) {
  OtherFileSystem small(dir_.path(), "300k");
  if (!small.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the temporary folder needs root";
  UseTemporaryFolder("mnt");
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    WriteBytes(Path(name), NoiseWav(50000));
  }
  const std::vector<std::string> args = {"-nologo", "-nis", "-k", "*.wav"};
  RunResult one = RunKestril(args, dir_.path(), {"TMPDIR=" + temp_, "KESTRIL_THREADS=1"});
  ExpectNoTemporaryFiles();
  const std::map<std::string, std::string> expected = Snapshot();
  for (const char* name : {"a.flac", "b.flac", "c.flac", "d.flac"}) remove(Path(name).c_str());
  RunResult chosen = RunKestril(args, dir_.path(), {"TMPDIR=" + temp_});
  ExpectNoTemporaryFiles();
  EXPECT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(chosen.status, 0);
  EXPECT_EQ(WithoutProgress(chosen.output), WithoutProgress(one.output));
  EXPECT_TRUE(Snapshot() == expected);
}

// A batch whose files are encoded ahead of their turn gives, byte for byte
// and report for report, what one thread gives strictly file after file:
// short and long files, tags, a failure passed with -k, two sources with
// one output, an up-to-date output, and a source that is a link to the
// output of the file before it (an empty file until that file is
// converted, so it is not read ahead).
TEST_F(ConversionTest, FilesEncodedAheadGiveTheSequentialRun) {
  auto makeBatch = [&] {
    WavLayout tagged = Noise(6 * 16384);
    tagged.after = RiffChunk("LIST", "INFO" + RiffChunk("INAM", std::string("Take 2\0", 7)));
    WriteBytes(Path("01.wav"), MakeWav(Wav(1, 2, 44100, 16, 3000)));
    WriteBytes(Path("02.wav"), MakeWav(tagged));
    WriteBytes(Path("03.wav"), MakeWav(Wav(1, 2, 44100, 24, 100)));
    WriteBytes(Path("04.wav"), MakeWav(Noise(20 * 16384 + 5)));
    WriteBytes(Path("04.flac"), "");
    SetTimes(Path("04.flac"), {1000000000, 0}, {1000000000, 0});
    symlink("04.flac", Path("05.wav").c_str());
    WriteBytes(Path("06.wav"), MakeWav(Noise(5 * 16384)));
    WriteBytes(Path("06.WAV"), MakeWav(Wav(1, 1, 22050, 8, 40000)));
    WriteBytes(Path("07.wav"), MakeWav(Wav(1, 2, 44100, 16, 3000)));
    WriteBytes(Path("07.flac"), "up to date");
    SetTimes(Path("07.flac"), {2000000000, 0}, {2000000000, 0});
    WriteBytes(Path("08.wav"), MakeWav(Noise(4 * 16384)));
  };
  auto clear = [&] {
    for (const std::string& name : ListFolder(dir_.path())) {
      if (Path(name) != temp_) remove(Path(name).c_str());
    }
  };
  const std::vector<std::string> args = {"-nologo", "-k", "-u", "-t", "*.wav"};
  makeBatch();
  RunResult sequential = RunKestril(args, dir_.path(), {"TMPDIR=" + temp_, "KESTRIL_THREADS=1"});
  ExpectNoTemporaryFiles();
  const std::map<std::string, std::string> expected = Snapshot();
  ASSERT_EQ(expected.count("08.flac"), 1u) << sequential.output;
  // The threads left to choose, and more than the CPUs.
  for (const char* threads : {"", "2", "3"}) {
    SCOPED_TRACE(threads);
    clear();
    makeBatch();
    std::vector<std::string> env = {"TMPDIR=" + temp_};
    if (*threads) env.push_back(std::string("KESTRIL_THREADS=") + threads);
    RunResult ahead = RunKestril(args, dir_.path(), env);
    ExpectNoTemporaryFiles();
    EXPECT_EQ(ahead.status, sequential.status);
    EXPECT_EQ(WithoutProgress(ahead.output), WithoutProgress(sequential.output));
    EXPECT_TRUE(Snapshot() == expected);
  }
}

// A file that fails while the next file is encoded beside it (a short file,
// encoded on one thread, whose last block holds a sample with bits below
// its valid bits): the run ends as one thread ends it, and nothing is left
// of the next file, whose old output stays; with -k the next file is
// converted. A failing source that is a pipe is not read again: it fails
// with its own message.
TEST_F(ConversionTest, FailureWhileTheNextFileIsEncodedAhead) {
  WavLayout failing = Wav(1, 2, 44100, 16, 0);
  failing.extensible = true;
  failing.validBits = 12;
  const int frames = 6 * 16384;
  for (int i = 0; i < 2 * frames; ++i) {
    failing.samples += Le16(static_cast<uint16_t>((i * 37 % 4000) << 4 | (i == 2 * frames - 1)));
  }
  WriteBytes(Path("a.wav"), MakeWav(failing));
  WriteBytes(Path("b.wav"), NoiseWav(30 * 16384));
  WriteBytes(Path("c.wav"), ShortWav());
  for (const bool pipe : {false, true}) {
    for (const bool keepGoing : {false, true}) {
      SCOPED_TRACE(std::string(pipe ? "a pipe" : "a file") + (keepGoing ? ", -k" : ""));
      const std::string files =
          pipe ? "/dev/stdin;" + Path("b.wav") + ";" + Path("c.wav") : "a.wav;b.wav;c.wav";
      std::vector<std::string> args = {"-nologo", "-nis", "-e", files};
      if (keepGoing) args.push_back("-k");
      const std::string input = pipe ? MakeWav(failing) : "";
      std::map<std::string, std::string> outputs[2];
      RunResult runs[2];
      // One thread, then the threads left to choose.
      const std::vector<std::string> envs[2] = {{"TMPDIR=" + temp_, "KESTRIL_THREADS=1"},
                                                {"TMPDIR=" + temp_}};
      for (int i = 0; i < 2; ++i) {
        WriteBytes(Path("b.flac"), "old");
        runs[i] = RunKestril(args, dir_.path(), envs[i], input);
        ExpectNoTemporaryFiles();
        outputs[i] = Snapshot();
        remove(Path("c.flac").c_str());
      }
      EXPECT_EQ(runs[1].status, runs[0].status);
      EXPECT_EQ(WithoutProgress(runs[1].output), WithoutProgress(runs[0].output));
      EXPECT_TRUE(outputs[1] == outputs[0]);
      EXPECT_NE(runs[0].output.find("bits set below its 12 valid bits"), std::string::npos)
          << runs[0].output;
      EXPECT_EQ(outputs[1]["b.flac"] == "old", !keepGoing);
      EXPECT_EQ(outputs[1].count("c.flac"), keepGoing ? 1u : 0u);
    }
  }
}

// The files of a batch overlap only with encoding threads to spare: with
// one, every source is read on the thread that shows the run, one file
// after another; with two, the next file is read on a thread of its own,
// ahead of its turn. Either way each file is encoded once: every source is
// opened as often (for its tags and its encoding).
TEST_F(ConversionTest, FilesOfABatchOverlapOnlyWithThreadsToSpareAndAreEncodedOnce) {
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
  for (const std::string& name : names) WriteBytes(Path(name), ShortWav());
  // Each open of a source adds a line to the log: its name, and "ahead"
  // when it was not opened on the process's main thread.
  const std::string log = Path("opens");
  FileCallHooks hooks;
  hooks.lock = [&](int fd, int) {
    for (const std::string& name : names) {
      if (!IsOpenOn(fd, Path(name))) continue;
      const std::string line = name + (gettid() == getpid() ? "\n" : " ahead\n");
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out < 0 || write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        _exit(121);
      }
      close(out);
    }
    return 0;
  };
  std::map<std::string, int> opens[2];
  for (int i = 0; i < 2; ++i) {
    const std::string threads = std::to_string(i + 1);
    SCOPED_TRACE(threads + " threads");
    ScopedEnv count("KESTRIL_THREADS", threads);
    EXPECT_EQ(RunWithHooks(hooks, {"-nologo", "-nis", "a.wav;b.wav;c.wav"}, Path("shown")), 0)
        << ReadBytes(Path("shown"));
    std::istringstream lines(ReadBytes(log));
    bool ahead = false;
    for (std::string line; std::getline(lines, line);) {
      ahead = ahead || line.find(" ahead") != std::string::npos;
      ++opens[i][line.substr(0, line.find(' '))];
    }
    EXPECT_EQ(ahead, i == 1) << "a source was read ahead of its turn";
    for (const char* name : {"a.flac", "b.flac", "c.flac"}) {
      EXPECT_TRUE(PathExists(Path(name))) << name;
      remove(Path(name).c_str());
    }
    ExpectNoTemporaryFiles();
    remove(log.c_str());
  }
  EXPECT_EQ(opens[1], opens[0]) << "the opens of each source";
  remove(Path("shown").c_str());
}

TEST_F(ConversionTest, WildcardsItemsAndSubfoldersAgreeWithFind) {
  std::string find = FindTool("find");
  if (find.empty()) GTEST_SKIP() << "needs the find tool";
  for (const char* folder : {"music", "music/sub", "music/sub/deeper", "music/x y"}) {
    mkdir(Path(folder).c_str(), 0755);
  }
  for (const char* name : {"music/a.wav", "music/b c.wav", "music/-d.WAV", "music/\xc3\xa9.wav",
                           "music/sub/e.wav", "music/sub/deeper/f.wav", "music/x y/g.wav"}) {
    WriteBytes(Path(name), MakeWav(Wav(1, 1, 8000, 16, 200)));
  }
  WriteBytes(Path("music/notes.txt"), "x");
  // What find lists for each of its command lines, together.
  auto found = [&](const std::vector<std::vector<std::string>>& commands) {
    std::string output;
    for (const auto& args : commands) output += RunProgram(find, args).output;
    std::vector<std::string> paths;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      paths.push_back(output.substr(start, end - start));
    }
    return paths;
  };
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  } cases[] = {
      {{"-r", "music/*.wav"}, found({{Path("music"), "-type", "f", "-iname", "*.wav"}})},
      {{"music/*.WAV"},
       found({{Path("music"), "-maxdepth", "1", "-type", "f", "-iname", "*.wav"}})},
      {{"music/sub/*.wav /s;../?.wav"},
       found({{Path("music/sub"), "-type", "f", "-iname", "*.wav"},
              {Path("music"), "-maxdepth", "1", "-type", "f", "-iname", "?.wav"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    std::vector<std::string> args = {"-nologo", "-nis"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::string> converted;
    const std::string prefix = "Encoding \"";
    for (size_t at = 0; (at = result.output.find(prefix, at)) != std::string::npos;) {
      at += prefix.size();
      converted.push_back(result.output.substr(at, result.output.find("\" to FLAC", at) - at));
    }
    std::vector<std::string> expected = c.expected;
    std::sort(converted.begin(), converted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(converted, expected);
    for (const std::string& source : converted) {
      std::string target = source.substr(0, source.rfind('.')) + ".flac";
      EXPECT_TRUE(PathExists(target)) << target;
      remove(target.c_str());
    }
  }
}

// The program on a terminal in the test's folder, with the private
// temporary folder.
class TerminalRunTest : public ConversionTest {
 protected:
  std::unique_ptr<TerminalJob> Start(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}) const {
    std::vector<std::string> all = {"TMPDIR=" + temp_};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<TerminalJob>(KESTRIL_BINARY, args,
                                         TerminalJob::Options{200, all, dir_.path()});
  }
};

// On a terminal the question takes one key: Y or y goes on, any other (N,
// Escape) ends the run with 0; Ctrl+C or a termination signal while it
// waits ends the run by that signal.
TEST_F(TerminalRunTest, QuestionOnATerminal) {
  WriteBytes(Path("a.wav"), ShortWav());
  const std::string asked = "The file \"" + Path("missing.wav") +
                            "\" does not exist.\r\n\r\nDo you wish to proceed anyway (Y/N)?";
  const struct {
    const char* name;
    std::function<void(TerminalJob&)> answer;
    int status;
    bool proceeds;
  } cases[] = {
      {"Y", [](TerminalJob& p) { p.Type("Y"); }, 0, true},
      {"y", [](TerminalJob& p) { p.Type("y"); }, 0, true},
      {"N", [](TerminalJob& p) { p.Type("N"); }, 0, false},
      {"Escape", [](TerminalJob& p) { p.Type("\x1b"); }, 0, false},
      {"Ctrl+C", [](TerminalJob& p) { p.Type("\x03"); }, 128 + SIGINT, false},
      {"SIGTERM", [](TerminalJob& p) { p.Signal(SIGTERM); }, 128 + SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = Start({"-nologo", "-nis", "a.wav;missing.wav"});
    ASSERT_TRUE(program->WaitForOutput("(Y/N)?") && program->WaitForKeyMode()) << program->Output();
    c.answer(*program);
    EXPECT_EQ(program->Wait(), c.status);
    if (c.proceeds) {
      EXPECT_EQ(WithoutProgress(program->Output()),
                asked + "\r\n\r\n" + Converted(Path("a.wav"), Path("a.flac")));
    } else {
      // The last line is closed for the shell's prompt.
      EXPECT_EQ(program->Output(), asked + "\r\n");
    }
    EXPECT_EQ(PathExists(Path("a.flac")), c.proceeds);
    ExpectNoTemporaryFiles();
    remove(Path("a.flac").c_str());
  }
}

// Escape or Ctrl+C during the second of three files aborts it: the first
// stays converted, the third is never started, also with -k. On two
// threads the second file was encoded ahead, from the end of the first
// file's source on.
TEST_F(TerminalRunTest, AbortDuringTheSecondOfThreeFiles) {
  WriteBytes(Path("a.wav"), MakeWav(Wav(1, 2, 44100, 16, 30000)));
  WriteLongWav(Path("long.wav"), 3600);
  WriteBytes(Path("c.wav"), ShortWav());
  const struct {
    const char* key;
    int status;
    bool keepGoing;
    const char* threads;
  } cases[] = {{"\x1b", 255, false, "1"},        {"\x03", 128 + SIGINT, false, "1"},
               {"\x1b", 255, true, "1"},         {"\x03", 128 + SIGINT, true, "1"},
               {"\x1b", 255, false, "2"},        {"\x03", 128 + SIGINT, false, "2"},
               {"\x1b", 255, true, "2"},         {"\x03", 128 + SIGINT, true, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key) + (c.keepGoing ? " -k" : "") + " threads " +
                 c.threads);
    std::vector<std::string> args = {"-nologo", "-nis", "a.wav;long.wav;c.wav"};
    if (c.keepGoing) args.push_back("-k");
    auto program = Start(args, {std::string("KESTRIL_THREADS=") + c.threads});
    const std::string second = EncodingLine(Path("long.wav"));
    ASSERT_TRUE(program->WaitForOutput(second)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("%\r", program->Output().find(second)) &&
                program->WaitForKeyMode())
        << program->Output();
    program->Type(c.key);
    EXPECT_EQ(program->Wait(), c.status);
    EXPECT_EQ(WithoutProgress(program->Output()), Converted(Path("a.wav"), Path("a.flac")) +
                                                      "\r\n" + second + "Aborted by the user.\r\n");
    EXPECT_TRUE(PathExists(Path("a.flac")));
    EXPECT_FALSE(PathExists(Path("long.flac")));
    EXPECT_FALSE(PathExists(Path("c.flac")));
    ExpectNoTemporaryFiles();
    remove(Path("a.flac").c_str());
  }
}

// A signal in the middle of a batch, here while the second file, a named
// pipe, waits for its writer: the first file stays converted, the second
// is aborted with nothing left of it, and the run ends by the signal
// before the third.
TEST_F(TerminalRunTest, SignalInTheMiddleOfABatchEndsTheRunBeforeTheNext) {
  ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0600), 0);
  WriteBytes(Path("a.wav"), ShortWav());
  WriteBytes(Path("c.wav"), ShortWav());
  auto program = Start({"-nologo", "-nis", "a.wav;pipe.wav;c.wav"});
  const std::string second = EncodingLine(Path("pipe.wav"));
  ASSERT_TRUE(program->WaitUntil([&] {
    return program->Output().find(second) != std::string::npos && WaitsOnPipe(program->Pid());
  })) << program->Output();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(), 128 + SIGTERM);
  EXPECT_EQ(WithoutProgress(program->Output()),
            Converted(Path("a.wav"), Path("a.flac")) + "\r\n" + second + "Aborted by the user.\r\n");
  EXPECT_TRUE(PathExists(Path("a.flac")));
  EXPECT_FALSE(PathExists(Path("pipe.flac")));
  EXPECT_FALSE(PathExists(Path("c.flac")));
  ExpectNoTemporaryFiles();
}

}  // namespace
