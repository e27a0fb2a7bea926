/*
 * Pins down how a status, its underlying record and the error made from it relate to each other. A
 * status is built from a code and message or from an existing record, turned into an error with
 * Err, and recovered from that error with As. The tests separate what is shared, such as the
 * record behind Err, from what is copied, such as the results of Proto and WithDetails. They also
 * fix what an absent record, an OK code and an unreadable detail give.
 */
#include "kettix-rpc/status/status.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

namespace kettix_rpc::status {
namespace {

using codes::Code;

TEST(Status, AbsentRecordReadsAsOk) {
  Status none;
  EXPECT_EQ(none.Code(), Code::OK);
  EXPECT_EQ(none.Message(), "");
  EXPECT_EQ(none.Proto(), nullptr);
  EXPECT_TRUE(none.Details().empty());
  EXPECT_TRUE(none.Err().ok());
  EXPECT_EQ(none.String(), "rpc error: code = OK desc = ");
  // Adding details fails here even though the list of details is empty.
  EXPECT_FALSE(none.WithDetails({}).ok());
}

TEST(Status, ErrorTextAndCodeOk) {
  EXPECT_TRUE(Error(Code::OK, "fine").ok());
  EXPECT_TRUE(New(Code::OK, "fine").Err().ok());

  multierr::Error err = Error(Code::NotFound, "secret not found");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "rpc error: code = NotFound desc = secret not found");
  auto* se = err.As<StatusError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->GRPCStatus().Code(), Code::NotFound);
  EXPECT_EQ(se->GRPCStatus().Message(), "secret not found");
  // Found through a wrapping message too.
  EXPECT_NE(multierr::Wrap(err, "vault").As<StatusError>(), nullptr);

  // A number without a named code is still printed, as Code(23), instead of being replaced by
  // another code.
  EXPECT_EQ(New(static_cast<Code>(23), "odd").String(), "rpc error: code = Code(23) desc = odd");
}

TEST(Status, ErrRefersToTheStatusItself) {
  Status s = New(Code::Internal, "boom");
  multierr::Error err = s.Err();
  auto* se = err.As<StatusError>();
  ASSERT_NE(se, nullptr);
  // Compares addresses, not contents: the error's status points at the very record of s, while
  // Proto below must return a separate one.
  EXPECT_EQ(se->GRPCStatus().record(), s.record());
  auto copy = s.Proto();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), s.record());
  EXPECT_EQ(copy->code(), 13);
  EXPECT_EQ(copy->message(), "boom");
}

TEST(Status, WithDetailsCopiesAndKeepsOrder) {
  EXPECT_EQ(New(Code::OK, "").WithDetails({}).error().Text(), "no error details for status with code OK");

  Status plain = New(Code::NotFound, "missing");
  google::protobuf::StringValue first;
  first.set_value("first");
  google::protobuf::Int64Value second;
  second.set_value(42);
  auto with = plain.WithDetails({&first, &second});
  ASSERT_TRUE(with.ok()) << with.error().Text();
  // The receiver keeps no details, so one status can serve as the base for several detailed ones.
  EXPECT_TRUE(plain.Details().empty());
  EXPECT_EQ(plain.record()->details_size(), 0);
  EXPECT_EQ(with->Code(), Code::NotFound);
  EXPECT_EQ(with->record()->details(0).type_url(), "type.googleapis.com/google.protobuf.StringValue");

  auto more = with->WithDetails({&first});
  ASSERT_TRUE(more.ok());
  auto details = more->Details();
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0]->GetTypeName(), "google.protobuf.StringValue");
  EXPECT_EQ(static_cast<const google::protobuf::StringValue&>(*details[0]).value(), "first");
  EXPECT_EQ(static_cast<const google::protobuf::Int64Value&>(*details[1]).value(), 42);
  EXPECT_EQ(details[2]->GetTypeName(), "google.protobuf.StringValue");
  EXPECT_EQ(with->Details().size(), 2u);

  // A null entry is reported as an error, even on a status that accepts details.
  EXPECT_FALSE(plain.WithDetails({nullptr}).ok());
}

TEST(Status, UndecodableDetailsAreLeftOutButStayInTheRecord) {
  auto record = std::make_shared<google::rpc::Status>();
  record->set_code(5);
  auto* unknown = record->add_details();
  unknown->set_type_url("type.googleapis.com/not.registered.Thing");
  unknown->set_value("x");
  auto* bad = record->add_details();
  bad->set_type_url("type.googleapis.com/google.protobuf.StringValue");
  // The tag 0x0a announces a length-delimited field 1 and 0x05 promises five bytes, but two
  // follow. The literal is split because a hex escape takes in every hex digit after it, so
  // "\x05ab" would be read as one escape.
  bad->set_value(
      "\x0a\x05"
      "ab");  // length beyond the bytes
  google::protobuf::StringValue good;
  good.set_value("ok");
  record->add_details()->PackFrom(good);
  Status s(record);
  EXPECT_EQ(s.record()->details_size(), 3);
  auto details = s.Details();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(static_cast<const google::protobuf::StringValue&>(*details[0]).value(), "ok");
}

TEST(Status, IsComparesRecordsOfStatusErrorsOnly) {
  multierr::Error a = Error(Code::NotFound, "secret not found");
  multierr::Error b = Error(Code::NotFound, "secret not found");
  auto* ea = a.As<StatusError>();
  ASSERT_NE(ea, nullptr);
  // The two errors were made separately, so this holds only if the records are compared by
  // content.
  EXPECT_TRUE(ea->Is(b));
  EXPECT_TRUE(ea->Is(a));
  EXPECT_FALSE(ea->Is(Error(Code::NotFound, "other")));
  EXPECT_FALSE(ea->Is(Error(Code::Internal, "secret not found")));
  // The text is the same as that of a, yet an error without a status never matches.
  EXPECT_FALSE(ea->Is(multierr::New(a.Text())));
  // Unlike As, Is does not look through a wrapping message.
  EXPECT_FALSE(ea->Is(multierr::Wrap(b, "wrapped")));
  EXPECT_FALSE(ea->Is(multierr::Error()));

  google::protobuf::StringValue d;
  d.set_value("d");
  auto detailed = New(Code::NotFound, "secret not found").WithDetails({&d});
  ASSERT_TRUE(detailed.ok());
  EXPECT_FALSE(ea->Is(detailed->Err()));
}

}  // namespace
}  // namespace kettix_rpc::status
