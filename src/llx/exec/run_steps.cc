// The steps of a run (run_steps.h).
#include "llx/exec/run_steps.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "llx/builtins/globals.h"
#include "llx/code.h"
#include "llx/convert.h"
#include "llx/dereference.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/deferred_calls.h"
#include "llx/exec/execution.h"
#include "llx/exec/resolver.h"
#include "llx/exec/run_meters.h"
#include "llx/exec/run_sharing.h"
#include "logger/logger.h"
#include "utils/quote/quote.h"

namespace llx::exec {

using builtins::BoundDispatcher;
using builtins::GlobalTable;
using builtins::Outcome;
using builtins::stepCache;

namespace {

// The argument list of a global call for the trace line, with field names.
std::string ArgsText(const google::protobuf::RepeatedPtrField<Primitive>& args) {
  std::string out = "[";
  for (int i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    out += "{Type:" + quote::Text(args[i].type()) + " Value:" + quote::Text(args[i].value()) + "}";
  }
  return out + "]";
}

std::string ResultText(const RawDataPtr& d) {
  if (!d) return "nil";
  return "&llx.RawData{Type:" + quote::Text(d->Type.bytes()) + ", Value:" + ValueLiteral(d->value) +
         ", Error:" + (d->Error ? quote::Text(d->Error.Text()) : std::string("nil")) + "}";
}

}  // namespace

Outcome RunSteps::runRef(uint64_t ref) try {
  // An execution that ended starts no step.
  if (Over end = Starting(*ctx_->account()); end != Over::kNothing) [[unlikely]] {
    return {nullptr, 0, ctx_->BudgetError(end)};
  }
  const vindlux::llx::Chunk* chunk = llx::Chunk(*ctx_->code, ref);
  if (chunk == nullptr) {
    return {nullptr, 0,
            multierr::New("Called a chunk that doesn't exist, ref = " + std::to_string(static_cast<int64_t>(ref)))};
  }
  // A step of the entry block sets up what a run does (its places in the
  // tables, its report), at a run's price, paid as given data (budget.h,
  // StepWorkOf): code of many steps runs whole. In any other block, a call
  // is work of the step the run works for, and a literal or a property makes
  // at most what the code spells out (a list of refs, two values each): no
  // meter needs to be told.
  if (entry_) {
    Metered metered(&ctx_->budget(), meters_.MeterOf(ref));
    meter::Here().steps += 1;
    return runChunk(*chunk, ref);
  }
  if (chunk->call() != vindlux::llx::Chunk::FUNCTION) return runChunk(*chunk, ref);
  Metered metered(&ctx_->budget(), meters_.MeterOf(ref));
  return runChunk(*chunk, ref);
} catch (const std::bad_alloc&) {
  // What the step made so far is released on the way here.
  return {nullptr, 0, ctx_->OutOfMemory()};
}

Outcome RunSteps::runChunk(const vindlux::llx::Chunk& chunk, uint64_t ref) {
  switch (chunk.call()) {
    case vindlux::llx::Chunk::PRIMITIVE: {
      Outcome o = resolve_.ResolveAt(chunk.primitive(), ref, 1);
      if (o.value) {
        results_.Store(ref, stepCache{o.value, false});
      } else if (o.error) {
        results_.Store(ref, stepCache{ErrorData(o.error), false});
      }
      return o;
    }
    case vindlux::llx::Chunk::FUNCTION:
      return runFunction(chunk, ref);
    case vindlux::llx::Chunk::PROPERTY: {
      auto it = ctx_->props.find(chunk.id());
      if (it == ctx_->props.end()) return {nullptr, 0, multierr::New("cannot find property '" + chunk.id() + "'")};
      Outcome o = resolve_.ResolveAt(it->second, ref, 1);
      if (o.awaited != 0 || o.error) return {nullptr, o.awaited, o.error};
      if (o.value) results_.Store(ref, stepCache{o.value, false});
      return o;
    }
    default: {
      const std::string& name = vindlux::llx::Chunk::Call_Name(chunk.call());
      return {nullptr, 0,
              multierr::New("Tried to run a chunk which has an unknown type: " +
                            (name.empty() ? std::to_string(static_cast<int>(chunk.call())) : name))};
    }
  }
}

bool RunSteps::Defer(const vindlux::llx::Function& fn, uint64_t ref, Outcome* waiting) {
  if (!defer_.Waits()) return false;
  if (std::none_of(fn.args().begin(), fn.args().end(), IsBlockArgument)) return false;
  {
    std::vector<uint64_t> missing;
    if (fn.binding() != 0) {
      const uint64_t b = fn.binding();
      if (BlockNumber(b) == block_ && b < ref && !results_.Has(b)) missing.push_back(b);
    }
    for (const Primitive& a : fn.args()) {
      if (!IsBlockArgument(a)) resolve_.GatherMissing(a, ref, 1, &missing);
    }
    if (resolve_.AwaitMissing(missing, ref, waiting)) return true;
  }
  // What the call needs, its binding (-1) and then its arguments: one that
  // failed lets the call run as usual (it fails as it would have); one not
  // there yet makes the step wait for it, as the call would.
  for (int i = fn.binding() != 0 ? -1 : 0; i < fn.args_size(); ++i) {
    if (i >= 0 && IsBlockArgument(fn.args(i))) continue;
    Outcome o = i < 0 ? resolve_.resolveRef(fn.binding(), ref) : resolve_.ResolveAt(fn.args(i), ref, 1);
    if (o.error) return false;
    if (!o.value) {
      *waiting = {nullptr, o.awaited, {}};
      return true;
    }
  }
  defer_.Add(ref);
  *waiting = {};
  return true;
}

Outcome RunSteps::runFunction(const vindlux::llx::Chunk& chunk, uint64_t ref) {
  const vindlux::llx::Function& fn = chunk.function();  // the default instance when absent
  if (entry_) {
    Outcome waiting;
    if (Defer(fn, ref, &waiting)) return waiting;
  }
  if (fn.binding() == 0) return runGlobalFunction(chunk, fn, ref);

  Outcome bound = resolve_.resolveRef(fn.binding(), ref);
  if (!bound.value) return bound;
  if (bound.value->Error) {
    // The failure travels along a chain of calls, each step holding it
    // under its own result type.
    types::Type t = fn.type().empty() ? bound.value->Type : types::Type(fn.type());
    multierr::Error err = bound.value->Error;
    results_.Store(ref, stepCache{NewRawData(std::move(t), bound.value->value, err), false});
    return {nullptr, 0, err};
  }
  if (ctx_->dispatch == nullptr) {
    return {nullptr, 0, multierr::New("cannot call '" + chunk.id() + "' on a bound value: no dispatcher")};
  }
  // A dispatcher other than the process's may deliver later from another
  // thread.
  if (ctx_->dispatch != static_cast<BoundDispatcher>(&builtins::runBoundFunction)) sharing_.Share();
  return ctx_->dispatch(run_, bound.value, chunk, ref);
}

Outcome RunSteps::runGlobalFunction(const vindlux::llx::Chunk& chunk, const vindlux::llx::Function& fn, uint64_t ref) {
  const GlobalTable* globals = ctx_->globals.get();
  auto it = globals ? globals->find(chunk.id()) : GlobalTable::const_iterator();
  if (globals == nullptr || it == globals->end()) return run_.createResource(chunk.id(), fn, ref);
  if (!it->second) {
    return {nullptr, 0,
            multierr::New("found function " + chunk.id() +
                          " but no handler. this should not happen and points to an implementation error")};
  }
  // The process's own global functions deliver later only through the
  // block calls and field reads of this executor, which share it when they
  // must; any other may hand it to another thread.
  if (globals != &builtins::GlobalFunctionsV2()) sharing_.Share();
  Outcome o = it->second(run_, fn, ref);
  if (o.value || Halted() != Over::kNothing) {
    if (multierr::Error err = run_.Built(o.value ? o.value->value : Value())) o = {nullptr, 0, std::move(err)};
  }
  if (auto ev = logger::Trace(); ev.Enabled()) {
    ev.Msg("exec> global: " + chunk.id() + " " + ArgsText(fn.args()) + " = " + ResultText(o.value));
  }
  if (o.value) results_.Store(ref, stepCache{o.value, false});
  return o;
}

}  // namespace llx::exec
