/*
 * Exercises the "panos" and "asset" resources: how they are created and cached, how their fields
 * are set and how values are computed on first read. A runtime ties a connection to this package's
 * four entry points, and creating a resource files it in the runtime's cache under its name and
 * id. Where a recording exists, creation asks the host for recorded fields, which win over the
 * arguments. A field read later is answered from what was set, or else worked out from the
 * connection's client or asset.
 */
#include "providers/pan-os/resources/resources.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "llx/convert.h"
#include "logger/logger.h"
#include "providers/pan-os/connection/panos_connection.h"
#include "providers/pan-os/device_fixture.h"
#include "types/types.h"

namespace panos::resources {
namespace {

namespace v1 = ::vindlux::providers::v1;
using connection::PanosConnection;
using plugin::Args;
using plugin::ResourcePtr;
using plugin::RuntimePtr;

// Collects log lines so that tests can look at them. Both methods take the lock, as a writer may
// be called from one thread while another reads the text.
class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu);
    text.append(line);
  }
  std::string Text() {
    std::lock_guard<std::mutex> l(mu);
    return text;
  }
  std::mutex mu;
  // Guarded by mu; Text hands out a copy so that the caller holds nothing that a later Write could
  // change.
  std::string text;
};

// A host that answers GetRecording from a table and counts its calls.
class Recordings final : public plugin::ProviderCallback {
 public:
  multierr::Error Collect(const plugin::DataRes&) override { return {}; }
  multierr::Result<plugin::DataRes> GetData(const plugin::DataReq&) override { return multierr::New("not served"); }
  multierr::Result<plugin::ResourceData> GetRecording(const plugin::DataReq& req) override {
    // Counted before the failure check, so a refused call is seen in the count as well.
    ++calls;
    if (fail) return multierr::New("recording unavailable");
    plugin::ResourceData rd;
    auto it = records.find({req.resource(), req.resource_id()});
    // A resource without a record is an empty answer and not an error, so creation goes on with
    // the arguments alone.
    if (it == records.end()) return rd;
    rd.set_name(req.resource());
    rd.set_id(req.resource_id());
    for (const auto& [field, text] : it->second)
      llx::StringPrimitive(text, (*rd.mutable_fields())[field].mutable_data());
    return rd;
  }

  // Keyed by resource name and id; the inner map goes from field name to text. The id may be
  // empty, as it is for "asset".
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> records;
  bool fail = false;
  int calls = 0;
};

llx::RawDataPtr Text(const std::string& s) { return llx::NewRawData(types::String(), llx::Value::Text(s)); }
llx::RawDataPtr Int(int64_t i) { return llx::NewRawData(types::Int(), llx::Value::Int(i)); }

// The client is null, so whatever such a connection can answer has to come from the asset given
// here.
std::shared_ptr<PanosConnection> ConnectionWith(v1::Asset asset) {
  return std::make_shared<PanosConnection>(plugin::connection(1, 0), v1::Config(), std::move(asset), nullptr);
}

// A callback alone does not turn recording on: has_recording decides whether the host is asked.
RuntimePtr RuntimeFor(std::shared_ptr<plugin::Connection> conn, std::shared_ptr<plugin::ProviderCallback> cb = nullptr,
                      bool has_recording = false) {
  return plugin::NewRuntime(std::move(conn), std::move(cb), has_recording, CreateResource, NewResource, GetData,
                            SetData, nullptr);
}

v1::Asset WithPlatform() {
  v1::Asset a;
  v1::Platform* p = a.mutable_platform();
  p->set_name("pan-os");
  p->set_version("10.1.3");
  p->add_family("pan-os");
  p->add_family("pan-os-firewall");
  p->set_runtime("vm");
  return a;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::InstallConsole(capture, colors::Profile::kNoColor);
    // The message about a missing id is written at debug level and would be filtered out at the
    // warn level that TearDown sets again.
    logger::SetGlobalLevel(logger::Level::kDebug);
  }
  void TearDown() override { logger::SetGlobalLevel(logger::Level::kWarn); }

  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

TEST_F(ResourcesTest, CreationFilesResourcesByNameAndId) {
  RuntimePtr rt = RuntimeFor(ConnectionWith(v1::Asset()));

  auto panos = NewResource(rt, "panos", {});
  ASSERT_TRUE(panos.ok()) << panos.error().Text();
  // No id was passed, so "pan-os" is the one the resource gives itself.
  EXPECT_EQ((*panos)->YxlID(), "pan-os");
  EXPECT_EQ((*panos)->YxlName(), "panos");
  // The cache key is the name, a zero byte and the id. Its length must be spelled out, since a
  // plain literal would end at the zero byte: 5 + 1 + 6 = 12 for "panos" and "pan-os".
  auto [cached, found] = rt->Resources->Get(std::string("panos\0pan-os", 12));
  EXPECT_TRUE(found);
  EXPECT_EQ(cached, *panos);
  auto again = CreateResource(rt, "panos", {});
  ASSERT_TRUE(again.ok());
  // Comparing pointers shows that the second creation returned the cached object and not an equal
  // new one.
  EXPECT_EQ(*again, *panos);

  auto named = NewResource(rt, "panos", {{"__id", Text("fw1")}});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ((*named)->YxlID(), "fw1");
  EXPECT_TRUE(rt->Resources->Get(std::string("panos\0fw1", 9)).second);

  // Nothing has been logged so far, so the message found below must come from the asset, whose id
  // is empty.
  EXPECT_EQ(capture->Text(), "");
  auto asset = NewResource(rt, "asset", {});
  ASSERT_TRUE(asset.ok());
  EXPECT_EQ((*asset)->YxlID(), "");
  // The empty id is reported but does not prevent caching; the key then ends in the zero byte and
  // is 6 long.
  EXPECT_TRUE(rt->Resources->Get(std::string("asset\0", 6)).second);
  EXPECT_NE(capture->Text().find("DBG resource asset has no YXL ID defined, this is usually an issue with the "
                                 "resource, please open a GitHub issue at https://"),
            std::string::npos)
      << capture->Text();

  auto unknown = NewResource(rt, "nope", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "cannot find resource nope in this provider");
  EXPECT_EQ(CreateResource(rt, "nope", {}).error().Text(), "cannot find resource nope in this provider");

  // A refused argument fails the creation and caches nothing.
  auto bad = NewResource(rt, "asset", {{"__id", Int(7)}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "[pan-os] cannot set '__id' in resource 'asset', type does not match");
  auto unknown_arg = CreateResource(rt, "panos", {{"__id", Text("z")}, {"color", Text("red")}});
  ASSERT_FALSE(unknown_arg.ok());
  EXPECT_EQ(unknown_arg.error().Text(), "[pan-os] cannot set 'color' in resource 'panos', field not found");
  // The id "z" was acceptable and "color" was not; one refused argument is enough to keep the
  // resource out of the cache.
  EXPECT_FALSE(rt->Resources->Get(std::string("panos\0z", 7)).second);
}

TEST_F(ResourcesTest, SettersAcceptTheirTypesOnly) {
  RuntimePtr rt = RuntimeFor(ConnectionWith(WithPlatform()));
  ResourcePtr asset = *NewResource(rt, "asset", {});
  ResourcePtr panos = *NewResource(rt, "panos", {});

  // __id: a text only; anything else empties it.
  EXPECT_FALSE(SetData(panos, "__id", Int(1)).ok());
  EXPECT_EQ(panos->YxlID(), "");
  // Puts back the id that the refused value above has just emptied.
  EXPECT_TRUE(SetData(panos, "__id", Text("pan-os")).ok());

  // purl: a refused value leaves it unset, so the next read computes it.
  EXPECT_EQ(SetData(asset, "purl", Int(5)).Text(),
            "[pan-os] cannot set 'purl' in resource 'asset', type does not match");
  // The first read works the URL out from the platform of the connection's asset, and the value
  // set below then replaces that result.
  auto purl = GetData(asset, "purl", {});
  EXPECT_EQ(purl.error(), "");
  EXPECT_EQ(purl.data().value(), "pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm");
  EXPECT_TRUE(SetData(asset, "purl", Text("pkg:set")).ok());
  // The set value wins over the computed one, so the platform is not consulted again.
  EXPECT_EQ(GetData(asset, "purl", {}).data().value(), "pkg:set");

  // systemInfo: null is stored and read back without computing.
  EXPECT_TRUE(SetData(panos, "systemInfo", llx::NilData()).ok());
  auto null = GetData(panos, "systemInfo", {});
  EXPECT_EQ(null.data().type(), std::string(1, '\x02'));
  EXPECT_EQ(null.error(), "");

  // Only dict content is taken; the field keeps what it had.
  llx::Value time = llx::Value::Time(timex_::Time());
  // The time sits in a list inside a map, so it is found only if the check goes down through every
  // level.
  llx::Value nested = llx::Value::Map(llx::ValueMap({{"a", llx::Value::List({llx::Value::Int(1), time})}}));
  for (const llx::Value& v : {time, nested, llx::Value::Bytes("\x01\x02")}) {
    EXPECT_EQ(SetData(panos, "systemInfo", llx::NewRawData(types::Dict(), v)).Text(),
              "[pan-os] cannot set 'systemInfo' in resource 'panos', type does not match");
  }
  // Still null, as stored before the loop: a refused dict does not clear the field, in contrast to
  // "__id", which a refused value empties.
  EXPECT_EQ(GetData(panos, "systemInfo", {}).data().type(), std::string(1, '\x02'));
  llx::Value dict = llx::Value::Map(llx::ValueMap(
      {{"model", llx::Value::Text("PA-VM")}, {"n", llx::Value::List({llx::Value::Int(1), llx::Value::Bool(true)})}}));
  ASSERT_TRUE(SetData(panos, "systemInfo", llx::NewRawData(types::Dict(), dict)).ok());
  auto stored = GetData(panos, "systemInfo", {});
  ASSERT_EQ(stored.error(), "");
  // The dict is decoded from its stored form again, which shows that nested lists and booleans are
  // accepted and that both keys survive.
  llx::RawDataPtr back = llx::PrimitiveRawData(stored.data());
  ASSERT_NE(back->value.if_map(), nullptr) << stored.data().ShortDebugString();
  EXPECT_EQ(back->value.as_map().size(), 2u);

  EXPECT_EQ(SetData(panos, "purl", Text("x")).Text(),
            "[pan-os] cannot set 'purl' in resource 'panos', field not found");
  auto missing = GetData(panos, "serial", {});
  // An unknown field gives an error without data, so a caller can tell it from a null, which has
  // data and no error.
  EXPECT_FALSE(missing.has_data());
  EXPECT_EQ(missing.error(), "cannot find 'serial' in resource 'panos'");
}

TEST_F(ResourcesTest, FieldsComeFromTheConnection) {
  panos_test::TrustedDevice d;
  ASSERT_TRUE(d.device.ok()) << d.device.error().Text();
  v1::Asset asset = d.Asset();
  auto conn = connection::NewPanosConnection(1, asset, asset.connections(0));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  // The runtime shares the logged-in connection, so the fields below are read through its client.
  RuntimePtr rt = RuntimeFor(*conn);

  auto info = GetData(*NewResource(rt, "panos", {}), "systemInfo", {});
  ASSERT_EQ(info.error(), "");
  ASSERT_EQ(info.data().type(), std::string(1, '\x0a'));
  llx::RawDataPtr v = llx::PrimitiveRawData(info.data());
  ASSERT_NE(v->value.if_map(), nullptr);
  std::map<std::string, std::string> got;
  // A value that is not text gets a marker instead of being skipped, so the comparison below fails
  // and shows which key it was.
  for (const auto& [k, e] : v->value.as_map()) got[k] = e.if_text() ? *e.if_text() : "<not text>";
  EXPECT_EQ(got, (*conn)->Client()->SystemInfo());
  EXPECT_EQ(got["serial"], "007951000123456");
  EXPECT_EQ(got["platform-family"], "vm");
  EXPECT_EQ(got["sw-version"], "10.1.3");

  // The connection's asset has no platform: the URL is the empty text, a
  // value all the same.
  auto purl = GetData(*NewResource(rt, "asset", {}), "purl", {});
  EXPECT_EQ(purl.error(), "");
  ASSERT_TRUE(purl.has_data());
  EXPECT_EQ(purl.data().type(), std::string(1, '\x07'));
  EXPECT_EQ(purl.data().value(), "");

  // Without a client the field is null.
  RuntimePtr bare = RuntimeFor(ConnectionWith(v1::Asset()));
  auto null = GetData(*NewResource(bare, "panos", {}), "systemInfo", {});
  EXPECT_EQ(null.data().type(), std::string(1, '\x02'));
  EXPECT_EQ(null.error(), "");
}

TEST_F(ResourcesTest, RecordedFieldsWinOverArguments) {
  auto host = std::make_shared<Recordings>();
  // The asset's id is empty, so its record is filed under an empty id too.
  host->records[{"asset", ""}] = {{"purl", "pkg:recorded"}};
  host->records[{"panos", "pan-os"}] = {{"__id", "pan-os"}};
  RuntimePtr rt = RuntimeFor(ConnectionWith(WithPlatform()), host, true);

  auto asset = NewResource(rt, "asset", {{"purl", Text("pkg:argument")}});
  ASSERT_TRUE(asset.ok()) << asset.error().Text();
  // The argument was of a valid type and is still overruled, so recorded fields are applied with
  // priority over what the caller passes.
  EXPECT_EQ(GetData(*asset, "purl", {}).data().value(), "pkg:recorded");
  auto panos = NewResource(rt, "panos", {});
  ASSERT_TRUE(panos.ok()) << panos.error().Text();
  // Two creations made two calls, one for each resource, and reading the field in between did not
  // ask the host again.
  EXPECT_EQ(host->calls, 2);

  // A recorded field the resource does not have fails the creation.
  host->records[{"panos", "bad"}] = {{"color", "red"}};
  auto bad = CreateResource(rt, "panos", {{"__id", Text("bad")}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "[pan-os] cannot set 'color' in resource 'panos', field not found");

  // From here on the host refuses every request. Such a failure is passed on as it is, and the
  // resource does not enter the cache.
  host->fail = true;
  auto failed = CreateResource(rt, "panos", {{"__id", Text("other")}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "recording unavailable");
  EXPECT_FALSE(rt->Resources->Get(std::string("panos\0other", 11)).second);

  // Without a recording the host is not asked.
  RuntimePtr plain = RuntimeFor(ConnectionWith(WithPlatform()), host, false);
  int before = host->calls;
  ASSERT_TRUE(NewResource(plain, "asset", {}).ok());
  EXPECT_EQ(host->calls, before);
}

}  // namespace
}  // namespace panos::resources
