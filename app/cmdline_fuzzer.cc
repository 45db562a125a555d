// libFuzzer target for the command line. Every input is taken two ways.
//
// Split at its zero bytes it is an argument vector whose first element is
// the program's path. Rebuilt into the raw command line and split again,
// each argument must come back as one token, in quotes when it needed them,
// and clean back to itself less its surrounding blanks. The switches and
// arguments are then read from it as a run reads them.
//
// As a whole it is raw command-line text whose quotes need not pair up: it
// is split into tokens, each of which must take something off the text, and
// read as switches and arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "platform/os.h"

namespace {

const char16_t kBlanks[] = u" \t\r\n";

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The token an argument must come back as.
String ExpectedToken(const String& argument) {
  if (!argument.IsEmpty() && argument.FindFirstOfW(u" \t\r\n\"") < 0) return argument;
  String token = String::FromW(u"\"");
  token.Append(argument);
  token.AppendCharW(u'"');
  return token;
}

// True when text has no blank at either end.
bool IsTrimmed(const String& text) {
  String copy = text;
  return copy.TrimLeftW(kBlanks) == 0 && copy.TrimRightW(kBlanks) == 0;
}

// Reads switches and arguments from rest, then cleans the source and the
// target as the run does.
void ReadArguments(String& rest) {
  CmdLineSettings settings;
  String bad;
  switch (CmdLineReadArguments(rest, settings, bad)) {
    case CMDLINE_OK:
      Check(rest.IsEmpty());
      break;
    case CMDLINE_BAD_SWITCH:
      Check(CmdLineFindSwitch(bad) == SWITCH_NONE);
      break;
    case CMDLINE_BAD_PARAMETER:
      Check(!bad.IsEmpty() && !settings.source.IsEmpty() && !settings.target.IsEmpty());
      break;
  }
  settings.source.Trim();
  settings.target.Trim();
  Check(IsTrimmed(settings.source) && IsTrimmed(settings.target));
}

void ArgumentVector(const uint8_t* data, size_t size) {
  std::vector<std::string> elements(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      elements.emplace_back();
    } else {
      elements.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& element : elements) argv.push_back(element.c_str());
  CmdLineSetArguments(static_cast<int>(argv.size()), argv.data());

  String rest;
  CmdLineStart(rest);
  for (size_t i = 1; i < elements.size(); i++) {
    String argument;
    PathFromNative(elements[i].data(), static_cast<int32_t>(elements[i].size()), argument);
    String token = CmdLineNextToken(rest);
    Check(token.Equals(ExpectedToken(argument)));
    token.Trim();
    argument.TrimLeftW(kBlanks);
    argument.TrimRightW(kBlanks);
    Check(token.Equals(argument));
  }
  Check(rest.IsEmpty());

  CmdLineStart(rest);
  ReadArguments(rest);
  CmdLineSetArguments(0, nullptr);
}

void RawText(const uint8_t* data, size_t size) {
  String text;
  PathFromNative(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), text);
  String rest = text;
  for (;;) {
    int32_t before = rest.LengthW();
    String token = CmdLineNextToken(rest);
    if (token.IsEmpty()) {
      Check(rest.IsEmpty());
      break;
    }
    Check(rest.LengthW() < before);
    if (CmdLineIsSwitch(token)) CmdLineFindSwitch(token);
  }
  rest = text;
  ReadArguments(rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Splitting takes time in the square of the length; real command lines
  // stay far below this.
  if (size > 8192) return 0;
  ArgumentVector(data, size);
  RawText(data, size);
  return 0;
}
