// The llx schema as peers and recordings expect it: names, numbers, types
// and declaration order of every field.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

#include "llx.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Looks the schema up by file name in the pool of linked-in descriptors. FindFileByName returns
// null for an unknown name, so callers assert on the result before using it.
const FileDescriptor* llxFile() {
  // Naming a generated message makes sure its file is linked and registered.
  (void)vindlux::llx::Primitive::descriptor();
  return DescriptorPool::generated_pool()->FindFileByName("llx.proto");
}

// Adds to both counters instead of setting them, so the caller can sum over the file's messages. A
// map field brings a hidden nested entry message, and the recursion counts those as well.
void countTypes(const Descriptor* d, int* messages, int* enums) {
  (*messages)++;
  *enums += d->enum_type_count();
  for (int i = 0; i < d->nested_type_count(); i++) countTypes(d->nested_type(i), messages, enums);
}

// Messages go by their short name and enums by their full one, so a field reads as Primitive or as
// vindlux.llx.Chunk.Call. message_type and enum_type return null for other kinds of field, which
// leaves the scalar names to the last line.
std::string typeOf(const FieldDescriptor* f) {
  if (f->message_type()) return f->message_type()->name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

std::string describe(const FieldDescriptor* f) {
  std::string t;
  // Maps are tested for first because a map field is also a repeated message field; without this
  // it would read as repeated, with the name of its entry type. The entry's first field is the key
  // and its second the value, which turns field 4 of Primitive into "map 4 map<string,Primitive>".
  if (f->is_map()) {
    const Descriptor* e = f->message_type();
    t = "map<" + typeOf(e->field(0)) + "," + typeOf(e->field(1)) + ">";
  } else {
    t = (f->is_repeated() ? "repeated " : "") + typeOf(f);
  }
  return f->name() + " " + std::to_string(f->number()) + " " + t;
}

TEST(LlxSchema, FileAndTypeCounts) {
  const FileDescriptor* file = llxFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "vindlux.llx");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->dependency_count(), 0);
  int messages = 0;
  // countTypes sees only enums declared inside messages, so those at file level are put in first.
  int enums = file->enum_type_count();
  for (int i = 0; i < file->message_type_count(); i++) {
    countTypes(file->message_type(i), &messages, &enums);
  }
  EXPECT_EQ(file->message_type_count(), 16);
  // The 11 beyond the 16 top-level messages are map entry types, one for each map field: one each
  // in Primitive, Labels and ResourceRecording, two each in CodeV1 and CodeV2, and four in
  // CodeBundle. A new map field therefore changes this number.
  EXPECT_EQ(messages, 27);
  EXPECT_EQ(enums, 1);
}

TEST(LlxSchema, Fields) {
  const FileDescriptor* file = llxFile();
  ASSERT_NE(file, nullptr);
  struct Row {
    const char* message;
    std::vector<std::string> fields;
  };
  // Rows follow declaration order, because they are matched by position. Fields within a row do
  // too, and not by number: CodeBundle starts with field 6.
  const Row rows[] = {
      {"Primitive", {"type 1 string", "value 2 bytes", "array 3 repeated Primitive", "map 4 map<string,Primitive>"}},
      {"Result", {"data 1 Primitive", "error 2 string", "code_id 3 string"}},
      {"IP", {"address 1 bytes", "has_prefix 2 bool", "prefix_length 3 int32"}},
      {"Function", {"type 1 string", "args 3 repeated Primitive", "binding 4 uint64"}},
      {"Chunk", {"call 1 vindlux.llx.Chunk.Call", "id 2 string", "primitive 3 Primitive", "function 4 Function"}},
      {"Block",
       {"chunks 1 repeated Chunk", "singleValue 2 bool", "parameters 3 int32", "entrypoints 4 repeated uint64",
        "datapoints 5 repeated uint64"}},
      {"CodeV2",
       {"id 1 string", "blocks 2 repeated Block", "checksums 5 map<uint64,string>",
        "assertions 20 map<uint64,AssertionMessage>"}},
      {"AssertionMessage",
       {"template 1 string", "refs 2 repeated uint64", "checksums 3 repeated string", "decode_block 21 bool"}},
      {"CodeV1",
       {"id 1 string", "code 2 repeated Chunk", "parameters 3 int32", "entrypoints 4 repeated int32",
        "datapoints 5 repeated int32", "checksums 6 map<int32,string>", "functions 7 repeated CodeV1",
        "singleValue 8 bool", "assertions 20 map<int32,AssertionMessage>"}},
      {"Labels", {"labels 1 map<string,string>"}},
      {"Documentation", {"field 1 string", "title 2 string", "desc 3 string"}},
      {"CodeBundle",
       {"code_v2 6 CodeV2", "suggestions 2 repeated Documentation", "source 3 string", "labels 4 Labels",
        "props 5 map<string,string>", "version 20 string", "min_zorbel_version 22 string",
        "assertions 23 map<string,AssertionMessage>", "auto_expand 24 map<string,uint64>",
        "vars 25 map<uint64,string>"}},
      {"ResourceRecording",
       {"resource 1 string", "id 2 string", "fields 3 map<string,Result>", "created 4 int64", "updated 5 int64"}},
      {"Rating",
       {"id 1 string", "endpoint 2 string", "tests 3 int32", "score 4 int32", "trend 5 int32", "date 6 string"}},
      {"AssessmentItem",
       {"success 1 bool", "checksum 2 string", "entrypoint 3 uint64", "ref 9 uint64", "expected 4 Primitive",
        "actual 5 Primitive", "operation 6 string", "error 7 string", "is_assertion 8 bool", "template 20 string",
        "data 21 repeated Primitive"}},
      {"Assessment",
       {"checksum 1 string", "success 2 bool", "is_assertion 3 bool", "results 4 repeated AssessmentItem"}},
  };
  // Has to stop the test on a mismatch, as the loop uses one index for both the file and rows.
  ASSERT_EQ(static_cast<std::size_t>(file->message_type_count()), std::size(rows));
  for (int i = 0; i < file->message_type_count(); i++) {
    const Descriptor* d = file->message_type(i);
    EXPECT_EQ(d->name(), rows[i].message) << "declaration order";
    std::vector<std::string> got;
    for (int j = 0; j < d->field_count(); j++) got.push_back(describe(d->field(j)));
    // Compares the whole list, so an added, dropped, moved, renumbered or retyped field fails.
    EXPECT_EQ(got, rows[i].fields) << d->name();
  }

  const auto* call = vindlux::llx::Chunk_Call_descriptor();
  ASSERT_EQ(call->value_count(), 3);
  EXPECT_EQ(call->value(0)->name(), "PRIMITIVE");
  EXPECT_EQ(call->value(1)->number(), 1);
  EXPECT_EQ(call->value(2)->name(), "PROPERTY");

  // Repeated numbers are packed on the wire.
  EXPECT_TRUE(vindlux::llx::Block::descriptor()->FindFieldByName("entrypoints")->is_packed());
  EXPECT_TRUE(vindlux::llx::CodeV1::descriptor()->FindFieldByName("datapoints")->is_packed());
}

TEST(LlxSchema, CodeBundleKeepsUnusedFields) {
  vindlux::llx::CodeBundle in;
  in.set_min_zorbel_version("9.1.0");
  (*in.mutable_auto_expand())["users"] = (std::uint64_t{1} << 32) | 4;
  (*in.mutable_vars())[(std::uint64_t{2} << 32) | 3] = "x";
  (*in.mutable_vars())[1] = "";
  // As a plain number this is 2 * 4294967296 + 3 = 8589934595, the key used for the checksum
  // lookup at the end.
  const std::uint64_t ref = (std::uint64_t{2} << 32) | 3;  // chunk 3 of block 2
  (*in.mutable_code_v2()->mutable_checksums())[ref] = "abc=";

  std::string wire;
  ASSERT_TRUE(in.SerializeToString(&wire));
  vindlux::llx::CodeBundle out;
  ASSERT_TRUE(out.ParseFromString(wire));
  EXPECT_EQ(out.min_zorbel_version(), "9.1.0");
  ASSERT_EQ(out.auto_expand().size(), 1u);
  EXPECT_EQ(out.auto_expand().at("users"), (std::uint64_t{1} << 32) | 4);
  ASSERT_EQ(out.vars().size(), 2u);
  EXPECT_EQ(out.vars().at(ref), "x");
  EXPECT_EQ(out.vars().at(1), "");
  EXPECT_EQ(out.code_v2().checksums().at(8589934595u), "abc=");
}

TEST(LlxSchema, AbsentFunctionReadsEmpty) {
  vindlux::llx::Chunk chunk;
  chunk.set_call(vindlux::llx::Chunk::FUNCTION);
  std::string wire = chunk.SerializeAsString();
  vindlux::llx::Chunk back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_FALSE(back.has_function());
  // Reading an absent message field gives its default instance, so these getters work without a
  // has_function check and report zero or empty values.
  EXPECT_EQ(back.function().binding(), 0u);
  EXPECT_EQ(back.function().args_size(), 0);
  EXPECT_EQ(back.function().type(), "");
}

}  // namespace
