/*
 * Exercises the functions that work on asset, platform and connection config messages: display
 * names, platform ids, labels, titles, merging, cloning and URLs. The tests build small protobuf
 * messages in place, call the function and compare with exact texts, id lists or whole messages.
 * Where ownership matters they compare addresses, since equal content would also be true of a
 * copy. Table-driven tests loop over local Case structs and print the case's inputs when an
 * expectation fails. The log test installs its own console writer and level in the global logger
 * before the call it observes.
 */
#include "providers-sdk/v1/inventory/asset.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <mutex>

#include "logger/logger.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

using google::protobuf::util::MessageDifferencer;

// Order and duplicates are kept, so a comparison with this list checks both.
std::vector<std::string> Ids(const v1::Asset& asset) {
  return {asset.platform_ids().begin(), asset.platform_ids().end()};
}

TEST(AssetNames, HumanNameAndPrintableValues) {
  EXPECT_EQ(HumanName(nullptr), "");
  v1::Asset asset;
  asset.set_name("web-1");
  EXPECT_EQ(HumanName(&asset), "web-1");
  // Calling the mutable accessor is enough to make the platform present. Its title is still empty,
  // so the name gains empty parentheses: presence decides, not the title.
  asset.mutable_platform();
  EXPECT_EQ(HumanName(&asset), "web-1 ()");
  asset.mutable_platform()->set_title("Debian");
  EXPECT_EQ(HumanName(&asset), "web-1 (Debian)");
  EXPECT_EQ(Display(&asset), "web-1 (Debian)");

  // A key's position here is the index PrintableValue takes: 0 is the name, 1 the platform ids
  // joined by a space. Index 2 is past the end and gives an empty text.
  EXPECT_EQ(PrintableKeys(), (std::vector<std::string>{"name", "platform-id"}));
  asset.add_platform_ids("//a");
  asset.add_platform_ids("//b");
  EXPECT_EQ(PrintableValue(&asset, 0), "web-1 (Debian)");
  EXPECT_EQ(PrintableValue(&asset, 1), "//a //b");
  EXPECT_EQ(PrintableValue(&asset, 2), "");
}

TEST(AssetPlatformIds, EnsureAppendsOnlyNewIds) {
  v1::Asset asset;
  asset.add_platform_ids("b");
  // "b" is already there and is skipped, "a" goes to the end, so existing ids keep their place.
  EnsurePlatformID(&asset, {"a", "b"});
  EXPECT_EQ(Ids(asset), (std::vector<std::string>{"b", "a"}));

  v1::Asset twice;
  twice.add_platform_ids("b");
  // New ids are compared with those held before the call, not with each other, so both copies of
  // "a" are appended.
  EnsurePlatformID(&twice, {"a", "a"});
  EXPECT_EQ(Ids(twice), (std::vector<std::string>{"b", "a", "a"}));

  v1::Asset none;
  EnsurePlatformID(&none, {"x", "x"});
  EXPECT_EQ(Ids(none), (std::vector<std::string>{"x", "x"}));

  // Unlike EnsurePlatformID, this appends without looking for duplicates, so "b" is now listed
  // twice.
  AddPlatformID(&asset, {"b", "c"});
  EXPECT_EQ(Ids(asset), (std::vector<std::string>{"b", "a", "b", "c"}));
}

TEST(AssetLabels, AddOverwritesAndZorbelLabelsCopyTheNamespaceOnly) {
  v1::Asset asset;
  AddLabels(&asset, {{"a", "1"}});
  AddLabels(&asset, {{"a", "2"}, {"b", "3"}});
  EXPECT_EQ(asset.labels().at("a"), "2");
  EXPECT_EQ(asset.labels().at("b"), "3");
  AddAnnotations(&asset, {{"n", "1"}});
  AddAnnotations(&asset, {{"n", "2"}});
  EXPECT_EQ(asset.annotations().at("n"), "2");

  // Keys are expected to match from their first character, with at most one lower case part before
  // the domain and a slash right after it. "k8s2.zorbel.com/" passes with nothing behind the
  // slash, "a.b.zorbel.com/x" has one part too many and "zorbel.com" lacks the slash.
  struct Case {
    std::string key;
    bool copied;
  } cases[] = {
      {"zorbel.com/env", true},     {"k8s.zorbel.com/owner", true},
      {"k8s2.zorbel.com/", true},   {"zorbel.com/a/b", true},
      {"a.b.zorbel.com/x", false},  {"zorbel.com", false},
      {"zorbel.com.evil/x", false}, {"K8s.zorbel.com/x", false},
      {"xzorbel.com/x", true},  // a run of letters may stand right before the domain
      {"zorbelXcom/x", false},      {"other.io/x", false},
      {" zorbel.com/x", false},
  };
  v1::Asset other;
  // Each value is derived from its key, so a copied label can be told from the "old" one already
  // in the target.
  for (const auto& c : cases) (*other.mutable_labels())[c.key] = "v-" + c.key;
  v1::Asset target;
  (*target.mutable_labels())["zorbel.com/env"] = "old";
  (*target.mutable_labels())["mine"] = "m";
  AddZorbelLabels(&target, &other);
  for (const auto& c : cases) {
    EXPECT_EQ(IsZorbelLabel(c.key), c.copied) << c.key;
    EXPECT_EQ(target.labels().contains(c.key), c.copied) << c.key;
  }
  // The target held this key from the start, so finding it proves nothing; the new value shows
  // that copying overwrites.
  EXPECT_EQ(target.labels().at("zorbel.com/env"), "v-zorbel.com/env");
  EXPECT_EQ(target.labels().at("mine"), "m");
  AddZorbelLabels(&target, nullptr);
}

TEST(PlatformTitle, PrettyTitle) {
  // A runtime that is set takes the place of the kind, even when it adds nothing: "lxc" gives
  // plain "Ubuntu", not the kind's text. Families "unix" and "OS" add no suffix. Title and suffix
  // are not repeated when one contains the other: "Container" with kind container-image gives
  // "Container image".
  struct Case {
    std::vector<std::string> family;
    std::string title, kind, runtime, want;
  } cases[] = {
      {{"linux", "os"}, "Ubuntu", "virtualmachine", "", "Ubuntu, Virtual machine"},
      {{"os"}, "Virtual machine", "virtualmachine", "", "Virtual machine"},
      {{"os"}, "Ubuntu", "virtualmachine", "aws-ec2-instance", "Ubuntu, AWS EC2 Instance"},
      {{"os"}, "Ubuntu", "virtualmachine", "lxc", "Ubuntu"},
      {{"os"}, "", "container", "", "Container"},
      {{"os"}, "", "", "", ""},
      {{"os"}, "Ubuntu", "unknown-kind", "", "Ubuntu"},
      {{"os"}, "Container", "container-image", "", "Container image"},
      {{"os"}, "My Docker Image build", "", "docker-image", "My Docker Image build"},
      {{"k8s-workload"}, "nginx", "", "k8s-manifest", "nginx, Kubernetes Manifest File"},
      {{"unix"}, "Ubuntu", "virtualmachine", "", "Ubuntu"},
      {{"OS"}, "Ubuntu", "virtualmachine", "", "Ubuntu"},
  };
  for (const auto& c : cases) {
    v1::Platform p;
    for (const auto& f : c.family) p.add_family(f);
    p.set_title(c.title);
    p.set_kind(c.kind);
    p.set_runtime(c.runtime);
    EXPECT_EQ(PrettyTitle(&p), c.want) << c.title << "/" << c.kind << "/" << c.runtime;
  }
  v1::Platform p;
  p.add_family("pan-os");
  // Family names are compared exactly, including case, and a null platform belongs to no family.
  EXPECT_TRUE(IsFamily(&p, "pan-os"));
  EXPECT_FALSE(IsFamily(&p, "PAN-OS"));
  EXPECT_FALSE(IsFamily(nullptr, "pan-os"));
}

TEST(PlatformMerge, FieldWise) {
  v1::Platform target;
  target.set_name("linux-old");
  target.set_arch("x86");
  target.add_family("linux");
  target.add_family("unix");
  target.set_version("1");
  (*target.mutable_labels())["a"] = "1";
  (*target.mutable_labels())["b"] = "1";

  v1::Platform source;
  source.set_version("2");
  source.set_name("debian");
  source.add_technology_url_segments("os");
  (*source.mutable_labels())["b"] = "2";
  (*source.mutable_metadata())["m"] = "x";
  // Fields the source leaves empty keep the target's value, here arch and family. Maps are merged
  // by key: "a" stays "1" while "b" becomes "2".
  Merge(&target, &source);
  EXPECT_EQ(target.name(), "debian");
  EXPECT_EQ(target.arch(), "x86");
  EXPECT_EQ(target.version(), "2");
  ASSERT_EQ(target.family_size(), 2);
  EXPECT_EQ(target.technology_url_segments(0), "os");
  EXPECT_EQ(target.labels().at("a"), "1");
  EXPECT_EQ(target.labels().at("b"), "2");
  EXPECT_EQ(target.metadata().at("m"), "x");

  // A list that is not empty replaces the target's whole list. Protobuf's own MergeFrom would
  // append and give three families instead of one.
  v1::Platform families;
  families.add_family("bsd");
  Merge(&target, &families);
  ASSERT_EQ(target.family_size(), 1);
  EXPECT_EQ(target.family(0), "bsd");

  // The copy is taken first because both calls must leave the target as it was. Merging a platform
  // into itself is the delicate one, as source and target lists are then the same object.
  v1::Platform before = target;
  Merge(&target, nullptr);
  Merge(&target, &target);
  EXPECT_TRUE(MessageDifferencer::Equals(target, before));
}

// Log sink that copies each written line, since a string_view need not outlive the call. Writes
// are serialised by the mutex; the test reads the lines directly once Merge has returned.
class CaptureLog final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(PlatformMerge, NoTargetIsLoggedNotFatal) {
  auto capture = std::make_shared<CaptureLog>();
  // The sink must be in place before Merge runs. Without colours the line holds no escape codes
  // and can be compared as exact text.
  logger::InstallConsole(capture, colors::Profile::kNoColor);
  logger::SetGlobalLevel(logger::Level::kError);
  v1::Platform source;
  source.set_name("pan-os");
  Merge(nullptr, &source);
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0],
            "x unable to merge platform details error=\"cannot merge into no platform\" "
            "source={\"name\":\"pan-os\"} target=null\n");
}

TEST(AssetPlatform, MergePlatformTakesTheRecordOrMerges) {
  v1::Asset asset;
  auto platform = std::make_unique<v1::Platform>();
  platform->set_name("pan-os");
  // The address is taken before the pointer is moved away; finding it again in the asset shows
  // that the record was adopted, not copied.
  const v1::Platform* raw = platform.get();
  MergePlatform(&asset, std::move(platform));
  EXPECT_EQ(&asset.platform(), raw);

  auto update = std::make_unique<v1::Platform>();
  update->set_version("10.1.3");
  // The asset has a platform by now, so the update is merged into it: same address, old name kept,
  // version filled in.
  MergePlatform(&asset, std::move(update));
  EXPECT_EQ(&asset.platform(), raw);
  EXPECT_EQ(asset.platform().name(), "pan-os");
  EXPECT_EQ(asset.platform().version(), "10.1.3");
  MergePlatform(&asset, nullptr);
  EXPECT_EQ(asset.platform().name(), "pan-os");
}

// Fills the parts that Clone and its options act on: a non-zero id, a parent connection, discovery
// targets and a filter. The credential gives the tests a nested message to modify.
v1::Config DiscoveringConfig() {
  v1::Config c;
  c.set_id(7);
  c.set_host("fw1");
  c.set_parent_connection_id(2);
  c.add_credentials()->set_user("admin");
  c.mutable_discover()->add_targets("auto");
  (*c.mutable_discover()->mutable_filter())["k"] = "v";
  (*c.mutable_options())["o"] = "1";
  return c;
}

TEST(ConfigClone, OptionsInOrder) {
  EXPECT_EQ(Clone(nullptr), nullptr);
  v1::Config original = DiscoveringConfig();

  auto plain = Clone(&original);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->id(), 0u);
  // The clone differs from the original in the id alone, which goes from 7 to 0.
  v1::Config expect = original;
  expect.set_id(0);
  EXPECT_TRUE(MessageDifferencer::Equals(*plain, expect));
  // Changing a nested message of the clone must not reach the original, which shows that the copy
  // is deep.
  plain->mutable_credentials(0)->set_user("changed");
  EXPECT_EQ(original.credentials(0).user(), "admin");

  // WithoutDiscovery leaves an empty discover message behind instead of removing it, so
  // has_discover() stays true.
  auto bare = Clone(&original, {WithoutDiscovery(), WithParentConnectionId(9)});
  EXPECT_TRUE(bare->has_discover());
  EXPECT_EQ(bare->discover().targets_size(), 0);
  EXPECT_TRUE(bare->discover().filter().empty());
  EXPECT_EQ(bare->parent_connection_id(), 9u);

  // WithFilters comes second, to put the filter back after WithoutDiscovery has emptied it. The
  // targets stay gone, and the parent id remains 2 because no option changes it.
  auto filtered = Clone(&original, {WithoutDiscovery(), WithFilters()});
  EXPECT_EQ(filtered->discover().targets_size(), 0);
  EXPECT_EQ(filtered->discover().filter().at("k"), "v");
  EXPECT_EQ(filtered->parent_connection_id(), 2u);

  v1::Config no_discovery;
  auto with_filters = Clone(&no_discovery, {WithFilters()});
  EXPECT_TRUE(with_filters->has_discover());
  EXPECT_TRUE(with_filters->discover().filter().empty());
}

TEST(ConfigUrl, ToUrl) {
  // The mere presence of a "tls" option switches the scheme, even with the value "false". A docker
  // host that starts with "sha256:" loses all occurrences of it, so "sha256:abcsha256:d" becomes
  // "abcd", while "xsha256:abc" is left whole.
  struct Case {
    std::string type, host, path;
    std::map<std::string, std::string> options;
    std::string want;
  } cases[] = {
      {"ssh", "fw1", "/x", {}, "ssh://fw1/x"},
      {"ssh", "fw1", "x", {}, "ssh://fw1/x"},
      {"ssh", "fw1", "", {{"tls", ""}}, "tls://fw1"},
      {"ssh", "fw1", "", {{"tls", "false"}}, "tls://fw1"},
      {"docker", "sha256:abc", "", {}, "docker://abc"},
      {"docker", "sha256:abcsha256:d", "", {}, "docker://abcd"},
      {"docker", "xsha256:abc", "", {}, "docker://xsha256:abc"},
      {"", "", "", {}, "://"},
  };
  for (const auto& c : cases) {
    v1::Config config;
    config.set_type(c.type);
    config.set_host(c.host);
    config.set_path(c.path);
    // Set for all cases but absent from the expected URLs: the port is not part of the result.
    config.set_port(22);
    for (const auto& [k, v] : c.options) (*config.mutable_options())[k] = v;
    EXPECT_EQ(ToUrl(&config), c.want);
  }
}

}  // namespace
}  // namespace inventory
