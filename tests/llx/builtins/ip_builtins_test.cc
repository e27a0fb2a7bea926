/*
 * Checks the builtin rows for IP values: accessors, null and mistyped receivers, equality and
 * inRange. Each case goes through Invoke, which takes the receiver's type code, the row key, the
 * receiver, scripted answers for the arguments and the name of the call. The Ran it returns holds
 * the outcome as text and the number of arguments resolved, so the tests fix both the result and
 * how far evaluation got before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/row_call.h"
#include "llx/builtins/table.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

RawDataPtr IPData(std::string_view text) { return NewRawData(types::IP(), Value::IP(ParseIP(text))); }

using testrows::Invoke;
using testrows::Ran;

// The display text of a string result, as Describe shows it.
std::string Str(const std::string& s) { return "string \"" + s + "\""; }

TEST(IPBuiltins, Accessors) {
  struct Case {
    std::string ip;
    std::string version, prefix_length, address, cidr, subnet, prefix, suffix, unspecified;
  } cases[] = {
      {"192.168.1.10/24", "int 4", "int 24", Str("192.168.1.10"), Str("192.168.1.10/24"), Str("255.255.255.0"),
       Str("192.168.1.0"), Str("0.0.0.10"), "false"},
      {"10.0.0.1", "int 4", "int 8", Str("10.0.0.1"), Str("10.0.0.1/8"), Str("255.0.0.0"), Str("10.0.0.0"),
       Str("0.0.0.1"), "false"},
      // The value model's classful default: /24 for class D and E too.
      {"224.0.0.1", "int 4", "int 24", Str("224.0.0.1"), Str("224.0.0.1/24"), Str("255.255.255.0"), Str("224.0.0.0"),
       Str("0.0.0.1"), "false"},
      {"0.0.0.0", "int 4", "int 8", Str("0.0.0.0"), Str("0.0.0.0/8"), Str("255.0.0.0"), Str("0.0.0.0"), Str("0.0.0.0"),
       "true"},
      {"::", "int 6", "int 64", Str("::"), Str("::/64"), Str(""), Str("::"), Str("::"), "true"},
      {"2001:db8:abcd:12::1/48", "int 6", "int 48", Str("2001:db8:abcd:12::1"), Str("2001:db8:abcd:12::1/48"),
       Str("12"), Str("2001:db8:abcd::"), Str("::1"), "false"},
  };
  // The order must match the want array below, since both are read with the same index.
  const char* names[] = {"version", "prefixLength", "address", "cidr", "subnet", "prefix", "suffix", "isUnspecified"};
  for (const Case& c : cases) {
    const std::string* want[] = {&c.version, &c.prefix_length, &c.address, &c.cidr,
                                 &c.subnet,  &c.prefix,        &c.suffix,  &c.unspecified};
    for (size_t i = 0; i < 8; ++i) {
      // For a method the row key and the name of the call are the same text. Operators differ, as
      // the equality test shows.
      Ran r = Invoke(code::IP, names[i], IPData(c.ip), {}, names[i]);
      EXPECT_EQ(r.outcome, *want[i]) << c.ip << " " << names[i];
    }
  }
}

// The failing argument passed in every call must never surface: a null or mistyped receiver
// settles the outcome before arguments are looked at.
TEST(IPBuiltins, NullsCarryTheReceiversErrorAndWrongValuesFail) {
  const RawDataPtr failed = NewRawData(types::IP(), {}, multierr::New("no such interface"));
  struct Case {
    std::string name;
    // The null has the method's result type, not the receiver's, so version yields a null int and
    // cidr a null string.
    std::string null_want;
  } cases[] = {
      {"version", "int error: no such interface"},    {"prefixLength", "int error: no such interface"},
      {"address", "string error: no such interface"}, {"cidr", "string error: no such interface"},
      {"subnet", "string error: no such interface"},  {"prefix", "string error: no such interface"},
      {"suffix", "string error: no such interface"},  {"isUnspecified", "bool error: no such interface"},
      {"inRange", "bool error: no such interface"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Invoke(code::IP, c.name, failed, {Fails("boom")}, c.name).outcome, c.null_want) << c.name;
    Ran plain = Invoke(code::IP, c.name, NullData(types::IP()), {Fails("boom")}, c.name);
    // The type is the text up to the first space: "int error: no such interface" is cut to "int",
    // which makes "null int".
    EXPECT_EQ(plain.outcome, "null " + c.null_want.substr(0, c.null_want.find(' '))) << c.name;
    EXPECT_EQ(plain.resolved, 0u) << c.name;
    // The data is typed as an IP but holds text. That has to be an error, since it is neither null
    // nor an address.
    EXPECT_EQ(Invoke(code::IP, c.name, Odd(types::IP(), Value::Text("10.0.0.1")), {Fails("boom")}, c.name).outcome,
              "fails: incorrect internal data for IP type")
        << c.name;
  }
}

TEST(IPBuiltins, Equality) {
  const std::string eq = Op("==", code::IP);
  const std::string ne = Op("!=", code::IP);
  const std::string left_error = "fails: incorrect internal data type for left operand, expected bool";
  struct Case {
    std::string what;
    // Picks the rows of the left operand's type. The string and dict rows with an IP on the right
    // exist too, but accept no left value except null, which gives a null bool.
    char family;
    std::string key;
    RawDataPtr bound;
    Answer arg;
    std::string want;
    // A null on the left ends the call with 0 arguments resolved, while a left value of the wrong
    // type is reported after the right side was resolved, hence 1.
    size_t resolved;
  } cases[] = {
      {"10.0.0.1 == 10.0.0.1/8", code::IP, eq, IPData("10.0.0.1"), Gives(IPData("10.0.0.1/8")), "true", 1},
      {"10.0.0.1 == 10.0.0.1/24", code::IP, eq, IPData("10.0.0.1"), Gives(IPData("10.0.0.1/24")), "false", 1},
      {"10.0.0.1 != 10.0.0.1/24", code::IP, ne, IPData("10.0.0.1"), Gives(IPData("10.0.0.1/24")), "true", 1},
      {"10.0.0.1 != 10.0.0.1/8", code::IP, ne, IPData("10.0.0.1"), Gives(IPData("10.0.0.1/8")), "false", 1},
      {"10.0.0.1 == 10.0.0.2", code::IP, eq, IPData("10.0.0.1"), Gives(IPData("10.0.0.2")), "false", 1},
      {"4-byte wire form == mapped", code::IP, eq,
       NewRawData(types::IP(), Value::IP(RawIP(std::string("\x0a\x00\x00\x01", 4), false, 8))),
       Gives(IPData("10.0.0.1")), "true", 1},
      {"null == ip", code::IP, eq, NullData(types::IP()), Fails("boom"), "bool error: left side of operation is null",
       0},
      {"ip == null", code::IP, eq, IPData("10.0.0.1"), Gives(NullData(types::IP())),
       "bool error: right side of operation is null", 1},
      {"ip != failing", code::IP, ne, IPData("10.0.0.1"), Fails("boom"), "fails: boom", 1},
      {"ip == text", code::IP, eq, IPData("10.0.0.1"), Gives(StringData("10.0.0.1")),
       "fails: incorrect internal data type for right operand, expected bool", 1},
      {"text == ip", code::String, eq, StringData("10.0.0.1"), Gives(IPData("10.0.0.1")), left_error, 1},
      {"text != ip", code::String, ne, StringData("10.0.0.1"), Gives(IPData("10.0.0.1")), left_error, 1},
      {"dict == ip", code::Dict, eq, NewRawData(types::Dict(), Value::Text("10.0.0.1")), Gives(IPData("10.0.0.1")),
       left_error, 1},
      {"null text == ip", code::String, eq, NullData(types::String()), Gives(IPData("10.0.0.1")),
       "bool error: left side of operation is null", 0},
  };
  for (const Case& c : cases) {
    // The key also encodes the operand type; its first two characters are the bare operator.
    Ran r = Invoke(c.family, c.key, c.bound, {c.arg}, c.key.substr(0, 2));
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(r.resolved, c.resolved) << c.what;
  }
}

TEST(IPBuiltins, InRange) {
  const std::string wrong = "fails: incorrect type for argument in `inRange` call (expected string, int, or IP)";
  auto S = [](std::string s) { return Gives(StringData(std::move(s))); };
  auto I = [](int64_t i) { return Gives(IntData(i)); };
  struct Case {
    std::string what;
    // Empty text selects the 4-byte receiver built in the loop.
    std::string ip;
    std::vector<Answer> args;
    std::string want;
    // An unreadable lower bound still counts 2, because both bounds are resolved before either is
    // parsed.
    size_t resolved;
  } cases[] = {
      // one network
      {"10.1.2.3 in 10.0.0.0/8", "10.1.2.3", {S("10.0.0.0/8")}, "true", 1},
      {"192.168.1.7/24 in 192.168.1.0/24", "192.168.1.7/24", {S("192.168.1.0/24")}, "true", 1},
      {"host /32 in /8", "10.1.2.3/32", {S("10.0.0.0/8")}, "true", 1},
      {"10.1.2.3 (default /8) in /24", "10.1.2.3", {S("10.1.2.0/24")}, "true", 1},
      {"10.1.3.3 not in 10.1.2.0/24", "10.1.3.3", {S("10.1.2.0/24")}, "false", 1},
      {"IPv4 in an IPv6 network", "10.1.2.3", {S("::/0")}, "false", 1},
      {"mapped address in IPv4 network", "::ffff:10.1.2.3", {S("10.0.0.0/8")}, "true", 1},
      {"network as an IP value", "10.1.2.3", {Gives(IPData("10.1.0.0/16"))}, "true", 1},
      {"network as an int", "10.0.0.5", {I(167772160)}, "true", 1},
      {"no address", "10.0.0.5", {S("no address")}, "false", 1},
      // two bounds
      {"between texts", "10.0.0.5", {S("10.0.0.1"), S("10.0.0.9")}, "true", 2},
      {"below texts", "10.0.0.5", {S("10.0.0.6"), S("10.0.0.9")}, "false", 2},
      {"above texts", "10.0.0.10", {S("10.0.0.6"), S("10.0.0.9")}, "false", 2},
      {"on the bounds", "10.0.0.9", {S("10.0.0.9"), S("10.0.0.9/8")}, "true", 2},
      {"between ints", "10.0.0.5", {I(167772161), I(167772169)}, "true", 2},
      {"4-byte receiver between mapped bounds", "", {S("10.0.0.1"), S("10.0.0.9")}, "true", 2},
      {"garbage lower bound",
       "10.0.0.5",
       {S("garbage"), S("10.0.0.9")},
       "fails: `inRange` bound is not an IP address: \"garbage\"",
       2},
      {"garbage upper bound",
       "10.0.0.5",
       {S("10.0.0.1"), S("")},
       "fails: `inRange` bound is not an IP address: \"\"",
       2},
      {"a third argument is checked", "10.0.0.5", {S("10.0.0.1"), S("10.0.0.9"), Gives(BoolData(true))}, wrong, 3},
      {"a third argument is not used", "10.0.0.5", {S("10.0.0.1"), S("10.0.0.9"), S("1.1.1.1")}, "true", 3},
      // argument errors
      {"true", "10.0.0.5", {Gives(BoolData(true))}, wrong, 1},
      {"null", "10.0.0.5", {Gives(NullData(types::String()))}, wrong, 1},
      {"failing", "10.0.0.5", {Fails("boom")}, "fails: boom", 1},
      {"pending", "10.0.0.5", {Awaits(55)}, "awaits 55", 1},
      {"no argument", "10.0.0.5", {}, "fails: missing argument 1 of inRange", 0},
  };
  for (const Case& c : cases) {
    // The explicit length 4 is needed because the bytes contain zeros, at which a plain C string
    // would end.
    RawDataPtr bound = c.ip.empty()
                           ? NewRawData(types::IP(), Value::IP(RawIP(std::string("\x0a\x00\x00\x05", 4), false, 8)))
                           : IPData(c.ip);
    Ran r = Invoke(code::IP, "inRange", bound, c.args, "inRange");
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(r.resolved, c.resolved) << c.what;
    // Only calls with two or more arguments that reach a true or false are held to this; the
    // single-network rows are not checked for it.
    if (c.args.size() >= 2 && (c.want == "true" || c.want == "false")) {
      EXPECT_TRUE(r.shared) << c.what;
    }
  }
}

}  // namespace
}  // namespace llx::builtins
