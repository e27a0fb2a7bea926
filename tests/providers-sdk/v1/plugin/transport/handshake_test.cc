#include "providers-sdk/v1/plugin/transport/handshake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace plugin::transport {
namespace {

TEST(ServedVersion, AlwaysOneAndReportsPiecesThatAreNoNumbers) {
  struct Case {
    const char* env;
    const char* notices;
  };
  const Case cases[] = {
      {"", ""},
      {"1", ""},
      {"5", ""},
      {"2,x,1", "server sent invalid plugin version \"x\""},
      {"1,,+3,-2", "server sent invalid plugin version \"\""},
      {"a b,99999999999999999999", "server sent invalid plugin version \"a b\"server sent invalid plugin version "
                                   "\"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    std::string notices;
    EXPECT_EQ(ServedVersion(c.env, &notices), 1) << c.env;
    EXPECT_EQ(notices, c.notices) << c.env;
  }
}

TEST(ParseBool, TheAcceptedSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* n : {"", "yes", "tRUE", " true", "2"}) EXPECT_FALSE(ParseBool(n).has_value()) << n;
}

TEST(HandshakeLine, FieldsCertificateAndSeventhField) {
  EXPECT_EQ(HandshakeLine(1, "/tmp/p/plugin.sock", "", ""), "1|1|unix|/tmp/p/plugin.sock|grpc|\n");
  // Unpadded standard base64 of the DER bytes.
  EXPECT_EQ(HandshakeLine(1, "/s", std::string("\xfb\xff", 2), ""), "1|1|unix|/s|grpc|+/8\n");
  // Any non-empty value announces the seventh field, "0" included.
  EXPECT_EQ(HandshakeLine(1, "/s", "", "0"), "1|1|unix|/s|grpc||true\n");
  EXPECT_EQ(HandshakeLine(1, "/s", "", "true"), "1|1|unix|/s|grpc||true\n");
}

class SocketPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/socketplace-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    parent = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(parent); }
  std::string parent;
};

TEST_F(SocketPlaceTest, FreshPrivateDirectoryNamedPlugin) {
  auto a = MakeSocketPlace(parent);
  auto b = MakeSocketPlace(parent);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_NE(a->dir, b->dir);
  EXPECT_EQ(a->dir.rfind(parent + "/plugin", 0), 0u) << a->dir;
  EXPECT_EQ(a->path, a->dir + "/plugin.sock");
  struct stat st {};
  ASSERT_EQ(::stat(a->dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  RemoveSocketPlace(*a);
  EXPECT_FALSE(std::filesystem::exists(a->dir));
}

TEST_F(SocketPlaceTest, MissingParentFails) {
  auto p = MakeSocketPlace(parent + "/does/not/exist");
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().Text().find("could not create a socket directory"), std::string::npos);
}

TEST_F(SocketPlaceTest, SharedWithTheGroupByModes) {
  auto p = MakeSocketPlace(parent);
  ASSERT_TRUE(p.ok());
  { std::ofstream(p->path) << ""; }  // stands in for the socket
  ASSERT_FALSE(ShareWithGroup(*p, static_cast<uint32_t>(::getgid())));
  struct stat st {};
  ASSERT_EQ(::stat(p->dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(::stat(p->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, ::getgid());
  RemoveSocketPlace(*p);
  EXPECT_FALSE(std::filesystem::exists(p->dir));
}

TEST(LookupGroup, NumbersNamesAndUnknownNames) {
  EXPECT_EQ(LookupGroup("0").value(), 0u);
  EXPECT_EQ(LookupGroup("1234").value(), 1234u);
  EXPECT_EQ(LookupGroup("root").value(), 0u);
  auto unknown = LookupGroup("no-such-group-here");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(),
            "failed to find gid from \"no-such-group-here\": group: unknown group no-such-group-here");
  EXPECT_FALSE(LookupGroup("-1").ok());
}

}  // namespace
}  // namespace plugin::transport
