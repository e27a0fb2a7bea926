// Version values: "==" and "!=" of their texts, the orderings by version
// precedence, "epoch", and "inRange" against constraints; also the strings
// and dicts compared with a version.
#include <string>
#include <vector>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"
#include "llx/version.h"
#include "utils/semver/constraint.h"
#include "utils/semver/scan.h"

namespace llx::builtins {

using operand::Text;

namespace {

// "==" and "!=" compare the texts byte for byte: '1.0' is not '1.0.0'.
Handler versionTextOp(bool equal) {
  return NonNilDataOp(types::Bool(), [equal](const Value& l, const Value& r) -> multierr::Result<RawDataPtr> {
    return WithOperands<Text, Text>(l, r,
                                    [equal](std::string_view a, std::string_view b) -> multierr::Result<RawDataPtr> {
                                      // Comparing with `equal` lets one body serve both operators:
                                      // for '1.0' and '1.0.0' TextsEqual is false, so "==" answers
                                      // false and "!=" answers true.
                                      return FreshBool(TextsEqual(a, b) == equal);
                                    });
  });
}

// The one order behind all four comparisons that OrderQuad registers. It comes from the parsed
// versions, while "==" looks at the raw texts, so "<=" and "==" follow different rules.
multierr::Result<Order> opVersionOrder(const Value& l, const Value& r) {
  return WithOperands<Text, Text>(l, r, [](std::string_view a, std::string_view b) -> multierr::Result<Order> {
    const Version va = NewVersion(ReadWhole(a, kVersionBytePrice));
    const Version vb = NewVersion(ReadWhole(b, kVersionBytePrice));
    return Order{va.Compare(vb) <=> 0, {}};
  });
}

Outcome versionEpoch(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const Value* v = NativeOf(bound);
  // A null version answers a null int; a present value that is not text is an error.
  if (v == nullptr) return Done(NullCarrying(bound, types::Int()));
  auto text = Text::Read(*v);
  if (!text) return Fail(WrongOperand(true, Text::kLabel));
  return Done(NewRawData(types::Int(), Value::Int(NewVersion(ReadWhole(*text, kVersionBytePrice)).epoch)));
}

// Every argument is a constraint that must hold. One that starts with
// neither "<" nor ">" is a bound: the first the minimum (">= "), the later
// ones maxima ("<= ").
Outcome versionInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(NullCarrying(bound, types::Bool()));
  auto text = Text::Read(*v);
  if (!text) return Fail(WrongOperand(true, Text::kLabel));

  const int n = chunk.function().args_size();
  std::vector<std::string> constraints;
  constraints.reserve(static_cast<size_t>(n));
  // Arguments are resolved before the version is parsed, so an argument's error is reported ahead
  // of an incomparable version.
  for (int i = 0; i < n; ++i) {
    Outcome arg = ResolveArg(e, chunk, i, ref);
    if (Stopped(arg)) return PassOn(arg);
    const Value* a = NativeOf(arg.value);
    // A null argument and one that is not text end in the same error.
    auto s = a ? Text::Read(*a) : std::nullopt;
    if (!s) return Fail(WrongArgument("inRange", "string"));
    std::string_view c = semver::scan::Trim(ReadWhole(*s, kVersionBytePrice));  // then parsed below
    if (!c.empty() && (c[0] == '<' || c[0] == '>')) {
      constraints.emplace_back(c);
    } else {
      // The position decides, not the number of bounds seen so far: '1.2', '2.0' become ">= 1.2",
      // "<= 2.0", while '<3', '2' become "<3", "<= 2". An empty argument also lands here and gets
      // a bare operator.
      constraints.push_back((i == 0 ? ">= " : "<= ") + std::string(c));
    }
  }

  const Version version = NewVersion(ReadWhole(*text, kVersionBytePrice));
  // Check below dereferences `semver`, so a version without one has to stop here.
  if (!version.semver) {
    return Fail(multierr::New("inRange is only supported on comparable versions (semver or similar)"));
  }
  // Check is given the semver part alone, so an epoch would be silently left out of the answer.
  if (version.epoch != 0) {
    return Fail(multierr::New("inRange is only supported on comparable versions (epoch doesn't work yet)"));
  }
  // Constraints are parsed one by one and the first that does not hold answers false, so an
  // invalid one after it goes unreported. With no arguments the loop is skipped and the answer is
  // true.
  for (const std::string& c : constraints) {
    auto parsed = semver::Constraints::Parse(c);
    if (!parsed.ok()) return Fail(multierr::New("inRange was called with an invalid constraint: '" + c + "'"));
    if (!parsed->Check(*version.semver)) return Done(BoolFalseData());
  }
  return Done(BoolTrueData());
}

}  // namespace

void RegisterVersionBuiltins(TableBuilder& t) {
  namespace code = types::code;
  const Handler eq = versionTextOp(true);   // versionCmpVersion
  const Handler ne = versionTextOp(false);  // versionNotVersion
  Family v = t.Family(code::Version);
  // The right side may be a version or a plain string; both are read as text, so they share the
  // same handlers.
  for (char rhs : {code::Version, code::String}) {
    EqPair(v, {rhs}, eq, ne);
    OrderQuad(v, rhs, opVersionOrder);  // versionLTversion, versionLTEversion, versionGTversion, versionGTEversion
  }
  v.Row(Name("epoch"), versionEpoch);
  v.Row(Name("inRange"), versionInRange, "inRange");
  // The mirrored rows, with the version on the right. Dict needs the same keys as string, because
  // CheckBuiltinFunctionsV2 aborts at table build when a string key has no dict twin.
  for (char family : {code::String, code::Dict}) {
    EqPair(t.Family(family), {code::Version}, eq, ne);
    OrderQuad(t.Family(family), code::Version, opVersionOrder);
  }
}

}  // namespace llx::builtins
