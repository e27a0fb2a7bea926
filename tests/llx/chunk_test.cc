/*
 * Checks the mapping between chunk kinds and their names in both directions, then compares both
 * tables with the enum descriptor that protobuf generates for the schema.
 */
#include "llx/chunk.h"

#include <gtest/gtest.h>

#include "llx.pb.h"

namespace llx {
namespace {

TEST(ChunkCall, Text) {
  EXPECT_EQ(ChunkCallString(vindlux::llx::Chunk::FUNCTION), "FUNCTION");
  EXPECT_EQ(ChunkCallString(0), "PRIMITIVE");
  EXPECT_EQ(ChunkCallString(2), "PROPERTY");
  // A number without a name comes out as its decimal digits, negative ones included, so this
  // direction has no failure case.
  EXPECT_EQ(ChunkCallString(7), "7");
  EXPECT_EQ(ChunkCallString(-1), "-1");
}

TEST(ChunkCall, FromName) {
  EXPECT_EQ(ChunkCallFromName("PROPERTY"), 2);
  EXPECT_EQ(ChunkCallFromName("PRIMITIVE"), 0);
  // Names match by exact case.
  EXPECT_EQ(ChunkCallFromName("function"), std::nullopt);
  EXPECT_EQ(ChunkCallFromName(""), std::nullopt);
}

// The tables and the schema's enum must name the same kinds.
TEST(ChunkCall, TablesMatchSchema) {
  const auto* e = vindlux::llx::Chunk_Call_descriptor();
  ASSERT_EQ(ChunkCallNames().size(), static_cast<std::size_t>(e->value_count()));
  ASSERT_EQ(ChunkCallValues().size(), ChunkCallNames().size());
  for (int i = 0; i < e->value_count(); i++) {
    EXPECT_EQ(ChunkCallString(e->value(i)->number()), e->value(i)->name());
    EXPECT_EQ(ChunkCallFromName(e->value(i)->name()), e->value(i)->number());
  }
}

}  // namespace
}  // namespace llx
