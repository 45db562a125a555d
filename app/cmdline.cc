// The command line: rebuilt from the argument vector, then split by the
// program's own rules.
#include "app/cmdline.h"

#include "core/fatal.h"
#include "core/text.h"
#include "platform/os.h"

namespace {

// Whitespace between tokens.
const char16_t kBlanks[] = u" \t\n\r";

int g_argc = 0;
const char* const* g_argv = nullptr;

// An element can stand on the command line as it is unless it is empty or
// holds whitespace or a double quote.
bool NeedsQuotes(const String& element) {
  return element.IsEmpty() || element.FindFirstOfW(u" \t\r\n\"") >= 0;
}

void AppendQuoted(String& line, const String& element) {
  line.AppendCharW(u'"');
  for (int32_t i = 0; i < element.LengthW(); i++) {
    char16_t c = element.CharAtW(i);
    if (c == u'"') line.AppendCharW(u'"');
    line.AppendCharW(c);
  }
  line.AppendCharW(u'"');
}

}  // namespace

void CmdLineSetArguments(int argc, const char* const* argv) {
  g_argc = argc;
  g_argv = argv;
}

String CmdLineFromArguments(int argc, const char* const* argv) {
  String line;
  for (int i = 0; i < argc; i++) {
    String element;
    PathFromNative(argv[i], TextLengthA(argv[i]), element);
    if (i > 0) line.AppendCharW(u' ');
    if (NeedsQuotes(element)) {
      AppendQuoted(line, element);
    } else {
      line.Append(element);
    }
  }
  return line;
}

void CmdLineStart(String& rest) {
  rest = CmdLineFromArguments(g_argc, g_argv);
  CmdLineNextToken(rest);  // the program's own path
  rest.TrimLeftW(kBlanks);
}

String CmdLineNextToken(String& rest) {
  rest.TrimLeftW(kBlanks);
  String token;
  while (!rest.IsEmpty()) {
    if (rest.CharAtW(0) == u'"') {
      String piece = rest.PopQuotedW(u'"', 0);
      token.AppendCharW(u'"');
      token.Append(piece);
      token.AppendCharW(u'"');
      continue;
    }
    char16_t c = rest.PopCharW();
    if (IndexOfCharW(kBlanks, c) >= 0) break;
    token.AppendCharW(c);
  }
  return token;
}

CmdLineSwitch CmdLineFindSwitch(const String& name) {
  if (name.EqualsNoCaseW(u"nologo")) return SWITCH_NOLOGO;
  if (name.EqualsNoCaseW(u"r")) return SWITCH_RECURSE;
  if (name.EqualsNoCaseW(u"nis")) return SWITCH_NO_DETAILS;
  if (name.EqualsNoCaseW(u"k")) return SWITCH_KEEP_GOING;
  if (name.EqualsNoCaseW(u"u")) return SWITCH_UPDATE;
  if (name.EqualsNoCaseW(u"t")) return SWITCH_KEEP_TIMES;
  if (name.EqualsNoCaseW(u"e")) return SWITCH_EVERY_PCM;
  if (name.EqualsW(u"?")) return SWITCH_USAGE;
  return SWITCH_NONE;
}

bool CmdLineIsSwitch(String& token) {
  if (token.EqualsW(u"--help")) {
    token.SetW(u"?");
    return true;
  }
  if (token.IsEmpty()) return false;
  char16_t first = token.CharAtW(0);
  if (first == u'/') {
    // Only a known switch name makes a slash a switch; everything else
    // beginning with "/" is an absolute path.
    String name = token;
    name.DropFrontW(1);
    if (CmdLineFindSwitch(name) == SWITCH_NONE) return false;
    token.Take(name);
    return true;
  }
  if (first != u'-') return false;
  token.DropFrontW(1);
  return true;
}

CmdLineError CmdLineReadArguments(String& rest, CmdLineSettings& settings, String& bad) {
  while (!rest.IsEmpty()) {
    String token = CmdLineNextToken(rest);
    if (token.IsEmpty()) break;
    if (token.EqualsW(u"--version")) {
      settings.versionRequested = true;
    } else if (CmdLineIsSwitch(token)) {
      switch (CmdLineFindSwitch(token)) {
        case SWITCH_NOLOGO:
          settings.showBanner = false;
          break;
        case SWITCH_RECURSE:
          settings.recurse = true;
          break;
        case SWITCH_NO_DETAILS:
          settings.showDetails = false;
          break;
        case SWITCH_KEEP_GOING:
          settings.keepGoing = true;
          break;
        case SWITCH_UPDATE:
          settings.update = true;
          break;
        case SWITCH_KEEP_TIMES:
          settings.keepTimes = true;
          break;
        case SWITCH_EVERY_PCM:
          settings.everyPcm = true;
          break;
        case SWITCH_USAGE:
          settings.usageRequested = true;
          break;
        case SWITCH_NONE:
          bad.Take(token);
          return CMDLINE_BAD_SWITCH;
      }
    } else if (settings.source.IsEmpty()) {
      settings.source.Take(token);
    } else if (settings.target.IsEmpty()) {
      settings.target.Take(token);
    } else {
      bad.Take(token);
      return CMDLINE_BAD_PARAMETER;
    }
  }
  return CMDLINE_OK;
}

void CmdLineBadParameter(const char16_t* token) {
  FatalPrintfW(u"Invalid command line parameter:\r\n%s", token);
}

void CmdLineBadSwitch(const char16_t* name) {
  FatalPrintfW(u"Invalid command line switch:\r\n%s", name);
}
