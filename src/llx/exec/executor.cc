#include "llx/exec/executor.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "llx/code.h"
#include "llx/convert.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "logger/logger.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/multierr/abort.h"
#include "utils/multierr/errors.h"

namespace llx::exec {

bool IsNotReady(const multierr::Error& err) { return err.As<resources::NotReadyError>() != nullptr; }

std::shared_ptr<const GlobalTable> DefaultGlobals() {
  return std::shared_ptr<const GlobalTable>(std::shared_ptr<const GlobalTable>(), &builtins::GlobalFunctionsV2());
}

// ---- tables ----------------------------------------------------------------

namespace {

// The slot index of `ref` in slots of block `block` (size n), or n.
size_t SlotIndex(uint64_t ref, uint32_t block, size_t n) {
  if (BlockNumber(ref) != block || block == 0) return n;
  size_t i = ChunkNumber(ref);
  return i < n ? i : n;
}

}  // namespace

void cache::Reserve(uint64_t block_ref, size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  block_ = BlockNumber(block_ref);
  slots_.resize(n + 1);
}

std::optional<stepCache>* cache::Slot(uint64_t ref) {
  size_t i = SlotIndex(ref, block_, slots_.size());
  return i < slots_.size() ? &slots_[i] : nullptr;
}
const std::optional<stepCache>* cache::Slot(uint64_t ref) const {
  size_t i = SlotIndex(ref, block_, slots_.size());
  return i < slots_.size() ? &slots_[i] : nullptr;
}

void cache::Store(uint64_t ref, stepCache entry) {
  std::lock_guard<std::mutex> l(mu_);
  if (auto* slot = Slot(ref)) {
    *slot = std::move(entry);
  } else {
    others_.insert_or_assign(ref, std::move(entry));
  }
}

std::optional<stepCache> cache::Load(uint64_t ref) const {
  std::lock_guard<std::mutex> l(mu_);
  if (const auto* slot = Slot(ref)) return *slot;
  auto it = others_.find(ref);
  if (it == others_.end()) return std::nullopt;
  return it->second;
}

bool cache::Has(uint64_t ref) const {
  std::lock_guard<std::mutex> l(mu_);
  if (const auto* slot = Slot(ref)) return slot->has_value();
  return others_.count(ref) != 0;
}

void Calls::Reserve(uint64_t block_ref, size_t n) {
  std::lock_guard<std::mutex> l(locker_);
  block_ = BlockNumber(block_ref);
  slots_.resize(n + 1);
}

Calls::Waiters* Calls::Find(uint64_t ref, bool add) {
  size_t i = SlotIndex(ref, block_, slots_.size());
  if (i < slots_.size()) return &slots_[i];
  if (add) return &others_[ref];
  auto it = others_.find(ref);
  return it == others_.end() ? nullptr : &it->second;
}
const Calls::Waiters* Calls::Find(uint64_t ref) const {
  size_t i = SlotIndex(ref, block_, slots_.size());
  if (i < slots_.size()) return &slots_[i];
  auto it = others_.find(ref);
  return it == others_.end() ? nullptr : &it->second;
}

bool Calls::Store(uint64_t ref, uint64_t waiter) {
  std::lock_guard<std::mutex> l(locker_);
  Waiters& w = *Find(ref, true);
  if (w.first == 0) {
    w.first = waiter;
    return false;
  }
  if (w.first == waiter || std::find(w.more.begin(), w.more.end(), waiter) != w.more.end()) return true;
  w.more.push_back(waiter);
  return false;
}

bool Calls::Load(uint64_t ref, std::vector<uint64_t>* out) const {
  out->clear();
  std::lock_guard<std::mutex> l(locker_);
  const Waiters* w = Find(ref);
  if (w == nullptr || w->first == 0) return false;
  out->push_back(w->first);
  out->insert(out->end(), w->more.begin(), w->more.end());
  return true;
}

std::optional<std::vector<uint64_t>> Calls::Load(uint64_t ref) const {
  std::vector<uint64_t> out;
  if (!Load(ref, &out)) return std::nullopt;
  return out;
}

// ---- walks in progress -------------------------------------------------------

namespace {

// The walks this thread is inside, innermost last. A delivery to an
// executor that this thread is walking joins that walk instead of starting
// a nested one.
struct Walk {
  const blockExecutor* exec;
  std::deque<uint64_t>* pending;
};
thread_local std::vector<Walk> tls_walks;

std::deque<uint64_t>* ActiveWalk(const blockExecutor* e) {
  for (auto it = tls_walks.rbegin(); it != tls_walks.rend(); ++it) {
    if (it->exec == e) return it->pending;
  }
  return nullptr;
}

class WalkScope {
 public:
  WalkScope(const blockExecutor* e, std::deque<uint64_t>* pending) { tls_walks.push_back({e, pending}); }
  ~WalkScope() { tls_walks.pop_back(); }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
};

std::string NewUUID() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return std::string(text, 36);
}

// The next ref of a walk: the first waiter, the others queued behind the
// pending ones; else the first pending ref; 0 when none is left.
uint64_t NextRef(const std::vector<uint64_t>* waiters, std::deque<uint64_t>* pending) {
  if (waiters != nullptr && !waiters->empty()) {
    pending->insert(pending->end(), waiters->begin() + 1, waiters->end());
    return (*waiters)[0];
  }
  if (pending->empty()) return 0;
  uint64_t next = pending->front();
  pending->pop_front();
  return next;
}

}  // namespace

// ---- construction ------------------------------------------------------------

multierr::Result<BlockExecutorPtr> YxlExecutorV2::_newBlockExecutor(uint64_t block_ref, ResultCallback callback,
                                                                    BlockExecutorPtr parent) {
  const vindlux::llx::Block* block = code ? llx::Block(*code, block_ref) : nullptr;
  if (block == nullptr) return multierr::New("cannot find block " + std::to_string(block_ref));
  if (parent && parent->depth_ >= kMaxBlockDepth) {
    return multierr::New("block calls are nested deeper than " + std::to_string(kMaxBlockDepth) + " levels");
  }
  auto e = std::make_shared<blockExecutor>(blockExecutor::Token{}, this, block, block_ref, std::move(callback),
                                           std::move(parent));

  const auto& checksums = code->checksums();
  auto point = [&](uint64_t ref, const char* what) -> multierr::Error {
    auto it = checksums.find(ref);
    if (it == checksums.end() || it->second.empty()) {
      return multierr::New(std::string("llx.executor> cannot execute with invalid ref ID in ") + what);
    }
    if (ref == 0) return multierr::New(std::string("llx.executor> cannot execute with invalid ref number in ") + what);
    e->callbackPoints_[ref] = it->second;
    return {};
  };
  for (uint64_t ref : block->entrypoints()) {
    if (auto err = point(ref, "entrypoint")) return err;
    e->entrypoints_.insert(ref);
  }
  for (uint64_t ref : block->datapoints()) {
    if (auto err = point(ref, "datapoint")) return err;
  }
  if (e->callbackPoints_.empty()) return multierr::New("no callback points");
  return e;
}

bool YxlExecutorV2::addBlockExecutor(BlockExecutorPtr e) {
  std::lock_guard<std::mutex> l(lock_);
  if (unregistered_) return false;
  blockExecutors_.push_back(std::move(e));
  return true;
}

std::vector<BlockExecutorPtr> YxlExecutorV2::markUnregistered() {
  std::lock_guard<std::mutex> l(lock_);
  unregistered_ = true;
  return blockExecutors_;
}

blockExecutor::blockExecutor(Token, YxlExecutorV2* ctx, const vindlux::llx::Block* block, uint64_t block_ref,
                             ResultCallback callback, BlockExecutorPtr parent)
    : ctx_(ctx),
      id_(NewUUID() + "/" + std::to_string(BlockNumber(block_ref))),
      blockRef_(block_ref),
      block_(block),
      depth_(parent ? parent->depth_ + 1 : 1),
      callback_(std::move(callback)),
      parent_(std::move(parent)) {
  // Every chunk of the block may end up in each table.
  size_t n = static_cast<size_t>(block->chunks_size()) + static_cast<size_t>(std::max(block->parameters(), 0));
  cache_.Reserve(block_ref, n);
  stepTracker_.Reserve(block_ref, n);
  calls_.Reserve(block_ref, n);
}

multierr::Error blockExecutor::unregister() {
  multierr::Errors errs;
  for (const std::string& id : watcherIds_.List()) {
    errs.Add(ctx_->runtime->Unregister(id));
    watcherIds_.Delete(id);
  }
  return errs.ToError();
}

// ---- reporting -----------------------------------------------------------------

const std::string* blockExecutor::checksumOf(uint64_t ref) const {
  auto it = callbackPoints_.find(ref);
  return it == callbackPoints_.end() ? nullptr : &it->second;
}

void blockExecutor::report(const RawDataPtr& value, const std::string& code_id) const {
  if (callback_) callback_(RawResult{value, code_id, 0});
}

// ---- running -----------------------------------------------------------------------

void blockExecutor::run() {
  auto start = std::chrono::steady_clock::now();
  struct Done {
    std::chrono::steady_clock::time_point start;
    ~Done() { logger::FuncDur(start, "llx.blockExecutor.run"); }
  } done{start};

  for (const auto& [ref, checksum] : callbackPoints_) {
    if (BlockNumber(ref) == blockNumber()) continue;
    // A point of an enclosing block: its value was computed there. When it
    // was not, the report says so instead of ending the process.
    Outcome o = parent_ ? parent_->lookupValue(ref) : Outcome{nullptr, 0, multierr::New("value not computed")};
    report(o.value ? o.value : ErrorData(o.error), checksum);
  }

  std::vector<uint64_t> refs(block_->entrypoints().begin(), block_->entrypoints().end());
  refs.insert(refs.end(), block_->datapoints().begin(), block_->datapoints().end());
  std::sort(refs.begin(), refs.end(), std::greater<>());
  for (uint64_t ref : refs) {
    if (stepTracker_.Has(ref)) continue;
    logger::Trace().Uint("entrypoint", ref).Str("exec-ID", ctx_->id).Msg("exec.Run>");
    runChain(ref);
  }
}

void blockExecutor::runChain(uint64_t start) {
  std::deque<uint64_t> pending;
  std::vector<uint64_t> waiters;
  WalkScope scope(this, &pending);
  uint64_t ref = start;
  while (ref != 0) {
    stepTracker_.Store(ref, stepCache{});
    Outcome o;
    if (auto entry = cache_.Load(ref)) {
      o.value = std::move(entry->Result);
    } else {
      o = runRef(ref);
    }
    bool later = !o.value && o.awaited == 0 && !o.error;
    if (later && pending.empty()) {
      logger::Trace().Uint("ref", ref).Msg("exec> stop chain");
      return;
    }
    const std::string* checksum = checksumOf(ref);
    if (o.value) {
      if (checksum) report(o.value, *checksum);
    } else if (o.error) {
      if (checksum) report(ErrorData(o.error), *checksum);
      if (!IsNotReady(o.error) && !cache_.Has(ref)) {
        cache_.Store(ref, stepCache{NewRawData(types::Unset(), {}, o.error), false});
      }
    }

    if (o.awaited != 0) {
      ref = o.awaited;
      continue;
    }
    // A step delivered later wakes its waiters itself when the value comes
    // (into this walk's pending list when it comes during this walk).
    bool found = !later && calls_.Load(ref, &waiters);
    ref = NextRef(found ? &waiters : nullptr, &pending);
  }
}

// ---- delivery ----------------------------------------------------------------------

void blockExecutor::Store(uint64_t ref, stepCache entry) { cache_.Store(ref, std::move(entry)); }

void blockExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  const std::string* checksum = checksumOf(ref);
  if (checksum) report(value, *checksum);

  if (auto waiters = calls_.Load(ref)) {
    if (waiters->empty()) {
      multierr::Panic("internal state error: cannot trigger next call on chain because it points to a zero ref");
    }
    if (std::deque<uint64_t>* walk = ActiveWalk(this)) {
      walk->insert(walk->end(), waiters->begin(), waiters->end());
      return;
    }
    for (uint64_t w : *waiters) runChain(w);
    return;
  }

  static const std::string kNoCodeID;
  const std::string& code_id = checksum ? *checksum : kNoCodeID;
  if (auto entry = cache_.Load(ref)) {
    logger::Trace().Uint("ref", ref).Msg("exec> trigger callback");
    report(entry->Result, code_id);
  } else {
    report(ErrorData(multierr::New("exec> cannot find results to chunk reference " +
                                   std::to_string(static_cast<int64_t>(ref)))),
           code_id);
  }
}

void blockExecutor::triggerChainError(uint64_t ref, const multierr::Error& error) {
  std::deque<uint64_t> pending;
  std::vector<uint64_t> waiters;
  while (ref != 0) {
    if (const std::string* checksum = checksumOf(ref)) report(ErrorData(error), *checksum);
    bool found = calls_.Load(ref, &waiters);
    ref = NextRef(found ? &waiters : nullptr, &pending);
  }
}

// ---- resolution ----------------------------------------------------------------------

Outcome blockExecutor::resolveValue(const Primitive& p, uint64_t ref) { return resolveAt(p, ref, 1); }

Outcome blockExecutor::resolveAt(const Primitive& p, uint64_t ref, int depth) {
  const std::string& t = p.type();
  if (!t.empty() && t[0] == types::code::Ref) {
    auto source = bytes2int(p.value());
    if (!source.ok()) return {nullptr, 0, source.error()};
    return resolveRef(static_cast<uint64_t>(source.value()), ref);
  }
  if (!t.empty() && t[0] == types::code::Array) {
    if (depth > kMaxValueDepth) return {nullptr, 0, ValueTooDeep()};
    ValueList list;
    list.reserve(static_cast<size_t>(p.array_size()));
    for (const Primitive& element : p.array()) {
      Outcome o = resolveAt(element, ref, depth + 1);
      if (o.awaited != 0 || o.error) return {nullptr, o.awaited, o.error};
      list.push_back(o.value ? o.value->value : Value());
    }
    return {NewRawData(types::Type(t), Value::List(std::move(list))), 0, {}};
  }
  RawDataPtr d = PrimitiveRawData(p);
  return {d, 0, d->Error};
}

Outcome blockExecutor::ensureArgsResolved(ArgSpan args, uint64_t ref) {
  for (const Primitive* a : args) {
    Outcome o = resolveValue(*a, ref);
    if (o.awaited != 0 || o.error) return {nullptr, o.awaited, o.error};
  }
  return {};
}

Outcome blockExecutor::resolveRef(uint64_t source, uint64_t ref) {
  if (BlockNumber(source) != blockNumber()) {
    if (!parent_) return {nullptr, 0, multierr::New("value not computed")};
    return parent_->lookupValue(source);
  }
  // Code refers only to earlier chunks of its block (checksums are built
  // from them): anything else is a cycle or a ref into nothing.
  if (BlockNumber(ref) != blockNumber() || source >= ref) {
    return {nullptr, 0,
            multierr::New("cannot resolve ref " + std::to_string(source) + " for ref " + std::to_string(ref) +
                          ": a step may only use earlier steps of its block")};
  }
  if (auto entry = cache_.Load(source)) {
    multierr::Error err = entry->Result ? entry->Result->Error : multierr::Error();
    return {std::move(entry->Result), 0, std::move(err)};
  }
  return connectRef(source, ref);
}

Outcome blockExecutor::lookupValue(uint64_t ref) {
  for (blockExecutor* e = this; e != nullptr; e = e->parent_.get()) {
    if (auto entry = e->cache_.Load(ref)) {
      multierr::Error err = entry->Result ? entry->Result->Error : multierr::Error();
      return {std::move(entry->Result), 0, std::move(err)};
    }
  }
  return {nullptr, 0, multierr::New("value not computed")};
}

Outcome blockExecutor::connectRef(uint64_t source, uint64_t waiter) {
  if (BlockNumber(source) != blockNumber() || BlockNumber(waiter) != blockNumber()) {
    multierr::Panic("cannot connect refs across block boundaries");
  }
  if (calls_.Store(source, waiter)) return {};
  return {nullptr, source, {}};
}

}  // namespace llx::exec
