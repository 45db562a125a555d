// The command line: the raw text rebuilt from the argument vector, the
// program's own tokenizer, switch recognition and the two fatal reports for
// a bad command line.
#ifndef KESTRIL_APP_CMDLINE_H_
#define KESTRIL_APP_CMDLINE_H_

#include "core/string.h"

// Keeps the process's argument vector for CmdLineStart; main calls it first.
void CmdLineSetArguments(int argc, const char* const* argv);

// Joins an argument vector into one raw command line: elements separated by
// single spaces, each written unchanged when it is non-empty and holds no
// space, tab, CR, LF or double quote, otherwise enclosed in double quotes
// with every inner double quote doubled. File-name bytes that are not UTF-8
// survive through the platform's surrogate escape.
String CmdLineFromArguments(int argc, const char* const* argv);

// Fills rest with the whole command line, drops the program path and the
// whitespace after it. An empty rest means that no arguments were given.
void CmdLineStart(String& rest);

// Removes the next token from the front of rest and returns it; quoted
// pieces keep their quotes, a doubled quote inside one stands for one quote.
// Empty when nothing but whitespace was left.
String CmdLineNextToken(String& rest);

// The switches the program knows.
enum CmdLineSwitch {
  SWITCH_NONE = 0,
  SWITCH_NOLOGO,     // "nologo": no banner
  SWITCH_RECURSE,    // "r": search subfolders
  SWITCH_NO_DETAILS, // "nis": no source details
  SWITCH_KEEP_GOING, // "k": a failed file does not end the run
  SWITCH_UPDATE,     // "u": pass over sources whose output is up to date
  SWITCH_KEEP_TIMES, // "t": the output gets the source's file times
  SWITCH_EVERY_PCM,  // "e": every integer and float PCM width
  SWITCH_USAGE,      // "?": show the usage text
};

// The switch a bare name stands for: "nologo", "r", "nis", "k", "u", "t"
// and "e" compared whole ignoring case, then "?" exactly; SWITCH_NONE for
// any other name.
CmdLineSwitch CmdLineFindSwitch(const String& name);

// True when token is a switch; its prefix is then removed, leaving the bare
// name. "-" always introduces a switch; "/" only when a switch name follows
// (any other text after it is an absolute path); "--help" is the switch "?".
bool CmdLineIsSwitch(String& token);

// What the arguments ask for.
struct CmdLineSettings {
  bool showBanner = true;         // no "nologo"
  bool showDetails = true;        // no "nis"
  bool usageRequested = false;    // "?"
  bool recurse = false;           // "r"
  bool keepGoing = false;         // "k"
  bool update = false;            // "u"
  bool keepTimes = false;         // "t"
  bool everyPcm = false;          // "e"
  bool versionRequested = false;  // "--version"
  String source;                  // the first positional argument, as given
  String target;                  // the second one
};

// Why CmdLineReadArguments stopped before the end of the command line.
enum CmdLineError {
  CMDLINE_OK = 0,
  CMDLINE_BAD_SWITCH,     // bad holds the bare name of an unknown switch
  CMDLINE_BAD_PARAMETER,  // bad holds a third positional argument as given
};

// Takes the tokens of rest in order: switches (in any order, repeated or
// not) set their settings, the first two positional arguments become the
// source and the target; "--version" asks for the version line. Stops at the first unknown switch or third
// positional argument, which the caller reports.
CmdLineError CmdLineReadArguments(String& rest, CmdLineSettings& settings, String& bad);

// Fatal reports: "Invalid command line parameter:" with the token as given,
// "Invalid command line switch:" with the bare switch name. Exit status 1.
[[noreturn]] void CmdLineBadParameter(const char16_t* token);
[[noreturn]] void CmdLineBadSwitch(const char16_t* name);

#endif  // KESTRIL_APP_CMDLINE_H_
