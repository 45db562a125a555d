// Tests of the kestril program's start: switches, arguments, banner, usage
// text, the bad-command-line reports and the exit statuses, as seen on a
// redirected standard output.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

void ExpectRuns(const std::vector<Case>& cases) {
  TempDir dir;  // an empty working folder: no source can match anything
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "] ";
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

// Accepted command lines go on past the usage step; with a slash that
// introduces no switch name the token is an absolute path.
TEST(RunTest, AcceptedArguments) {
  ExpectRuns({
      {{"-nologo", "/x"}, "", 0},
      {{"/x"}, kBanner, 0},
      {{"/"}, kBanner, 0},
      {{"/nologo2"}, kBanner, 0},
      {{"-r", "-NIS", "/R", "/nis", "x.wav"}, kBanner, 0},
      {{"\"my song.wav\"", "out put.flac"}, kBanner, 0},
  });
}

// Runs kestril on a pseudo-terminal of the given width and returns what it
// showed, with the terminal's CR LF for a line feed turned back into LF.
RunResult RunOnTerminal(const std::vector<std::string>& args, int columns) {
  RunResult result;
  winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 25;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return result;
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KESTRIL_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(KESTRIL_BINARY, argv.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (size_t at; (at = result.output.find("\r\r\n")) != std::string::npos;) {
    result.output.erase(at, 1);
  }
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

}  // namespace
