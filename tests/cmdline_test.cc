// Tests of the command line: rebuilding it from the argument vector, the
// tokenizer and switch recognition.
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// Runs CmdLineStart over an argument vector and takes every token.
std::vector<std::string> TokensOfArguments(const std::vector<std::string>& args) {
  // The pointers lead into the strings of args, which must stay unchanged until the arguments are
  // taken back below.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  CmdLineSetArguments(static_cast<int>(argv.size()), argv.data());
  String rest;
  // The program name is not part of what CmdLineStart leaves in rest, so the first token is the
  // first real argument.
  CmdLineStart(rest);
  std::vector<std::string> tokens;
  while (!rest.IsEmpty()) {
    String token = CmdLineNextToken(rest);
    // An empty argument does not end the loop early: it stands in the line as a pair of quotes and
    // comes back as that two-character token. The break keeps a tokenizer that makes no progress
    // from looping forever.
    if (token.IsEmpty()) break;
    tokens.push_back(U8(token));
  }
  // The arguments outlive the call that sets them, so they are reset here before argv goes out of
  // scope and before another test runs.
  CmdLineSetArguments(0, nullptr);
  return tokens;
}

// Feeds the text straight to the tokenizer. No program name is skipped, so the first word counts
// as a token too.
std::vector<std::string> TokensOfText(const std::string& text) {
  String rest = W(text);
  std::vector<std::string> tokens;
  for (;;) {
    String token = CmdLineNextToken(rest);
    if (token.IsEmpty()) break;
    tokens.push_back(U8(token));
  }
  // Blanks after the last token must be consumed as well: for "  a \t b  " the call that returns
  // the empty token has to leave nothing behind.
  EXPECT_TRUE(rest.IsEmpty()) << text;
  return tokens;
}

TEST(CmdLineTest, RebuildsTheRawLineWithQuotesWhereNeeded) {
  // An argument is quoted when it is empty or holds a blank, a tab or a quote, and each quote
  // inside is doubled: say "hi" becomes "say ""hi""".
  const char* argv[] = {"/usr/bin/kestril", "a.wav", "my song.wav", "", "say \"hi\"", "tab\there"};
  EXPECT_EQ(U8(CmdLineFromArguments(6, argv)),
            "/usr/bin/kestril a.wav \"my song.wav\" \"\" \"say \"\"hi\"\"\" \"tab\there\"");
  EXPECT_TRUE(CmdLineFromArguments(0, nullptr).IsEmpty());
}

// Each argument comes back as one token; the run loop's clean-up (Trim)
// then gives back exactly what the user typed.
TEST(CmdLineTest, ArgumentsSurviveTheRoundTrip) {
  // The token is the form between the raw line and the clean-up. For the argument "open with its
  // single leading quote, the line holds """open", the tokenizer turns the doubled quote into one
  // and gives ""open", and Trim takes one quote off each end.
  struct Case {
    std::string arg;
    std::string token;
  };
  const Case cases[] = {
      {"a.wav", "a.wav"},
      {"my song.wav", "\"my song.wav\""},
      {"say \"hi\".wav", "\"say \"hi\".wav\""},
      {"\"quoted\"", "\"\"quoted\"\""},
      {"\"open", "\"\"open\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"/music/caf\xc3\xa9.wav", "/music/caf\xc3\xa9.wav"},
      {"-nologo", "-nologo"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    // The blank in the program path forces quotes around it, so skipping the name must respect
    // them. The trailing "next" shows that the tested argument ends where it should.
    std::vector<std::string> tokens = TokensOfArguments({"/opt/my apps/kestril", c.arg, "next"});
    ASSERT_EQ(tokens.size(), 2u) << c.arg;
    EXPECT_EQ(tokens[0], c.token) << c.arg;
    EXPECT_EQ(tokens[1], "next") << c.arg;
    String cleaned = W(tokens[0]);
    cleaned.Trim();
    EXPECT_EQ(U8(cleaned), c.arg);
  }
}

// A blank argument still yields one token, its quotes with the blanks between them; only Trim
// reduces it to nothing.
TEST(CmdLineTest, EmptyAndBlankArgumentsCleanToNothing) {
  for (const std::string& arg : {std::string(), std::string("  "), std::string("\t")}) {
    std::vector<std::string> tokens = TokensOfArguments({"kestril", arg});
    ASSERT_EQ(tokens.size(), 1u);
    String cleaned = W(tokens[0]);
    cleaned.Trim();
    EXPECT_TRUE(cleaned.IsEmpty()) << "[" << arg << "]";
  }
}

TEST(CmdLineTest, NoArgumentsLeaveNothing) {
  EXPECT_TRUE(TokensOfArguments({"kestril"}).empty());
  EXPECT_TRUE(TokensOfArguments({}).empty());
}

// File names that are not UTF-8 travel through the surrogate escape.
TEST(CmdLineTest, NonUtf8FileNameKeepsItsByte) {
  // E9 followed by a dot is not valid UTF-8, so the byte becomes the single unit 0xDC00 + 0xE9 =
  // 0xDCE9. The name therefore has 8 units, with the escaped one at index 3.
  const char* argv[] = {"kestril", "caf\xe9.wav"};
  CmdLineSetArguments(2, argv);
  String rest;
  CmdLineStart(rest);
  String token = CmdLineNextToken(rest);
  CmdLineSetArguments(0, nullptr);
  ASSERT_EQ(token.LengthW(), 8);
  EXPECT_EQ(token.CharAtW(3), 0xDCE9);
}

TEST(CmdLineTest, SplitsRawText) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // Outer quotes stay in the token and a doubled quote inside them becomes one, so """" gives """.
  // Quotes may open in mid-word and protect the blanks up to their partner; a quote left open is
  // closed at the end of the text.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n ", {}},
      {"  a \t b  ", {"a", "b"}},
      {"\"ab c\" d", {"\"ab c\"", "d"}},
      {"/music/\"my files\"/x.wav", {"/music/\"my files\"/x.wav"}},
      {"a\"b c\"d e", {"a\"b c\"d", "e"}},
      {"\"a\"\"b\"", {"\"a\"b\""}},
      {"\"\"\"\"", {"\"\"\""}},
      {"\"open rest of line", {"\"open rest of line\""}},
      {"\"\" x", {"\"\"", "x"}},
      {"\"/nologo\"", {"\"/nologo\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(TokensOfText(c.text), c.tokens) << c.text;
}

TEST(CmdLineTest, RecognisesSwitches) {
  struct Case {
    std::string token;
    bool isSwitch;
    std::string after;
  };
  // A dash introduces a switch whatever follows, even nothing. Only one dash is removed, so
  // --version stays distinct from -version, while --help is turned into the name "?".
  const Case cases[] = {
      {"-nologo", true, "nologo"},
      {"/nologo", true, "nologo"},
      {"/NoLogo", true, "NoLogo"},
      {"/R", true, "R"},
      {"/nis", true, "nis"},
      {"/?", true, "?"},
      {"-x", true, "x"},
      {"-", true, ""},
      {"--help", true, "?"},
      {"-nologo2", true, "nologo2"},
      {"/k", true, "k"},
      {"/U", true, "U"},
      {"/t", true, "t"},
      {"/E", true, "E"},
      // A slash introduces a switch only before a switch name; otherwise the
      // token is an absolute path.
      {"/x", false, "/x"},
      {"/nologo2", false, "/nologo2"},
      {"/kt", false, "/kt"},
      {"--version", true, "-version"},
      {"/music/a.wav", false, "/music/a.wav"},
      {"/", false, "/"},
      {"\"/nologo\"", false, "\"/nologo\""},
      {"a.wav", false, "a.wav"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    String token = W(c.token);
    // The call edits its token: a switch loses its mark, any other token stays as it was. The next
    // check relies on running after it.
    EXPECT_EQ(CmdLineIsSwitch(token), c.isSwitch) << c.token;
    EXPECT_EQ(U8(token), c.after) << c.token;
  }
}

TEST(CmdLineTest, FindsSwitchNamesWholeIgnoringCase) {
  struct Case {
    std::string name;
    CmdLineSwitch expected;
  };
  // Both spellings of version are unknown to this lookup, although the argument loop accepts
  // --version; "help" is unknown too, since --help has become "?" before a name is looked up.
  const Case cases[] = {
      {"nologo", SWITCH_NOLOGO}, {"NOLOGO", SWITCH_NOLOGO}, {"NoLoGo", SWITCH_NOLOGO},
      {"r", SWITCH_RECURSE},     {"R", SWITCH_RECURSE},     {"nis", SWITCH_NO_DETAILS},
      {"NIS", SWITCH_NO_DETAILS}, {"?", SWITCH_USAGE},       {"nolog", SWITCH_NONE},
      {"nologo2", SWITCH_NONE},  {"rr", SWITCH_NONE},       {"??", SWITCH_NONE},
      {"", SWITCH_NONE},         {"help", SWITCH_NONE},
      {"k", SWITCH_KEEP_GOING},  {"K", SWITCH_KEEP_GOING},  {"u", SWITCH_UPDATE},
      {"U", SWITCH_UPDATE},      {"t", SWITCH_KEEP_TIMES},  {"T", SWITCH_KEEP_TIMES},
      {"e", SWITCH_EVERY_PCM},   {"E", SWITCH_EVERY_PCM},   {"ku", SWITCH_NONE},
      {"version", SWITCH_NONE},  {"-version", SWITCH_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(CmdLineFindSwitch(W(c.name)), c.expected) << c.name;
}

// The argument loop: switches anywhere and repeated, two positional
// arguments, and where it stops.
TEST(CmdLineTest, ReadsSwitchesAndArguments) {
  struct Case {
    std::string text;
    CmdLineError error;
    std::string bad;
    // N no banner, D no details, U usage, R recurse, k keep going, u update,
    // t keep times, e every PCM width, v version
    std::string flags;
    std::string source;
    std::string target;
  };
  // Reading stops at the first error, and what was read before it stays set: "-nologo - a" keeps N
  // but never reaches a. A bad switch is reported without its mark, a surplus argument with its
  // quotes. Source and target keep their quotes too.
  const Case cases[] = {
      {"", CMDLINE_OK, "", "", "", ""},
      {"a.wav", CMDLINE_OK, "", "", "a.wav", ""},
      {"-nologo a.wav /R b.flac -NIS /? --help", CMDLINE_OK, "", "NDUR", "a.wav", "b.flac"},
      {"/nologo /nologo -r", CMDLINE_OK, "", "NR", "", ""},
      {"/music/a.wav /x.flac", CMDLINE_OK, "", "", "/music/a.wav", "/x.flac"},
      {"\"a b\" \"\"", CMDLINE_OK, "", "", "\"a b\"", "\"\""},
      {"a b c d", CMDLINE_BAD_PARAMETER, "c", "", "a", "b"},
      {"a b \"c d\"", CMDLINE_BAD_PARAMETER, "\"c d\"", "", "a", "b"},
      {"a -nolog b", CMDLINE_BAD_SWITCH, "nolog", "", "a", ""},
      {"-nologo - a", CMDLINE_BAD_SWITCH, "", "N", "", ""},
      {"/k a.wav -U /T -e", CMDLINE_OK, "", "kute", "a.wav", ""},
      {"--version a.wav", CMDLINE_OK, "", "v", "a.wav", ""},
      {"--version -x", CMDLINE_BAD_SWITCH, "x", "v", "", ""},
      {"-version", CMDLINE_BAD_SWITCH, "version", "", "", ""},
  };
  for (const Case& c : cases) {
    String rest = W(c.text), bad;
    CmdLineSettings settings;
    EXPECT_EQ(CmdLineReadArguments(rest, settings, bad), c.error) << c.text;
    EXPECT_EQ(U8(bad), c.bad) << c.text;
    std::string flags;
    // Banner and details are on by default, so their letters mark a cleared setting. The letters
    // follow the order of these checks, not that of the text, and a repeated switch adds just one.
    if (!settings.showBanner) flags += 'N';
    if (!settings.showDetails) flags += 'D';
    if (settings.usageRequested) flags += 'U';
    if (settings.recurse) flags += 'R';
    if (settings.keepGoing) flags += 'k';
    if (settings.update) flags += 'u';
    if (settings.keepTimes) flags += 't';
    if (settings.everyPcm) flags += 'e';
    if (settings.versionRequested) flags += 'v';
    EXPECT_EQ(flags, c.flags) << c.text;
    EXPECT_EQ(U8(settings.source), c.source) << c.text;
    EXPECT_EQ(U8(settings.target), c.target) << c.text;
  }
}

}  // namespace
