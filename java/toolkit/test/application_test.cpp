// The option parser, response files, usage and phases of the tool frame.
#include <gtest/gtest.h>

#include <fstream>

#include "tempdir.h"
#include "toolfixture.h"
#include "zrapplication.h"

namespace {

// A tool with a mandatory option with argument, a switch, and a mandatory
// and an optional positional parameter.
class OptionTool : public PhaseTool {
 public:
  // The order of registration matters: the base options come first in the usage text, and a lone
  // "-" picks the first option that takes an argument, which is the base's "-v" and not "-size".
  int RegisterOptions() override {
    ZrApplication::RegisterOptions();
    RegisterOption(ZrOption::OPTIONAL, "-size", "Size.", ZrOption::MANDATORYARGUMENT, "n", "16", nullptr, nullptr);
    RegisterOption(ZrOption::OPTIONAL, "-dontGC", "Switch.", ZrOption::NOARGUMENT, nullptr, nullptr, nullptr,
                   nullptr);
    // Read during registration, so a test must set the flag before it calls Start or
    // RegisterOptions.
    if (withMandatory) {
      RegisterOption(ZrOption::MANDATORY, "-must", "Must.", ZrOption::MANDATORYARGUMENT, "m", nullptr, nullptr,
                     nullptr);
    }
    // Positional parameters are filled in this order: the first plain argument becomes "url", the
    // second "extra".
    RegisterPositionalParameter(ZrOption::MANDATORY, "url", "The address.", nullptr);
    RegisterPositionalParameter(ZrOption::OPTIONAL, "extra", "More.", "none");
    return 0;
  }
  bool withMandatory = false;
};

// The arguments, without the program name, and the level they must lead to.
struct VerbosityCase {
  std::vector<const char*> args;
  int32_t verbosity;
};

}  // namespace

// The level starts at 1; "-v" makes it 2, "+v" 0, and an attached number sets it directly. In "-v
// +v" the later one wins. Each case carries "db" because the mandatory <url> would otherwise be
// missing and Start would not return 0.
TEST(ToolOptions, VerbosityFollowsMinusPlusAndAttachedLevel) {
  const VerbosityCase cases[] = {
      {{"-v", "db"}, 2}, {{"+v", "db"}, 0}, {{"-v3", "db"}, 3}, {{"db"}, 1}, {{"-v", "+v", "db"}, 0}};
  for (const VerbosityCase& c : cases) {
    ConsoleCapture capture;
    OptionTool tool;
    EXPECT_EQ(tool.Start(c.args), 0);
    EXPECT_EQ(tool.GetVerbosity(), c.verbosity) << c.args[0];
    // The phases must also run in full at level 0, where messages are off.
    EXPECT_EQ(tool.phases, (std::vector<std::string>{"Open", "Run", "Statistics", "Close"}));
  }
}

// "-hx" must not be taken for "-h" with something attached. Start returns the number of errors,
// Parse a code for their kind, here -2.
TEST(ToolOptions, UnknownOptionIsReportedAndNoPhaseRuns) {
  ConsoleCapture capture;
  OptionTool tool;
  EXPECT_EQ(tool.Start({"-hx", "db"}), 1);
  EXPECT_EQ(capture.Text(), "phasetool: Error: Unknown option '-hx' specified.\n");
  EXPECT_TRUE(tool.phases.empty());
  OptionTool again;
  std::vector<const char*> args{"tool", "-hx", "db"};
  // The qualified call goes past the override, so this tool knows the base options alone and has
  // no mandatory parameter that could add an error of its own.
  EXPECT_EQ(again.ZrApplication::RegisterOptions(), 0);
  EXPECT_EQ(again.Parse(3, args.data()), -2);
}

// Covers the ways to write an option and its value. A null `size` in a case means that the size is
// not compared.
TEST(ToolOptions, ValuesAttachedSeparateAbbreviatedAndLoneMinus) {
  ConsoleCapture capture;
  struct Case {
    std::vector<const char*> args;
    const char* size;
    const char* url;
  } cases[] = {
      {{"-size32", "db"}, "32", "db"},
      {{"-size", "7", "db"}, "7", "db"},
      {{"-si", "9", "db"}, "9", "db"},          // an abbreviation takes the next argument
      {{"-", "5", "db"}, nullptr, "5"},         // "-" is the first option with an argument: "-v"
      {{"+size", "db"}, "16", "db"},            // reset falls back to the default
      {{"db", "-size", "3"}, "16", "db"},       // after the first argument options end
      {{"--", "-size"}, "16", "--"},            // "--" goes to the first parameter
  };
  // A new tool for each case, since the states and values of the options stay in the object.
  for (const Case& c : cases) {
    OptionTool tool;
    ASSERT_EQ(tool.Start(c.args), 0) << c.args[0];
    ZrString size, url;
    if (c.size != nullptr) {
      ASSERT_EQ(tool.GetOptionValue("-size", size), 0);
      EXPECT_STREQ(size.StrGet(), c.size) << c.args[0];
    }
    ASSERT_EQ(tool.GetOptionValue("url", url), 0);
    EXPECT_STREQ(url.StrGet(), c.url) << c.args[0];
  }
  // With "-" read as "-v", no level is attached, so the verbosity rises to 2 and "db" remains a
  // plain argument for <url>.
  OptionTool lone;
  ASSERT_EQ(lone.Start({"-", "db"}), 0);
  EXPECT_EQ(lone.GetVerbosity(), 2);
  EXPECT_EQ(lone.FindPositional("url")->GetState(), ZrOption::SET);
  EXPECT_STREQ(lone.FindPositional("extra")->GetActualValue(), "none");
  // Arguments beyond the last parameter go to the parsed list.
  OptionTool many;
  // "db" and "x" fill the two parameters, which leaves "y" and "z". Slot 0 of the parsed list is
  // kept for the program name, hence a count of 3.
  ASSERT_EQ(many.Start({"db", "x", "y", "z"}), 0);
  ASSERT_EQ(many.GetArgC(), 3);
  EXPECT_STREQ(many.GetArgV()[1], "y");
  EXPECT_STREQ(many.GetArgV()[2], "z");
}

// Calls Parse directly to see its codes, so each block has to register the options itself first
// and put a program name in slot 0.
TEST(ToolOptions, MissingItemsGiveTheirCodesAndMessages) {
  {
    ConsoleCapture capture;
    OptionTool tool;
    tool.withMandatory = true;
    std::vector<const char*> args{"tool"};
    tool.RegisterOptions();
    // Both the option and the parameter are missing and both are reported, but the code of the
    // missing option, -3, is the one returned.
    EXPECT_EQ(tool.Parse(1, args.data()), -3);
    EXPECT_EQ(capture.Flat(),
              "Error: Mandatory option '-must' was not given; use option '-h' for obtaining a help text.\n"
              "Error: Mandatory argument <url> was not given; use option '-h' for obtaining a help text.\n");
    EXPECT_EQ(tool.GetErrorCount(), 2);
  }
  {
    ConsoleCapture capture;
    OptionTool tool;
    std::vector<const char*> args{"tool"};
    tool.RegisterOptions();
    // Without "-must" in the registration only <url> is missing, which gives -4.
    EXPECT_EQ(tool.Parse(1, args.data()), -4);
  }
  {
    ConsoleCapture capture;
    OptionTool tool;
    std::vector<const char*> args{"tool", "-size"};
    tool.RegisterOptions();
    // "-size" is the last argument and finds no value. <url> is missing here as well, yet the code
    // is -1.
    EXPECT_EQ(tool.Parse(2, args.data()), -1);
    EXPECT_NE(capture.Flat().find("Missing argument for '-size' option; use option '-h'"), std::string::npos);
  }
  {
    // An error that carries no code of its own: -5.
    ConsoleCapture capture;
    // The response file can't be opened, and its "@" argument then counts as a plain one and fills
    // <url>. So no parameter is missing, and the failed opening is the only error.
    OptionTool tool;
    std::vector<const char*> args{"tool", "@/nonexistent/list", "-v"};
    tool.RegisterOptions();
    EXPECT_EQ(tool.Parse(3, args.data()), -5);
  }
}

// The usage goes to the output console and the messages to the error console, so both are captured
// and checked apart.
TEST(ToolOptions, HelpPrintsUsageAndRunsNoPhase) {
  ConsoleCapture errors;
  ConsoleCapture out(ZrConsole::Out());
  OptionTool tool;
  tool.withMandatory = true;
  EXPECT_EQ(tool.Start({"-h"}), 0);  // below verbosity 2 missing items are not reported
  EXPECT_TRUE(tool.phases.empty());
  EXPECT_EQ(errors.Text(), "");
  const std::string usage = out.Text();
  // rfind with position 0 can match only at the start of the text, so this checks how the usage
  // begins. Optional items stand in brackets; "-must" and <url> do not.
  EXPECT_EQ(usage.rfind("version \nUsage:\n  phasetool [-h] [-v[<level>]] [-size <n>] [-dontGC] -must <m> "
                        "[--] <url>\n            [<extra>] \n",
                        0),
            0u)
      << usage;
  // The "Actual:" line appears for "-h" because this very run was given that option.
  EXPECT_NE(usage.find("Options:\n  -h       Show this help text.\n           Actual: Option is specified\n"),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("  -size    Size.\n           Default: 16\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("Arguments:\n  The address. More. \n  Default <extra>: none\nCopyright:\n"),
            std::string::npos)
      << usage;
  OptionTool verbose;
  verbose.withMandatory = true;
  // The errors counted are the missing "-must" and the missing <url>.
  EXPECT_EQ(verbose.Start({"-h", "-v"}), 2);  // verbosity 2: reported, hint left out
  EXPECT_NE(errors.Flat().find("Mandatory option '-must' was not given.\n"), std::string::npos) << errors.Text();
}

// Reads values through the default text of options built by hand, so no command line is needed,
// then tries registrations that must be refused.
TEST(ToolOptions, ValueReadingsAndRegistration) {
  struct Case {
    const char* value;
    int code;
    int32_t number;
  } numbers[] = {{"12", 0, 12}, {"2k", 0, 2048}, {"3M", 0, 3 << 20}, {"1g", 0, 1 << 30},
                 {"1T", 0, 0},  {"5x", 0, 5},    {"x5", -2037, 0}};
  for (const Case& c : numbers) {
    ZrOption option(ZrOption::OPTIONAL, "-n", "", ZrOption::MANDATORYARGUMENT, "n", c.value, nullptr, nullptr);
    // Starting from -1 shows that a reading which succeeds does store its result, also when that
    // result is 0 as for "1T".
    int32_t value = -1;
    EXPECT_EQ(option.GetActualValue(value), c.code) << c.value;
    if (c.code == 0) {
      EXPECT_EQ(value, c.number) << c.value;
    }
  }
  // With neither a default nor a state there is no text to read, and both the number and the
  // string reading answer -2026.
  ZrOption empty(ZrOption::OPTIONAL, "-n", "", ZrOption::MANDATORYARGUMENT, "n", nullptr, nullptr, nullptr);
  int32_t number = 0;
  ZrString text;
  EXPECT_EQ(empty.GetActualValue(number), -2026);
  EXPECT_EQ(empty.GetActualValue(text), -2026);
  for (auto [value, flag] : {std::pair{"0", 0}, {"false", 0}, {"F", 0}, {"1", 1}, {"true", 1}, {"T", 1}}) {
    ZrOption option(ZrOption::OPTIONAL, "-b", "", ZrOption::OPTIONALARGUMENT, "b", value, nullptr, nullptr);
    // 9 is neither of the two possible results, so a reading that stored nothing would be noticed.
    unsigned short result = 9;
    EXPECT_EQ(option.GetActualValue(result), 0);
    EXPECT_EQ(result, flag) << value;
  }
  ZrOption odd(ZrOption::OPTIONAL, "-b", "", ZrOption::OPTIONALARGUMENT, "b", "yes", nullptr, nullptr);
  unsigned short flag = 0;
  EXPECT_EQ(odd.GetActualValue(flag), -2037);
  OptionTool tool;
  tool.RegisterOptions();
  // A name can be registered once only; a second attempt returns null, for options and for
  // positional parameters alike.
  EXPECT_EQ(tool.RegisterOption(ZrOption::OPTIONAL, "-size", "", ZrOption::NOARGUMENT, nullptr, nullptr, nullptr,
                                nullptr),
            nullptr);
  EXPECT_EQ(tool.RegisterPositionalParameter(ZrOption::OPTIONAL, "url", "", nullptr), nullptr);
  ZrString value;
  // A name that was never registered gives the same code as an option without a value.
  EXPECT_EQ(tool.GetOptionValue("-nothing", value), -2026);
}

// A negative result ends the run at that phase: after a failed Run neither Statistics nor Close
// follows. The exit code is 1 and not 7, since failures are counted and their codes are not passed
// on.
TEST(ToolPhases, FailuresStopThePhasesAndCountAsErrors) {
  struct Case {
    int open, run;
    std::vector<std::string> phases;
  } cases[] = {{0, 0, {"Open", "Run", "Statistics", "Close"}}, {-7, 0, {"Open"}}, {0, -7, {"Open", "Run"}}};
  for (const Case& c : cases) {
    OptionTool tool;
    tool.openResult = c.open;
    tool.runResult = c.run;
    EXPECT_EQ(tool.Start({"db"}), c.open < 0 || c.run < 0 ? 1 : 0);
    EXPECT_EQ(tool.phases, c.phases);
  }
  ConsoleCapture capture;
  OptionTool tool;
  // Parsing goes on after the first unknown option, so both are counted.
  EXPECT_EQ(tool.Start({"-x", "-y", "db"}), 2);  // the exit code is the error count
  EXPECT_STREQ(tool.GetOutputName().StrGet(), "phasetool");
}

// Follows one command line through two nested files. The inner one supplies the size, the url and
// "extra"; then the outer one goes on with "db", and after it the command line with "more".
TEST(ToolResponseFiles, TokensQuotesNestingAndMissingFiles) {
  TempDir dir;
  const std::string inner = dir.path() + "/inner.rsp";
  const std::string outer = dir.path() + "/outer.rsp";
  // Tab, line feed and blanks all separate tokens, and the quotes keep the blanks inside "@not a
  // file".
  std::ofstream(inner) << "-size\t12\n\"@not a file\"  extra\n";
  std::ofstream(outer) << "-v3 @" << inner << " db \"\" ignored\n";
  ConsoleCapture capture;
  OptionTool tool;
  const std::string at = "@" + outer;
  ASSERT_EQ(tool.Start({at.c_str(), "more"}), 0) << capture.Text();
  ZrString size, url, extra;
  EXPECT_EQ(tool.GetVerbosity(), 3);
  tool.GetOptionValue("-size", size);
  tool.GetOptionValue("url", url);
  tool.GetOptionValue("extra", extra);
  EXPECT_STREQ(size.StrGet(), "12");
  EXPECT_STREQ(url.StrGet(), "@not a file");  // a quoted token is never a response file
  EXPECT_STREQ(extra.StrGet(), "extra");
  // "db" follows; the empty quoted token ends the outer file before "ignored".
  ASSERT_EQ(tool.GetArgC(), 3);
  EXPECT_STREQ(tool.GetArgV()[1], "db");
  EXPECT_STREQ(tool.GetArgV()[2], "more");

  OptionTool missing;
  // The file that can't be opened is the single error: the argument itself is then used as the
  // <url>, as the last check shows.
  EXPECT_EQ(missing.Start({"@missing"}), 1);
  EXPECT_NE(capture.Flat().find("phasetool: Error: Can't open response file missing for reading.\n"),
            std::string::npos);
  ZrString taken;
  missing.GetOptionValue("url", taken);
  EXPECT_STREQ(taken.StrGet(), "@missing");
}

// The file's only token names the file again, so each read opens it once more until the limit of
// open files is reached.
TEST(ToolResponseFiles, ASelfNamingFileStopsAtSixteen) {
  TempDir dir;
  const std::string self = dir.path() + "/self.rsp";
  std::ofstream(self) << "@" << self << "\n";
  ConsoleCapture capture;
  OptionTool tool;
  const std::string at = "@" + self;
  EXPECT_EQ(tool.Start({at.c_str()}), 2);  // the overflow and the missing <url>
  // The path makes the message longer than a console line, so the text is compared with its
  // wrapping undone.
  const std::string text = capture.Flat();
  const std::string message = "Stack overflow at reading response file " + self + "; maybe a recursive read?";
  EXPECT_NE(text.find(message), std::string::npos) << text;
  // The first and the last place of the message are the same, so it was printed exactly once.
  EXPECT_EQ(text.find(message), text.rfind(message));
}

// The part of the token beyond 1023 characters is dropped and does not become a token of its own;
// otherwise "extra" would hold more of the "a"s and not "b". No line feed follows "b", so the end
// of the file must end a token too.
TEST(ToolResponseFiles, LongTokensAreCut) {
  TempDir dir;
  const std::string path = dir.path() + "/long.rsp";
  std::ofstream(path) << std::string(3000, 'a') << " b";
  OptionTool tool;
  const std::string at = "@" + path;
  ASSERT_EQ(tool.Start({at.c_str()}), 0);
  // The std::string on the right makes this a comparison of contents, not of pointers.
  EXPECT_EQ(tool.FindPositional("url")->GetActualValue(), std::string(1023, 'a'));
  EXPECT_STREQ(tool.FindPositional("extra")->GetActualValue(), "b");
}
