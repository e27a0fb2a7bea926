/*
 * Checks how RawIP reads, prints, masks, compares and serialises IPv4 and IPv6 addresses. An
 * address here is three things: its raw bytes, a flag saying whether a prefix was given, and a
 * prefix length that may be set even when the flag is not. ParseIP stores IPv4 in the 16-byte
 * mapped form, while the constructor and UnmarshalIP also accept four bytes, so several tests run
 * both forms through the same method. Tables of inputs with expected results drive the larger
 * tests, and single expectations after them cover what a table row cannot express. The tests share
 * no state, only the two byte-building helpers, and can run in any order.
 */
#include "llx/ip.h"

#include "llx/value.h"

#include <gtest/gtest.h>

#include "llx.pb.h"

namespace llx {
namespace {

// Taking ints lets callers write bytes above 127 without a narrowing error, and push_back keeps
// zero bytes that a C string literal would cut off.
std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int x : b) out.push_back(static_cast<char>(x));
  return out;
}

// Builds the 16-byte IPv4-mapped form: ten zero bytes, two 0xff bytes, then the four given. The
// zeros need the count constructor, since a literal would end at the first one.
std::string Mapped(std::initializer_list<int> v4) { return std::string(10, '\0') + "\xff\xff" + Bytes(v4); }

// One input text and what each accessor must return for it. The rows are filled by position, so a
// new field has to go into every row in the same place.
struct TextCase {
  const char* in;
  int version;
  bool has_prefix;
  // Without a written length, IPv4 takes 8, 16 or 24 from its first byte, IPv6 takes 64, and a
  // text with no address gives -1.
  int prefix;
  // Shows the length only if the text gave one, in its parsed form: /+20 comes back as /20.
  const char* string;
  const char* cidr;
  // For IPv4 this is the dotted mask. For IPv6 it is the part between the prefix and the lower 64
  // bits: 2001:db8:abcd:12::1 gives 12 at /48 and the whole upper half at /0.
  const char* subnet;
  const char* prefix_text;
  // The bits left after the prefix, but for IPv6 never more than the lower 64:
  // 2001:db8:abcd:12::1/48 gives ::1, and the 12 appears in the subnet instead.
  const char* suffix;
};

// The address and the prefix text are judged separately. An unreadable prefix such as /x or /24/5
// counts as given with length 0, a bare trailing slash counts as none, and not-an-ip/70 keeps its
// 70 without an address.
TEST(RawIP, ParseAndTexts) {
  // The rows without a slash probe the classful steps by first byte: 127 still gives 8, 128 gives
  // 16, 192 gives 24, and so do 224 and 250.
  const TextCase cases[] = {
      {"192.168.1.10/24", 4, true, 24, "192.168.1.10/24", "192.168.1.10/24", "255.255.255.0", "192.168.1.0",
       "0.0.0.10"},
      {"10.1.2.3", 4, false, 8, "10.1.2.3", "10.1.2.3/8", "255.0.0.0", "10.0.0.0", "0.1.2.3"},
      {"127.0.0.1", 4, false, 8, "127.0.0.1", "127.0.0.1/8", "255.0.0.0", "127.0.0.0", "0.0.0.1"},
      {"128.0.0.1", 4, false, 16, "128.0.0.1", "128.0.0.1/16", "255.255.0.0", "128.0.0.0", "0.0.0.1"},
      {"172.16.5.4", 4, false, 16, "172.16.5.4", "172.16.5.4/16", "255.255.0.0", "172.16.0.0", "0.0.5.4"},
      {"192.0.2.1", 4, false, 24, "192.0.2.1", "192.0.2.1/24", "255.255.255.0", "192.0.2.0", "0.0.0.1"},
      {"224.0.0.1", 4, false, 24, "224.0.0.1", "224.0.0.1/24", "255.255.255.0", "224.0.0.0", "0.0.0.1"},
      {"250.1.2.3", 4, false, 24, "250.1.2.3", "250.1.2.3/24", "255.255.255.0", "250.1.2.0", "0.0.0.3"},
      {"10.0.0.1/", 4, false, 8, "10.0.0.1", "10.0.0.1/8", "255.0.0.0", "10.0.0.0", "0.0.0.1"},
      {"10.0.0.1/x", 4, true, 0, "10.0.0.1/0", "10.0.0.1/0", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.0.0.1/24/5", 4, true, 0, "10.0.0.1/0", "10.0.0.1/0", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.9.8.7/+20", 4, true, 20, "10.9.8.7/20", "10.9.8.7/20", "255.255.240.0", "10.9.0.0", "0.0.8.7"},
      {"10.9.8.7/32", 4, true, 32, "10.9.8.7/32", "10.9.8.7/32", "255.255.255.255", "10.9.8.7", "0.0.0.0"},
      {"::ffff:10.0.0.1", 4, false, 8, "10.0.0.1", "10.0.0.1/8", "255.0.0.0", "10.0.0.0", "0.0.0.1"},
      {"2001:db8::1", 6, false, 64, "2001:db8::1", "2001:db8::1/64", "", "2001:db8::", "::1"},
      {"2001:db8:abcd:12::1/48", 6, true, 48, "2001:db8:abcd:12::1/48", "2001:db8:abcd:12::1/48", "12",
       "2001:db8:abcd::", "::1"},
      {"2001:db8:abcd:12:a:b:c:d/56", 6, true, 56, "2001:db8:abcd:12:a:b:c:d/56", "2001:db8:abcd:12:a:b:c:d/56", "12",
       "2001:db8:abcd::", "::a:b:c:d"},
      {"2001:db8:abcd:12::1/0", 6, true, 0, "2001:db8:abcd:12::1/0", "2001:db8:abcd:12::1/0", "2001:db8:abcd:12",
       "::", "::1"},
      {"2001:db8:0:12::1/16", 6, true, 16, "2001:db8:0:12::1/16", "2001:db8:0:12::1/16", "db8:0:12", "2001::", "::1"},
      {"fe80::1:2/96", 6, true, 96, "fe80::1:2/96", "fe80::1:2/96", "", "fe80::", "::1:2"},
      {"::", 6, false, 64, "::", "::/64", "", "::", "::"},
      {"not-an-ip", 0, false, -1, "<nil>", "<nil>/-1", "<nil>", "<nil>", ""},
      {"not-an-ip/70", 0, true, 70, "<nil>/70", "<nil>/70", "", "<nil>", ""},
      {"", 0, false, -1, "<nil>", "<nil>/-1", "<nil>", "<nil>", ""},
  };
  for (const auto& c : cases) {
    // The expectations below print no input themselves, so the trace is what names the failing
    // row.
    SCOPED_TRACE(c.in);
    RawIP ip = ParseIP(c.in);
    EXPECT_EQ(ip.Version(), c.version);
    EXPECT_EQ(ip.HasPrefixLength(), c.has_prefix);
    EXPECT_EQ(ip.PrefixLength(), c.prefix);
    EXPECT_EQ(ip.String(), c.string);
    EXPECT_EQ(ip.CIDR(), c.cidr);
    EXPECT_EQ(ip.Subnet(), c.subnet);
    EXPECT_EQ(ip.Prefix(), c.prefix_text);
    EXPECT_EQ(ip.Suffix(), c.suffix);
  }
}

// Callers may rely on 16 bytes from any text that parses, IPv4 included. A failed parse leaves no
// bytes at all.
TEST(RawIP, ParsedAddressesAreSixteenBytes) {
  EXPECT_EQ(ParseIP("192.168.1.10/24").bytes(), Mapped({192, 168, 1, 10}));
  EXPECT_EQ(ParseIP("::1").bytes(), std::string(15, '\0') + "\x01");
  EXPECT_EQ(ParseIP("1:2:3:4:5:6:7:8").bytes(), Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}));
  // A dotted tail fills the last four bytes, so it stands for two groups and needs exactly six
  // before it.
  EXPECT_EQ(ParseIP("1:2:3:4:5:6:1.2.3.4").bytes(), Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}));
  EXPECT_EQ(ParseIP("ABCD:EF01::").bytes(), Bytes({0xab, 0xcd, 0xef, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(ParseIP("nope").bytes().empty());
}

TEST(RawIP, IPv6TextCompression) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // longest run wins
      {"1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},     // first run on a tie
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // a single zero group stays
      {"0:0:1:2:3:4:5:6", "::1:2:3:4:5:6"},
      {"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1.2.3.4", "::102:304"},  // not IPv4-mapped, so hexadecimal
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::fffe:1.2.3.4", "::fffe:102:304"},
      {"FF02::00AB", "ff02::ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIP(c.in).Address(), c.want) << c.in;
  }
}

// Parsing is strict: a stray space, a port, a zone, brackets or a leading zero in a dotted part
// rejects the whole text instead of yielding a partial address.
TEST(RawIP, MalformedTextsGiveNoAddress) {
  // These are std::string and not const char* because two rows contain a zero byte. With their
  // length of 8 passed in, the parser sees the bytes from the zero on as well.
  const std::string cases[] = {
      "1.2.3",
      "1.2.3.4.5",
      "256.1.1.1",
      "01.2.3.4",
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "1.2.3.-4",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.4:80",
      "1.2.3.1234",
      std::string("1.2.3.4\0", 8),
      std::string("1.2.3\0.4", 8),
      "12345::",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7::8",  // "::" must stand for a zero group
      "1::2::3",
      ":::",
      ":1::",
      "1::2:",
      "1:2:3:4:5:6:7:8:",
      "::g",
      "::1.2.3",
      "::1.2.3.4:5",
      "1:2:3:4:5:1.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4",
      "fe80::1%eth0",
      "[::1]",
      "0x01.2.3.4",
      "1",
      ":",
      ".",
  };
  for (const auto& text : cases) {
    RawIP ip = ParseIP(text);
    EXPECT_EQ(ip.Version(), 0) << text;
    EXPECT_TRUE(ip.bytes().empty()) << text;
    // -1 marks a text with neither address nor prefix, which keeps it apart from a written length
    // of 0.
    EXPECT_EQ(ip.PrefixLength(), -1) << text;
    EXPECT_FALSE(ip.HasPrefixLength()) << text;
  }
}

// A length outside the address is stored as written and limited only when a mask is built, so
// PrefixLength can report -3 or 200 while the derived texts act as if it were 0 or 32.
TEST(RawIP, DegeneratePrefixesStayWithinTheMask) {
  RawIP neg = ParseIP("::1/-3");
  EXPECT_TRUE(neg.HasPrefixLength());
  EXPECT_EQ(neg.PrefixLength(), -3);
  EXPECT_EQ(neg.Prefix(), "::");
  EXPECT_EQ(neg.Suffix(), "::1");

  // A negative length masks nothing, so the network is all zeros and the whole address falls into
  // the suffix.
  RawIP v4neg = ParseIP("10.1.2.3/-1");
  EXPECT_EQ(v4neg.Subnet(), "0.0.0.0");
  EXPECT_EQ(v4neg.Prefix(), "0.0.0.0");
  EXPECT_EQ(v4neg.Suffix(), "10.1.2.3");

  // 200 acts like 32 here: every bit belongs to the prefix and none is left for the suffix.
  RawIP big = ParseIP("10.1.2.3/200");
  EXPECT_EQ(big.Subnet(), "255.255.255.255");
  EXPECT_EQ(big.Prefix(), "10.1.2.3");
  EXPECT_EQ(big.Suffix(), "0.0.0.0");

  // The limit follows the address size, so for IPv6 a length of 300 acts like 128.
  EXPECT_EQ(ParseIP("2001:db8::1/300").Prefix(), "2001:db8::1");
  EXPECT_EQ(ParseIP("2001:db8::1/300").Suffix(), "::");

  // Prefix texts beyond 32 bits are clamped.
  EXPECT_EQ(ParseIP("10.1.2.3/99999999999999999999999").PrefixLength(), 2147483647);
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
  // negating that literal would give a wider type.
  EXPECT_EQ(ParseIP("10.1.2.3/-99999999999999999999999").PrefixLength(), -2147483647 - 1);
  // One more than the largest int. Wrapping around would make it negative and clear the address,
  // while clamping keeps every bit.
  EXPECT_EQ(ParseIP("10.1.2.3/2147483648").Prefix(), "10.1.2.3");
}

// The arguments of CreateMask are the number of one bits, the zero bits before them, and the mask
// size in bytes. Ones that would run past the end are dropped.
TEST(RawIP, Masks) {
  EXPECT_EQ(Mask2String(CreateMask(24, 0, 4)), "255.255.255.0");
  EXPECT_EQ(Mask2String(CreateMask(20, 0, 4)), "255.255.240.0");
  // Four zeros and then eight ones give 00001111 11110000, which is 15.240.
  EXPECT_EQ(Mask2String(CreateMask(8, 4, 4)), "15.240.0.0");
  // The ones start at bit 30 of 32, so only two of the hundred fit and the last byte is 3.
  EXPECT_EQ(Mask2String(CreateMask(100, 30, 4)), "0.0.0.3");
  EXPECT_EQ(Mask2String(CreateMask(0, 0, 4)), "0.0.0.0");
  EXPECT_EQ(Mask2String(CreateMask(-5, 0, 4)), "0.0.0.0");
  // The start lies beyond the 32 bits, so no one bit is set.
  EXPECT_EQ(Mask2String(CreateMask(5, 40, 4)), "0.0.0.0");
  EXPECT_EQ(CreateMask(64, 0, 16), std::string(8, '\xff') + std::string(8, '\0'));

  RawIP v4 = ParseIP("10.1.2.3");
  // The default mask has four bytes even though the parsed address is stored in sixteen.
  EXPECT_EQ(v4.DefaultMask(), Bytes({255, 0, 0, 0}));
  EXPECT_EQ(v4.Mask(Bytes({255, 255, 0, 0})), Bytes({10, 1, 0, 0}));  // 4-byte result
  // The size of the mask decides the size of the result: a 16-byte mask keeps the mapped form,
  // where the 4-byte mask above returned four bytes.
  EXPECT_EQ(v4.Mask(std::string(16, '\xff')), Mapped({10, 1, 2, 3}));
  EXPECT_EQ(v4.Mask(Bytes({255, 255})), "");
  EXPECT_EQ(ParseIP("192.0.2.1").DefaultMask(), Bytes({255, 255, 255, 0}));
  EXPECT_EQ(ParseIP("2001:db8::1").DefaultMask(), "");
  EXPECT_EQ(ParseIP("2001:db8::1").Mask(Bytes({255, 255, 0, 0})), "");
  // The reverse mix does not work: a 16-byte mask on a 4-byte address yields no address, even with
  // all bits set.
  EXPECT_EQ(IPText(ApplyMask(Bytes({1, 2, 3, 4}), std::string(16, '\xff'))), "<nil>");
}

// Covers the 4-byte and 16-byte forms, then the text calls. Those return an error that is true on
// failure, so EXPECT_FALSE on them means success.
TEST(RawIP, Forms) {
  RawIP v4 = ParseIP("10.1.2.3");
  EXPECT_EQ(v4.To4(), Bytes({10, 1, 2, 3}));
  EXPECT_EQ(v4.To16(), Mapped({10, 1, 2, 3}));
  // Equal treats both forms of an IPv4 address as the same, whereas Cmp, tested further down,
  // orders them apart.
  EXPECT_TRUE(v4.Equal(Bytes({10, 1, 2, 3})));
  EXPECT_TRUE(v4.Equal(Mapped({10, 1, 2, 3})));
  EXPECT_FALSE(v4.Equal(Bytes({10, 1, 2, 4})));
  EXPECT_FALSE(v4.Equal(""));

  RawIP v6 = ParseIP("2001:db8::1");
  EXPECT_EQ(v6.To4(), "");
  EXPECT_EQ(v6.To16(), v6.bytes());
  EXPECT_EQ(RawIP().To16(), "");

  std::string buf = "ip=";
  // The text is added after what the buffer already holds, so a caller can build a longer string
  // in steps.
  EXPECT_FALSE(v6.AppendText(&buf));
  EXPECT_EQ(buf, "ip=2001:db8::1");
  EXPECT_EQ(*RawIP().MarshalText(), "");
  // Three bytes fit neither family. The address can still be printed for diagnosis, as a question
  // mark and hex digits, but it cannot be marshalled as text.
  RawIP odd(Bytes({1, 2, 3}), false, 0);
  EXPECT_EQ(odd.Version(), 0);
  EXPECT_EQ(odd.Address(), "?010203");
  EXPECT_FALSE(odd.MarshalText().ok());
  // On failure the buffer must stay as it was, which the next line checks.
  EXPECT_TRUE(odd.AppendText(&buf));
  EXPECT_EQ(buf, "ip=2001:db8::1");

  RawIP ip = ParseIP("10.1.2.3/24");
  // Only the address is replaced. The prefix stays, so the /24 that came with the IPv4 text now
  // applies to an IPv6 address.
  EXPECT_FALSE(ip.UnmarshalText("2001:db8::5"));
  EXPECT_EQ(ip.Version(), 6);
  EXPECT_EQ(ip.String(), "2001:db8::5/24");
  // A failed call returns an error quoting the text and leaves the earlier address in place.
  multierr::Error bad = ip.UnmarshalText("bogus");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Text(), "invalid IP address: bogus");
  EXPECT_EQ(ip.Address(), "2001:db8::5");
  EXPECT_FALSE(ip.UnmarshalText(""));
  EXPECT_EQ(ip.Version(), 0);
  EXPECT_EQ(ip.Address(), "<nil>");
}

TEST(RawIP, Predicates) {
  struct Case {
    const char* in;
    // The rows fill these by position, and the loop below checks them in the same order.
    bool global, iface_mc, link_mc, link_uni, loopback, multicast, is_private, unspecified;
  };
  const Case cases[] = {
      {"8.8.8.8", true, false, false, false, false, false, false, false},
      {"10.1.2.3", true, false, false, false, false, false, true, false},
      {"172.31.0.1", true, false, false, false, false, false, true, false},
      {"172.32.0.1", true, false, false, false, false, false, false, false},
      {"192.168.0.1", true, false, false, false, false, false, true, false},
      {"127.0.0.5", false, false, false, false, true, false, false, false},
      {"0.0.0.0", false, false, false, false, false, false, false, true},
      {"255.255.255.255", false, false, false, false, false, false, false, false},
      {"224.0.0.9", false, false, true, false, false, true, false, false},
      {"239.1.1.1", false, false, false, false, false, true, false, false},
      {"169.254.1.1", false, false, false, true, false, false, false, false},
      {"::", false, false, false, false, false, false, false, true},
      {"::1", false, false, false, false, true, false, false, false},
      {"2001:db8::1", true, false, false, false, false, false, false, false},
      {"fd00::1", true, false, false, false, false, false, true, false},
      {"fe80::1", false, false, false, true, false, false, false, false},
      {"ff01::1", false, true, false, false, false, true, false, false},
      {"ff02::1", false, false, true, false, false, true, false, false},
      {"nope", false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    RawIP ip = ParseIP(c.in);
    EXPECT_EQ(ip.IsGlobalUnicast(), c.global);
    EXPECT_EQ(ip.IsInterfaceLocalMulticast(), c.iface_mc);
    EXPECT_EQ(ip.IsLinkLocalMulticast(), c.link_mc);
    EXPECT_EQ(ip.IsLinkLocalUnicast(), c.link_uni);
    EXPECT_EQ(ip.IsLoopback(), c.loopback);
    EXPECT_EQ(ip.IsMulticast(), c.multicast);
    EXPECT_EQ(ip.IsPrivate(), c.is_private);
    EXPECT_EQ(ip.IsUnspecified(), c.unspecified);
  }
}

TEST(RawIP, FromIntegersAndValues) {
  // The highest of the four bytes comes first: 3232235777 is 0xC0A80101, hence 192, 168, 1, 1.
  RawIP ip = ParseIntIP(3232235777);
  EXPECT_EQ(ip.String(), "192.168.1.1");
  EXPECT_EQ(ip.Version(), 4);
  EXPECT_FALSE(ip.HasPrefixLength());
  // An integer carries no prefix, so the length is the classful default, 24 for a first byte of
  // 192.
  EXPECT_EQ(ip.PrefixLength(), 24);
  EXPECT_EQ(ip.bytes(), Mapped({192, 168, 1, 1}));
  // The low 32 bits of -1 are all ones.
  EXPECT_EQ(ParseIntIP(-1).Address(), "255.255.255.255");
  EXPECT_EQ(ParseIntIP(0).CIDR(), "0.0.0.0/8");
  // The 7 lies above bit 31 and is dropped. It has to be an int64_t, since shifting a 32-bit int
  // by 32 is undefined.
  EXPECT_EQ(ParseIntIP((int64_t{7} << 32) | 0x0A000001).Address(), "10.0.0.1");  // low 32 bits

  EXPECT_EQ(Any2IP(Value::Int(167772161))->Address(), "10.0.0.1");
  EXPECT_EQ(Any2IP(Value::Text("10.0.0.1/16"))->String(), "10.0.0.1/16");
  EXPECT_EQ(Any2IP(Value::IP(ParseIP("::1/128")))->String(), "::1/128");
  // A result being present therefore does not mean there is an address; callers must look at
  // Version as well.
  EXPECT_EQ(Any2IP(Value::Text("junk"))->Version(), 0);  // a text is always taken
  // A default value, a float and a bool give no result at all, so test the result before
  // dereferencing it.
  EXPECT_FALSE(Any2IP(Value()));
  EXPECT_FALSE(Any2IP(Value::Float(3.5)));
  EXPECT_FALSE(Any2IP(Value::Bool(true)));
}

TEST(RawIP, InRange) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"10.1.2.3/8", "10.9.9.9/8", true},
      {"10.1.2.3/8", "10.200.0.1/16", false},  // each side uses its own prefix
      {"10.1.2.3", "10.200.0.1", true},        // classful defaults
      {"192.168.1.10/24", "192.168.1.200/24", true},
      {"192.168.1.10/24", "192.168.2.10/24", false},
      {"2001:db8:1::1/48", "2001:db8:1:ffff::1/48", true},
      {"2001:db8:1::1/48", "2001:db8:2::1/48", false},
      {"10.0.0.1/8", "::ffff:10.0.0.2/8", true},
      {"0.0.0.1/0", "::/0", false},  // IPv4 and IPv6 networks never match
      {"nope", "nope", false},
      {"nope", "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIP(c.a).InRange(ParseIP(c.b)), c.want) << c.a << " " << c.b;
  }
  // A 4-byte wire address and its 16-byte form lie in the same network.
  RawIP four(Bytes({10, 1, 2, 3}), true, 8);
  EXPECT_TRUE(four.InRange(ParseIP("10.3.3.3/8")));
}

TEST(RawIP, InNetwork) {
  struct Case {
    const char* address;
    const char* network;
    bool want;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.0.0.0/8", true},
      {"10.1.2.3/32", "10.0.0.0/8", true},  // the address's own prefix plays no part
      {"10.1.2.3", "10.1.2.0/24", true},    // nor its classful default
      {"10.1.3.3", "10.1.2.0/24", false},
      {"192.168.1.7/24", "192.168.1.0/24", true},
      {"::ffff:10.1.2.3", "10.0.0.0/8", true},
      {"10.1.2.3", "::/0", false},  // another address family
      {"2001:db8:1::5", "2001:db8::/32", true},
      {"2001:db9::5", "2001:db8::/32", false},
      {"10.1.2.3", "0.0.0.0/0", true},
      {"10.1.2.3", "no address", false},
      {"no address", "10.0.0.0/8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIP(c.address).InNetwork(ParseIP(c.network)), c.want) << c.address << " in " << c.network;
  }
  RawIP four(Bytes({10, 1, 2, 3}), true, 32);
  EXPECT_TRUE(four.InNetwork(ParseIP("10.1.0.0/16")));
  // The same mix of forms the other way round: a 16-byte address against a 4-byte network.
  EXPECT_TRUE(ParseIP("10.1.2.3").InNetwork(RawIP(Bytes({10, 1, 0, 0}), true, 16)));
}

TEST(RawIP, Cmp) {
  struct Case {
    // Whole RawIP values and not texts, because a 4-byte or bad-length address cannot be produced
    // by ParseIP.
    RawIP a, b;
    int want;
  };
  // In the row where the forms differ, the 4-byte address starts with 10 and the mapped one with
  // 0, so the result is 1 although Equal would call them the same.
  const Case cases[] = {
      {ParseIP("10.0.0.1"), ParseIP("10.0.0.2"), -1},
      {ParseIP("10.0.0.2"), ParseIP("10.0.0.1"), 1},
      {ParseIP("10.0.0.1/8"), ParseIP("10.0.0.1/30"), 0},  // prefix plays no part
      {ParseIP("200.0.0.1"), ParseIP("10.0.0.1"), 1},      // bytes are unsigned
      {ParseIP("::1"), ParseIP("10.0.0.1"), -1},
      {ParseIP("ff00::"), ParseIP("fe00::"), 1},
      {RawIP(Bytes({10, 0, 0, 1}), false, 8), ParseIP("10.0.0.1"), 1},  // forms differ
      {RawIP(), ParseIP("::"), -1},
      {RawIP(), RawIP(), 0},
      {RawIP(Bytes({1, 2}), false, 0), RawIP(Bytes({1, 2, 3}), false, 0), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Cmp(c.b), c.want) << c.a.String() << " " << c.b.String();
  }
}

// The list includes a text without an address and a length of -3, so neither a missing address nor
// a negative length may be lost on the way.
TEST(RawIP, MessageRoundTrip) {
  const char* texts[] = {"192.168.1.10/24", "10.1.2.3", "2001:db8::1/48", "::1", "not-an-ip", "::1/-3"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    RawIP ip = ParseIP(text);
    auto wire = ip.Marshal();
    // Has to stop the test, because the next line dereferences the result.
    ASSERT_TRUE(wire.ok());
    auto back = UnmarshalIP(*wire);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->bytes(), ip.bytes());
    EXPECT_EQ(back->Version(), ip.Version());
    EXPECT_EQ(back->HasPrefixLength(), ip.HasPrefixLength());
    EXPECT_EQ(back->PrefixLength(), ip.PrefixLength());
  }

  // Reads the bytes with the generated message class, so that an encoder and a decoder sharing the
  // same mistake would not go unnoticed. The default length 8 is sent even though no prefix was
  // given.
  vindlux::llx::IP msg;
  ASSERT_TRUE(msg.ParseFromString(*ParseIP("10.1.2.3").Marshal()));
  EXPECT_EQ(msg.address(), Mapped({10, 1, 2, 3}));
  EXPECT_FALSE(msg.has_prefix());
  EXPECT_EQ(msg.prefix_length(), 8);
}

// Decoding keeps the address bytes exactly as they came, 4 or 16, and derives the version from
// them. A length that fits neither family is not a decoding error; it gives version 0.
TEST(RawIP, MessageAddressesAsReceived) {
  struct Case {
    // A std::string because the addresses contain zero bytes.
    std::string address;
    int version;
    const char* text;
  };
  const Case cases[] = {
      {Bytes({10, 1, 2, 3}), 4, "10.1.2.3/16"},      {Mapped({10, 1, 2, 3}), 4, "10.1.2.3/16"},
      {std::string(15, '\0') + "\x01", 6, "::1/16"}, {"", 0, "<nil>/16"},
      {Bytes({1, 2, 3, 4, 5}), 0, "?0102030405/16"},
  };
  for (const auto& c : cases) {
    vindlux::llx::IP msg;
    msg.set_address(c.address);
    msg.set_has_prefix(true);
    msg.set_prefix_length(16);
    auto ip = UnmarshalIP(msg.SerializeAsString());
    ASSERT_TRUE(ip.ok());
    EXPECT_EQ(ip->bytes(), c.address);
    EXPECT_EQ(ip->Version(), c.version);
    EXPECT_EQ(ip->String(), c.text);
  }
  // A 4-byte address stays 4 bytes and masks as IPv4.
  vindlux::llx::IP msg;
  msg.set_address(Bytes({192, 168, 7, 9}));
  auto ip = UnmarshalIP(msg.SerializeAsString());
  ASSERT_TRUE(ip.ok());
  EXPECT_EQ(ip->PrefixLength(), 0);
  EXPECT_FALSE(ip->HasPrefixLength());
  EXPECT_EQ(ip->Prefix(), "0.0.0.0");
  EXPECT_EQ(ip->Suffix(), "192.168.7.9");
  // A bad-length address gets no network.
  auto odd = UnmarshalIP(*RawIP(Bytes({1, 2, 3, 4, 5}), true, 8).Marshal());
  // Five bytes pass through Marshal and UnmarshalIP without an error. Only what needs a network
  // fails, and that includes InRange with itself.
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->Prefix(), "<nil>");
  EXPECT_EQ(odd->Subnet(), "<nil>");
  EXPECT_EQ(odd->Suffix(), "");
  EXPECT_FALSE(odd->InRange(*odd));
}

// Broken wire data must come back as an error with a text, not as a partly filled address.
TEST(RawIP, BadMessages) {
  // Each length is passed explicitly, since the last row is two zero bytes and would be empty as a
  // plain C string.
  const std::string cases[] = {
      std::string("\x0a\x05\x01\x02", 4),                                   // address length runs past the end
      std::string("\x0a", 1),                                               // tag without its length
      std::string("\x18\xff", 2),                                           // unfinished varint
      std::string("\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12),  // varint too long
      std::string("\x0f", 1),                                               // invalid wire type
      std::string("\x00\x00", 2),                                           // field number 0
  };
  for (const auto& bytes : cases) {
    auto ip = UnmarshalIP(bytes);
    EXPECT_FALSE(ip.ok());
    EXPECT_FALSE(ip.error().Text().empty());
  }
  auto empty = UnmarshalIP("");
  ASSERT_TRUE(empty.ok());  // an empty message is every field at its zero value
  EXPECT_EQ(empty->Version(), 0);
  // Here an absent address goes with length 0, whereas ParseIP reports -1 for a text it cannot
  // read.
  EXPECT_EQ(empty->PrefixLength(), 0);
}

}  // namespace
}  // namespace llx
