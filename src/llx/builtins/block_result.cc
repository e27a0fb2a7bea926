#include "llx/builtins/executor.h"

namespace llx::builtins {

namespace {

// A reported value judged by its own type and native value; a value that
// carries an error is undecided, so it neither fails nor passes a run.
Verdict TruthOf(const RawDataPtr& v) { return v ? v->IsTruthy() : Verdict{}; }
Verdict SuccessOf(const RawDataPtr& v) { return v ? v->IsSuccess() : Verdict{}; }

}  // namespace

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

void RunSuccess::Add(const RawDataPtr& v) {
  Verdict s = SuccessOf(v);
  if (!s.determined) return;
  any_ = true;
  failed_ = failed_ || !s.value;
}

Verdict isSuccess(const arrayBlockCallResult& r) {
  RunSuccess success;
  for (const auto& [checksum, v] : r.entrypoints) {
    success.Add(v);
    if (success.verdict() == Verdict{false, true}) break;
  }
  return success.verdict();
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
