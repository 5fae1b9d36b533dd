// The scanner: token numbers per rule and priority, longest match, literal
// values, line counting and the syntax-error text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oqltestsupport.h"
#include "zrconfiglookup.h"
#include "zrint64.h"
#include "zroqlerror.h"
#include "zroqlscanner.h"

namespace {

// Runs ZrOqlScanner over short texts and compares its tokens, lexemes and recorded errors with
// expected ones. A scan calls Next until it answers 0, which stands both for the end of the text
// and for a refused token; Failed and the error count tell the two apart. Tokens collects the
// whole stream for the table of token numbers, and First hands back one token with its lexeme. The
// tests of errors build a scanner of their own, since they need its state and its error manager
// after the scan.
std::vector<int> Tokens(const std::string& text, ZrOqlErrorMgr* errors = nullptr) {
  ZrOqlErrorMgr own;
  ZrOqlScanner scanner(text.c_str(), errors != nullptr ? errors : &own);
  std::vector<int> tokens;
  ZrOqlLexeme lexeme;
  for (int t = scanner.Next(lexeme); t != 0; t = scanner.Next(lexeme)) tokens.push_back(t);
  return tokens;
}

// The first token and its lexeme.
int First(const std::string& text, ZrOqlLexeme& lexeme) {
  // Scanner and manager end with this call while the callers go on reading name, bytes and text,
  // so a lexeme must not point into either of them. A refusal shows here only as token 0.
  ZrOqlErrorMgr errors;
  ZrOqlScanner scanner(text.c_str(), &errors);
  return scanner.Next(lexeme);
}

using V = std::vector<int>;

// Keywords match in all upper or all lower case, so Select and Nil are plain names (334). The two
// words of order by share one case and have exactly one blank between them: a second blank, a tab
// or ORDER by gives two names. The longest match wins, so a=<IGNORECASE> has the operator =<
// (282), while a blank after the = leaves = and < apart (279, 285). 1e5 is the integer 1 and the
// name e5, and 1..2 keeps the .. whole (337, 272, 337).
TEST(OqlScanner, TokenTable) {
  struct Case {
    const char* text;
    V tokens;
  } cases[] = {
      {"SELECT x FROM y", {261, 334, 262, 334}},
      {"select x from y", {261, 334, 262, 334}},
      {"Select x From y", {334, 334, 334, 334}},
      {"order by group by for all", {266, 264, 277}},
      {"ORDER BY GROUP BY FOR ALL forall", {266, 264, 277, 277}},
      {"order  by", {334, 334}},
      {"Order By ORDER by <SOME <Some", {334, 334, 334, 334, 289, 285, 334}},
      {"order\tby", {334, 334}},
      {"a=<IGNORECASE>b", {334, 282, 334, 286, 334}},
      {"a = <IGNORECASE> b", {334, 279, 285, 334, 286, 334}},
      {"== != <> =< ==< !=< <>< like< LIKE< like <", {279, 280, 280, 282, 282, 283, 283, 284, 284, 281, 285}},
      {"< > <= >= <some <any <all << >< <=< >=<", {285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 295}},
      {"+ - * / % mod MOD union except intersect in", {296, 297, 300, 301, 302, 302, 302, 298, 299, 303, 304}},
      {"! not && and || or", {305, 305, 275, 275, 274, 274}},
      {". -> .. , : ; ( ) [ ]", {307, 307, 272, 270, 273, 341, 308, 309, 310, 311}},
      {"null NULL undefined nil Nil", {331, 331, 331, 331, 334}},
      {"exists all define as count sum min max avg element first last distinct",
       {276, 278, 312, 313, 314, 315, 316, 317, 318, 319, 320, 321, 322}},
      {"listtoset flatten abs set bag list array struct true false extent this asc desc unique for where having",
       {323, 324, 325, 326, 327, 328, 329, 330, 332, 333, 340, 342, 343, 344, 345, 346, 263, 265}},
      {"1e5", {337, 334}},
      {"1. .5", {337, 307, 307, 337}},
      {"1..2", {337, 272, 337}},
      {"1.5 1.5e 1.5e-3 0x1F 12", {336, 336, 336, 337, 337}},
      {"selectx select_1 a@b", {334, 334, 334}},
      {"/* a\n b */ x // c\n y", {334, 334}},
      {"x /* open", {334}},
      {"''", {}},
      {"x '", {334}},
      {"'\n'", {}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    V tokens = Tokens(c.text);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

// A backslash is dropped from the name: \from is a name although from is a keyword, and x\.y is
// one name instead of three tokens. select\.x shows that the longer match also beats the keyword
// at its start. $12 gives the digits without the sign.
TEST(OqlScanner, IdentifierForms) {
  struct Case {
    const char* text;
    int token;
    const char* name;
  } cases[] = {
      {"\\from", 334, "from"},      {"x\\.y", 334, "x.y"},   {"a\\.b\\.c", 334, "a.b.c"},
      {"$12", 339, "12"},           {"this", 342, "this"},   {"Person", 334, "Person"},
      {"select\\.x", 334, "select.x"},
  };
  for (const Case& c : cases) {
    ZrOqlLexeme lexeme;
    EXPECT_EQ(First(c.text, lexeme), c.token) << c.text;
    EXPECT_EQ(lexeme.name, c.name) << c.text;
  }
}

// A character that no rule takes fails the statement with a syntax error
// naming it; nothing of the text goes to standard output or standard
// error. A carriage return parts tokens as a blank does.
TEST(OqlScanner, UnmatchedCharactersFailTheStatement) {
  struct Case {
    const char* text;
    V tokens;           // before the stream ends
    const char* token;  // the character named by the error; null: no error
    const char* line;   // the line text of the error
  } cases[] = {
      {"$x", {}, "$", ""},
      {"x # y", {334}, "#", ""},
      {"x ? y", {334}, "?", ""},
      {"a & b", {334}, "&", ""},
      {"a\n\x1b[2J b", {334}, "\x1b", "\x1b[2J b"},
      {"name = \x80", {334, 279}, "\x80", ""},
      {"'", {}, "'", ""},
      {"select x\r\nfrom y\r\n", {261, 334, 262, 334}, nullptr, ""},
      {"a\rb", {334, 334}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZrOqlErrorMgr errors;
    ZrOqlScanner scanner(c.text, &errors);
    V tokens;
    ZrOqlLexeme lexeme;
    for (int t = scanner.Next(lexeme); t != 0; t = scanner.Next(lexeme)) tokens.push_back(t);
    std::fflush(stdout);
    std::fflush(stderr);
    // Both captures are ended before the ASSERT below can leave the test with one still open.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tokens, c.tokens);
    if (c.token == nullptr) {
      EXPECT_EQ(errors.Count(), 0);
      EXPECT_FALSE(scanner.Failed());
      continue;
    }
    EXPECT_TRUE(scanner.Failed());
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors[0].Code(), -3003);
    const int line = c.line[0] != '\0' ? 2 : 1;
    EXPECT_EQ(std::string(errors[0].Text().StrGet()), std::string("unmatched character at token '") + c.token +
                                                          "' in line: \n" + std::to_string(line) + ":\"" + c.line +
                                                          "\"");
  }
}

TEST(OqlScanner, LiteralValues) {
  ZrOqlLexeme lexeme;
  // One token reaches through the last quote: the name holds all nine characters of the text, the
  // value just the one byte a.
  ASSERT_EQ(First("'a' = 'b'", lexeme), 335);
  EXPECT_EQ(lexeme.name, "'a' = 'b'");
  EXPECT_EQ(lexeme.size, 1);
  EXPECT_EQ(lexeme.bytes[0], 'a');

  ASSERT_EQ(First("1.5e-3", lexeme), 336);
  double d;
  // The value arrives as raw bytes; copying it into a variable of the right type asks no alignment
  // of the buffer.
  std::memcpy(&d, lexeme.bytes, 8);
  EXPECT_DOUBLE_EQ(d, 1.5e-3);

  // Integer literals: decimal digits (leading zeros included) or a
  // hexadecimal number; the leaf keeps the text as written.
  struct IntegerCase {
    const char* text;
    int64_t value;
  } integers[] = {
      {"0x1F", 31}, {"0X1f", 31}, {"0", 0}, {"00", 0}, {"7", 7}, {"007", 7}, {"08", 8}, {"09", 9},
      {"010", 10}, {"0123456789", 123456789}, {"9223372036854775807", INT64_MAX},
  };
  // A leading zero does not switch to octal: 010 is 10, and 08 and 09 are numbers too.
  for (const IntegerCase& c : integers) {
    ASSERT_EQ(First(c.text, lexeme), 337) << c.text;
    ZrInt64 i;
    std::memcpy(&i, lexeme.bytes, 8);
    EXPECT_TRUE(i == ZrInt64(c.value)) << c.text;
    EXPECT_EQ(lexeme.name, c.text);
  }

  ASSERT_EQ(First("TRUE", lexeme), 332);
  EXPECT_EQ(lexeme.name, "true");
  EXPECT_EQ(lexeme.bytes[0], 1);
  ASSERT_EQ(First("false", lexeme), 333);
  EXPECT_EQ(lexeme.size, 1);
  EXPECT_EQ(lexeme.bytes[0], 0);
  // The lexeme still holds false from the call before, so the empty name shows that nil clears
  // what the last token left.
  ASSERT_EQ(First("undefined", lexeme), 331);
  EXPECT_EQ(lexeme.leaf, ZrOqlLexeme::kNil);
  EXPECT_TRUE(lexeme.name.empty());

  // Backslash quote and double backslash lose their first backslash, while backslash n stays two
  // characters and a real line break is kept. The name still has the opening quote but no closing
  // one; text has neither.
  ASSERT_EQ(First("\"say \\\"hi\\\" a\\\\b \\n\nx\"", lexeme), 338);
  EXPECT_EQ(lexeme.name, "\"say \"hi\" a\\b \\n\nx");
  EXPECT_STREQ(lexeme.text.StrGet(), "say \"hi\" a\\b \\n\nx");
}

TEST(OqlScanner, UnicodeCharacterAndString) {
  ZrOqlErrorMgr errors;
  std::string text = "'\xc3\xa4' \"\xc3\xa4x\"";
  ZrOqlScanner scanner(text.c_str(), &errors, true, 0, 0);
  ZrOqlLexeme lexeme;
  ASSERT_EQ(scanner.Next(lexeme), 335);
  unsigned short wide;
  ASSERT_EQ(lexeme.size, 2);
  std::memcpy(&wide, lexeme.bytes, 2);
  // The bytes C3 A4 join to one two-byte value: 3 * 64 from the first and 36 from the second give
  // 228, which is 0xE4.
  EXPECT_EQ(wide, 0xE4);
  ASSERT_EQ(scanner.Next(lexeme), 338);
  ASSERT_TRUE(lexeme.hasValue);
  EXPECT_EQ(lexeme.text.Len(), 2);
}

// An integer literal stands for a 64-bit value or is refused: the largest
// value, the smallest one behind a minus, hexadecimal numbers of at most 64
// bits; anything beyond records -3003 with the wrong-format text and ends
// the token stream instead of wrapping.
TEST(OqlScanner, IntegerLiteralsBeyond64BitsAreRefused) {
  struct Case {
    const char* text;
    const char* literal;  // the integer's text; null: no integer is scanned
    // The 64 bits of the leaf as a signed number. The minus is a token of its own, so
    // -9223372036854775807 still yields the positive value; 9223372036854775808 is taken behind a
    // minus, where its bits read as INT64_MIN. Blanks, line breaks and comments between the two do
    // not matter, but a minus inside a comment does not count. Hexadecimal digits fill the bits
    // directly, so sixteen F give -1. Refused rows hold 0, which is not compared.
    int64_t value;
    const char* refused;  // the refused literal; null: accepted
  } cases[] = {
      {"9223372036854775807", "9223372036854775807", INT64_MAX, nullptr},
      {"0009223372036854775807", "0009223372036854775807", INT64_MAX, nullptr},
      {"9223372036854775808", nullptr, 0, "9223372036854775808"},
      {"18446744073709551616", nullptr, 0, "18446744073709551616"},
      {"99999999999999999999999", nullptr, 0, "99999999999999999999999"},
      {"-9223372036854775808", "9223372036854775808", INT64_MIN, nullptr},
      {"x - \n 9223372036854775808", "9223372036854775808", INT64_MIN, nullptr},
      {"- /* minus */ 9223372036854775808", "9223372036854775808", INT64_MIN, nullptr},
      {"x // no minus -\n9223372036854775808", nullptr, 0, "9223372036854775808"},
      {"-9223372036854775809", nullptr, 0, "9223372036854775809"},
      {"-18446744073709551616", nullptr, 0, "18446744073709551616"},
      {"-9223372036854775807", "9223372036854775807", INT64_MAX, nullptr},
      {"0x7FFFFFFFFFFFFFFF", "0x7FFFFFFFFFFFFFFF", INT64_MAX, nullptr},
      {"0xFFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFF", -1, nullptr},
      {"0x00000000000000001F", "0x00000000000000001F", 31, nullptr},
      {"0x10000000000000000", nullptr, 0, "0x10000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZrOqlErrorMgr errors;
    ZrOqlScanner scanner(c.text, &errors);
    ZrOqlLexeme lexeme;
    std::string literal;
    ZrInt64 value;
    for (int t = scanner.Next(lexeme); t != 0; t = scanner.Next(lexeme)) {
      if (t != 337) continue;
      literal = lexeme.name;
      std::memcpy(&value, lexeme.bytes, 8);
    }
    if (c.refused == nullptr) {
      EXPECT_EQ(errors.Count(), 0);
      EXPECT_FALSE(scanner.Failed());
      EXPECT_EQ(literal, c.literal);
      EXPECT_TRUE(value == ZrInt64(c.value));
    } else {
      EXPECT_TRUE(literal.empty());
      EXPECT_TRUE(scanner.Failed());
      EXPECT_EQ(errors.Count(), 1);
      // Leaves this row without reading a missing error; an ASSERT would end the test and skip the
      // remaining rows.
      if (errors.Count() < 1) continue;
      EXPECT_EQ(errors[0].Code(), -3003);
      EXPECT_EQ(std::string(errors[0].Text().StrGet()),
                std::string("wrong format of \"") + c.refused +
                    "\". Please use the format %S Please take care of parentheses and blanks.");
    }
  }
}

TEST(OqlScanner, StringLimits) {
  struct Case {
    // Counts the characters between the quotes: 4094 is the longest accepted here, and 4095 is
    // refused.
    size_t length;
    bool closed;
    const char* error;  // null: accepted
  } cases[] = {{4094, true, nullptr}, {4095, true, "string literal to long"}, {3, false, "unterminated string literal"}};
  for (const Case& c : cases) {
    ZrOqlErrorMgr errors;
    std::string text = "\"" + std::string(c.length, 's') + (c.closed ? "\" x" : "");
    ZrOqlScanner scanner(text.c_str(), &errors);
    ZrOqlLexeme lexeme;
    int token = scanner.Next(lexeme);
    if (c.error == nullptr) {
      EXPECT_EQ(token, 338);
      EXPECT_EQ(lexeme.text.Len(), c.length);
      EXPECT_EQ(scanner.Next(lexeme), 334);
      EXPECT_EQ(errors.Count(), 0);
    } else {
      EXPECT_EQ(token, 0) << c.length;
      EXPECT_EQ(scanner.Next(lexeme), 0);  // the stream has ended
      ASSERT_EQ(errors.Count(), 1);
      EXPECT_EQ(errors[0].Code(), -3003);
      // rfind with position 0 finds the text at the very start or not at all, so this compares the
      // prefix and leaves the rest of the message open.
      EXPECT_EQ(std::string(errors[0].Text().StrGet()).rfind(c.error, 0), 0u) << errors[0].Text().StrGet();
    }
  }
}

// The length check comes before a number is read: 20000 digits give the same error as a name or a
// quoted text, not the wrong-format one for integers.
TEST(OqlScanner, TokenLongerThanInputBuffer) {
  for (std::string text : {std::string(20000, 'a'), std::string(20000, '7'), "'" + std::string(20000, 'c') + "'"}) {
    ZrOqlErrorMgr errors;
    ZrOqlScanner scanner(text.c_str(), &errors);
    ZrOqlLexeme lexeme;
    EXPECT_EQ(scanner.Next(lexeme), 0);
    EXPECT_EQ(scanner.Next(lexeme), 0);
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors[0].Code(), -3003);
    EXPECT_EQ(std::string(errors[0].Text().StrGet()).rfind("token to long at token '", 0), 0u);
  }
  // Marks 16383 bytes as a length that still passes; nothing is tested between that and 20000.
  std::string fits(16383, 'a');
  EXPECT_EQ(Tokens(fits), V{334});
}

// A syntax error's text shows the token and the line cut to their first
// kShownText bytes (a Unicode statement's at a whole character), so that a
// long line never overflows the message, which ended a process without
// configuration.
TEST(OqlScanner, SyntaxErrorTextOfALongLineIsCut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process exits with 0 only for one error with exactly the expected text, so a crash
  // or another cut fails the test. What DefaultConfig changes there does not reach the other
  // tests.
  EXPECT_EXIT(
      {
        DefaultConfig(nullptr);
        const std::string line = Repeated("c", "+c", 20000) + "+" + std::string(20000, 'b');
        ZrOqlErrorMgr errors;
        const std::string text = "\n" + line;
        ZrOqlScanner scanner(text.c_str(), &errors);
        ZrOqlLexeme lexeme;
        while (scanner.Next(lexeme) != 0) {
        }
        const size_t shown = ZrOqlScanner::kShownText;
        const std::string expected = "token to long at token '" + std::string(shown, 'b') + "' in line: \n2:\"" +
                                     line.substr(0, shown) + "\"";
        std::exit(errors.Count() == 1 && errors[0].Text().StrGet() == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // A quote and then two-byte characters: the cut falls before the
  // character it would split.
  const std::string wide = "\"" + Repeated("\xc3\xa4", "\xc3\xa4", 1999) + "\" )";
  ZrOqlErrorMgr errors;
  const std::string text = "\n" + wide;
  ZrOqlScanner scanner(text.c_str(), &errors, true, 253, 0);
  ZrOqlLexeme lexeme;
  // Next goes on answering 0 once the stream has ended, so without the ASSERT a missing
  // parenthesis would loop for ever.
  for (int token = scanner.Next(lexeme); token != kTokRParen; token = scanner.Next(lexeme)) ASSERT_NE(token, 0);
  scanner.SyntaxError("parse error");
  ASSERT_EQ(errors.Count(), 1);
  const std::string message = errors[0].Text().StrGet();
  // The quote is one byte and each character two, so whole characters end at odd lengths. A cut at
  // kShownText would fall inside one and moves back by one byte. A failure adds the size instead
  // of the long text.
  EXPECT_TRUE(message ==
              "parse error at token ')' in line: \n2:\"" + wide.substr(0, ZrOqlScanner::kShownText - 1) + "\"")
      << message.size() << " bytes";
}

TEST(OqlScanner, LinesAndSyntaxErrorText) {
  ZrOqlErrorMgr errors;
  const char* text = "select x\nfrom y /* a\nb */ where\nz ) q";
  ZrOqlScanner scanner(text, &errors);
  ZrOqlLexeme lexeme;
  EXPECT_EQ(scanner.Line(), 1);
  scanner.Next(lexeme);
  scanner.SyntaxError("parse error");
  int token;
  while ((token = scanner.Next(lexeme)) != kTokRParen) ASSERT_NE(token, 0);
  // Three line breaks lie before the z, one of them inside the comment, which counts as well.
  EXPECT_EQ(scanner.Line(), 4);
  scanner.SyntaxError("parse error");
  scanner.SyntaxWarning("odd");
  ASSERT_EQ(errors.Count(), 3);
  EXPECT_STREQ(errors[0].Text().StrGet(), "parse error at token 'select' in line: \n1:\"\"");
  EXPECT_STREQ(errors[1].Text().StrGet(), "parse error at token ')' in line: \n4:\"z ) q\"");
  EXPECT_EQ(errors[2].Code(), -3004);
}

}  // namespace
