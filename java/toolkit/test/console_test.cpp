// The word wrap of the console writer and the prefixes of the message output.
#include <gtest/gtest.h>

#include "toolfixture.h"
#include "zrapplication.h"

namespace {
// Adds nothing to the base; it lets the tests write messages without a whole tool.
class Output : public ZrApplicationOutput {};
}  // namespace

TEST(ToolConsole, LongMessagesWrapAtTheLastBlankUnderThePrefix) {
  ConsoleCapture capture;
  Output out;
  out.SetOutputName(ZrString("zrgc"));
  out.SetVerbosity(2);
  std::string words;
  for (int i = 0; i < 20; ++i) words += (i > 0 ? " word" : "word") + std::to_string(i);
  // The first line holds the prefix and ten words, 12 + 59 = 71 columns; " word10" would bring it
  // to 78, so the wrap comes before it.
  out.Info("%s\n", words.c_str());
  const std::string text = capture.Text();
  // "zrgc: Info: " is 12 wide; lines stay within 76 columns.
  EXPECT_EQ(text,
            "zrgc: Info: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9\n"
            "            word10 word11 word12 word13 word14 word15 word16 word17 word18\n"
            "            word19\n");
}

// The indent of 2 and " 1. " put the tab at column 6, so the hanging indent is 6 - 2 = 4 and
// continuation lines start at 2 + 4.
TEST(ToolConsole, TabsHangContinuationLinesAndFormFeedsShowAtOnce) {
  ConsoleCapture capture;
  ZrConsole& console = ZrConsole::Err();
  console.Write(" 1. \tThe object is reachable from one object which fulfils one of the conditions 1.-3.\n", 2);
  EXPECT_EQ(capture.Text(),
            "   1. The object is reachable from one object which fulfils one of the\n"
            "      conditions 1.-3.\n");
  console.Write("mark  ", 0);
  console.Write(".\f", 0);
  EXPECT_EQ(capture.Text().substr(capture.Text().size() - 7), "mark  .");  // shown without a line end
  EXPECT_EQ(console.GetLineLength(), 7);
  // The form feed has written the buffer and forgotten its blanks, so there is no place to wrap.
  // With 7 columns used, 69 characters fill the line to 76 and the other 11 follow on the next.
  console.Write(std::string(80, 'x').c_str(), 0);  // no blank: cut at the width
  console.Write("\n", 0);
  EXPECT_NE(capture.Text().find("mark  ." + std::string(69, 'x') + "\n" + std::string(11, 'x') + "\n"),
            std::string::npos)
      << capture.Text();
}

// A message that continues an open line gets no prefix, so "." follows "sweep " directly. An error
// first ends that line and then starts with its own prefix. The detail message stays out at
// verbosity 2.
TEST(ToolConsole, VerbosityLevelsAndErrorsEndAPartialLine) {
  ConsoleCapture capture;
  Output out;
  out.Info("unset verbosity prints nothing\n");
  out.Error("nor errors\n");
  EXPECT_EQ(capture.Text(), "");
  out.SetVerbosity(2);
  out.Info(ZrApplicationOutput::VERBOSE_DETAIL, "detail\n");
  out.Info("sweep ");
  out.Info(".\f");
  out.Error("Mark() failed with error %d: %s.\n", -2017, "gone");
  EXPECT_EQ(capture.Text(), "Info: sweep .\nError: Mark() failed with error -2017: gone.\n");
}
