/*
 * Checks the signed varint codec in both directions. Numbers are zigzag-mapped so that small
 * magnitudes of either sign stay short, then written seven bits per byte, lowest group first, with
 * the top bit saying that more follows. The tests pin the exact bytes, read them back, and then
 * turn to padded, truncated and oversized input.
 */
#include "llx/varint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace llx {
namespace {

// Appends byte by byte, so a 0x00 becomes part of the string instead of ending it.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Varint, EncodesAndDecodesKnownNumbers) {
  struct Case {
    int64_t n;
    std::string bytes;
  };
  // For example, 300 zigzags to 600 = 4 * 128 + 88: the low group 88 (0x58) gets the continuation
  // bit and becomes 0xd8, then 0x04 follows.
  const Case cases[] = {
      {0, Bytes({0x00})},
      {-1, Bytes({0x01})},
      {1, Bytes({0x02})},
      {-2, Bytes({0x03})},
      {63, Bytes({0x7e})},
      {-64, Bytes({0x7f})},
      {64, Bytes({0x80, 0x01})},
      {300, Bytes({0xd8, 0x04})},
      {int64_t{1} << 31, Bytes({0x80, 0x80, 0x80, 0x80, 0x10})},
      {kMax, Bytes({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {kMin, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Int2Bytes(c.n), c.bytes);

    std::string appended = "x";
    AppendVarint(appended, c.n);
    EXPECT_EQ(appended, "x" + c.bytes);

    // One zeroed byte more than the longest encoding, so the overrun check below has a byte to
    // look at even for ten-byte numbers.
    uint8_t buf[kMaxVarintLen64 + 1] = {};
    ASSERT_EQ(PutVarint(buf, c.n), c.bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.bytes.size()), c.bytes);
    EXPECT_EQ(buf[c.bytes.size()], 0) << "wrote past its varint";

    auto r = ReadVarint(c.bytes);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->value, c.n);
    EXPECT_EQ(r->length, c.bytes.size());
    EXPECT_EQ(MustBytes2Int(c.bytes), c.n);
  }
}

TEST(Varint, ZigzagOrder) {
  EXPECT_EQ(ZigzagEncode(0), 0u);
  EXPECT_EQ(ZigzagEncode(-1), 1u);
  EXPECT_EQ(ZigzagEncode(1), 2u);
  EXPECT_EQ(ZigzagEncode(-2), 3u);
  // kMax doubles to 2^64 - 2 and kMin takes the odd number after it, so the two extremes end the
  // unsigned range without overflow.
  EXPECT_EQ(ZigzagEncode(kMax), std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(ZigzagEncode(kMin), std::numeric_limits<uint64_t>::max());
  for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{12345}, int64_t{-987654321}, kMax, kMin}) {
    EXPECT_EQ(ZigzagDecode(ZigzagEncode(n)), n);
  }
}

TEST(Varint, IgnoresBytesAfterTheNumber) {
  // 0x80 0x01 is 128, which unzigzags to 64; the length of 2 tells a caller where the following
  // data starts.
  auto r = ReadVarint(Bytes({0x80, 0x01, 0xff, 0xff}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->value, 64);
  EXPECT_EQ(r->length, 2u);
  // A non-minimal tenth byte of 0 still fits in 64 bits.
  auto padded = bytes2int(Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}));
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(*padded, 0);
}

TEST(Varint, MalformedInputFailsWithItsHex) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // Nine bytes carry 63 bits, so a tenth can add just one: 0x01 fits, 0x02 does not. The error
  // quotes the whole input, including bytes after the one that failed.
  const Case cases[] = {
      {"empty", "", "Failed to read bytes into integer: ''\n"},
      {"cut short", Bytes({0x80}), "Failed to read bytes into integer: '80'\n"},
      {"cut short after several bytes", Bytes({0xff, 0xff, 0x8a}), "Failed to read bytes into integer: 'ffff8a'\n"},
      {"tenth byte above 1", Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
       "Failed to read bytes into integer: 'ffffffffffffffffff02'\n"},
      {"more than ten bytes", Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}),
       "Failed to read bytes into integer: '8080808080808080808100'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = bytes2int(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_FALSE(ReadVarint(c.bytes).ok());
  }
}

TEST(Varint, MalformedInputNeverReadsPastTheEnd) {
  // Every byte keeps the continuation bit; under the sanitizers a read one
  // byte too far would fail this test.
  for (size_t n = 1; n <= kMaxVarintLen64; ++n) {
    auto bytes = std::make_unique<char[]>(n);  // exactly n bytes, no terminator
    std::fill_n(bytes.get(), n, static_cast<char>(0x80));
    EXPECT_FALSE(bytes2int(std::string_view(bytes.get(), n)).ok());
  }
}

TEST(VarintDeathTest, InternalBytesThatDoNotDecodeAbort) {
  // Where bytes2int returns the error, MustBytes2Int ends the process with the same text after
  // "panic: ".
  EXPECT_DEATH(MustBytes2Int(Bytes({0x80})), "panic: Failed to read bytes into integer: '80'");
}

}  // namespace
}  // namespace llx
