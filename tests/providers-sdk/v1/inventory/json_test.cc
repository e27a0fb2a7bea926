/*
 * Checks how inventory messages are read from JSON and written to it, down to the exact text.
 * UnmarshalJSON takes text and then target for a whole message, but the target first for a lone
 * ProviderType, and its result tests true on failure. Many cases fill the target beforehand, so
 * that a later check tells a written value from one left alone. The document test goes a layer
 * lower, to ParseDocument and RawValueText, which find a value's text in the input. FullInventory
 * builds the message for the round trip.
 */
#include "providers-sdk/v1/inventory/json.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "providers-sdk/v1/inventory/enums.h"
#include "providers-sdk/v1/inventory/json_document.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

using google::protobuf::util::MessageDifferencer;

// A bare integer is taken as it is, even 99 or -4, while a string must be a legacy name in exact
// case once surrounding whitespace is trimmed. So "ssh" gives 3, but "SSH" and "3" fail. 3.0 is
// refused although its value is whole, and 2147483648 because it is one more than an int32 holds.
// A null is read as 0.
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
    // host comes before backend in the text, so a reader that wrote straight into the target would
    // already have replaced "h" when the backend fails.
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

TEST(InventoryJSON, UnknownBackendValueQuotesTheTextAsReceived) {
  struct Case {
    std::string json;
    std::string quoted;  // what follows "unknown backend value: "
  } configs[] = {
      {R"({"backend":1e2})", "1e2"},
      {R"({"backend":"\u0053SH"})", R"("\u0053SH")"},
      {R"({"backend":18446744073709551616})", "18446744073709551616"},
      {R"({"backend":-0.0})", "-0.0"},
      {"{\"backend\":[\"ssh\",\n\t1]}", "[\"ssh\",\\n\\t1]"},
      {R"({"backend" : {"a":"}\"]"} })", R"({"a":"}\"]"})"},
      {"{\"backend\":\"\xC2\x9B\"}", "\"\\u009b\""},
      // Found past texts that look like keys and brackets; of a repeated
      // key, its own value.
      {R"({"host":"\"backend\":[","options":{"x:":"]}"},"backend":"ssh","backend":"\u0053SH" })", R"("\u0053SH")"},
  };
  for (const auto& c : configs) {
    v1::Config config;
    auto err = UnmarshalJSON(c.json, &config);
    ASSERT_TRUE(err) << c.json;
    EXPECT_EQ(err.Text(), "unknown backend value: " + c.quoted) << c.json;
  }

  // The backends read well, so the failure is the second asset's category, whose escape decodes to
  // CATEGORY_CICD. Its text has to be found through nested lists, and the wording says backend for
  // a category too.
  v1::Inventory inv;
  auto err = UnmarshalJSON(R"({"spec":{"assets":[{"name":"a","connections":[{"backend":3},{"backend":"ssh"}]},
                                               {"category":"CATEGORY\u005fCICD"}]}})",
                           &inv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), R"(unknown backend value: "CATEGORY\u005fCICD")");

  // The standalone readers quote all they were given.
  v1::ProviderType type = v1::TAR;
  EXPECT_EQ(UnmarshalJSON(&type, "\"SSH\"\n").Text(), "unknown backend value: \"SSH\"\\n");
  EXPECT_EQ(UnmarshalJSON(&type, "SSH\x1B[0m\xFF").Text(), "unknown backend value: SSH\\x1b[0m\\xff");
  EXPECT_EQ(type, v1::TAR);
}

// Every value of a document, found again in its text, is the text that
// parses to it; keys are no values, and a key that comes twice stays twice.
TEST(InventoryJSON, DocumentValuesAndTheirTexts) {
  // The text is built to mislead a plain scan: a byte order mark in front, brackets and an escaped
  // quote inside strings, a key ending in a colon, and a string ending in an escaped backslash.
  const std::string text =
      "\xEF\xBB\xBF { \"a\" : [1, -2.5e3 ,\"x\\\"]}\" , {\"k:\":\"v\\\\\"}, [[], {}], true, null],"
      "\"b\":{\"a\":\"[{\",\"a\" :\t\"\\u0053\"},\n\"c\":18446744073709551616 }";
  auto doc = internal::ParseDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  ASSERT_EQ(doc->size(), 3u);
  ASSERT_EQ((*doc)["b"].size(), 2u);

  // The walk is depth first. Children are pushed last to first, so they are popped in document
  // order and texts is indexed by that order: 0 is the whole document, 1 the list under the first
  // "a", 2 its 1, 3 its -2.5e3. The pointers lead into doc, which must stay unchanged meanwhile.
  std::vector<const nlohmann::ordered_json*> stack = {&*doc};
  std::vector<std::string> texts;
  while (!stack.empty()) {
    const auto* node = stack.back();
    stack.pop_back();
    const std::string raw(internal::RawValueText(text, *doc, node));
    texts.push_back(raw);
    auto again = internal::ParseDocument(raw);
    ASSERT_TRUE(again.ok()) << raw;
    EXPECT_EQ(again->dump(), node->dump()) << raw;
    if (node->is_structured()) {
      for (auto it = node->crbegin(); it != node->crend(); ++it) stack.push_back(&*it);
    }
  }
  EXPECT_EQ(texts[1], "[1, -2.5e3 ,\"x\\\"]}\" , {\"k:\":\"v\\\\\"}, [[], {}], true, null]");
  EXPECT_EQ(texts[3], "-2.5e3");
  // The list and what it holds take 1 to 11, b is 12, and its two "a" values are 13 and 14; the
  // second must give its own text, not that of the first.
  EXPECT_EQ(texts[14], "\"\\u0053\"");
  EXPECT_EQ(texts.back(), "18446744073709551616");
  // This equals the 1 in the list but is not part of doc: a value is located by which node it is,
  // not by what it equals.
  const nlohmann::ordered_json elsewhere = 1;
  EXPECT_EQ(internal::RawValueText(text, *doc, &elsewhere), "");

  for (const char* bad : {"", "{\"a\":", "{\"a\" 1}", "[1,]", "\"\\ud800\"", "1e999", "{} {}"}) {
    EXPECT_FALSE(internal::ParseDocument(bad).ok()) << bad;
  }
  EXPECT_EQ(internal::ParseDocument("").error().Text(), "unexpected end of JSON input");
  // Bytes are counted from 1, so the bracket after the comma is byte 4.
  EXPECT_EQ(internal::ParseDocument("[1,]").error().Text(), "invalid JSON at byte 4");
}

// Each key is read in turn, so a key that comes again reads over the
// earlier one by the usual rules: null leaves a field, objects merge, a
// list replaces the list.
TEST(InventoryJSON, RepeatedKeysApplyInTurn) {
  v1::Asset asset;
  auto err = UnmarshalJSON(R"({"state":3,"state":null,
      "labels":{"a":"1","b":"2","b":"3"},"labels":{"c":"4"},
      "platform":{"name":"p"},"Platform":{"title":"T"},
      "platform_ids":["x"],"platform_ids":["y"],
      "name":"a","NAME":"b",
      "connections":[{"port":1,"backend":"ssh","backend":null,
                      "credentials":[{"user":"u","type":"password","user":null}]}]})",
                           &asset);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(asset.state(), v1::STATE_RUNNING);
  // The first labels object gives a=1 and b=3, since the later b overwrites 2; the second adds c
  // without clearing them.
  EXPECT_EQ(asset.labels().size(), 3u);
  EXPECT_EQ(asset.labels().at("a"), "1");
  EXPECT_EQ(asset.labels().at("b"), "3");
  EXPECT_EQ(asset.labels().at("c"), "4");
  EXPECT_EQ(asset.platform().name(), "p");
  EXPECT_EQ(asset.platform().title(), "T");
  ASSERT_EQ(asset.platform_ids_size(), 1);
  EXPECT_EQ(asset.platform_ids(0), "y");
  EXPECT_EQ(asset.name(), "b");
  ASSERT_EQ(asset.connections_size(), 1);
  EXPECT_EQ(asset.connections(0).port(), 1);
  // A null resets the backend to 0, which is LOCAL_OS, whereas the null state above and the null
  // user below leave what was read before.
  EXPECT_EQ(asset.connections(0).backend(), v1::LOCAL_OS);
  ASSERT_EQ(asset.connections(0).credentials_size(), 1);
  EXPECT_EQ(asset.connections(0).credentials(0).user(), "u");
  EXPECT_EQ(asset.connections(0).credentials(0).type(), v1::password);
}

TEST(InventoryJSON, LegacyBackendNameTable) {
  const auto& names = LegacyBackendNames();
  EXPECT_EQ(names.size(), 36u);
  int ssh = 0;
  for (const auto& [name, value] : names) {
    // No legacy name leads to 11, a number that String() can print only as digits, or to UNKNOWN.
    EXPECT_NE(value, 11) << name;
    EXPECT_NE(value, v1::UNKNOWN) << name;
    EXPECT_EQ(names.count(String(value)), 0u) << "own value name " << String(value) << " is not a legacy name";
    if (value == v1::SSH) ++ssh;
  }
  // The three are ssh, aws-ec2-ssm and aws-ec2-connect.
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
    // Starting from 1 makes the cases that want 0, null among them, prove that the field was
    // overwritten.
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

  // State takes an integer but refuses a name or a fraction, and null leaves it alone. One asset
  // serves the whole run, so the last check shows that neither failed read disturbed the 3.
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
  // A lone enum is written as its number. String() gives the name instead, and falls back to
  // digits for a value without one, such as 11.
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

// The config's fields are set in the reverse of the expected order, and the filter's b before its
// a, so neither order in the output can come from the order of the calls.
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
  // The backend is written as a number but the credential type as a name. The tls option stays
  // although its value is empty: leaving out empties applies to fields, not to map entries.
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

  // 2^40 does not fit in 32 bits and is written as a plain number, whereas protobuf's own JSON
  // mapping puts 64-bit integers in quotes.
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

// Fills an inventory with values that are easy to lose on the way: a backend number without a
// name, a secret that is not valid UTF-8, an asset within an asset, and a status that is present
// but empty.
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
  // The length is given because the first byte is NUL; without it the string would be empty.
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

// What null does depends on where it stands: it leaves id alone, becomes an empty string in
// platform_ids and as a label's value, and is dropped from connections. The new list replaces
// "old", labels merge by key, platform keeps its earlier title, and the unknown key is passed
// over.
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

// Among the less plain cases, id is unsigned and refuses -1, 2147483648 is one past the port's
// int32 range, *** is not base64, and the credential type is matched by exact case.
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

// Each step opens an object and a list, so 5000 steps nest 10,000 levels deep. The reader must
// refuse this by a limit of its own rather than recurse until the stack runs out, and must leave
// the asset empty.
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
