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

void cache::Reserve(uint64_t block_ref, size_t n, std::atomic<bool>* others_stored) {
  std::lock_guard<std::mutex> l(mu_);
  block_ = BlockNumber(block_ref);
  othersStored_ = others_stored;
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
    if (!others_) {
      others_ = std::make_unique<std::unordered_map<uint64_t, stepCache>>();
      hasOthers_.store(true, std::memory_order_release);
      if (othersStored_ != nullptr) othersStored_->store(true, std::memory_order_release);
    }
    others_->insert_or_assign(ref, std::move(entry));
  }
}

std::optional<stepCache> cache::Load(uint64_t ref) const {
  std::lock_guard<std::mutex> l(mu_);
  if (const auto* slot = Slot(ref)) return *slot;
  if (!others_) return std::nullopt;
  auto it = others_->find(ref);
  if (it == others_->end()) return std::nullopt;
  return it->second;
}

bool cache::Has(uint64_t ref) const {
  std::lock_guard<std::mutex> l(mu_);
  if (const auto* slot = Slot(ref)) return slot->has_value();
  return others_ && others_->count(ref) != 0;
}

void Calls::Reserve(uint64_t block_ref, size_t n) {
  std::lock_guard<std::mutex> l(locker_);
  block_ = BlockNumber(block_ref);
  slots_.resize(n + 1);
}

Calls::Waiters* Calls::Find(uint64_t ref, bool add) {
  size_t i = SlotIndex(ref, block_, slots_.size());
  if (i < slots_.size()) return &slots_[i];
  if (add) {
    if (!others_) others_ = std::make_unique<std::unordered_map<uint64_t, Waiters>>();
    return &(*others_)[ref];
  }
  if (!others_) return nullptr;
  auto it = others_->find(ref);
  return it == others_->end() ? nullptr : &it->second;
}
const Calls::Waiters* Calls::Find(uint64_t ref) const {
  size_t i = SlotIndex(ref, block_, slots_.size());
  if (i < slots_.size()) return &slots_[i];
  if (!others_) return nullptr;
  auto it = others_->find(ref);
  return it == others_->end() ? nullptr : &it->second;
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

// ---- walks ---------------------------------------------------------------------

// What one walk knows of the refs it met: whether a ref has an entry in the
// pending list that is still to be taken (a ref visited since it was queued
// has seen everything that queued it), and whether the walk has seen its
// value or error. A ref is pending once at a time and is not walked again
// once its value is seen, so a delivery visits each waiter once and its cost
// grows with the steps it reaches, not with the paths to them.
class WalkState {
 public:
  WalkState() = default;
  // The table may point into the state itself.
  WalkState(const WalkState&) = delete;
  WalkState& operator=(const WalkState&) = delete;

  // Queues `ref` unless it is pending already or its value was seen.
  void Queue(uint64_t ref) {
    uint8_t& m = Mark(ref);
    if (m != 0) return;
    m = kQueued;
    pending_.push_back(ref);
  }
  // The walk is at `ref` now: an earlier entry of it in the list is spent.
  void Visit(uint64_t ref) { Mark(ref) &= static_cast<uint8_t>(~kQueued); }
  void Seen(uint64_t ref) { Mark(ref) |= kSeen; }
  bool WasSeen(uint64_t ref) { return (Mark(ref) & kSeen) != 0; }
  bool Empty() const { return head_ == pending_.size(); }
  // The next ref: the first of `waiters` whose value is not seen yet, the
  // others queued behind the pending ones; else the next pending ref; 0 when
  // none is left.
  uint64_t Next(const std::vector<uint64_t>* waiters) {
    uint64_t next = 0;
    if (waiters != nullptr) {
      for (uint64_t w : *waiters) {
        if (next == 0 && !WasSeen(w)) {
          next = w;
        } else if (w != next) {
          Queue(w);
        }
      }
      if (next != 0) return next;
    }
    while (head_ < pending_.size()) {
      uint64_t ref = pending_[head_++];
      if ((Mark(ref) & kQueued) != 0) return ref;
    }
    pending_.clear();
    head_ = 0;
    return 0;
  }

 private:
  static constexpr uint8_t kQueued = 1;
  static constexpr uint8_t kSeen = 2;

  // Open addressing over refs (never 0), grown at half load. The first
  // table is inline: most walks (a block call's run among them) reach a few
  // refs, and one is made for every run.
  uint8_t& Mark(uint64_t ref) {
    for (;;) {
      size_t mask = size_ - 1;
      for (size_t i = Hash(ref) & mask;; i = (i + 1) & mask) {
        if (keys_[i] == ref) return marks_[i];
        if (keys_[i] != 0) continue;
        if (2 * (used_ + 1) > size_) break;
        ++used_;
        keys_[i] = ref;
        return marks_[i];
      }
      Grow(size_ * 2);
    }
  }
  static size_t Hash(uint64_t ref) { return static_cast<size_t>((ref * 0x9E3779B97F4A7C15ull) >> 20); }
  void Grow(size_t n) {
    std::vector<uint64_t> keys(n, 0);
    std::vector<uint8_t> marks(n, 0);
    for (size_t j = 0; j < size_; ++j) {
      if (keys_[j] == 0) continue;
      size_t i = Hash(keys_[j]) & (n - 1);
      while (keys[i] != 0) i = (i + 1) & (n - 1);
      keys[i] = keys_[j];
      marks[i] = marks_[j];
    }
    heapKeys_.swap(keys);
    heapMarks_.swap(marks);
    keys_ = heapKeys_.data();
    marks_ = heapMarks_.data();
    size_ = n;
  }

  static constexpr size_t kInline = 16;
  std::vector<uint64_t> pending_;  // taken from head_ on
  size_t head_ = 0;
  uint64_t inlineKeys_[kInline] = {};
  uint8_t inlineMarks_[kInline] = {};
  std::vector<uint64_t> heapKeys_;
  std::vector<uint8_t> heapMarks_;
  uint64_t* keys_ = inlineKeys_;
  uint8_t* marks_ = inlineMarks_;
  size_t size_ = kInline;
  size_t used_ = 0;
};

namespace {

// The walks this thread is inside, innermost last. A delivery to an
// executor that this thread is walking joins that walk instead of starting
// a nested one.
struct Walk {
  const blockExecutor* exec;
  WalkState* state;
};
thread_local std::vector<Walk> tls_walks;

WalkState* ActiveWalk(const blockExecutor* e) {
  for (auto it = tls_walks.rbegin(); it != tls_walks.rend(); ++it) {
    if (it->exec == e) return it->state;
  }
  return nullptr;
}

class WalkScope {
 public:
  WalkScope(const blockExecutor* e, WalkState* state) { tls_walks.push_back({e, state}); }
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

}  // namespace

// ---- construction ------------------------------------------------------------

namespace {

// A result callback as a sink: every report is a RawResult.
class CallbackSink final : public ReportSink {
 public:
  explicit CallbackSink(ResultCallback callback) : callback_(std::move(callback)) {}
  void Report(size_t, const RawDataPtr& value, const std::string& code_id) override {
    if (callback_) callback_(RawResult{value, code_id, 0});
  }

 private:
  ResultCallback callback_;
};

}  // namespace

multierr::Result<BlockExecutorPtr> YxlExecutorV2::_newBlockExecutor(uint64_t block_ref, ResultCallback callback,
                                                                    BlockExecutorPtr parent) {
  return newExecutor(block_ref, std::make_shared<CallbackSink>(std::move(callback)), 0, std::move(parent));
}

const BlockPoints& YxlExecutorV2::pointsOf(uint64_t block_ref, const vindlux::llx::Block& block) {
  std::call_once(pointsOnce_, [this] {
    pointsCount_ = static_cast<size_t>(code->blocks_size()) + 1;
    pointsBy_ = std::make_unique<std::atomic<const BlockPoints*>[]>(pointsCount_);
  });
  // The block exists, so its number is within the code's blocks.
  std::atomic<const BlockPoints*>& slot = pointsBy_[std::min<size_t>(BlockNumber(block_ref), pointsCount_ - 1)];
  if (const BlockPoints* made = slot.load(std::memory_order_acquire)) return *made;
  std::lock_guard<std::mutex> l(pointsMu_);
  if (const BlockPoints* made = slot.load(std::memory_order_acquire)) return *made;
  auto p = std::make_unique<BlockPoints>();
  const auto& checksums = code->checksums();
  auto point = [&](uint64_t ref, const char* what) -> bool {
    auto it = checksums.find(ref);
    if (it == checksums.end() || it->second.empty()) {
      p->error = multierr::New(std::string("llx.executor> cannot execute with invalid ref ID in ") + what);
      return false;
    }
    if (ref == 0) {
      p->error = multierr::New(std::string("llx.executor> cannot execute with invalid ref number in ") + what);
      return false;
    }
    p->callbackPoints.insert_or_assign(ref, std::cref(it->second));
    return true;
  };
  bool ok = true;
  for (uint64_t ref : block.entrypoints()) {
    if (!(ok = point(ref, "entrypoint"))) break;
    p->entrypoints.insert(ref);
  }
  for (uint64_t ref : block.datapoints()) {
    if (!ok || !(ok = point(ref, "datapoint"))) break;
  }
  if (ok && p->callbackPoints.empty()) p->error = multierr::New("no callback points");
  p->walkOrder.assign(block.entrypoints().begin(), block.entrypoints().end());
  p->walkOrder.insert(p->walkOrder.end(), block.datapoints().begin(), block.datapoints().end());
  std::sort(p->walkOrder.begin(), p->walkOrder.end(), std::greater<>());
  // A point without a checksum files under the empty text: its run fails
  // to start anyway.
  auto checksum = [&](uint64_t ref) {
    auto it = checksums.find(ref);
    return it == checksums.end() ? std::string_view() : std::string_view(it->second);
  };
  std::vector<std::pair<std::string_view, uint8_t>> reported;
  for (uint64_t ref : block.entrypoints()) reported.emplace_back(checksum(ref), BlockPoints::kEntrypoint);
  for (uint64_t ref : block.datapoints()) reported.emplace_back(checksum(ref), BlockPoints::kDatapoint);
  std::sort(reported.begin(), reported.end());
  for (const auto& [text, as] : reported) {
    if (p->reported.empty() || p->reported.back() != text) {
      p->reported.push_back(text);
      p->reportedAs.push_back(0);
    }
    p->reportedAs.back() |= as;
  }
  for (const auto& [ref, checksum] : p->callbackPoints) {
    if (BlockNumber(ref) == BlockNumber(block_ref)) {
      p->ownPoints.push_back(ref);
    } else {
      p->outerPoints = true;
    }
  }
  slot.store(p.get(), std::memory_order_release);
  points_.push_back(std::move(p));
  return *points_.back();
}

ptrdiff_t BlockPoints::ReportedIndex(std::string_view code_id) const {
  auto it = std::lower_bound(reported.begin(), reported.end(), code_id);
  if (it == reported.end() || *it != code_id) return -1;
  return it - reported.begin();
}

namespace {

// The units a literal is given as (Budget::GivenUnits): its values as
// written out and the bytes it spells them in (a text's are its own);
// nesting beyond the depth that values may have counts as one value.
uint64_t LiteralUnits(const Primitive& p, int depth) {
  // A ref or a block names a step of the code, not a value.
  const std::string& t = p.type();
  if (!t.empty() && (t[0] == types::code::Ref || t[0] == types::code::Function)) return 0;
  uint64_t n = Budget::kNodeUnits + p.value().size();
  if (depth >= kMaxValueDepth) return n;
  for (const Primitive& e : p.array()) n += LiteralUnits(e, depth + 1);
  for (const auto& [key, e] : p.map()) n += key.size() + LiteralUnits(e, depth + 1);
  return n;
}

}  // namespace

std::string ResourceKey(const Resource& r) {
  std::string key = r.YxlName();
  key.push_back('\0');
  key += r.YxlID();
  return key;
}

Budget& YxlExecutorV2::budget() {
  std::call_once(budgetOnce_, [this] {
    // The code is the query's own data: what it spells out may be iterated
    // as much as what the runtime delivers, by every block call it makes.
    uint64_t given = 0, calls = 0;
    if (code) {
      for (const vindlux::llx::Block& block : code->blocks()) {
        for (const vindlux::llx::Chunk& chunk : block.chunks()) {
          if (chunk.has_primitive()) given += LiteralUnits(chunk.primitive(), 0);
          bool calls_block = false;
          for (const Primitive& arg : chunk.function().args()) {
            given += LiteralUnits(arg, 0);
            calls_block = calls_block || IsBlockArgument(arg);
          }
          if (calls_block) ++calls;
        }
      }
    }
    for (const auto& [name, p] : props) given += LiteralUnits(p, 0);
    budget_.Configure(blockRunFloor, buildBounds.nodes, blockRunsPerValue, calls);
    budget_.Give(given);
  });
  return budget_;
}

void YxlExecutorV2::Delivered(const std::string& resource, const std::string& field, const Value& value) {
  if (IsDerived(resource)) return;
  uint64_t units = Budget::GivenUnits(value, buildBounds.nodes);
  std::string key = resource;
  key.push_back('\0');
  key += field;
  std::lock_guard<std::mutex> l(deliveredMu_);
  uint64_t& counted = delivered_[key];
  if (units <= counted) return;
  budget().Give(units - counted);
  counted = units;
}

void YxlExecutorV2::Derived(const std::string& resource) {
  std::lock_guard<std::mutex> l(deliveredMu_);
  derived_.insert(resource);
}

bool YxlExecutorV2::IsDerived(const std::string& resource) {
  std::lock_guard<std::mutex> l(deliveredMu_);
  return derived_.count(resource) != 0;
}

RawDataPtr YxlExecutorV2::ReportedError(const multierr::Error& err) {
  std::lock_guard<std::mutex> l(errorMemoMu_);
  auto it = reportedErrors_.find(err.get());
  if (it != reportedErrors_.end()) return it->second;
  // The value holds the error, so its address names no other error while
  // it is here.
  RawDataPtr d = ErrorData(err);
  if (reportedErrors_.size() < kMaxErrorMemo) reportedErrors_.emplace(err.get(), d);
  return d;
}

multierr::Error YxlExecutorV2::BlockError(const std::vector<multierr::Error>& errors) {
  if (errors.empty()) return {};
  std::vector<const multierr::ErrorImpl*> key;
  key.reserve(errors.size());
  for (const multierr::Error& e : errors) key.push_back(e.get());
  std::lock_guard<std::mutex> l(errorMemoMu_);
  auto it = blockErrors_.find(key);
  if (it != blockErrors_.end()) return it->second.second;
  multierr::Error made = multierr::Errors(errors).Deduplicate();
  // The entry holds the errors of its key, as above.
  if (blockErrors_.size() < kMaxErrorMemo) blockErrors_.emplace(std::move(key), std::make_pair(errors, made));
  return made;
}

multierr::Error YxlExecutorV2::TooManyRuns() {
  const uint64_t allowed = budget().AllowedRuns();
  std::lock_guard<std::mutex> l(tooManyMu_);
  if (!tooManyRuns_ || tooManyAt_ != allowed) {
    tooManyRuns_ = multierr::New("the query made more than " + std::to_string(allowed) + " block runs");
    tooManyAt_ = allowed;
  }
  return tooManyRuns_;
}

multierr::Result<BlockExecutorPtr> YxlExecutorV2::newExecutor(uint64_t block_ref, std::shared_ptr<ReportSink> sink,
                                                              size_t run, BlockExecutorPtr parent) {
  const vindlux::llx::Block* block = code ? llx::Block(*code, block_ref) : nullptr;
  if (block == nullptr) return multierr::New("cannot find block " + std::to_string(block_ref));
  if (parent && parent->depth_ >= kMaxBlockDepth) {
    std::call_once(tooDeepOnce_, [this] {
      tooDeep_ = multierr::New("block calls are nested deeper than " + std::to_string(kMaxBlockDepth) + " levels");
    });
    return tooDeep_;
  }
  // A parameter is a placeholder chunk of the block, filled by the caller's
  // arguments: a count beyond the block's chunks is broken code, and would
  // otherwise size the tables.
  if (block->parameters() > block->chunks_size()) {
    return multierr::New("block " + std::to_string(BlockNumber(block_ref)) + " declares " +
                         std::to_string(block->parameters()) + " parameters but holds " +
                         std::to_string(block->chunks_size()) + " chunks");
  }
  // Bounds the work of block calls that multiply (a filter that runs itself
  // over two elements doubles at every level the depth allows), while runs
  // over what the query was given stay within the budget wherever they sit.
  if (parent && !budget().ChargeRuns(Budget::kRunUnits)) return TooManyRuns();
  const BlockPoints& points = pointsOf(block_ref, *block);
  if (points.error) return points.error;
  return std::make_shared<blockExecutor>(blockExecutor::Token{}, this, block, block_ref, &points, std::move(sink), run,
                                         std::move(parent));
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

size_t YxlExecutorV2::registeredCount() {
  std::lock_guard<std::mutex> l(lock_);
  return blockExecutors_.size();
}

blockExecutor::blockExecutor(Token, YxlExecutorV2* ctx, const vindlux::llx::Block* block, uint64_t block_ref,
                             const BlockPoints* points, std::shared_ptr<ReportSink> sink, size_t run,
                             BlockExecutorPtr parent)
    : ctx_(ctx),
      blockRef_(block_ref),
      block_(block),
      depth_(parent ? parent->depth_ + 1 : 1),
      points_(points),
      sink_(std::move(sink)),
      run_(run),
      parent_(std::move(parent)) {
  // Every chunk of the block (its parameters among them) may end up in each
  // table.
  size_t n = static_cast<size_t>(block->chunks_size());
  cache_.Reserve(block_ref, n, &ctx->othersStored_);
  stepTracker_.Reserve(block_ref, n);
  calls_.Reserve(block_ref, n);
}

const std::string& blockExecutor::id() const {
  std::call_once(idOnce_, [this] { id_ = NewUUID() + "/" + std::to_string(BlockNumber(blockRef_)); });
  return id_;
}

blockExecutor::~blockExecutor() { delete watcherIds_.load(std::memory_order_acquire); }

types::StringSet& blockExecutor::watcherIds() {
  types::StringSet* set = watcherIds_.load(std::memory_order_acquire);
  if (set != nullptr) return *set;
  auto made = std::make_unique<types::StringSet>();
  if (watcherIds_.compare_exchange_strong(set, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *made.release();
  }
  return *set;  // another thread made it first
}

bool blockExecutor::finished() const {
  const types::StringSet* watchers = watcherIds_.load(std::memory_order_acquire);
  if (watchers != nullptr && !watchers->List().empty()) return false;
  for (uint64_t ref : points_->ownPoints) {
    if (!cache_.Has(ref)) return false;
  }
  return true;
}

multierr::Error blockExecutor::unregister() {
  multierr::Errors errs;
  types::StringSet* watchers = watcherIds_.load(std::memory_order_acquire);
  if (watchers == nullptr) return errs.ToError();
  for (const std::string& id : watchers->List()) {
    errs.Add(ctx_->runtime->Unregister(id));
    watchers->Delete(id);
  }
  return errs.ToError();
}

// ---- reporting -----------------------------------------------------------------

const std::string* blockExecutor::checksumOf(uint64_t ref) const {
  const auto& points = points_->callbackPoints;
  auto it = points.find(ref);
  return it == points.end() ? nullptr : &it->second.get();
}

void blockExecutor::report(const RawDataPtr& value, const std::string& code_id) const {
  if (sink_) sink_->Report(run_, value, code_id);
}

// ---- running -----------------------------------------------------------------------

void blockExecutor::run() {
  // The duration is a trace line: the clock is read only when it is written.
  struct Done {
    bool timed = logger::GlobalLevel() <= logger::Level::kTrace;
    std::chrono::steady_clock::time_point start = timed ? std::chrono::steady_clock::now()
                                                        : std::chrono::steady_clock::time_point();
    ~Done() {
      if (timed) logger::FuncDur(start, "llx.blockExecutor.run");
    }
  } done;

  if (points_->outerPoints) {
    for (const auto& [ref, checksum] : points_->callbackPoints) {
      if (BlockNumber(ref) == blockNumber()) continue;
      // A point of an enclosing block: its value was computed there. When it
      // was not, the report says so instead of ending the process.
      Outcome o = parent_ ? parent_->lookupValue(ref) : Outcome{nullptr, 0, multierr::New("value not computed")};
      report(o.value ? o.value : ErrorData(o.error), checksum);
    }
  }

  if (depth_ == 1) {
    runThread_ = std::this_thread::get_id();
    deferring_.store(true, std::memory_order_release);
  }
  for (uint64_t ref : points_->walkOrder) {
    if (stepTracker_.Has(ref)) continue;
    logger::Trace().Uint("entrypoint", ref).Str("exec-ID", ctx_->id).Msg("exec.Run>");
    runChain(ref);
  }
  if (depth_ != 1) return;
  // Then the block calls, in the order they were reached, with what the
  // fields delivered so far gave.
  std::vector<uint64_t> deferred;
  deferring_.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> l(deferMu_);
    deferred.swap(deferred_);
    deferredSet_.clear();
  }
  for (uint64_t ref : deferred) {
    if (!cache_.Has(ref)) runChain(ref);
  }
}

void blockExecutor::runChain(uint64_t start) {
  WalkState state;
  walk(state, start);
}

void blockExecutor::walk(WalkState& state, uint64_t ref) {
  std::vector<uint64_t> waiters;
  WalkScope scope(this, &state);
  while (ref != 0) {
    state.Visit(ref);
    stepTracker_.Store(ref, stepCache{});
    Outcome o;
    if (auto entry = cache_.Load(ref)) {
      o.value = std::move(entry->Result);
    } else {
      o = runRef(ref);
    }
    bool later = !o.value && o.awaited == 0 && !o.error;
    if (later && state.Empty()) {
      logger::Trace().Uint("ref", ref).Msg("exec> stop chain");
      return;
    }
    const std::string* checksum = checksumOf(ref);
    if (o.value) {
      if (checksum) report(o.value, *checksum);
    } else if (o.error) {
      if (checksum) report(ctx_->ReportedError(o.error), *checksum);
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
    if (!later) state.Seen(ref);
    bool found = !later && calls_.Load(ref, &waiters);
    ref = state.Next(found ? &waiters : nullptr);
  }
}

// ---- delivery ----------------------------------------------------------------------

namespace {

// `v`, or in its place an error value of its type when it was built beyond
// the bounds.
RawDataPtr WithinBounds(const builtins::BuildBounds& bounds, const RawDataPtr& v) {
  if (!v) return v;
  multierr::Error err = builtins::CheckBuilt(bounds, v->value);
  return err ? NewRawData(v->Type, {}, std::move(err)) : v;
}

}  // namespace

multierr::Error blockExecutor::Built(const Value& v) {
  // A scalar (most steps make one) holds nothing and costs nothing beyond
  // the run that made it.
  if (v.written_nodes() <= 1 && !v.is(Value::Kind::Text) && !v.is(Value::Kind::Bytes)) return {};
  if (multierr::Error err = builtins::CheckBuilt(ctx_->buildBounds, v)) return err;
  const uint64_t units = Budget::BuiltUnits(v, ctx_->buildBounds.nodes);
  if (units != 0 && !ctx_->budget().ChargeBuilt(units)) return ctx_->TooManyRuns();
  return {};
}

bool blockExecutor::CanBuild(uint64_t nodes, uint64_t text_bytes) const {
  return ctx_->budget().AffordsBuilt(Budget::Units(nodes, text_bytes));
}

multierr::Error blockExecutor::WillBuild(uint64_t nodes, uint64_t text_bytes) {
  if (!ctx_->budget().ChargeBuilt(Budget::Units(nodes, text_bytes))) return ctx_->TooManyRuns();
  return {};
}

// A block call's value, as its completion stores it and then triggers its
// chain with it: held to the bounds on the way in, and charged once, when
// its chain is triggered.
void blockExecutor::Store(uint64_t ref, stepCache entry) {
  entry.Result = WithinBounds(ctx_->buildBounds, entry.Result);
  cache_.Store(ref, std::move(entry));
}

void blockExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  if (value && !value->Error) {
    if (multierr::Error err = Built(value->value)) {
      RawDataPtr refused = NewRawData(value->Type, {}, std::move(err));
      cache_.Store(ref, stepCache{refused, false});
      wakeChain(ref, refused);
      return;
    }
  }
  wakeChain(ref, value);
}

void blockExecutor::wakeChain(uint64_t ref, const RawDataPtr& value) {
  const std::string* checksum = checksumOf(ref);
  if (checksum) report(value, *checksum);

  if (auto waiters = calls_.Load(ref)) {
    if (waiters->empty()) {
      multierr::Panic("internal state error: cannot trigger next call on chain because it points to a zero ref");
    }
    if (WalkState* active = ActiveWalk(this)) {
      for (uint64_t w : *waiters) active->Queue(w);
      return;
    }
    // One walk for all of them, so that what several waiters share is
    // walked once.
    WalkState state;
    for (size_t i = 1; i < waiters->size(); ++i) state.Queue((*waiters)[i]);
    walk(state, (*waiters)[0]);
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
  // Each ref once, however many paths lead to it.
  WalkState state;
  std::vector<uint64_t> waiters;
  while (ref != 0) {
    state.Visit(ref);
    state.Seen(ref);
    if (const std::string* checksum = checksumOf(ref)) report(ErrorData(error), *checksum);
    bool found = calls_.Load(ref, &waiters);
    ref = state.Next(found ? &waiters : nullptr);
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
  if (!t.empty() && t[0] == types::code::Array) return resolveList(p, ref, depth);
  RawDataPtr d = PrimitiveRawData(p);
  return {d, 0, d->Error};
}

Outcome blockExecutor::resolveList(const Primitive& p, uint64_t ref, int depth) {
  if (depth > kMaxValueDepth) return {nullptr, 0, ValueTooDeep()};
  ValueList list;
  list.reserve(static_cast<size_t>(p.array_size()));
  // Whether every element is spelled out in the code or given whole: the
  // list is then given too (the budget counted the code's literals).
  bool given = true;
  for (const Primitive& element : p.array()) {
    Outcome o = resolveAt(element, ref, depth + 1);
    // An element still being computed: the list waits with it.
    if (!o.value || o.error) return {nullptr, o.awaited, o.error};
    given = given && (SpelledOut(element) || o.value->value.given());
    list.push_back(o.value->value);
  }
  Value built = Value::List(std::move(list));
  if (given) return {NewRawData(types::Type(p.type()), std::move(built).AsGiven()), 0, {}};
  // A literal that names a value twice doubles it: built again from its
  // own result, it would grow without end.
  if (multierr::Error err = Built(built)) return {nullptr, 0, err};
  return {NewRawData(types::Type(p.type()), std::move(built)), 0, {}};
}

Outcome blockExecutor::ensureArgsResolved(ArgSpan args, uint64_t ref) {
  for (const Primitive* a : args) {
    Outcome o = resolveValue(*a, ref);
    if (!o.value || o.error) return {nullptr, o.awaited, o.error};
  }
  return {NilData(), 0, {}};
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
  auto found = [](std::optional<stepCache>& entry) -> Outcome {
    multierr::Error err = entry->Result ? entry->Result->Error : multierr::Error();
    return {std::move(entry->Result), 0, std::move(err)};
  };
  if (ctx_->othersStored_.load(std::memory_order_acquire)) {
    for (blockExecutor* e = this; e != nullptr; e = e->parent_.get()) {
      if (!e->cache_.MayHold(ref)) continue;
      if (auto entry = e->cache_.Load(ref)) return found(entry);
    }
  } else {
    // Only the executors of the ref's own block can hold it.
    const uint32_t block = BlockNumber(ref);
    for (blockExecutor* e = nearestOf(block); e != nullptr;
         e = e->parent_ ? e->parent_->nearestOf(block) : nullptr) {
      if (auto entry = e->cache_.Load(ref)) return found(entry);
    }
  }
  return {nullptr, 0, multierr::New("value not computed")};
}

blockExecutor* blockExecutor::nearestOf(uint32_t block) {
  if (blockNumber() == block) return this;
  blockExecutor* known = nearest_.load(std::memory_order_acquire);
  if (known != nullptr && known->blockNumber() == block) return known;
  blockExecutor* e = parent_ ? parent_->nearestOf(block) : nullptr;
  if (e != nullptr) nearest_.store(e, std::memory_order_release);
  return e;
}

Outcome blockExecutor::connectRef(uint64_t source, uint64_t waiter) {
  if (BlockNumber(source) != blockNumber() || BlockNumber(waiter) != blockNumber()) {
    multierr::Panic("cannot connect refs across block boundaries");
  }
  if (calls_.Store(source, waiter)) return {};
  return {nullptr, source, {}};
}

}  // namespace llx::exec
