#include "utils/ksuid/ksuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

ksuid::KSUID::Bytes FromHex(std::string_view hex) {
  ksuid::KSUID::Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

TEST(Ksuid, TextFormsOfKnownIds) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"0000000000000000000000000000000000000000", "000000000000000000000000000"},
      {"0669F7EFB5A1CD34B5F99D1154FB6853345C9735", "0ujtsYcgvSTl8PAuAdqWYSMnLOv"},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "aWgEPTl1tmebfsQzFP4bxwgy80V"},
  };
  for (const auto& c : cases) {
    ksuid::KSUID id(FromHex(c.hex));
    EXPECT_EQ(id.String(), c.text);
    auto back = ksuid::Parse(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, id);
  }
  EXPECT_EQ(ksuid::KSUID(FromHex("0669F7EFB5A1CD34B5F99D1154FB6853345C9735")).Timestamp(), 107608047u);
}

TEST(Ksuid, ParseRefusesBadTexts) {
  for (const char* text :
       {"", "0ujtsYcgvSTl8PAuAdqWYSMnLO", "0ujtsYcgvSTl8PAuAdqWYSMnLOvv", "0ujtsYcgvSTl8PAuAdqWYSMnLO-",
        "aWgEPTl1tmebfsQzFP4bxwgy80W", "zzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    auto id = ksuid::Parse(text);
    ASSERT_FALSE(id.ok()) << text;
    EXPECT_EQ(id.error().Text(), "invalid ksuid");
  }
}

TEST(Ksuid, NewIdsAreDistinctAndCurrent) {
  std::set<std::string> seen;
  auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 1000; ++i) {
    auto id = ksuid::New();
    ASSERT_TRUE(id.ok());
    auto text = id->String();
    ASSERT_EQ(text.size(), ksuid::kStringLength);
    EXPECT_TRUE(seen.insert(text).second);
    EXPECT_GE(id->UnixTime(), before);
    EXPECT_LE(id->UnixTime(), before + 60);
  }
}

TEST(Ksuid, FromPartsClampsTimes) {
  ksuid::KSUID::Payload payload{};
  EXPECT_EQ(ksuid::KSUID::FromParts(0, payload).Timestamp(), 0u);
  EXPECT_EQ(ksuid::KSUID::FromParts(INT64_MAX, payload).Timestamp(), UINT32_MAX);
  EXPECT_EQ(ksuid::KSUID::FromParts(ksuid::kEpoch + 5, payload).UnixTime(), ksuid::kEpoch + 5);
}

}  // namespace
