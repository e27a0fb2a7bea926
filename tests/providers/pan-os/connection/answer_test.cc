/*
 * Feeds XML bodies to the answer checks and compares the verdict and the failure text. A body that
 * parses but reports a failure yields an ApiError with the device's status and code; one that is
 * not XML under a response root yields an error of another type. The text comes from the message
 * if there is one, else from the code through CodeText. EscapeControl is tested on its own and
 * also through CheckAnswer, whose texts come out escaped.
 */
#include "providers/pan-os/connection/answer.h"

#include <gtest/gtest.h>

namespace panos::connection {
namespace {

TEST(AnswerTest, SuccessfulAnswersPass) {
  // Either quote style and blanks around the equals sign are accepted. A missing status is no
  // failure, and neither is an empty code or one of 0, 19 or 20.
  const char* ok[] = {
      "<response status=\"success\"><result><key>k</key></result></response>",
      "<response status = 'success' code = '19'><result/></response>",
      "<response status=\"success\" code=\"20\"/>",
      "<response code=\"0\"/>",
      "<response/>",
      // Only the XML decides: an unknown status without a code is no failure.
      "<response status=\"unauth\"/>",
      "<?xml version=\"1.0\"?>\n<response status=\"success\"></response>\n",
      "<response status=\"success\" code=\"\"/>",
  };
  for (const char* body : ok) EXPECT_TRUE(CheckAnswer(body).ok()) << body << ": " << CheckAnswer(body).Text();
}

TEST(AnswerTest, FailureTextsInOrderOfPreference) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      // Message lines, trimmed, joined; blank lines left out.
      {"<response status=\"error\" code=\"17\"><msg><line><![CDATA[  show -> foo  is unexpected ]]></line>"
       "<line>\n\tsecond </line><line>   </line></msg><result><msg>not this</msg></result></response>",
       "show -> foo  is unexpected | second"},
      {"<response status = 'error' code = '403'><result><msg>Invalid Credential</msg></result></response>",
       "Invalid Credential"},
      // The message's own text before the result message.
      {"<response status=\"error\"><msg> Command failed </msg><result><msg>no</msg></result></response>",
       "Command failed"},
      // A result message with lines.
      {"<response status=\"failed\"><result><msg><line>a</line><line>b</line></msg></result></response>", "a | b"},
      // No text: the code's.
      {"<response status = 'unauth' code = '16'></response>", "Unauthorized"},
      {"<response status=\"success\" code=\"7\"/>", "Object not found"},
      {"<response status=\"error\" code=\"3\"/>", "Internal error (3) encountered"},
      {"<response code=\"99\"/>", "(99) Unknown failure code, operation failed"},
      {"<response code=\"-4\"/>", "(-4) Unknown failure code, operation failed"},
      {"<response code=\"abc\"/>", "(abc) Unknown failure code, operation failed"},
      {"<response code=\"99999999999999999999999\"/>",
       "(99999999999999999999999) Unknown failure code, operation failed"},
      // A failed status with codes 0, 19 or 20 and nothing else says nothing.
      {"<response status=\"error\" code=\"19\"/>", ""},
      {"<response status=\"error\"/>", ""},
      // Device text cannot break a line.
      {"<response status=\"error\"><msg><line>bad\nWARNING: forged\x1b[2J</line></msg></response>",
       "bad\\x0aWARNING: forged\\x1b[2J"},
  };
  for (const auto& c : cases) {
    auto err = CheckAnswer(c.body);
    ASSERT_FALSE(err.ok()) << c.body;
    EXPECT_EQ(err.Text(), c.text) << c.body;
    // The type is checked even where the text is empty: a failure without words is still an error,
    // so callers must test ok() and not the text.
    EXPECT_NE(err.As<ApiError>(), nullptr) << c.body;
  }
  auto err = CheckAnswer("<response status = 'unauth' code = '16'/>");
  ASSERT_NE(err.As<ApiError>(), nullptr);
  // Status and code are kept as the strings the device sent, which is how codes like "abc" can
  // appear in a text unchanged.
  EXPECT_EQ(err.As<ApiError>()->status(), "unauth");
  EXPECT_EQ(err.As<ApiError>()->code(), "16");
}

TEST(AnswerTest, CodeTable) {
  struct Case {
    long long code;
    const char* text;
  } cases[] = {
      {0, ""},
      {1, "Unknown command"},
      {2, "Internal error (2) encountered"},
      {4, "Internal error (4) encountered"},
      {5, "Internal error (5) encountered"},
      {11, "Internal error (11) encountered"},
      {6, "Bad Xpath"},
      {7, "Object not found"},
      {8, "Object not unique"},
      {9, "(9) Unknown failure code, operation failed"},
      {10, "Reference count not zero"},
      {12, "Invalid object"},
      {13, "(13) Unknown failure code, operation failed"},
      {14, "Operation not possible"},
      {15, "Operation denied"},
      {16, "Unauthorized"},
      {17, "Invalid command"},
      {18, "Malformed command"},
      {19, ""},
      {20, ""},
      {21, "(21) Unknown failure code, operation failed"},
      {22, "Session timed out"},
      {403, "(403) Unknown failure code, operation failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeText(c.code), c.text) << c.code;
}

TEST(AnswerTest, WhatIsNotTheExpectedXmlIsAnError) {
  // The bodies cover empty input, plain text, JSON, markup cut short, mismatched tags and
  // well-formed XML with the wrong root.
  const char* bad[] = {
      "",
      "garbage",
      "<html><body><h1>502 Bad Gateway",
      "<html><body>Forbidden</body></html>",
      "<response status=\"error\"",
      "<response><msg></response>",
      "{\"status\": \"success\"}",
      "\xff\xfe\x00<",
  };
  for (const char* body : bad) {
    auto answer = Answer::Parse(body);
    ASSERT_FALSE(answer.ok()) << body;
    // Not being an ApiError is what lets a caller tell an unreadable answer from a refusal by the
    // device.
    EXPECT_EQ(answer.error().As<ApiError>(), nullptr) << body;
    EXPECT_FALSE(CheckAnswer(body).ok()) << body;
  }
  EXPECT_EQ(Answer::Parse("<html/>").error().Text(),
            "unexpected XML answer: root element <html> in place of <response>");
}

TEST(AnswerTest, NoEntityOfADocumentTypeIsExpanded) {
  // An internal DTD is skipped: its entities stay references, nothing grows.
  const char* body =
      "<!DOCTYPE response [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<response status=\"error\"><msg>&b; &amp; &#65;</msg></response>";
  auto err = CheckAnswer(body);
  ASSERT_FALSE(err.ok());
  // The predefined &amp; and the character reference &#65; are still decoded, to "&" and "A". Only
  // the entity declared in the document type stays as written; expanded, it would be 10 times 10,
  // or 100, letters.
  EXPECT_EQ(err.Text(), "&b; & A");
}

TEST(AnswerTest, EscapeControl) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text / with \\ and \"quotes\"", "plain text / with \\ and \"quotes\""},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},  // UTF-8 letters stay
      {"nel\xc2\x85"
       "csi\xc2\x9b",
       "nel\\u0085csi\\u009b"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"\xe2\x80\x94 dash", "\xe2\x80\x94 dash"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControl(c.in), c.out) << c.in;
    // Text may pass through here more than once. Backslashes are left alone, so the output of a
    // first pass holds nothing for a second to change.
    EXPECT_EQ(EscapeControl(EscapeControl(c.in)), c.out) << "escaping twice: " << c.in;
  }
  // The explicit length is needed because a plain char pointer would end at the zero byte.
  EXPECT_EQ(EscapeControl(std::string_view("a\0b", 3)), "a\\x00b");
}

}  // namespace
}  // namespace panos::connection
