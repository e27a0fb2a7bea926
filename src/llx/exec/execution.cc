// The execution (YxlExecutorV2): its block executors, the points of its
// blocks, its budget and its errors; a block executor's own state.
#include "llx/exec/execution.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>

#include "llx/code.h"
#include "llx/convert.h"
#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "logger/logger.h"
#include "providers-sdk/v1/resources/resources.h"
#include "utils/multierr/abort.h"
#include "utils/multierr/errors.h"

namespace llx::exec {

using builtins::GlobalTable;

bool IsNotReady(const multierr::Error& err) { return err.As<resources::NotReadyError>() != nullptr; }

std::shared_ptr<const GlobalTable> DefaultGlobals() {
  return std::shared_ptr<const GlobalTable>(std::shared_ptr<const GlobalTable>(), &builtins::GlobalFunctionsV2());
}

namespace {}  // namespace

// ---- construction ------------------------------------------------------------

namespace {

// A result callback as a sink: every report is a RawResult. Once the
// execution ended, whatever is reported is the end's error: a step that
// finishes then is not done in time.
class CallbackSink final : public ReportSink {
 public:
  CallbackSink(ResultCallback callback, YxlExecutorV2* ctx) : callback_(std::move(callback)), ctx_(ctx) {}
  void Report(size_t, const RawDataPtr& value, const std::string& code_id) override {
    if (!callback_) return;
    if (const Over end = ctx_->ended(); end != Over::kNothing) [[unlikely]] {
      callback_(RawResult{ctx_->ReportedError(ctx_->BudgetError(end)), code_id, 0});
      return;
    }
    callback_(RawResult{value, code_id, 0});
  }

 private:
  ResultCallback callback_;
  YxlExecutorV2* ctx_;  // outlives its executors
};

}  // namespace

multierr::Result<BlockExecutorPtr> YxlExecutorV2::_newBlockExecutor(uint64_t block_ref, ResultCallback callback,
                                                                    BlockExecutorPtr parent) {
  return NewExecutor(block_ref, std::make_shared<CallbackSink>(std::move(callback), this), 0, std::move(parent));
}

const BlockPoints& YxlExecutorV2::PointsOf(uint64_t block_ref, const vindlux::llx::Block& block) {
  std::call_once(points_once_, [this] {
    points_count_ = static_cast<size_t>(code->blocks_size()) + 1;
    points_by_ = std::make_unique<std::atomic<const BlockPoints*>[]>(points_count_);
  });
  // The block exists, so its number is within the code's blocks.
  std::atomic<const BlockPoints*>& slot = points_by_[std::min<size_t>(BlockNumber(block_ref), points_count_ - 1)];
  if (const BlockPoints* made = slot.load(std::memory_order_acquire)) return *made;
  syncx::MutexLock l(points_mu_);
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
    p->callbackPoints.emplace_back(ref, &it->second);
    return true;
  };
  bool ok = true;
  p->callbackPoints.reserve(static_cast<size_t>(block.entrypoints_size() + block.datapoints_size()));
  p->entrypoints.reserve(static_cast<size_t>(block.entrypoints_size()));
  for (uint64_t ref : block.entrypoints()) {
    if (!(ok = point(ref, "entrypoint"))) break;
    p->entrypoints.push_back(ref);
  }
  for (uint64_t ref : block.datapoints()) {
    if (!ok || !(ok = point(ref, "datapoint"))) break;
  }
  // A ref named twice has one checksum, the code's.
  auto by_ref = [](const auto& a, const auto& b) { return a.first < b.first; };
  auto same_ref = [](const auto& a, const auto& b) { return a.first == b.first; };
  std::stable_sort(p->callbackPoints.begin(), p->callbackPoints.end(), by_ref);
  p->callbackPoints.erase(std::unique(p->callbackPoints.begin(), p->callbackPoints.end(), same_ref),
                          p->callbackPoints.end());
  std::sort(p->entrypoints.begin(), p->entrypoints.end());
  p->entrypoints.erase(std::unique(p->entrypoints.begin(), p->entrypoints.end()), p->entrypoints.end());
  if (ok && p->callbackPoints.empty()) p->error = multierr::New("no callback points");
  p->walk_order.assign(block.entrypoints().begin(), block.entrypoints().end());
  p->walk_order.insert(p->walk_order.end(), block.datapoints().begin(), block.datapoints().end());
  std::sort(p->walk_order.begin(), p->walk_order.end(), std::greater<>());
  p->block = &block;
  p->code = code.get();
  for (const auto& [ref, checksum] : p->callbackPoints) {
    if (BlockNumber(ref) == BlockNumber(block_ref)) {
      p->own_points.push_back(ref);
    } else {
      p->outer_points = true;
    }
  }
  slot.store(p.get(), std::memory_order_release);
  points_.push_back(std::move(p));
  return *points_.back();
}

const std::string* BlockPoints::ChecksumOf(uint64_t ref) const {
  auto it = std::lower_bound(callbackPoints.begin(), callbackPoints.end(), ref,
                             [](const auto& point, uint64_t r) { return point.first < r; });
  return it == callbackPoints.end() || it->first != ref ? nullptr : it->second;
}

const BlockPoints::Filing& BlockPoints::filing() const {
  std::call_once(filing_once_, [this] {
    const auto& checksums = code->checksums();
    // A point without a checksum files under the empty text: its run fails
    // to start anyway.
    auto checksum = [&](uint64_t ref) {
      auto it = checksums.find(ref);
      return it == checksums.end() ? std::string_view() : std::string_view(it->second);
    };
    std::vector<std::pair<std::string_view, uint8_t>> reported;
    for (uint64_t ref : block->entrypoints()) reported.emplace_back(checksum(ref), kEntrypoint);
    for (uint64_t ref : block->datapoints()) reported.emplace_back(checksum(ref), kDatapoint);
    std::sort(reported.begin(), reported.end());
    for (const auto& [text, as] : reported) {
      if (filing_.reported.empty() || filing_.reported.back() != text) {
        filing_.reported.push_back(text);
        filing_.reported_as.push_back(0);
      }
      filing_.reported_as.back() |= as;
    }
  });
  return filing_;
}

namespace {

// Whether a run resolves `p` as it is written: a scalar, not a ref, a list
// or a block.
bool IsScalarLiteral(const Primitive& p) {
  const std::string& t = p.type();
  if (t.size() != 1) return false;
  switch (t[0]) {
    case types::code::Nil:
    case types::code::Bool:
    case types::code::Int:
    case types::code::Float:
    case types::code::String:
    case types::code::Regex:
    case types::code::Time:
    case types::code::Score:
    case types::code::Version:
    case types::code::IP:
      return true;
    default:
      return false;
  }
}

}  // namespace

const BlockPoints::Literals& BlockPoints::DecodedLiterals() const {
  std::call_once(literals_once_, [this] {
    auto& found = literals_.by_primitive;
    auto add = [&found](const Primitive& p) {
      if (found.size() < kLiterals && IsScalarLiteral(p)) found.emplace_back(&p, PrimitiveRawData(p));
    };
    for (const vindlux::llx::Chunk& chunk : block->chunks()) {
      if (chunk.has_primitive()) add(chunk.primitive());
      if (chunk.has_function()) {
        for (const Primitive& arg : chunk.function().args()) add(arg);
      }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return std::less<const Primitive*>()(a.first, b.first); });
  });
  return literals_;
}

const RawDataPtr* BlockPoints::Literals::Find(const Primitive& p) const {
  // A block run per element names a literal or two.
  if (by_primitive.size() <= 4) {
    for (const auto& [at, value] : by_primitive) {
      if (at == &p) return &value;
    }
    return nullptr;
  }
  const std::less<const Primitive*> before;
  if (before(&p, by_primitive.front().first) || before(by_primitive.back().first, &p)) return nullptr;
  auto it = std::lower_bound(by_primitive.begin(), by_primitive.end(), &p,
                             [&before](const auto& entry, const Primitive* q) { return before(entry.first, q); });
  return it != by_primitive.end() && it->first == &p ? &it->second : nullptr;
}

ptrdiff_t BlockPoints::Filing::ReportedIndex(std::string_view code_id) const {
  // A run reports under the code's own checksum texts, which the layout
  // views: the same bytes, found without comparing them.
  for (size_t i = 0; i < reported.size() && i < 4; ++i) {
    if (reported[i].data() == code_id.data() && reported[i].size() == code_id.size()) return static_cast<ptrdiff_t>(i);
  }
  auto it = std::lower_bound(reported.begin(), reported.end(), code_id);
  if (it == reported.end() || *it != code_id) return -1;
  return it - reported.begin();
}

namespace {

// What a literal gives: its values as written out, and the bytes of its
// texts; nesting beyond the depth that values may have counts as one value.
struct Literal {
  uint64_t nodes = 0;
  uint64_t bytes = 0;
};
Literal LiteralOf(const Primitive& p, int depth) {
  // A ref or a block names a step of the code, not a value.
  const std::string& t = p.type();
  if (!t.empty() && (t[0] == types::code::Ref || t[0] == types::code::Function)) return {};
  Literal n{1, t.size() == 1 && (t[0] == types::code::String || t[0] == types::code::Regex) ? p.value().size() : 0};
  if (depth >= kMaxValueDepth) return n;
  auto add = [&](const Primitive& e) {
    Literal m = LiteralOf(e, depth + 1);
    n.nodes += m.nodes;
    n.bytes += m.bytes;
  };
  for (const Primitive& e : p.array()) add(e);
  for (const auto& [key, e] : p.map()) add(e);
  return n;
}

uint64_t GivenUnits(uint64_t nodes, uint64_t text_bytes) {
  // A text held many times over is exponentially large written out.
  constexpr uint64_t kMost = UINT64_MAX / 2;
  const uint64_t of_nodes = nodes > kMost / price::kGivenValue ? kMost : nodes * price::kGivenValue;
  const uint64_t of_bytes = text_bytes > kMost / price::kGivenByte ? kMost : text_bytes * price::kGivenByte;
  return of_nodes + of_bytes;
}

}  // namespace

std::string ResourceKey(const Resource& r) {
  std::string key = r.YxlName();
  key.push_back('\0');
  key += r.YxlID();
  return key;
}

Budget& YxlExecutorV2::StartBudget() {
  syncx::MutexLock l(budget_mu_);
  if (budget_ready_.load(std::memory_order_relaxed)) return budget_;
  budget_.Configure({blockRunFloor, blockRunsPerValue, heldBytes, createdResources, blockRunPool, blockRunTotal,
                     processHeldBytes, processorTime, deadline});
  // The code is the query's own data: what it spells out may be passed
  // over as much as what the runtime delivers.
  auto give = [this](const Primitive& p) {
    Literal l = LiteralOf(p, 0);
    if (l.nodes != 0) budget_.Give(GivenUnits(l.nodes, l.bytes), l.nodes);
  };
  if (code) {
    for (const vindlux::llx::Block& block : code->blocks()) {
      for (const vindlux::llx::Chunk& chunk : block.chunks()) {
        if (chunk.has_primitive()) give(chunk.primitive());
        for (const Primitive& arg : chunk.function().args()) give(arg);
      }
    }
  }
  for (const auto& [name, p] : props) give(p);
  budget_ready_.store(true, std::memory_order_release);
  return budget_;
}

builtins::BuildBounds YxlExecutorV2::BoundsNow() {
  builtins::BuildBounds b = buildBounds;
  Budget& given = budget();
  const uint64_t largest = given.LargestGiven(), longest = given.LongestGivenText();
  b.nodes = b.nodes > UINT64_MAX - largest ? UINT64_MAX : b.nodes + largest;
  b.text_bytes = b.text_bytes > UINT64_MAX - longest ? UINT64_MAX : b.text_bytes + longest;
  return b;
}

void YxlExecutorV2::Delivered(const std::string& resource, const std::string& field, const Value& value) {
  // From the value's own sizes: a delivery costs the same whatever it
  // holds.
  const uint64_t nodes = value.written_nodes();
  const TextSizes texts = value.text_sizes();
  const uint64_t units = GivenUnits(nodes, texts.bytes);
  std::string key = resource;
  key.push_back('\0');
  key += field;
  Budget& b = budget();
  syncx::MutexLock l(delivered_mu_);
  if (made_in_runs_.count(resource) != 0) {
    b.Give(0, nodes, texts.longest);
    return;
  }
  uint64_t& counted = delivered_[key];
  if (units <= counted) return;
  // The longest text a field brought widens the bound of texts: a text
  // the code builds of it and a little more is within it, while the
  // texts the code spells out are far below the bound.
  b.Give(units - counted, nodes, texts.longest);
  counted = units;
}

void YxlExecutorV2::MadeInRun(const Resource& r) {
  std::string key = ResourceKey(r);
  syncx::MutexLock l(delivered_mu_);
  made_in_runs_.insert(std::move(key));
}

RawDataPtr YxlExecutorV2::ReportedError(const multierr::Error& err) {
  syncx::MutexLock l(error_memo_mu_);
  auto it = reported_errors_.find(err.get());
  if (it != reported_errors_.end()) return it->second;
  // The value holds the error, so its address names no other error while
  // it is here.
  RawDataPtr d = ErrorData(err);
  if (reported_errors_.size() < kMaxErrorMemo) reported_errors_.emplace(err.get(), d);
  return d;
}

multierr::Error YxlExecutorV2::BlockError(const std::vector<multierr::Error>& errors) {
  if (errors.empty()) return {};
  std::vector<const multierr::ErrorImpl*> key;
  key.reserve(errors.size());
  for (const multierr::Error& e : errors) key.push_back(e.get());
  syncx::MutexLock l(error_memo_mu_);
  auto it = block_errors_.find(key);
  if (it != block_errors_.end()) return it->second.second;
  multierr::Error made = multierr::Errors(errors).Deduplicate();
  // The entry holds the errors of its key, as above.
  if (block_errors_.size() < kMaxErrorMemo) block_errors_.emplace(std::move(key), std::make_pair(errors, made));
  return made;
}

multierr::Error YxlExecutorV2::BudgetError(Over over) {
  Budget& b = budget();
  syncx::MutexLock l(errors_mu_);
  auto once = [](multierr::Error& made, const std::string& text) -> multierr::Error {
    if (!made) made = multierr::New(text);
    return made;
  };
  const BudgetTerms& t = b.terms();
  switch (over) {
    case Over::kHeld:
      return once(too_much_held_, "the query holds more than " + std::to_string(t.heldBytes) + " bytes of values");
    case Over::kPool:
      return once(pool_spent_, "the steps of the query did more work than " + std::to_string(t.pool_runs) +
                                   " block runs beyond what they were given");
    case Over::kTotal:
      return once(total_spent_, "the query did more work than " + std::to_string(t.total_runs) + " block runs");
    case Over::kProcess:
    case Over::kCancelled:
    case Over::kProcessorTime:
    case Over::kDeadline:
    case Over::kNoMemory:
      return EndError(over);
    default:
      break;
  }
  const uint64_t allowed = b.AllowedRuns();
  if (!too_much_work_ || work_at_ != allowed) {
    too_much_work_ = multierr::New("a step of the query did more work than " + std::to_string(allowed) + " block runs");
    work_at_ = allowed;
  }
  return too_much_work_;
}

multierr::Error YxlExecutorV2::TooManyResources() {
  Budget& b = budget();
  syncx::MutexLock l(errors_mu_);
  if (!too_many_resources_) {
    too_many_resources_ =
        multierr::New("the query created more than " + std::to_string(b.terms().resources) + " resources");
  }
  return too_many_resources_;
}

multierr::Result<BlockExecutorPtr> YxlExecutorV2::NewExecutor(uint64_t block_ref, std::shared_ptr<ReportSink> sink,
                                                              size_t run, BlockExecutorPtr parent) {
  const vindlux::llx::Block* block = code ? llx::Block(*code, block_ref) : nullptr;
  if (block == nullptr) return multierr::New("cannot find block " + std::to_string(block_ref));
  if (parent && parent->depth_ >= kMaxBlockDepth) {
    std::call_once(too_deep_once_, [this] {
      too_deep_ = multierr::New("block calls are nested deeper than " + std::to_string(kMaxBlockDepth) + " levels");
    });
    return too_deep_;
  }
  // A parameter is a placeholder chunk of the block, filled by the caller's
  // arguments: a count beyond the block's chunks is broken code, and would
  // otherwise size the tables.
  if (block->parameters() > block->chunks_size()) {
    return multierr::New("block " + std::to_string(BlockNumber(block_ref)) + " declares " +
                         std::to_string(block->parameters()) + " parameters but holds " +
                         std::to_string(block->chunks_size()) + " chunks");
  }
  if (parent) {
    if (multierr::Error err = StartRun(*block)) return err;
  }
  const BlockPoints& points = PointsOf(block_ref, *block);
  if (points.error) return points.error;
  if (!parent) {
    auto entry = std::make_shared<blockExecutor>(blockExecutor::Token{}, this, block, block_ref, &points,
                                                 std::move(sink), run, nullptr);
    NoteEntry(entry);
    return entry;
  }
  return std::make_shared<blockExecutor>(blockExecutor::Token{}, this, block, block_ref, &points, std::move(sink), run,
                                         std::move(parent));
}

multierr::Error YxlExecutorV2::StartRun(const vindlux::llx::Block& block) {
  // A run is work of the step it runs for: block calls that multiply (a
  // filter that runs itself over two elements doubles at every level the
  // depth allows) meet the step's budget, while runs over what the query
  // was given stay within it wherever they sit.
  meter::Counts& counts = meter::Here();
  counts.runs += 1;
  // The tables it sets up grow with its block's chunks, whatever it runs.
  const uint64_t chunks = static_cast<uint64_t>(block.chunks_size());
  if (chunks > price::kChunksInRun) counts.walked += (chunks - price::kChunksInRun) * price::kChunkWalks;
  if (Over over = CheckCurrent(); over != Over::kNothing) return BudgetError(over);
  return {};
}

bool YxlExecutorV2::addBlockExecutor(BlockExecutorPtr e) {
  syncx::MutexLock l(lock_);
  if (unregistered_) return false;
  block_executors_.push_back(std::move(e));
  return true;
}

void YxlExecutorV2::DropBlockExecutors(const std::vector<BlockExecutorPtr>& gone) {
  if (gone.empty()) return;
  std::unordered_set<const blockExecutor*> drop;
  for (const BlockExecutorPtr& e : gone) drop.insert(e.get());
  syncx::MutexLock l(lock_);
  std::erase_if(block_executors_, [&](const BlockExecutorPtr& e) { return drop.count(e.get()) != 0; });
}

std::vector<BlockExecutorPtr> YxlExecutorV2::MarkUnregistered() {
  syncx::MutexLock l(lock_);
  unregistered_ = true;
  return block_executors_;
}

bool YxlExecutorV2::unregistered() {
  syncx::MutexLock l(lock_);
  return unregistered_;
}

size_t YxlExecutorV2::RegisteredCount() {
  syncx::MutexLock l(lock_);
  return block_executors_.size();
}

blockExecutor::blockExecutor(Token, YxlExecutorV2* ctx, const vindlux::llx::Block* block, uint64_t block_ref,
                             const BlockPoints* points, std::shared_ptr<ReportSink> sink, size_t run,
                             BlockExecutorPtr parent)
    : ctx_(ctx),
      block_ref_(block_ref),
      block_(block),
      depth_(parent ? parent->depth_ + 1 : 1),
      points_(points),
      sink_(std::move(sink)),
      run_(run),
      parent_(std::move(parent)),
      resolve_(*this, ctx, &ctx->others_stored_, block_ref, cache_, step_tracker_, calls_,
               parent_ ? &parent_->resolve_ : nullptr),
      meters_(ctx, block_ref),
      sharing_(cache_, step_tracker_, calls_, sink_, parent_ ? &parent_->sharing_ : nullptr) {
  // Every chunk of the block (its parameters among them) may end up in each
  // table.
  size_t n = static_cast<size_t>(block->chunks_size());
  cache_.Reserve(block_ref, n, &ctx->others_stored_);
  step_tracker_.Reserve(block_ref, n);
  calls_.Reserve(block_ref, n);
  if (depth_ == 1) {
    meters_.MakeSteps(n);
  } else {
    // Made while the step it works for runs (a block call's handler), or
    // else for the same step as its parent.
    StepMeter* step = CurrentStep();
    meters_.WorkFor(step != nullptr ? step : parent_->meters_.MeterOf(0));
    resolve_.UseLiterals(&points->DecodedLiterals());
  }
}

blockExecutor::~blockExecutor() = default;

bool blockExecutor::finished() const {
  if (fields_.Watches()) return false;
  for (uint64_t ref : points_->own_points) {
    if (!cache_.Has(ref)) return false;
  }
  return true;
}

}  // namespace llx::exec
