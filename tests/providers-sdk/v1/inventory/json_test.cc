#include "providers-sdk/v1/inventory/json.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "providers-sdk/v1/inventory/enums.h"

namespace inventory {
namespace {

using google::protobuf::util::MessageDifferencer;

TEST(InventoryJSON, BackendReadsNumbersAndLegacyNames) {
  struct Case {
    std::string json;
    std::optional<int> want;  // none: the read fails with "unknown backend value: " + json
  } cases[] = {
      {"3", 3},
      {"\"ssh\"", 3},
      {"\"  aws-ec2-ssm \\t\"", 3},
      {"\"aws-ec2-connect\"", 3},
      {"\"docker+image\"", 1},
      {"\"gcp-compute-instance\"", 35},
      {"11", 11},
      {"99", 99},
      {"-4", -4},
      {"null", 0},
      {"\"SSH\"", std::nullopt},
      {"\"3\"", std::nullopt},
      {"\"Ssh\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"3.0", std::nullopt},
      {"2147483648", std::nullopt},
      {"true", std::nullopt},
      {"[\"ssh\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    v1::Config config;
    config.set_backend(v1::WINRM);
    config.set_host("h");
    auto err = UnmarshalJSON("{\"host\":\"x\",\"backend\":" + c.json + "}", &config);
    if (c.want) {
      ASSERT_FALSE(err) << c.json << ": " << err.Text();
      EXPECT_EQ(config.backend(), *c.want) << c.json;
      EXPECT_EQ(config.host(), "x");
    } else {
      ASSERT_TRUE(err) << c.json;
      EXPECT_EQ(err.Text(), "unknown backend value: " + c.json);
      // A failed read changes nothing.
      EXPECT_EQ(config.backend(), v1::WINRM);
      EXPECT_EQ(config.host(), "h");
    }
  }
}

TEST(InventoryJSON, LegacyBackendNameTable) {
  const auto& names = LegacyBackendNames();
  EXPECT_EQ(names.size(), 36u);
  int ssh = 0;
  for (const auto& [name, value] : names) {
    EXPECT_NE(value, 11) << name;
    EXPECT_NE(value, v1::UNKNOWN) << name;
    EXPECT_EQ(names.count(String(value)), 0u) << "own value name " << String(value) << " is not a legacy name";
    if (value == v1::SSH) ++ssh;
  }
  EXPECT_EQ(ssh, 3);
  EXPECT_EQ(names.at("az"), v1::AZURE);
  EXPECT_EQ(names.at("opc-ua"), v1::OPCUA);
  EXPECT_EQ(names.at("docker"), v1::DOCKER);
  EXPECT_EQ(names.at("equinix"), v1::EQUINIX_METAL);
}

TEST(InventoryJSON, CategoryAndStateReads) {
  struct Case {
    std::string json;
    std::optional<int> want;
  } categories[] = {
      {"\"cicd\"", 1},
      {"\"fleet\"", 0},
      {"\"inventory\"", 0},
      {"1", 1},
      {"7", 7},
      {"null", 0},
      {"\"CATEGORY_CICD\"", std::nullopt},
      {"\"CICD\"", std::nullopt},
  };
  for (const auto& c : categories) {
    v1::Asset asset;
    asset.set_category(v1::CATEGORY_CICD);
    auto err = UnmarshalJSON("{\"category\":" + c.json + "}", &asset);
    if (c.want) {
      ASSERT_FALSE(err) << c.json << ": " << err.Text();
      EXPECT_EQ(asset.category(), *c.want) << c.json;
    } else {
      ASSERT_TRUE(err) << c.json;
      EXPECT_EQ(err.Text(), "unknown backend value: " + c.json);
    }
  }

  v1::Asset asset;
  ASSERT_FALSE(UnmarshalJSON("{\"state\":3}", &asset));
  EXPECT_EQ(asset.state(), v1::STATE_RUNNING);
  ASSERT_FALSE(UnmarshalJSON("{\"state\":null}", &asset));
  EXPECT_EQ(asset.state(), v1::STATE_RUNNING);
  EXPECT_TRUE(UnmarshalJSON("{\"state\":\"STATE_ERROR\"}", &asset));
  EXPECT_TRUE(UnmarshalJSON("{\"state\":1.5}", &asset));
  EXPECT_EQ(asset.state(), v1::STATE_RUNNING);
}

TEST(InventoryJSON, StandaloneEnumForms) {
  v1::ProviderType type = v1::TAR;
  EXPECT_FALSE(UnmarshalJSON(&type, " \"k8s\" "));
  EXPECT_EQ(type, v1::K8S);
  auto err = UnmarshalJSON(&type, "SSH");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unknown backend value: SSH");
  EXPECT_EQ(type, v1::K8S);
  EXPECT_EQ(MarshalJSON(v1::K8S), "19");
  EXPECT_EQ(MarshalJSON(static_cast<v1::ProviderType>(11)), "11");
  EXPECT_EQ(String(v1::GCP_COMPUTE_INSTANCE_SNAPSHOT), "GCP_COMPUTE_INSTANCE_SNAPSHOT");
  EXPECT_EQ(String(static_cast<v1::ProviderType>(11)), "11");
  EXPECT_EQ(String(v1::STATE_DELETED), "STATE_DELETED");
  EXPECT_EQ(String(v1::CATEGORY_CICD), "CATEGORY_CICD");
}

TEST(InventoryJSON, EmptyFieldsAreLeftOut) {
  v1::Asset asset;
  asset.set_name("web-1");
  asset.mutable_labels();  // empty map
  EXPECT_EQ(*MarshalJSON(asset), "{\"name\":\"web-1\"}");

  v1::Config config;
  config.set_backend(v1::LOCAL_OS);
  config.set_insecure(false);
  config.set_port(0);
  EXPECT_EQ(*MarshalJSON(config), "{}");

  // A present message without fields is an empty object.
  config.mutable_sudo();
  config.mutable_discover();
  EXPECT_EQ(*MarshalJSON(config), "{\"sudo\":{},\"discover\":{}}");
  EXPECT_EQ(*MarshalJSON(v1::Inventory()), "{}");
}

TEST(InventoryJSON, WrittenInDeclarationOrderWithSortedMaps) {
  v1::Config config;
  config.set_delay_discovery(true);
  config.add_capabilities("run-command");
  config.set_platform_id("//p");
  config.set_runtime("r");
  config.mutable_discover()->add_targets("all");
  (*config.mutable_discover()->mutable_filter())["b"] = "2";
  (*config.mutable_discover()->mutable_filter())["a"] = "1";
  (*config.mutable_options())["tls"] = "";
  (*config.mutable_options())["insecure"] = "true";
  config.set_record(true);
  config.mutable_sudo()->set_active(true);
  config.set_insecure(true);
  auto* cred = config.add_credentials();
  cred->set_type(v1::password);
  cred->set_user("admin");
  cred->set_secret("\x01\x02");
  config.set_type("ssh");
  config.set_parent_connection_id(4);
  config.set_id(4294967295u);
  config.set_path("/x");
  config.set_port(-22);
  config.set_host("fw1");
  config.set_backend(v1::SSH);
  EXPECT_EQ(*MarshalJSON(config),
            "{\"backend\":3,\"host\":\"fw1\",\"port\":-22,\"path\":\"/x\",\"id\":4294967295,"
            "\"parent_connection_id\":4,\"type\":\"ssh\","
            "\"credentials\":[{\"type\":\"password\",\"user\":\"admin\",\"secret\":\"AQI=\"}],"
            "\"insecure\":true,\"sudo\":{\"active\":true},\"record\":true,"
            "\"options\":{\"insecure\":\"true\",\"tls\":\"\"},"
            "\"discover\":{\"targets\":[\"all\"],\"filter\":{\"a\":\"1\",\"b\":\"2\"}},"
            "\"runtime\":\"r\",\"platform_id\":\"//p\",\"capabilities\":[\"run-command\"],\"delay_discovery\":true}");

  v1::ObjectMeta meta;
  auto* owner = meta.add_ownerreferences();
  owner->set_uid("u");
  owner->set_name("n");
  owner->set_kind("k");
  owner->set_apiversion("v1");
  meta.set_namespace_("ns");
  EXPECT_EQ(*MarshalJSON(meta),
            "{\"namespace\":\"ns\",\"ownerReferences\":[{\"apiVersion\":\"v1\",\"kind\":\"k\",\"name\":\"n\","
            "\"uid\":\"u\"}]}");

  v1::Time time;
  time.set_seconds(int64_t{1} << 40);
  time.set_nanos(-1);
  EXPECT_EQ(*MarshalJSON(time), "{\"seconds\":1099511627776,\"nanos\":-1}");

  v1::InventorySpec spec;
  spec.mutable_upstream_credentials()->set_parent_zem("//p");
  spec.mutable_vault()->set_type(v1::HashiCorp);
  spec.set_credential_query("q");
  EXPECT_EQ(*MarshalJSON(spec),
            "{\"vault\":{\"type\":\"hashicorp-vault\"},\"credential_query\":\"q\","
            "\"upstream_credentials\":{\"parent_zem\":\"//p\"}}");
}

v1::Inventory FullInventory() {
  v1::Inventory inv;
  (*inv.mutable_metadata()->mutable_labels())["zorbel.app/source-file"] = "/inv/prod.yml";
  inv.mutable_metadata()->set_name("prod");
  auto* asset = inv.mutable_spec()->add_assets();
  asset->set_id("a1");
  asset->set_name("fw");
  asset->add_platform_ids("//x/1");
  asset->set_state(v1::STATE_ONLINE);
  asset->mutable_platform()->set_name("pan-os");
  asset->mutable_platform()->add_family("pan-os");
  (*asset->mutable_platform()->mutable_metadata())["m"] = "1";
  asset->set_category(v1::CATEGORY_CICD);
  asset->add_related_assets()->set_name("child");
  auto* conn = asset->add_connections();
  conn->set_backend(static_cast<v1::ProviderType>(11));
  conn->set_type("pan-os");
  conn->set_host("10.0.0.1");
  conn->set_port(443);
  auto* cred = conn->add_credentials();
  cred->set_secret_id("s");
  (*conn->mutable_options())["insecure"] = "true";
  v1::Credential stored;
  stored.set_type(v1::private_key);
  stored.set_secret(std::string("\0\xff", 2));
  (*inv.mutable_spec()->mutable_credentials())["s"] = stored;
  inv.mutable_spec()->mutable_vault()->set_type(v1::Memory);
  inv.mutable_status();
  return inv;
}

TEST(InventoryJSON, InventoryRoundTrips) {
  v1::Inventory inv = FullInventory();
  auto text = MarshalJSON(inv);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  v1::Inventory back;
  auto err = UnmarshalJSON(*text, &back);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(MessageDifferencer::Equals(back, inv)) << back.ShortDebugString();
}

TEST(InventoryJSON, ReaderMergesAndReplaces) {
  v1::Asset asset;
  asset.set_id("keep");
  asset.add_platform_ids("old");
  (*asset.mutable_labels())["a"] = "1";
  (*asset.mutable_labels())["b"] = "2";
  asset.mutable_platform()->set_title("T");
  auto err = UnmarshalJSON(
      "{\"NAME\":\"n\",\"Platform_Ids\":[\"new\",null],\"labels\":{\"b\":\"3\",\"c\":null},"
      "\"platform\":{\"name\":\"p\"},\"id\":null,\"unknown\":{\"x\":1},\"connections\":[null,{\"port\":1}]}",
      &asset);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(asset.id(), "keep");
  EXPECT_EQ(asset.name(), "n");
  ASSERT_EQ(asset.platform_ids_size(), 2);
  EXPECT_EQ(asset.platform_ids(0), "new");
  EXPECT_EQ(asset.platform_ids(1), "");
  EXPECT_EQ(asset.labels().at("a"), "1");
  EXPECT_EQ(asset.labels().at("b"), "3");
  EXPECT_EQ(asset.labels().at("c"), "");
  EXPECT_EQ(asset.platform().title(), "T");
  EXPECT_EQ(asset.platform().name(), "p");
  ASSERT_EQ(asset.connections_size(), 1);
  EXPECT_EQ(asset.connections(0).port(), 1);
}

TEST(InventoryJSON, ReaderRefusesWrongKindsAndLeavesTheMessage) {
  const char* bad[] = {
      "{\"name\":1}",
      "{\"connections\":[{\"port\":\"22\"}]}",
      "{\"connections\":[{\"port\":2147483648}]}",
      "{\"connections\":[{\"id\":-1}]}",
      "{\"connections\":[{\"id\":1.5}]}",
      "{\"connections\":[{\"insecure\":\"true\"}]}",
      "{\"labels\":[]}",
      "{\"labels\":{\"a\":1}}",
      "{\"platform_ids\":\"x\"}",
      "{\"platform\":[]}",
      "{\"connections\":[{\"credentials\":[{\"secret\":\"***\"}]}]}",
      "{\"connections\":[{\"credentials\":[{\"type\":\"Password\"}]}]}",
      "[]",
      "{\"name\":",
  };
  for (const char* text : bad) {
    v1::Asset asset;
    asset.set_name("before");
    EXPECT_TRUE(UnmarshalJSON(text, &asset)) << text;
    EXPECT_EQ(asset.name(), "before") << text;
    EXPECT_EQ(asset.connections_size(), 0) << text;
  }
}

TEST(InventoryJSON, DeepNestingIsRefusedNotOverflowed) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "{\"related_assets\":[";
  text += "{}";
  for (int i = 0; i < 5000; ++i) text += "]}";
  v1::Asset asset;
  auto err = UnmarshalJSON(text, &asset);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "inventory json: messages nested too deeply");
  EXPECT_EQ(asset.related_assets_size(), 0);
}

}  // namespace
}  // namespace inventory
