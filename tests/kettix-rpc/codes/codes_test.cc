#include "kettix-rpc/codes/codes.h"

#include <gtest/gtest.h>

namespace kettix_rpc::codes {
namespace {

struct Row {
  uint32_t number;
  const char* text;
  const char* json;
  int http;
};

const Row kRows[] = {
    {0, "OK", "\"OK\"", 200},
    {1, "Canceled", "\"CANCELLED\"", 408},
    {2, "Unknown", "\"UNKNOWN\"", 500},
    {3, "InvalidArgument", "\"INVALID_ARGUMENT\"", 400},
    {4, "DeadlineExceeded", "\"DEADLINE_EXCEEDED\"", 504},
    {5, "NotFound", "\"NOT_FOUND\"", 404},
    {6, "AlreadyExists", "\"ALREADY_EXISTS\"", 409},
    {7, "PermissionDenied", "\"PERMISSION_DENIED\"", 403},
    {8, "ResourceExhausted", "\"RESOURCE_EXHAUSTED\"", 429},
    {9, "FailedPrecondition", "\"FAILED_PRECONDITION\"", 412},
    {10, "Aborted", "\"ABORTED\"", 409},
    {11, "OutOfRange", "\"OUT_OF_RANGE\"", 400},
    {12, "Unimplemented", "\"UNIMPLEMENTED\"", 501},
    {13, "Internal", "\"INTERNAL\"", 500},
    {14, "Unavailable", "\"UNAVAILABLE\"", 503},
    {15, "DataLoss", "\"DATA_LOSS\"", 500},
    {16, "Unauthenticated", "\"UNAUTHENTICATED\"", 401},
};

TEST(Code, TextsJsonNamesAndHttpStatusOfEveryCode) {
  ASSERT_EQ(HTTPStatusByCode().size(), 17u);
  for (const Row& r : kRows) {
    Code c = static_cast<Code>(r.number);
    EXPECT_EQ(String(c), r.text);
    EXPECT_EQ(HTTPStatusByCode().at(c), r.http) << r.text;

    Code by_name = static_cast<Code>(99);
    EXPECT_TRUE(UnmarshalJSON(&by_name, r.json).ok()) << r.json;
    EXPECT_EQ(by_name, c);
    Code by_number = static_cast<Code>(99);
    EXPECT_TRUE(UnmarshalJSON(&by_number, std::to_string(r.number)).ok());
    EXPECT_EQ(by_number, c);
  }
  EXPECT_EQ(String(static_cast<Code>(17)), "Code(17)");
  EXPECT_EQ(String(static_cast<Code>(23)), "Code(23)");
  EXPECT_EQ(String(static_cast<Code>(4294967295u)), "Code(4294967295)");
}

TEST(Code, CodeByHttpStatusIsItsOwnTable) {
  const std::map<int, Code> want = {
      {200, Code::OK},
      {201, Code::OK},
      {202, Code::OK},
      {204, Code::OK},
      {400, Code::InvalidArgument},
      {401, Code::Unauthenticated},
      {403, Code::PermissionDenied},
      {404, Code::NotFound},
      {408, Code::Canceled},
      {500, Code::Internal},
      {501, Code::Unimplemented},
      {503, Code::Unavailable},
  };
  EXPECT_EQ(CodeByHTTPStatus(), want);
  // Two codes map to 409, yet 409 maps to none; 500 maps back to Internal only.
  EXPECT_EQ(CodeByHTTPStatus().count(409), 0u);
  for (int http : {412, 429, 504}) EXPECT_EQ(CodeByHTTPStatus().count(http), 0u) << http;
}

TEST(Code, UnmarshalJsonRefusals) {
  struct Case {
    std::string data;
    std::string error;
  } cases[] = {
      {"17", "invalid code: '\\x11'"},
      {"32", "invalid code: ' '"},
      {"39", "invalid code: '\\''"},
      {"92", "invalid code: '\\\\'"},
      {"10", ""},
      {"127", "invalid code: '\\x7f'"},
      {"160", "invalid code: '\\u00a0'"},
      {"233", "invalid code: '\xc3\xa9'"},
      {"55296", "invalid code: '\xef\xbf\xbd'"},
      {"1114112", "invalid code: '\xef\xbf\xbd'"},
      {"4294967295", "invalid code: '\xef\xbf\xbd'"},
      {"4294967296", "invalid code: \"4294967296\""},
      {"-1", "invalid code: \"-1\""},
      {"+1", "invalid code: \"+1\""},
      {"1.0", "invalid code: \"1.0\""},
      {" 1", "invalid code: \" 1\""},
      {"\"Canceled\"", "invalid code: \"\\\"Canceled\\\"\""},
      {"\"CANCELED\"", "invalid code: \"\\\"CANCELED\\\"\""},
      {"\"cancelled\"", "invalid code: \"\\\"cancelled\\\"\""},
      {"OK", "invalid code: \"OK\""},
      {"", "invalid code: \"\""},
      {"\"a\tb\n\x01\x7f\"", "invalid code: \"\\\"a\\tb\\n\\x01\\x7f\\\"\""},
      {"\xff\xfe", "invalid code: \"\\xff\\xfe\""},
      {"\xe2\x80\xa8", "invalid code: \"\\u2028\""},
      {"\xf0\x9f\x98\x80", "invalid code: \"\xf0\x9f\x98\x80\""},
      {"\xf3\xa0\x80\x81", "invalid code: \"\\U000e0001\""},
  };
  for (const Case& c : cases) {
    Code code = Code::Internal;
    multierr::Error err = UnmarshalJSON(&code, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << c.data;
      continue;
    }
    ASSERT_FALSE(err.ok()) << c.data;
    EXPECT_EQ(err.Text(), c.error) << c.data;
    EXPECT_EQ(code, Code::Internal) << "changed by " << c.data;
  }
}

TEST(Code, UnmarshalJsonNullAndNoTarget) {
  Code code = Code::Aborted;
  EXPECT_TRUE(UnmarshalJSON(&code, "null").ok());
  EXPECT_EQ(code, Code::Aborted);
  EXPECT_TRUE(UnmarshalJSON(nullptr, "null").ok());
  EXPECT_EQ(UnmarshalJSON(nullptr, "16").Text(), "nil receiver passed to UnmarshalJSON");
  EXPECT_EQ(UnmarshalJSON(nullptr, "\"OK\"").Text(), "nil receiver passed to UnmarshalJSON");
}

}  // namespace
}  // namespace kettix_rpc::codes
