// The plugin schema as the host sees it through reflection: file, imports,
// messages, field numbers and types, services and method order.
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "plugin.grpc.pb.h"
#include "plugin.pb.h"

namespace plugin {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

const FileDescriptor* File() {
  // Make sure the generated file is linked and registered.
  (void)vindlux::providers::v1::DataReq::descriptor();
  return DescriptorPool::generated_pool()->FindFileByName("plugin.proto");
}

// Pins what other parties depend on by name: the package is part of each message's full name, and
// the imports are compared in the order they are declared.
TEST(PluginSchemaTest, FileIdentity) {
  const FileDescriptor* f = File();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "vindlux.providers.v1");
  EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
  std::vector<std::string> deps;
  for (int i = 0; i < f->dependency_count(); i++) deps.push_back(f->dependency(i)->name());
  EXPECT_EQ(deps, (std::vector<std::string>{"llx.proto", "providers-sdk/v1/inventory/inventory.proto",
                                            "providers-sdk/v1/upstream/upstream.proto"}));
  std::vector<std::string> messages;
  // Counts nested messages too, because protobuf generates a hidden entry message for each map
  // field. The maps are ParseCLIReq.flags, DataReq.args and ResourceData.fields, hence 16 + 3 =
  // 19.
  int total = 0;
  for (int i = 0; i < f->message_type_count(); i++) {
    messages.push_back(f->message_type(i)->name());
    total += 1 + f->message_type(i)->nested_type_count();
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"ParseCLIReq", "ParseCLIRes", "ConnectReq", "ConnectRes", "ShutdownReq",
                                      "ShutdownRes", "DataReq", "DataRes", "CollectRes", "StoreReq", "ResourceData",
                                      "StoreRes", "HeartbeatReq", "HeartbeatRes", "DisconnectReq", "DisconnectRes"}));
  EXPECT_EQ(total, 19) << "16 messages and 3 map entries";
  EXPECT_EQ(f->enum_type_count(), 0);
}

// One expected field. `repeated` defaults to false so that only repeated and map rows have to
// spell it out.
struct FieldRow {
  std::string name;
  int number;
  std::string type;  // scalar type name, message full name, or "map<...>"
  bool repeated = false;
};

std::string TypeOf(const FieldDescriptor* fd) {
  // Maps must be tested first: a map field also has a message type, its generated entry, and would
  // otherwise be reported under that entry's name. The value type is taken to be a message, as in
  // all the maps of this schema; ParseCLIReq.flags becomes "map<string,vindlux.llx.Primitive>".
  if (fd->is_map()) {
    return "map<" + std::string(fd->message_type()->map_key()->type_name()) + "," +
           fd->message_type()->map_value()->message_type()->full_name() + ">";
  }
  if (fd->message_type()) return fd->message_type()->full_name();
  return fd->type_name();
}

// Field numbers and types are the wire format, so a change here breaks peers built from the
// earlier schema. Rows follow declaration order, and the numbers have gaps that must stay as they
// are: DataReq goes from 1 to 3, and ResourceData starts at 3.
TEST(PluginSchemaTest, FieldsByMessage) {
  const std::vector<std::pair<std::string, std::vector<FieldRow>>> table = {
      {"ParseCLIReq",
       {{"connector", 1, "string"},
        {"args", 2, "string", true},
        {"flags", 3, "map<string,vindlux.llx.Primitive>", true}}},
      {"ParseCLIRes", {{"asset", 1, "vindlux.providers.v1.Asset"}}},
      {"ConnectReq",
       {{"features", 2, "bytes"},
        {"asset", 3, "vindlux.providers.v1.Asset"},
        {"has_recording", 20, "bool"},
        {"callback_server", 21, "uint32"},
        {"upstream", 22, "zorbel.vindlux.upstream.v1.UpstreamConfig"}}},
      {"ConnectRes",
       {{"id", 1, "uint32"},
        {"name", 2, "string"},
        {"asset", 3, "vindlux.providers.v1.Asset"},
        {"inventory", 4, "vindlux.providers.v1.Inventory"}}},
      {"ShutdownReq", {}},
      {"ShutdownRes", {}},
      {"DataReq",
       {{"connection", 1, "uint32"},
        {"resource", 3, "string"},
        {"resource_id", 4, "string"},
        {"field", 5, "string"},
        {"args", 6, "map<string,vindlux.llx.Primitive>", true}}},
      {"DataRes", {{"data", 1, "vindlux.llx.Primitive"}, {"error", 2, "string"}, {"id", 3, "string"}}},
      {"CollectRes", {}},
      {"StoreReq", {{"connection", 1, "uint32"}, {"resources", 2, "vindlux.providers.v1.ResourceData", true}}},
      {"ResourceData",
       {{"name", 3, "string"}, {"id", 4, "string"}, {"fields", 5, "map<string,vindlux.llx.Result>", true}}},
      {"StoreRes", {}},
      {"HeartbeatReq", {{"interval", 1, "uint64"}}},
      {"HeartbeatRes", {}},
      {"DisconnectReq", {{"connection", 1, "uint32"}}},
      {"DisconnectRes", {}},
  };
  const FileDescriptor* f = File();
  ASSERT_NE(f, nullptr);
  for (const auto& [message, rows] : table) {
    const Descriptor* d = f->FindMessageTypeByName(message);
    ASSERT_NE(d, nullptr) << message;
    // Fatal on purpose, since the loop below uses one index for both the descriptor and the rows.
    // It also catches a field that was added to the schema but not to the table.
    ASSERT_EQ(d->field_count(), static_cast<int>(rows.size())) << message;
    for (size_t i = 0; i < rows.size(); i++) {
      const FieldDescriptor* fd = d->field(static_cast<int>(i));
      EXPECT_EQ(fd->name(), rows[i].name) << message;
      EXPECT_EQ(fd->number(), rows[i].number) << message << "." << fd->name();
      EXPECT_EQ(TypeOf(fd), rows[i].type) << message << "." << fd->name();
      // Reflection reports map fields as repeated, which is why the map rows carry `true`.
      EXPECT_EQ(fd->is_repeated(), rows[i].repeated) << message << "." << fd->name();
      // Message fields have presence in any case and are let through. A scalar has it only when
      // declared `optional` or placed in a oneof, and either would fail here.
      EXPECT_FALSE(fd->has_presence() && !fd->message_type()) << "plain proto3 scalars";
    }
  }
  EXPECT_EQ(vindlux::providers::v1::ConnectReq::descriptor()->FindFieldByName("has_recording")->json_name(),
            "hasRecording");
}

// Each row gives a method with its request and reply type. Methods are compared by position, so
// reordering them in the schema fails the test even if the names are unchanged. MockConnect takes
// and returns the same messages as Connect.
TEST(PluginSchemaTest, ServicesAndMethodOrder) {
  const FileDescriptor* f = File();
  ASSERT_NE(f, nullptr);
  // Has to stop the test on failure, because the loop indexes two services and two table rows
  // without further checks.
  ASSERT_EQ(f->service_count(), 2);
  const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> table = {
      {"ProviderPlugin",
       {{"Heartbeat", "HeartbeatReq", "HeartbeatRes"},
        {"ParseCLI", "ParseCLIReq", "ParseCLIRes"},
        {"Connect", "ConnectReq", "ConnectRes"},
        {"Disconnect", "DisconnectReq", "DisconnectRes"},
        {"MockConnect", "ConnectReq", "ConnectRes"},
        {"Shutdown", "ShutdownReq", "ShutdownRes"},
        {"GetData", "DataReq", "DataRes"},
        {"StoreData", "StoreReq", "StoreRes"}}},
      {"ProviderCallback",
       {{"Collect", "DataRes", "CollectRes"},
        {"GetRecording", "DataReq", "ResourceData"},
        {"GetData", "DataReq", "DataRes"}}},
  };
  for (int s = 0; s < 2; s++) {
    const auto* svc = f->service(s);
    EXPECT_EQ(svc->name(), table[s].first);
    ASSERT_EQ(svc->method_count(), static_cast<int>(table[s].second.size()));
    for (int m = 0; m < svc->method_count(); m++) {
      const auto* md = svc->method(m);
      EXPECT_EQ(md->name(), table[s].second[m][0]);
      EXPECT_EQ(md->input_type()->name(), table[s].second[m][1]);
      EXPECT_EQ(md->output_type()->name(), table[s].second[m][2]);
      // All calls are unary: one request, one reply.
      EXPECT_FALSE(md->client_streaming() || md->server_streaming());
    }
  }
  // gRPC builds its request paths from this full name, for example
  // "/vindlux.providers.v1.ProviderPlugin/Connect", so renaming the package or service would cut
  // off existing peers.
  EXPECT_STREQ(vindlux::providers::v1::ProviderPlugin::service_full_name(), "vindlux.providers.v1.ProviderPlugin");
}

// Follows an asset from host to provider and back when it carries a field this schema does not
// define. Such data has to survive both decodings and the copy from request to reply.
TEST(PluginSchemaTest, UnknownAssetFieldsTravelBackInTheReply) {
  vindlux::providers::v1::Asset asset;
  asset.set_name("fw");
  google::protobuf::UnknownFieldSet extra;
  extra.AddVarint(9999, 7);
  std::string unknown;
  extra.SerializeToString(&unknown);
  vindlux::providers::v1::ConnectReq req;
  // Serialized protobuf messages can be joined by appending their bytes, so the result parses as
  // one asset with its name and the extra field 9999.
  ASSERT_TRUE(req.mutable_asset()->ParseFromString(asset.SerializeAsString() + unknown));

  vindlux::providers::v1::ConnectReq decoded;
  // A full encode and decode, as on the wire; copying `req` directly would not show that the
  // unknown field is written out again.
  ASSERT_TRUE(decoded.ParseFromString(req.SerializeAsString()));
  vindlux::providers::v1::ConnectRes res;
  *res.mutable_asset() = decoded.asset();
  vindlux::providers::v1::ConnectRes back;
  ASSERT_TRUE(back.ParseFromString(res.SerializeAsString()));
  // Unknown fields have no generated accessor and can be reached only through reflection.
  const auto& fields = back.asset().GetReflection()->GetUnknownFields(back.asset());
  ASSERT_EQ(fields.field_count(), 1);
  EXPECT_EQ(fields.field(0).number(), 9999);
  EXPECT_EQ(fields.field(0).varint(), 7u);
  // A message field that was never set stays absent after the round trip, so the receiver can tell
  // it from an empty inventory.
  EXPECT_FALSE(back.has_inventory());
}

}  // namespace
}  // namespace plugin
