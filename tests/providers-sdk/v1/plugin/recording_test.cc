/*
 * Runs a plugin runtime against a recording and a shared-data callback, both supplied by
 * FakeFactory. Record() puts primitives under a resource name, id and field, and the runtime's
 * calls turn them back into arguments, values or created resources. Later tests swap in a get_data
 * function that answers requests for shared resources, then check how arguments convert between
 * wire and raw form. Failures are injected through recording_error, fail_creation or an error in
 * the reply, and must come back with their text unchanged.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "llx/convert.h"
#include "llx/primitive.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/runtime_fakes.h"
#include "types/types.h"

namespace plugin {
namespace {

using testing::FakeFactory;
using testing::FakeResource;
using testing::RefPrimitive;

struct RecordingFixture : ::testing::Test {
  FakeFactory f;
  RuntimePtr rt;
  void SetUp() override {
    // The flag is set before Build so that the runtime is made with a recording from the start.
    f.has_recording = true;
    rt = f.Build(1);
  }
};

TEST_F(RecordingFixture, ResourceFromRecordingLeavesOutResourceFields) {
  f.callback->Record("fake", "a", "text", llx::StringPrimitive("x"));
  f.callback->Record("fake", "a", "parent", RefPrimitive("fake", "p"));
  f.callback->Record("fake", "a", "children",
                     llx::ArrayPrimitive({RefPrimitive("fake", "c")}, types::Resource("fake")));
  auto args = rt->ResourceFromRecording("fake", "a");
  ASSERT_TRUE(args.ok());
  // Of the three recorded fields only text is left: parent is a reference and children a list of
  // references.
  ASSERT_EQ(args->size(), 1u);
  EXPECT_EQ(args->at("text")->value.as_text(), "x");

  // No record: no arguments, no error.
  auto none = rt->ResourceFromRecording("fake", "zzz");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  f.callback->recording_error = multierr::New("down");
  EXPECT_EQ(rt->ResourceFromRecording("fake", "a").error(), f.callback->recording_error);
}

TEST_F(RecordingFixture, FieldResourceFromRecordingRebuildsListedResources) {
  // Each child has a record of its own, so the references in the list can be turned into arguments
  // and then into resources.
  f.callback->Record("fake", "c1", "__id", llx::StringPrimitive("c1"));
  f.callback->Record("fake", "c2", "__id", llx::StringPrimitive("c2"));
  f.callback->Record(
      "fake", "a", "children",
      llx::ArrayPrimitive({RefPrimitive("fake", "c1"), RefPrimitive("fake", "c2")}, types::Resource("fake")));
  ValueAndError got = rt->FieldResourceFromRecording("fake", "a", "children");
  ASSERT_FALSE(got.error) << got.error.Text();
  const llx::ValueList& list = got.value->value.as_list();
  ASSERT_EQ(list.size(), 2u);
  for (int i = 0; i < 2; i++) {
    auto* r = dynamic_cast<const FakeResource*>(list[i].if_resource());
    ASSERT_NE(r, nullptr) << "a created resource, not the reference";
    EXPECT_EQ(r->YxlID(), "c" + std::to_string(i + 1));
  }
  EXPECT_EQ(rt->Resources->Size(), 2u);

  // The second creation fails: the error, and a value without content.
  f.provider->fail_creation = [](const std::string&, const Args& args) {
    auto it = args.find("__id");
    return it != args.end() && it->second->value.as_text() == "c2" ? multierr::New("c2 broken") : multierr::Error();
  };
  got = rt->FieldResourceFromRecording("fake", "a", "children");
  EXPECT_EQ(got.error.Text(), "c2 broken");
  ASSERT_NE(got.value, nullptr);
  EXPECT_TRUE(got.value->value.is_none());
  EXPECT_EQ(got.value->Type, types::Array(types::Resource("fake")));
}

TEST_F(RecordingFixture, FieldResourceFromRecordingEdgeCases) {
  // Not recorded: neither value nor error.
  ValueAndError got = rt->FieldResourceFromRecording("fake", "a", "nothing");
  // A null value pointer means there is no record. It differs from the failed creation in the test
  // above, where a typed value without content is returned.
  EXPECT_EQ(got.value, nullptr);
  EXPECT_FALSE(got.error);

  // A map of references, and a plain value that needs no rebuild.
  f.callback->Record("fake", "m1", "__id", llx::StringPrimitive("m1"));
  // The reference sits inside a map here, and the map's type names the resource, so the rebuild
  // has to reach the map's values as well.
  vindlux::llx::Primitive map;
  map.set_type(types::Map(types::String(), types::Resource("fake")).bytes());
  (*map.mutable_map())["k"] = RefPrimitive("fake", "m1");
  f.callback->Record("fake", "a", "byName", map);
  f.callback->Record("fake", "a", "text", llx::StringPrimitive("plain"));
  got = rt->FieldResourceFromRecording("fake", "a", "byName");
  ASSERT_FALSE(got.error) << got.error.Text();
  EXPECT_NE(dynamic_cast<const FakeResource*>(got.value->value.as_map().Find("k")->if_resource()), nullptr);
  got = rt->FieldResourceFromRecording("fake", "a", "text");
  EXPECT_EQ(got.value->value.as_text(), "plain");

  f.callback->recording_error = multierr::New("down");
  EXPECT_EQ(rt->FieldResourceFromRecording("fake", "a", "text").error.Text(), "down");
}

TEST_F(RecordingFixture, CreateSharedResource) {
  // There are three kinds of reply: a reference, a plain string and an error. The new resource's
  // id can come from the reference alone, as the request carries none.
  f.callback->get_data = [](const DataReq& req) -> multierr::Result<DataRes> {
    DataRes res;
    if (req.resource() == "os") {
      *res.mutable_data() = RefPrimitive("os", "id-1");
    } else if (req.resource() == "str") {
      llx::StringPrimitive("no", res.mutable_data());
    } else {
      res.set_error("unknown resource " + req.resource());
    }
    return res;
  };
  Args args{{"name", llx::NewRawData(types::String(), llx::Value::Text("n"))}};
  auto r = rt->CreateSharedResource("os", args);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*r)->YxlName(), "os");
  EXPECT_EQ((*r)->YxlID(), "id-1");
  // last_data_req holds the latest request, so it is read before the next call replaces it.
  EXPECT_EQ(f.callback->last_data_req.args().at("name").value(), "n");
  EXPECT_TRUE(f.callback->last_data_req.resource_id().empty());

  EXPECT_EQ(rt->CreateSharedResource("str", {}).error().Text(),
            "failed to create shared resource 'str' (non-resource return)");
  EXPECT_EQ(rt->CreateSharedResource("x", {}).error().Text(), "unknown resource x");

  // os succeeded above with a valid argument, so this error comes from turning 'a' into a
  // primitive while its raw data carries an error.
  Args bad{{"a", llx::NewRawData(types::String(), {}, multierr::New("broken"))}};
  EXPECT_EQ(rt->CreateSharedResource("os", bad).error().Text(), "failed to serialize, error in raw data 'a'");
}

TEST_F(RecordingFixture, GetSharedData) {
  f.callback->get_data = [](const DataReq& req) -> multierr::Result<DataRes> {
    DataRes res;
    if (req.field() == "ok") {
      llx::IntPrimitive(5, res.mutable_data());
    } else {
      res.set_error("no field " + req.field());
    }
    return res;
  };
  auto v = rt->GetSharedData("os", "id-1", "ok");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)->value.as_int(), 5);
  EXPECT_EQ(f.callback->last_data_req.resource_id(), "id-1");
  EXPECT_EQ(rt->GetSharedData("os", "id-1", "bad").error().Text(), "no field bad");
}

TEST_F(RecordingFixture, ArgumentConversions) {
  auto cached = std::make_shared<FakeResource>("fake", rt);
  // Caching under name and id decides the outcome below: c is found and gives back the very same
  // object, while gone becomes a MockResource that carries the id.
  rt->Resources->Set(ResourceKey("fake", "c"), cached);
  PrimitiveArgs wire;
  wire["hit"] = RefPrimitive("fake", "c");
  wire["miss"] = RefPrimitive("fake", "gone");
  wire["n"] = llx::IntPrimitive(3);
  wire["empty"];  // an entry without a value
  Args args = PrimitiveArgsToRawDataArgs(wire, *rt);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args["hit"]->value.if_resource(), cached.get());
  EXPECT_EQ(args["hit"]->Type, types::Resource("fake"));
  auto* mock = dynamic_cast<const llx::MockResource*>(args["miss"]->value.if_resource());
  ASSERT_NE(mock, nullptr);
  EXPECT_EQ(mock->ID, "gone");
  EXPECT_EQ(args["n"]->value.as_int(), 3);
  EXPECT_TRUE(args["empty"]->value.is_none());

  auto back = RawDataArgsToPrimitiveArgs(args);
  ASSERT_FALSE(back.ok()) << "the argument without a type carries a conversion error";
  // One argument that cannot be converted fails the whole map, so it is removed before the second
  // try.
  args.erase("empty");
  back = RawDataArgsToPrimitiveArgs(args);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->at("n").SerializeAsString(), llx::IntPrimitive(3).SerializeAsString());

  ResultArgs results;
  // An error on one field stays with that field and does not stop the other from converting.
  results["v"].set_error("recorded failure");
  llx::StringPrimitive("s", results["s"].mutable_data());
  Args fields = ProtoArgsToRawDataArgs(results);
  EXPECT_EQ(fields["v"]->Error.Text(), "recorded failure");
  EXPECT_EQ(fields["s"]->value.as_text(), "s");
}

TEST(ConnectionTest, NewConnectionTakesTheParentFromTheFirstConfig) {
  Asset asset;
  // Without connections the parent is 0; with two, the 9 of the first is taken and the 10 ignored.
  EXPECT_EQ(NewConnection(3, &asset).ParentID(), 0u);
  asset.add_connections()->set_parent_connection_id(9);
  asset.add_connections()->set_parent_connection_id(10);
  connection c = NewConnection(3, &asset);
  EXPECT_EQ(c.ID(), 3u);
  EXPECT_EQ(c.ParentID(), 9u);
}

}  // namespace
}  // namespace plugin
