// Resolution of the values a run's steps name (resolver.h).
#include "llx/exec/resolver.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "llx/convert.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/run_walk.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "utils/multierr/abort.h"

namespace llx::exec {

using builtins::ArgMap;
using builtins::ArgSpan;
using builtins::Outcome;
using builtins::stepCache;

Resolver::Resolver(blockExecutor& run, YxlExecutorV2* ctx, const std::atomic<bool>* others_stored, uint64_t block_ref,
                   cache& results, cache& started, Calls& calls, Resolver* parent)
    : run_(run),
      ctx_(ctx),
      others_stored_(others_stored),
      results_(results),
      started_(started),
      calls_(calls),
      parent_(parent),
      block_(static_cast<uint32_t>(block_ref >> 32)) {}

Outcome Resolver::ResolveAt(const Primitive& p, uint64_t ref, int depth) {
  const std::string& t = p.type();
  if (!t.empty() && t[0] == types::code::Ref) {
    auto source = bytes2int(p.value());
    if (!source.ok()) return {nullptr, 0, source.error()};
    return resolveRef(static_cast<uint64_t>(source.value()), ref);
  }
  if (!t.empty() && t[0] == types::code::Array) return ResolveList(p, ref, depth);
  // A literal of its block's steps is decoded once for all the runs.
  if (literals_ != nullptr && depth == 1) {
    if (const RawDataPtr* literal = literals_->Find(p)) return {*literal, 0, (*literal)->Error};
  }
  RawDataPtr d = PrimitiveRawData(p);
  return {d, 0, d->Error};
}

Outcome Resolver::ResolveList(const Primitive& p, uint64_t ref, int depth) {
  if (depth > kMaxValueDepth) return {nullptr, 0, ValueTooDeep()};
  // A literal that names many steps waits for them all at once, before any
  // of it is built.
  if (depth == 1 && p.array_size() > 1) {
    std::vector<uint64_t> missing;
    GatherMissing(p, ref, 1, &missing);
    if (Outcome o; AwaitMissing(missing, ref, &o)) return o;
  }
  ValueList list;
  list.reserve(static_cast<size_t>(p.array_size()));
  for (const Primitive& element : p.array()) {
    Outcome o = ResolveAt(element, ref, depth + 1);
    // An element still being computed: the list waits with it.
    if (!o.value || o.error) return {nullptr, o.awaited, o.error};
    list.push_back(o.value->value);
  }
  // A literal that names a value twice doubles it: built again from its
  // own result, it would grow without end.
  Value built = Value::List(std::move(list));
  if (multierr::Error err = run_.Built(built)) return {nullptr, 0, err};
  return {NewRawData(types::Type(p.type()), std::move(built)), 0, {}};
}

void Resolver::GatherMissing(const Primitive& p, uint64_t ref, int depth, std::vector<uint64_t>* missing) {
  meter::Walked(1);
  const std::string& t = p.type();
  if (t.empty()) return;
  if (t[0] == types::code::Ref) {
    auto source = bytes2int(p.value());
    if (!source.ok()) return;
    const uint64_t s = static_cast<uint64_t>(source.value());
    // Refs of other blocks are looked up, and refs that are no earlier step
    // fail: neither waits.
    if (BlockNumber(s) != block_ || BlockNumber(ref) != block_ || s >= ref) return;
    if (!results_.Has(s)) missing->push_back(s);
    return;
  }
  if (depth >= kMaxValueDepth || (t[0] != types::code::Array && t[0] != types::code::Map)) return;
  for (const Primitive& e : p.array()) GatherMissing(e, ref, depth + 1, missing);
  for (const auto& [key, e] : p.map()) GatherMissing(e, ref, depth + 1, missing);
}

bool Resolver::AwaitMissing(std::vector<uint64_t>& missing, uint64_t ref, Outcome* out) {
  if (missing.size() < 2) return false;
  WalkState* walk = ActiveWalk(&run_);
  if (walk == nullptr) return false;
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  // The steps no walk has started yet run first, one after another in this
  // walk, and the step waits on the last of them only: it runs again once,
  // when they all hold values, rather than once for each.
  std::vector<uint64_t> fresh;
  uint64_t started = 0;
  for (uint64_t m : missing) {
    if (started_.Has(m)) {
      started = m;
    } else {
      fresh.push_back(m);
    }
  }
  if (fresh.size() < 2) {
    *out = connectRef(fresh.empty() ? started : fresh.front(), ref);
    return true;
  }
  for (size_t i = 1; i < fresh.size(); ++i) QueueOn(walk, fresh[i]);
  (void)calls_.Store(fresh.back(), ref);  // listed; the walk runs it from the queue
  *out = {nullptr, fresh.front(), {}};
  return true;
}

bool Resolver::LookAhead(ArgSpan args, uint64_t ref, Outcome* out) {
  // Most steps name a few values: the first one missing is waited for as
  // it comes.
  if (args.size() < 2) return false;
  std::vector<uint64_t> missing;
  for (const Primitive* a : args) GatherMissing(*a, ref, 1, &missing);
  return AwaitMissing(missing, ref, out);
}

Outcome Resolver::ensureArgsResolved(ArgSpan args, uint64_t ref) {
  if (Outcome o; LookAhead(args, ref, &o)) return o;
  for (const Primitive* a : args) {
    Outcome o = ResolveAt(*a, ref, 1);
    if (!o.value || o.error) return {nullptr, o.awaited, o.error};
  }
  return {NilData(), 0, {}};
}

Outcome Resolver::resolveRef(uint64_t source, uint64_t ref) {
  if (BlockNumber(source) != block_) {
    if (!parent_) return {nullptr, 0, multierr::New("value not computed")};
    return parent_->lookupValue(source);
  }
  // Code refers only to earlier chunks of its block (checksums are built
  // from them): anything else is a cycle or a ref into nothing.
  if (BlockNumber(ref) != block_ || source >= ref) {
    return {nullptr, 0,
            multierr::New("cannot resolve ref " + std::to_string(source) + " for ref " + std::to_string(ref) +
                          ": a step may only use earlier steps of its block")};
  }
  if (auto entry = results_.Load(source)) {
    multierr::Error err = entry->Result ? entry->Result->Error : multierr::Error();
    return {std::move(entry->Result), 0, std::move(err)};
  }
  return connectRef(source, ref);
}

Outcome Resolver::lookupValue(uint64_t ref) {
  auto found = [](std::optional<stepCache>& entry) -> Outcome {
    multierr::Error err = entry->Result ? entry->Result->Error : multierr::Error();
    return {std::move(entry->Result), 0, std::move(err)};
  };
  if (others_stored_->load(std::memory_order_acquire)) {
    for (Resolver* e = this; e != nullptr; e = e->parent_) {
      if (!e->results_.MayHold(ref)) continue;
      if (auto entry = e->results_.Load(ref)) return found(entry);
    }
  } else {
    // Only the executors of the ref's own block can hold it.
    const uint32_t block = BlockNumber(ref);
    for (Resolver* e = NearestOf(block); e != nullptr; e = e->parent_ ? e->parent_->NearestOf(block) : nullptr) {
      if (auto entry = e->results_.Load(ref)) return found(entry);
    }
  }
  return {nullptr, 0, multierr::New("value not computed")};
}

Resolver* Resolver::NearestOf(uint32_t block) {
  if (block_ == block) return this;
  Resolver* known = nearest_.load(std::memory_order_acquire);
  if (known != nullptr && known->block_ == block) return known;
  Resolver* e = parent_ ? parent_->NearestOf(block) : nullptr;
  if (e != nullptr) nearest_.store(e, std::memory_order_release);
  return e;
}

Outcome Resolver::connectRef(uint64_t source, uint64_t waiter) {
  if (BlockNumber(source) != block_ || BlockNumber(waiter) != block_) {
    multierr::Panic("cannot connect refs across block boundaries");
  }
  switch (calls_.Store(source, waiter)) {
    case Calls::Listed::kNew:
      return {nullptr, source, {}};
    case Calls::Listed::kPending:
      // Its delivery wakes the waiters it finds after storing the value:
      // one that came meanwhile is here.
      if (auto entry = results_.Load(source)) {
        multierr::Error err = entry->Result ? entry->Result->Error : multierr::Error();
        return {std::move(entry->Result), 0, std::move(err)};
      }
      break;
    case Calls::Listed::kAlready:
      break;
  }
  Waited();
  return {};
}

ArgMapResult Resolver::pargs2argmap(ArgSpan args, uint64_t ref) {
  ArgMapResult out;
  if (args.empty()) return out;
  {
    std::vector<uint64_t> missing;
    for (size_t i = 1; i < args.size(); i += 2) GatherMissing(*args[i], ref, 1, &missing);
    if (Outcome o; AwaitMissing(missing, ref, &o)) {
      out.awaited = o.awaited;
      out.error = o.error;
      out.later = !o.value && o.awaited == 0 && !o.error;
      return out;
    }
  }
  std::vector<std::pair<const std::string*, RawDataPtr>> values;
  values.reserve(args.size() / 2);
  meter::Counts& counts = meter::Here();
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const Primitive& name = *args[i];
    if (name.type().size() != 1 || name.type()[0] != types::code::String) {
      out.error = multierr::New("incorrect argument type (caller keys should always be strings)");
      return out;
    }
    Outcome v = ResolveAt(*args[i + 1], ref, 1);
    if (v.awaited != 0 || v.error || !v.value) {
      out.awaited = v.awaited;
      out.error = v.error;
      out.later = !v.value && v.awaited == 0 && !v.error;
      return out;
    }
    // Written out for the runtime, which keeps them: each value a message
    // of its own and its two texts, and the runtime's copy of it (about
    // 250 bytes a value, held as long as the execution), each text byte
    // copied.
    const uint64_t nodes = v.value->value.written_nodes();
    counts.payloads += price::kPayloadsPerArgValue * nodes;
    counts.values += nodes;
    counts.bytes += v.value->value.text_bytes();
    values.emplace_back(&name.value(), std::move(v.value));
  }
  if (Over over = CheckCurrent(); over != Over::kNothing) {
    out.refused = ctx_->BudgetError(over);
    return out;
  }
  ArgMap map;
  for (const auto& [name, value] : values) {
    vindlux::llx::Result wire;
    value->Result(&wire);
    map.insert_or_assign(*name, std::move(*wire.mutable_data()));
  }
  out.map = std::move(map);
  return out;
}

}  // namespace llx::exec
