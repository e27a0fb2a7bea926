// The prices of the budget of executed code (llx/exec/budget.h) against the
// time the work they price takes on this machine. Each row runs one kind of
// work through the real executor, or through the place that counts it, and
// its floor is what the meter charged for it, as time: a ratio near 1 says
// the price is right; above 1, the work takes longer than it is charged
// for (a runaway doing it runs longer than its budget says); below 1, it is
// charged more than it takes (work of that kind is refused early).
//
//   meter/where          a where over a million delivered ints: runs
//   meter/self_filter    a where whose block runs the same where, until its
//                        step's budget ends it: runs and block calls
//   meter/list_copies    lists of a million ints made by copying: values
//   meter/texts          a million texts of 40 bytes: payloads and bytes
//   meter/text_copies    texts of 64 MiB copied: bytes
//   meter/equal          two equal lists of a million ints compared: walks
//   meter/unique         unique over a million distinct ints: hashing
//   meter/contains       contains("zz") on a text of 64 MiB: scanning
//   meter/watching       a where over 20,000 whose block reads a field in
//                        each run: runs kept for the field's later
//                        deliveries
//   meter/watching_later the same with the field delivered later: each run
//                        kept while it waits, then run again and kept
//   meter/watching_each  a where over 20,000 resources whose block reads a
//                        field of each: a watch registered in each run
//   meter/deliveries     a field delivered 2,000 times, read in each run of
//                        two maps over 100: each delivery's reports to the
//                        runs kept for it, and the maps' values made again
//   meter/searches       16 steps, each a search of a delivered text of 2 MiB
//                        of "a" and "b" with a pattern of its own,
//                        a[ab]{20}c|zz<i>, which RE2's DFA cannot hold:
//                        searches priced by the text and the pattern's
//                        program
//   meter/upcase_invalid upcase() of a given text of 16 MiB of invalid
//                        bytes (each made U+FFFD): case mapping, the
//                        mapped text's bytes made
//   meter/upcase_mixed   the same of 16 MiB of Latin, Greek, Cyrillic and
//                        CJK letters, and ASCII
//   meter/upcase_letters the same of 16 MiB of Cyrillic and Greek letters
//                        (each two bytes, mapped by ICU)
//   meter/upcase_ascii   the same of 64 MiB of ASCII
//   meter/camelcase_words camelcase() of 16 MiB of ASCII words and
//                        separators: a match every 5 bytes
//   meter/camelcase_letters the same of Latin, Cyrillic and Greek words:
//                        RE2 asked whether each is a letter
//   meter/trim_letters   trim("ä ") of 16 MiB of Cyrillic letters: each
//                        character sought in the cutset
// and each /floor: the charge.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ratio_reporter.h"
#include "llx/builtins/collections.h"
#include "llx/builtins/globals.h"
#include "llx/builtins/table.h"
#include "llx/exec/budget.h"
#include "llx/exec/executor.h"
#include "llx/meter.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/execution.h"
#include "llx/testing/fake_runtime.h"
#include "llx/testing/queries.h"
#include "logger/logger.h"

namespace {

using llx::testing::BlockArg;
using llx::testing::CodeBuilder;
using llx::testing::Query;
using llx::testing::Ref;

constexpr int64_t kMillion = 1000000;

llx::Value Ints(int64_t n) {
  llx::ValueList values;
  values.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values.push_back(llx::Value::Int(i));
  return llx::Value::List(std::move(values));
}

// A global "data" that gives `value`.
std::shared_ptr<llx::builtins::GlobalTable> Giving(llx::RawDataPtr value) {
  auto globals = std::make_shared<llx::builtins::GlobalTable>(llx::builtins::GlobalFunctionsV2());
  (*globals)["data"] = [value](llx::builtins::Executor&, const llx::builtins::Function&, uint64_t) {
    return llx::builtins::Outcome{value, 0, {}};
  };
  return globals;
}

// Runs the entry block of `code`; what was last reported for `checksum`.
llx::RawDataPtr RunCode(const std::shared_ptr<const vindlux::llx::CodeV2>& code, const std::string& checksum,
                        std::shared_ptr<const llx::builtins::GlobalTable> globals) {
  llx::RawDataPtr last;
  auto ctx = std::make_shared<llx::exec::YxlExecutorV2>();
  ctx->id = "bench";
  ctx->code = code;
  if (globals) ctx->globals = std::move(globals);
  auto e = ctx->_newBlockExecutor(
      llx::MakeRef(1, 0),
      [&](const llx::RawResult& r) {
        if (r.CodeID == checksum) last = r.Data;
      },
      nullptr);
  if (!e.ok() || !ctx->addBlockExecutor(e.value())) std::abort();
  e.value()->run();
  return last;
}

// A query on a value "data" gives: `data.<id>(args)`, or with a block
// argument `data.<id>(data, x => x > k)`.
Query CallOnData(const std::string& id, const types::Type& data_type, const types::Type& type,
                 std::vector<vindlux::llx::Primitive> args, bool filter = false) {
  CodeBuilder b;
  uint64_t main = b.AddBlock();
  uint64_t data = b.Global(main, "data", data_type);
  if (filter) {
    uint64_t block = b.AddBlock();
    uint64_t x = b.Placeholder(block, types::Int());
    b.Entrypoint(b.Function(block, llx::builtins::Op(">", types::code::Int), types::Bool(), x,
                            {llx::IntPrimitive(kMillion / 2 - 1)}));
    args = {Ref(data), BlockArg(block)};
  }
  uint64_t top = b.Entrypoint(b.Function(main, id, type, data, std::move(args)));
  Query q;
  q.code = b.Finish();
  q.checksum = b.Checksum(top);
  return q;
}

// One kind of work: what it does once, and whether it ended as it must.
struct Kind {
  const char* name;
  std::function<bool()> work;
  // What the last work was charged, when not all on this thread (its step
  // meters' units); else what this thread counted.
  uint64_t (*charged)() = nullptr;
};

// What the last watching_later, deliveries and searches were charged.
uint64_t watching_later_units = 0;
uint64_t deliveries_units = 0;
uint64_t searches_units = 0;

// `q` against a runtime that serves its fields, until what it delivers
// later came; whether its value came whole. `charged` (when given): the
// units its steps were charged, wherever their work ran (the runs that a
// later delivery wakes run on the runtime's thread).
bool RunServed(const Query& q, uint64_t* charged) {
  auto runtime = std::make_shared<llx::testing::FakeRuntime>();
  llx::testing::Serve(*runtime, q);
  llx::testing::ResultSink sink;
  llx::testing::Execution x(q.code, runtime, sink);
  if (x.Run()) return false;
  llx::testing::ReleaseHeld(*runtime, q);
  runtime->Join();
  // Everything charged: the steps' own work, and what the host's data pays
  // for (the watches, the steps' set-up).
  if (charged != nullptr) *charged = x.ctx->budget().Spent();
  llx::RawDataPtr v = sink.Latest(q.checksum);
  return v && !v->Error;
}

const std::vector<Kind>& Kinds() {
  static const auto* kinds = [] {
    auto* k = new std::vector<Kind>;
    const llx::RawDataPtr million = llx::NewRawData(types::Array(types::Int()), Ints(kMillion));
    const auto million_given = Giving(million);
    static const Query where = CallOnData("where", types::Array(types::Int()), types::Array(types::Int()), {}, true);
    k->push_back({"where", [=] {
                    llx::RawDataPtr v = RunCode(where.code, where.checksum, million_given);
                    return v && !v->Error;
                  }});
    static const Query self = llx::testing::SelfFilter(2);
    k->push_back({"self_filter", [] {
                    llx::RawDataPtr v = RunCode(self.code, self.checksum, nullptr);
                    return v && v->Error && llx::testing::IsBudgetError(v->Error.Text());
                  }});
    k->push_back({"list_copies", [=] {
                    const llx::ValueList& l = *million->value.if_list();
                    for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(llx::Value::List(llx::ValueList(l)));
                    return true;
                  }});
    k->push_back({"texts", [] {
                    llx::ValueList texts;
                    texts.reserve(kMillion);
                    for (int64_t i = 0; i < kMillion; ++i) texts.push_back(llx::Value::Text(std::string(40, 'a')));
                    benchmark::DoNotOptimize(llx::Value::List(std::move(texts)));
                    return true;
                  }});
    static const std::string big(size_t{64} << 20, 'a');
    k->push_back({"text_copies", [] {
                    for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(llx::Value::Text(std::string(big)));
                    return true;
                  }});
    const llx::Value copy = llx::Value::List(llx::ValueList(*million->value.if_list()));
    k->push_back({"equal", [=] {
                    bool same = true;
                    for (int i = 0; i < 10; ++i) same = same && llx::builtins::NativeEqual(million->value, copy);
                    return same;
                  }});
    static const Query unique = CallOnData("unique", types::Array(types::Int()), types::Array(types::Int()), {});
    k->push_back({"unique", [=] {
                    llx::RawDataPtr v = RunCode(unique.code, unique.checksum, million_given);
                    return v && !v->Error;
                  }});
    const auto text_given = Giving(llx::NewRawData(types::String(), llx::Value::Text(big)));
    static const Query contains = CallOnData(llx::builtins::Op("contains", types::code::String), types::String(),
                                             types::Bool(), {llx::StringPrimitive("zz")});
    k->push_back({"contains", [=] {
                    llx::RawDataPtr v;
                    for (int i = 0; i < 10; ++i) v = RunCode(contains.code, contains.checksum, text_given);
                    return v && !v->Error;
                  }});
    // A where over 20,000 literals whose block compares with a field of "r".
    static const Query watching = [] {
      CodeBuilder b;
      uint64_t main = b.AddBlock();
      uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
      uint64_t list = b.Literal(main, llx::testing::IntsLiteral(20000));
      uint64_t block = b.AddBlock();
      uint64_t x = b.Placeholder(block, types::Int());
      uint64_t f = b.Function(block, "f", types::Int(), r);
      b.Entrypoint(b.Function(block, llx::builtins::Op(">", types::code::Int), types::Bool(), x, {Ref(f)}));
      uint64_t top =
          b.Entrypoint(b.Function(main, "where", types::Array(types::Int()), list, {Ref(list), BlockArg(block)}));
      Query q;
      q.code = b.Finish();
      q.checksum = b.Checksum(top);
      q.fields["f"] = {types::Int(), llx::Value::Int(10000)};
      return q;
    }();
    k->push_back({"watching", [] { return RunServed(watching, nullptr); }});
    // The same with the field delivered later, on the runtime's thread, once
    // the runs wait for it: each kept, then run again.
    static const Query watching_later = [] {
      Query q = watching;
      q.later = {"f"};
      q.after = std::chrono::milliseconds(0);
      return q;
    }();
    k->push_back({"watching_later", [] { return RunServed(watching_later, &watching_later_units); },
                  [] { return watching_later_units; }});
    // A where over 20,000 resources whose block compares a field of each
    // with 5,000: a watch registered in each run.
    static const Query watching_each = [] {
      CodeBuilder b;
      uint64_t main = b.AddBlock();
      uint64_t r = b.Entrypoint(b.Global(main, "r", types::Resource("r")));
      uint64_t list = b.Function(main, "rs", types::Array(types::Resource("r")), r);
      uint64_t block = b.AddBlock();
      uint64_t x = b.Placeholder(block, types::Resource("r"));
      uint64_t f = b.Function(block, "f", types::Int(), x);
      b.Entrypoint(
          b.Function(block, llx::builtins::Op(">", types::code::Int), types::Bool(), f, {llx::IntPrimitive(5000)}));
      uint64_t top = b.Entrypoint(
          b.Function(main, "where", types::Array(types::Resource("r")), list, {Ref(list), BlockArg(block)}));
      Query q;
      q.code = b.Finish();
      q.checksum = b.Checksum(top);
      llx::ValueList resources;
      for (int i = 0; i < 20000; ++i) {
        resources.push_back(llx::Value::Resource(std::make_shared<llx::MockResource>("r", std::to_string(i))));
      }
      q.fields["rs"] = {types::Array(types::Resource("r")), llx::Value::List(std::move(resources))};
      q.fields["f"] = {types::Int(), llx::Value::Int(10000)};
      return q;
    }();
    k->push_back({"watching_each", [] { return RunServed(watching_each, nullptr); }});
    static const Query deliveries = llx::testing::FieldDeliveredManyTimes(2000, 100, false);
    k->push_back(
        {"deliveries", [] { return RunServed(deliveries, &deliveries_units); }, [] { return deliveries_units; }});
    // A text method of a given text of `unit` repeated: its pieces, and the
    // text made.
    const auto on_text = [k](const char* name, std::string unit, size_t bytes, const char* id,
                             std::vector<vindlux::llx::Primitive> args = {}) {
      std::string text;
      text.reserve(bytes + unit.size());
      while (text.size() < bytes) text += unit;
      const auto given = Giving(llx::NewRawData(types::String(), llx::Value::Text(std::move(text))));
      const Query q = CallOnData(id, types::String(), types::String(), std::move(args));
      k->push_back({name, [=] {
                      llx::RawDataPtr v = RunCode(q.code, q.checksum, given);
                      return v && !v->Error;
                    }});
    };
    // Steps each searching a delivered text of 2 MiB of "a" and "b" with a
    // pattern of its own that RE2's DFA cannot hold, a[ab]{20}c|zz<i>: each
    // charged as its engine's worst before it runs.
    static const Query searches = llx::testing::PatternSteps(16, 2 << 20);
    k->push_back({"searches", [] { return RunServed(searches, &searches_units); }, [] { return searches_units; }});
    on_text("upcase_invalid", "\xff", size_t{16} << 20, "upcase");
    on_text("upcase_mixed", "ärger über αβγ при 東京 Tokyo ", size_t{16} << 20, "upcase");
    on_text("upcase_letters", "приветмирαβγδεζ", size_t{16} << 20, "upcase");
    on_text("upcase_ascii", "The Quick Brown Fox Jumps Over The Lazy Dog, 42 Times! ", size_t{64} << 20, "upcase");
    on_text("camelcase_words", "the-quick brown_fox. ", size_t{16} << 20, "camelcase");
    on_text("camelcase_letters", "ärger-über при-мир αβγ ", size_t{16} << 20, "camelcase");
    on_text("trim_letters", "приветмир ", size_t{16} << 20, "trim", {llx::StringPrimitive("ä ")});
    return k;
  }();
  return *kinds;
}

// The work's time.
void BM_Kind(benchmark::State& state, size_t which) {
  const Kind& k = Kinds()[which];
  for (auto _ : state) {
    if (!k.work()) state.SkipWithError("the work did not end as it must");
  }
}

// What the meter charged for it, as time (a sixteenth of a unit per
// nanosecond).
void BM_Charged(benchmark::State& state, size_t which) {
  const Kind& k = Kinds()[which];
  for (auto _ : state) {
    const llx::meter::Counts mark = llx::meter::Here();
    if (!k.work()) state.SkipWithError("the work did not end as it must");
    const uint64_t units = k.charged != nullptr ? k.charged() : llx::exec::WorkOf(llx::exec::Since(mark));
    state.SetIterationTime(static_cast<double>(units) / 16e9);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  for (size_t i = 0; i < Kinds().size(); ++i) {
    const std::string name = std::string("meter/") + Kinds()[i].name;
    // A few rounds each: a charge of nothing (work not counted at all)
    // must not keep the library asking for more.
    benchmark::RegisterBenchmark(name.c_str(), BM_Kind, i)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), BM_Charged, i)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  logger::SetGlobalLevel(logger::Level::kWarn);
  return bench::RunAndPrintRatios("what the budget's meter charged for the same work, as time");
}
