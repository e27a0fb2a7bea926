#include "llx/builtins/executor.h"

namespace llx::builtins {

namespace {

// A reported value judged by its own type and native value; a value that
// carries an error is undecided, so it neither fails nor passes a run.
Verdict TruthOf(const RawDataPtr& v) { return v ? v->IsTruthy() : Verdict{}; }
Verdict SuccessOf(const RawDataPtr& v) { return v ? v->IsSuccess() : Verdict{}; }

}  // namespace

const BuildBounds& DefaultBuildBounds() {
  static const BuildBounds bounds;
  return bounds;
}

bool KnownFalsy(const RawDataPtr& v) {
  Verdict t = TruthOf(v);
  return t.determined && !t.value;
}

bool isTruthy(const arrayBlockCallResult& r) {
  for (const auto& [checksum, v] : r.entrypoints) {
    if (KnownFalsy(v)) return false;
  }
  return true;
}

Verdict isSuccess(const arrayBlockCallResult& r) {
  bool any = false;
  for (const auto& [checksum, v] : r.entrypoints) {
    Verdict s = SuccessOf(v);
    if (!s.determined) continue;
    if (!s.value) return {false, true};
    any = true;
  }
  return {true, any};
}

void AddBlockVerdicts(std::vector<ValueMap::Entry>& entries, bool truthy, Verdict success) {
  entries.emplace_back("__t", Value::Data(truthy ? BoolTrueData() : BoolFalseData()));
  entries.emplace_back("__s", Value::Data(!success.determined ? NilData()
                                          : success.value     ? BoolTrueData()
                                                              : BoolFalseData()));
}

std::vector<ValueMap::Entry> BlockEntries(const arrayBlockCallResult& r) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(r.entrypoints.size() + r.datapoints.size() + 2);
  for (const auto& [checksum, v] : r.entrypoints) entries.emplace_back(checksum, Value::Data(v));
  // A checksum that is both ends up with the datapoint's value (the same
  // report); ValueMap keeps the last of equal keys.
  for (const auto& [checksum, v] : r.datapoints) entries.emplace_back(checksum, Value::Data(v));
  AddBlockVerdicts(entries, isTruthy(r), isSuccess(r));
  return entries;
}

RawDataPtr toRawData(const arrayBlockCallResult& r) {
  return NewRawData(types::Block(), Value::Map(ValueMap(BlockEntries(r))));
}

}  // namespace llx::builtins
