// The methods of times: the four unit conversions and "unix", which read a
// time as a duration from year zero or as its Unix second, and "inRange".
#include <cstdint>
#include <limits>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_compare.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/row_groups.h"
#include "llx/primitive.h"

namespace llx::builtins {

namespace {

// The bound time, or null when there is none or it holds no instant.
const timex_::Time* BoundTime(const RawDataPtr& bound) {
  const Value* v = NativeOf(bound);
  return v == nullptr ? nullptr : v->if_time();
}

// The duration in whole units of `unit` seconds, truncated toward zero. A
// time so late that its duration does not fit 64 bits answers as the
// never-future time does, rather than wrapping to a negative length.
Handler InUnits(int64_t unit) {
  return [unit](Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) -> Outcome {
    const timex_::Time* t = BoundTime(bound);
    if (t == nullptr) return Done(TypedNull(types::Int()));
    if (IsNeverPast(*t)) return Done(NewRawData(types::Int(), Value::Int(std::numeric_limits<int64_t>::min())));
    int64_t seconds = 0;
    if (IsNeverFuture(*t) || __builtin_sub_overflow(t->Unix(), timex_::kYearZeroUnix, &seconds)) {
      return Done(NewRawData(types::Int(), Value::Int(std::numeric_limits<int64_t>::max())));
    }
    return Done(NewRawData(types::Int(), Value::Int(seconds / unit)));
  };
}

Outcome timeUnixV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const timex_::Time* t = BoundTime(bound);
  if (t == nullptr) return Done(TypedNull(types::Int()));
  return Done(NewRawData(types::Int(), Value::Int(t->Unix())));
}

// Whether the bound time lies on the wrong side of bound `index` (0 the
// minimum, 1 the maximum): what the call answers then (the argument's error
// or awaited ref, BoolFalseData), or nothing when it passes. Anything but a
// time holding an instant sets no limit.
std::optional<Outcome> Outside(Executor& e, const Value& time, const Chunk& chunk, int index, uint64_t ref) {
  Outcome arg = ResolveArg(e, chunk, index, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* b = NativeOf(arg.value);
  if (b == nullptr || b->if_time() == nullptr) return std::nullopt;
  multierr::Result<Order> order = OpTimeOrderTime(time, *b);
  if (!order.ok()) return Fail(order.error());
  if (index == 0 ? order->cmp < 0 : order->cmp > 0) return Done(BoolFalseData());
  return std::nullopt;
}

Outcome timeInRange(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (BoundTime(bound) == nullptr) return Done(TypedNull(types::Bool()));
  // Both bounds must be there, even when the first one already decides.
  if (ArgAt(chunk, 1) == nullptr) return Fail(MissingArgument(chunk, ArgAt(chunk, 0) == nullptr ? 0 : 1));
  if (auto o = Outside(e, bound->value, chunk, 0, ref)) return *o;
  if (auto o = Outside(e, bound->value, chunk, 1, ref)) return *o;
  return Done(BoolTrueData());
}

}  // namespace

void RegisterTimeMethods(TableBuilder& t) {
  Family times = t.Family(types::code::Time);
  times.Row(Name("seconds"), InUnits(1), "seconds");
  times.Row(Name("minutes"), InUnits(60), "minutes");
  times.Row(Name("hours"), InUnits(3600), "hours");
  times.Row(Name("days"), InUnits(timex_::kSecondsPerDay), "days");
  times.Row(Name("unix"), timeUnixV2, "unix");
  times.Row(Name("inRange"), timeInRange, "inRange");
}

}  // namespace llx::builtins
