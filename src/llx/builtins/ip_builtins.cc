// IP values: "==" and "!=", the accessors, "inRange" against a network or
// between two bounds.
#include <optional>
#include <string>
#include <vector>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"
#include "utils/quote/quote.h"

namespace llx::builtins {

namespace {

constexpr std::string_view kNotAnIP = "incorrect internal data for IP type";

// Two present IP values to the whole result.
using IPOperation = RawDataPtr (*)(const RawIP& left, const RawIP& right);

// nonNilDataOpV2 whose operands must both hold IP values; one that does not
// fails the call naming the result type `t`.
Outcome nonNilDataOpT(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, const types::Type& t,
                      IPOperation g) {
  return nonNilDataOpV2(e, bound, chunk, ref, t,
                        [&t, g](const Value& l, const Value& r) -> multierr::Result<RawDataPtr> {
                          const RawIP* a = l.if_ip();
                          if (a == nullptr) return WrongOperand(true, t.SafeLabel());
                          const RawIP* b = r.if_ip();
                          if (b == nullptr) return WrongOperand(false, t.SafeLabel());
                          return g(*a, *b);
                        });
}

Handler ipBoolOp(IPOperation g) {
  return [g](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return nonNilDataOpT(e, b, c, ref, types::Bool(), g);
  };
}

// The same prefix length and the same address; an IPv4 address equals its
// IPv4-mapped form.
bool SameIP(const RawIP& a, const RawIP& b) { return a.PrefixLength() == b.PrefixLength() && a.Equal(b.bytes()); }

RawDataPtr ipCmpIP(const RawIP& a, const RawIP& b) { return FreshBool(SameIP(a, b)); }
RawDataPtr ipNotIP(const RawIP& a, const RawIP& b) { return FreshBool(!SameIP(a, b)); }

// An accessor: the IP's value of type `t`.
using Accessor = Value (*)(const RawIP& ip);

Handler ipAccessor(types::Type t, Accessor get) {
  return [t = std::move(t), get](Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) -> Outcome {
    const Value* v = NativeOf(bound);
    if (v == nullptr) return Done(NullCarrying(bound, t));
    const RawIP* ip = v->if_ip();
    if (ip == nullptr) return Fail(multierr::New(std::string(kNotAnIP)));
    return Done(NewRawData(t, get(*ip)));
  };
}

Value ipVersion(const RawIP& ip) { return Value::Int(ip.Version()); }
Value ipPrefixLength(const RawIP& ip) { return Value::Int(ip.PrefixLength()); }
Value ipAddress(const RawIP& ip) { return Value::Text(ip.Address()); }
Value ipCIDR(const RawIP& ip) { return Value::Text(ip.CIDR()); }
Value ipSubnet(const RawIP& ip) { return Value::Text(ip.Subnet()); }
Value ipPrefix(const RawIP& ip) { return Value::Text(ip.Prefix()); }
Value ipSuffix(const RawIP& ip) { return Value::Text(ip.Suffix()); }
Value ipUnspecified(const RawIP& ip) { return Value::Bool(ip.IsUnspecified()); }

// "inRange" with one argument, a network: whether the address lies in it.
// With two, the minimum and the maximum: whether the address lies between
// them, each taken in its 16-byte form (so a 4-byte IPv4 from the wire
// orders like its mapped form). Further arguments are checked, not used.
Outcome ipInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(NullCarrying(bound, types::Bool()));
  const RawIP* ip = v->if_ip();
  if (ip == nullptr) return Fail(multierr::New(std::string(kNotAnIP)));
  const int n = chunk.function().args_size();
  if (n == 0) return Fail(MissingArgument(chunk, 0));

  std::vector<RawIP> args;
  std::vector<std::string> texts;  // what each argument said, for the bound error
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Outcome arg = ResolveArg(e, chunk, i, ref);
    if (Stopped(arg)) return PassOn(arg);
    const Value* a = NativeOf(arg.value);
    const std::string* text = a ? a->if_text() : nullptr;
    // Parsed as an address, unless the thread is halted: its value is
    // refused.
    if (text != nullptr && ReadWhole(*text, kAddressBytePrice).size() != text->size()) return Done(BoolFalseData());
    std::optional<RawIP> converted = a ? Any2IP(*a) : std::nullopt;
    if (!converted) return Fail(WrongArgument("inRange", "string, int, or IP"));
    texts.push_back(text ? *text : converted->String());
    args.push_back(std::move(*converted));
  }

  if (n == 1) return Done(FreshBool(ip->InNetwork(args[0])));

  // A bound without address would order below every address: a query with
  // a garbled lower bound would pass everything.
  std::string bytes[2];
  for (int i = 0; i < 2; ++i) {
    bytes[i] = args[static_cast<size_t>(i)].To16();
    if (bytes[i].empty()) {
      return Fail(multierr::New("`inRange` bound is not an IP address: " + quote::Text(texts[static_cast<size_t>(i)])));
    }
  }
  // Byte strings of one length compare as unsigned bytes.
  const std::string self = ip->To16();
  if (bytes[0] > self) return Done(BoolFalseData());
  if (self > bytes[1]) return Done(BoolFalseData());
  return Done(BoolTrueData());
}

}  // namespace

void RegisterIPBuiltins(TableBuilder& t) {
  namespace code = types::code;
  for (char family : {code::IP, code::String, code::Dict}) {
    EqPair(t.Family(family), {code::IP}, ipBoolOp(ipCmpIP), ipBoolOp(ipNotIP));  // ipCmpIP, ipNotIP
  }
  Family ip = t.Family(code::IP);
  ip.Row(Name("version"), ipAccessor(types::Int(), ipVersion));
  ip.Row(Name("prefixLength"), ipAccessor(types::Int(), ipPrefixLength));
  ip.Row(Name("address"), ipAccessor(types::String(), ipAddress));
  ip.Row(Name("cidr"), ipAccessor(types::String(), ipCIDR));
  ip.Row(Name("subnet"), ipAccessor(types::String(), ipSubnet));
  ip.Row(Name("prefix"), ipAccessor(types::String(), ipPrefix));
  ip.Row(Name("suffix"), ipAccessor(types::String(), ipSuffix));
  ip.Row(Name("isUnspecified"), ipAccessor(types::Bool(), ipUnspecified));
  ip.Row(Name("inRange"), ipInRange);
}

}  // namespace llx::builtins
