/*
 * Tests what a plugin settles before it serves: the protocol version, boolean settings, the line
 * announcing its address, the socket's place on disk and the group that may use it. The socket
 * tests follow one sequence: MakeSocketPlace reserves a name, the fixture binds a socket at the
 * bind path, PublishSocket puts it under the reserved name, and RemoveSocketPlace clears up. Each
 * runs in its own temporary directory, whose listing shows what a step left behind.
 */
#include "providers-sdk/v1/plugin/transport/handshake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plugin::transport {
namespace {

TEST(ServedVersion, AlwaysOneAndReportsPiecesThatAreNoNumbers) {
  struct Case {
    const char* env;
    const char* notices;
  };
  // An empty setting gives no notice, but an empty piece between commas does. Signed pieces such
  // as "+3" and "-2" count as numbers, while one too large for an integer does not. Several
  // notices are joined with nothing between them.
  const Case cases[] = {
      {"", ""},
      {"1", ""},
      {"5", ""},
      {"2,x,1", "server sent invalid plugin version \"x\""},
      {"1,,+3,-2", "server sent invalid plugin version \"\""},
      {"a b,99999999999999999999",
       "server sent invalid plugin version \"a b\"server sent invalid plugin version "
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
  // An optional without a value does not equal false, so this passes only if the spelling was
  // recognised, and not merely because nothing was parsed.
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* n : {"", "yes", "tRUE", " true", "2"}) EXPECT_FALSE(ParseBool(n).has_value()) << n;
}

TEST(HandshakeLine, FieldsCertificateAndSeventhField) {
  // Without a certificate the sixth field is empty but its bar is still written, so a seventh
  // field keeps its position, as in "grpc||true".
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
    std::string tmpl = (std::filesystem::temp_directory_path() / "socketplace-test-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the name is copied to parent
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    parent = tmpl;
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
    std::filesystem::remove_all(parent);
  }

  // Stands in for the listener: a Unix socket bound at the place's bind
  // path, with the mode the umask gives it.
  void Bind(const SocketPlace& place) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address remains to end the
    // path.
    ASSERT_LT(place.bind_path.size(), sizeof addr.sun_path);
    place.bind_path.copy(addr.sun_path, place.bind_path.size());
    // With no bits masked the socket starts with wide permissions, so the narrow mode checked
    // later must come from PublishSocket. The umask belongs to the whole process and is put back
    // before any assertion can leave the function.
    mode_t old = ::umask(0);
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    ASSERT_EQ(rc, 0) << std::strerror(errno);
  }
  // Directory order is unspecified, so the result is compared only with lists of no or one entry.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(parent)) names.push_back(e.path().string());
    return names;
  }

  std::string parent;
  int fd = -1;
};

TEST_F(SocketPlaceTest, AFreshNameInTheDirectoryAndAPrivateOneToBindIn) {
  auto a = MakeSocketPlace(parent);
  auto b = MakeSocketPlace(parent);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_NE(a->path, b->path);
  EXPECT_EQ(a->path.rfind(parent + "/plugin", 0), 0u) << a->path;
  // No further slash after the parent's own, so the name lies directly in that directory.
  EXPECT_EQ(a->path.find('/', parent.size() + 1), std::string::npos) << a->path;
  struct stat st {};
  ASSERT_EQ(::stat(a->path.c_str(), &st), 0);
  // Until a socket is published, a regular file holds the name, which keeps a second call from
  // choosing it.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::stat(a->bind_dir.c_str(), &st), 0);
  // Only the owner can enter the bind directory, so nobody else can reach the socket before its
  // final mode is set.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::filesystem::path(a->bind_path).parent_path(), a->bind_dir);
  RemoveSocketPlace(*a);
  RemoveSocketPlace(*b);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(SocketPlaceTest, MissingParentFails) {
  auto p = MakeSocketPlace(parent + "/does/not/exist");
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().Text().find("could not create the socket in"), std::string::npos) << p.error().Text();
}

TEST_F(SocketPlaceTest, PublishedWithItsModeInPlaceOfTheReservedName) {
  const uint32_t gid = static_cast<uint32_t>(::getgid());
  // Without a group only the owner gets access, 0600; with one the group may connect too, 0660.
  // The process's own group is used because changing a file to a group one does not belong to
  // needs privileges.
  for (auto [group, mode] : {std::pair{std::optional<uint32_t>(), 0600u}, std::pair{std::optional(gid), 0660u}}) {
    auto p = MakeSocketPlace(parent);
    ASSERT_TRUE(p.ok());
    Bind(*p);
    ASSERT_FALSE(PublishSocket(*p, group));
    // Publishing replaces the reserved file, so the parent holds one entry and not two.
    EXPECT_EQ(Entries(), std::vector<std::string>{p->path});
    struct stat st {};
    ASSERT_EQ(::stat(p->path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_EQ(st.st_gid, gid);
    RemoveSocketPlace(*p);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    ::close(fd);
    // Marks the descriptor as closed, so that TearDown does not close that number a second time.
    fd = -1;
  }
}

TEST(LookupGroup, NumbersNamesAndUnknownNames) {
  EXPECT_EQ(LookupGroup("0").value(), 0u);
  // A number is taken as the id itself; the name lookup matters only for text such as "root".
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
