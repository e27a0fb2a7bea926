// Lists, maps, block code and an executor that hands the test the block
// call's completion, for the tests of the list and map builtins.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "llx/builtins/table.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::testing {

inline types::Type ListOf(char elem) { return types::Array(types::Type::FromByte(elem)); }
inline RawDataPtr List(const types::Type& type, ValueList v) { return NewRawData(type, Value::List(std::move(v))); }
inline RawDataPtr Ints(std::vector<int64_t> xs) {
  ValueList v;
  for (int64_t x : xs) v.push_back(Value::Int(x));
  return List(ListOf(types::code::Int), std::move(v));
}
inline RawDataPtr Strings(std::vector<std::string> xs) {
  ValueList v;
  for (auto& x : xs) v.push_back(Value::Text(x));
  return List(ListOf(types::code::String), std::move(v));
}
inline RawDataPtr NullList(char elem) { return NewRawData(ListOf(elem)); }
inline types::Type MapOf(const types::Type& value) { return types::Map(types::String(), value); }
inline RawDataPtr IntMap(std::vector<std::pair<std::string, int64_t>> entries) {
  std::vector<ValueMap::Entry> e;
  for (auto& [k, v] : entries) e.emplace_back(k, Value::Int(v));
  return NewRawData(MapOf(types::Int()), Value::Map(ValueMap(std::move(e))));
}

// A chunk calling `id` with the given literal arguments.
inline builtins::Chunk CallWith(std::string_view id, std::vector<Primitive> args) {
  return FakeExecutor::Call(id, args);
}

// Block 1 of the fake's code is the caller's; block 2 is the block that the
// calls run, with one entrypoint whose checksum is "e" (the one TruthyRun
// reports).
inline constexpr uint64_t kBlock = uint64_t{2} << 32;
inline void AddBlocks(FakeExecutor& e) {
  e.code.add_blocks();
  auto* b = e.code.add_blocks();
  b->add_entrypoints(kBlock | 1);
  (*e.code.mutable_checksums())[kBlock | 1] = "e";
}

// A run reporting `v` under "e", and optionally an error with it.
inline BlockRun Reports(RawDataPtr v, std::string error = "") {
  BlockRun run;
  run.entrypoints["e"] = std::move(v);
  if (!error.empty()) run.error = multierr::New(std::move(error));
  return run;
}

// Keeps the completion of the last block call, so that a test can deliver
// results when and as often as it likes.
class HeldExecutor : public FakeExecutor {
 public:
  multierr::Error runFunctionBlocks(std::vector<std::vector<RawDataPtr>> arg_lists, uint64_t block_ref,
                                    builtins::BlockCallCompletion done) override {
    std::lock_guard<std::mutex> lock(held_mu);
    lists = std::move(arg_lists);
    held_ref = block_ref;
    held = [done = std::move(done)](const std::vector<builtins::arrayBlockCallResult>& results,
                                    const std::vector<multierr::Error>& errors) {
      done(builtins::ListedBlockCallResults(results), errors);
    };
    return {};
  }
  std::mutex held_mu;
  std::vector<std::vector<RawDataPtr>> lists;
  uint64_t held_ref = 0;
  // The completion, given the runs' results as a list.
  std::function<void(const std::vector<builtins::arrayBlockCallResult>&, const std::vector<multierr::Error>&)> held;
};

// The results of runs whose entrypoint "e" reports the bools in `truthy`.
inline std::vector<builtins::arrayBlockCallResult> Truths(std::vector<bool> truthy) {
  std::vector<builtins::arrayBlockCallResult> out;
  for (bool t : truthy) out.push_back({{{"e", t ? BoolTrueData() : BoolFalseData()}}, {}});
  return out;
}

// The value last stored for the step, described, and whether a trigger
// followed each store.
inline std::string LastStored(const FakeExecutor& e) {
  auto stores = e.Stores();
  if (stores.empty()) return "nothing stored";
  return Describe(Outcome{stores.back().second.Result, 0, {}});
}

// The int payloads of a list value ("null" entries as INT64_MIN would be
// ambiguous: a non-int entry fails the test).
inline std::vector<int64_t> IntsOf(const RawDataPtr& v) {
  std::vector<int64_t> out;
  if (!v || !v->value.if_list()) {
    ADD_FAILURE() << "not a list";
    return out;
  }
  for (const Value& x : *v->value.if_list()) {
    if (auto i = ValueAccess::Int(x)) {
      out.push_back(*i);
    } else {
      ADD_FAILURE() << "not an int: " << x.KindName();
    }
  }
  return out;
}

// How often `text` occurs in the error of `v`.
inline int ErrorCount(const RawDataPtr& v, std::string_view text) {
  if (!v || !v->Error) return 0;
  std::string all = v->Error.Text();
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace llx::testing
