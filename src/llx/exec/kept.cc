// Runs kept after they ran for the later deliveries of the fields they read
// (kept.h): what each keeps of itself, and what a delivery does with it.
#include "llx/exec/kept.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/run_fields.h"
#include "llx/exec/watches.h"

namespace llx::exec {

namespace {

const std::string kNoCodeID;
// How many runs a delivery takes from a kept call at a time, its lock held.
constexpr size_t kBatch = 256;
// A value a kept run holds: its place in the record.
constexpr uint64_t kHeldValueBytes = sizeof(RawDataPtr);

}  // namespace

uint64_t TablesLayout::Bytes() const {
  return values.capacity() * sizeof(values[0]) + waits.capacity() * sizeof(waits[0]) +
         pending.capacity() * sizeof(pending[0]);
}

uint64_t Frozen::Bytes() const { return sizeof(Frozen) + layout.Bytes() + values.capacity() * sizeof(values[0]); }

namespace {

uint64_t ReplayBytes(const std::vector<Replay>& replays) {
  uint64_t n = replays.capacity() * sizeof(Replay);
  for (const Replay& r : replays)
    n += r.points.capacity() * sizeof(r.points[0]) + r.values.capacity() * sizeof(r.values[0]);
  return n;
}

}  // namespace

void ReplayInto(ReportSink& sink, size_t run, const std::string* checksum, bool waited,
                const std::vector<const std::string*>& points, const RawDataPtr* values, const RawDataPtr& d,
                const multierr::Error& error) {
  // As the run's executor would report it (RunFields::Deliver): the field's own
  // point, an error to every point reached, the point again, then the
  // values of the points reached, which none of its steps computes again,
  // or, when no step waited on the field, its value once more. Each report
  // is work of the step the run works for.
  const uint64_t reports = (checksum != nullptr ? 2 : 0) + (error ? points.size() + (checksum != nullptr) : 0) +
                           (waited ? points.size() : 1);
  meter::Walked(reports * price::kReportWalks);
  if (checksum != nullptr) sink.Report(run, d, *checksum);
  if (error) {
    if (checksum != nullptr) sink.Report(run, ErrorData(error), *checksum);
    for (const std::string* point : points) sink.Report(run, ErrorData(error), *point);
  }
  if (checksum != nullptr) sink.Report(run, d, *checksum);
  if (waited) {
    for (size_t i = 0; i < points.size(); ++i) sink.Report(run, values[i], *points[i]);
  } else {
    sink.Report(run, d, checksum != nullptr ? *checksum : kNoCodeID);
  }
}

// ---- the run kept by itself -----------------------------------------------------------------

bool KeptRun::Take(const BlockExecutorPtr& run, std::vector<FieldRead> reads, int64_t held) {
  syncx::MutexLock l(mu_);
  return TakeLocked(run, std::move(reads), held);
}

bool KeptRun::TakeLocked(const BlockExecutorPtr& run, std::vector<FieldRead> reads, int64_t held) {
  // From now on the fields' deliveries come here, and wait until this is
  // done. A read of a kept call's own (a run it made again) takes a place
  // of its own, which the delivery under way does not reach.
  const std::shared_ptr<KeptRun> self = shared_from_this();
  for (const FieldRead& r : reads) {
    if (r.reader == nullptr) {
      reads_.push_back(r.watch->Join(self, r.ref));
    } else {
      r.watch->Keep(r.reader, self);
      reads_.push_back(r);
    }
  }
  if (place_.ctx->unregistered()) {
    DropLocked();
    return false;
  }
  std::vector<Replay> replays;
  // A delivery that reached the run before it was taken over may still be
  // changing its tables: it is kept whole.
  const RunFields::Standing standing =
      run->Fields().Delivering() ? RunFields::Standing::kWhole : run->Fields().StandingOf(reads_, &replays);
  frozen_.reset();
  replays_.clear();
  meter::Counts& counts = meter::Here();
  switch (standing) {
    case RunFields::Standing::kDone: {
      replays_ = std::move(replays);
      // What the run made is held no more unless it reported some of it.
      const int64_t made = HeldHere() - held;
      if (made > 0 && !run->Fields().ReportedMade()) counts.released += static_cast<uint64_t>(made);
      break;
    }
    case RunFields::Standing::kWaiting:
      frozen_ = std::make_unique<Frozen>();
      run->Fields().Freeze(frozen_.get());
      break;
    case RunFields::Standing::kWhole:
      if (!whole_ && !place_.ctx->addBlockExecutor(run)) {
        DropLocked();
        // Let go either way: an error releasing its watchers has no caller
        // to go to.
        (void)run->Fields().unregister();
        return false;
      }
      whole_ = run;
      break;
  }
  // What it holds now instead of what it held.
  counts.released += bytes_;
  bytes_ = whole_ ? price::kKeptWholeBytes : frozen_ ? frozen_->Bytes() : ReplayBytes(replays_);
  counts.bytes += bytes_;
  return true;
}

void KeptRun::Deliver(FieldWatch&, uint64_t ref, uint64_t, const RawDataPtr& d, const multierr::Error& error) {
  syncx::UniqueLock l(mu_);
  if (dropped_) return;
  if (whole_) {
    BlockExecutorPtr run = whole_;
    l.unlock();
    run->Fields().Deliver(ref, d, error);
    return;
  }
  // What the delivery makes the run do is work of the step it runs for.
  Metered metered(&place_.ctx->budget(), place_.meter);
  if (frozen_) {
    // The run goes on where it stopped, in an executor made of its tables.
    BlockExecutorPtr run = RunFields::Thaw(place_, run_, frozen_->layout, frozen_->values.data());
    const int64_t held = HeldHere();
    run->Fields().Deliver(ref, d, error);
    // False only when the execution is being unregistered: TakeLocked has
    // dropped the record already, and nothing is left to do.
    (void)TakeLocked(run, run->Fields().TakeReads(), held);
    return;
  }
  for (const Replay& r : replays_) {
    if (r.ref == ref) ReplayInto(*place_.sink, run_, r.checksum, r.waited, r.points, r.values.data(), d, error);
  }
}

void KeptRun::Drop() {
  syncx::MutexLock l(mu_);
  DropLocked();
}

void KeptRun::DropLocked() {
  dropped_ = true;
  for (const FieldRead& r : reads_) r.watch->Drop(r.reader);
  reads_.clear();
  replays_.clear();
  frozen_.reset();
  if (whole_) {
    // Its block call failed, or the execution is going: nobody is left to
    // hear of an error releasing its watchers.
    (void)whole_->Fields().unregister();
    place_.ctx->DropBlockExecutors({whole_});
    whole_.reset();
  }
  place_.parent.reset();
  place_.sink.reset();
}

// ---- the runs of a block call ---------------------------------------------------------------

void KeptCall::Runs::Add(size_t run, uint64_t since) {
  if (!spans.empty()) {
    Span& last = spans.back();
    if (last.since == since && last.first + last.count == run) {
      ++last.count;
      return;
    }
  }
  spans.push_back(Span{run, 1, since});
}

size_t KeptCall::Runs::Before(uint64_t seq) const {
  size_t n = 0;
  for (const Span& span : spans) {
    if (span.since >= seq) break;
    n += span.count;
  }
  return n;
}

KeptCall::Runs KeptCall::Runs::TakeFirst(size_t n) {
  Runs first;
  size_t i = 0;
  for (; i < spans.size() && n != 0; ++i) {
    Span& span = spans[i];
    const size_t take = std::min(n, span.count);
    first.spans.push_back(Span{span.first, take, span.since});
    n -= take;
    if (take < span.count) {
      span.first += take;
      span.count -= take;
      break;
    }
  }
  spans.erase(spans.begin(), spans.begin() + static_cast<ptrdiff_t>(i));
  return first;
}

void KeptCall::Runs::Clear() { std::vector<Span>().swap(spans); }

namespace {
constexpr uint8_t kOther = 0;
constexpr uint8_t kTrue = 1;
constexpr uint8_t kFalse = 2;
}  // namespace

uint64_t KeptCall::Values::BytesOf(const RawDataPtr& v) {
  const RawDataPtr& kept = SharedBool(v);
  return kept == BoolTrueData() || kept == BoolFalseData() ? 1 : 1 + sizeof(RawDataPtr);
}

void KeptCall::Values::Push(const RawDataPtr& v) {
  const RawDataPtr& kept = SharedBool(v);
  if (kept == BoolTrueData()) {
    kinds.push_back(kTrue);
  } else if (kept == BoolFalseData()) {
    kinds.push_back(kFalse);
  } else {
    kinds.push_back(kOther);
    others.push_back(kept);
  }
}

RawDataPtr KeptCall::Values::Next(size_t* kind, size_t* other) const {
  switch (kinds[(*kind)++]) {
    case kTrue:
      return BoolTrueData();
    case kFalse:
      return BoolFalseData();
    default:
      return others[(*other)++];
  }
}

void KeptCall::Values::Clear() {
  std::vector<uint8_t>().swap(kinds);
  std::vector<RawDataPtr>().swap(others);
}

KeptCall::Field* KeptCall::FieldLocked(FieldWatch* watch, uint64_t ref) {
  const Key key{watch, ref};
  if (last_ != nullptr && last_key_ == key) return last_;
  auto [at, made] = fields_.try_emplace(key);
  // A field of its own for each resource the runs read (each run may read
  // another's): held as any record is.
  if (made) meter::Here().bytes += kFieldBytes;
  last_ = &at->second;
  last_key_ = key;
  return last_;
}

void KeptCall::TakeDone(size_t run, std::vector<FieldRead>* reads, std::vector<Replay>* replays) {
  syncx::MutexLock l(mu_);
  size_t left = 0;
  for (size_t i = 0; i < reads->size(); ++i) {
    if (TakeDoneLocked(run, (*reads)[i], (*replays)[i])) continue;
    if (left != i) {
      (*reads)[left] = (*reads)[i];
      std::swap((*replays)[left], (*replays)[i]);
    }
    ++left;
  }
  reads->resize(left);
}

bool KeptCall::TakeDoneLocked(size_t run, const FieldRead& read, const Replay& r) {
  if (dropped_.load(std::memory_order_acquire)) {
    // Nothing reaches the runs of a call that failed: the run is let go.
    if (read.reader != nullptr) read.watch->Drop(read.reader);
    return true;
  }
  Field& f = *FieldLocked(read.watch, read.ref);
  if (r.waited && f.reached_set && f.reached != r.points) return false;
  if (read.reader != nullptr) {
    if (!read.watch->Hand(read, shared_from_this(), &f.place)) return false;
  } else if (f.place == nullptr) {
    return false;
  }
  // The same for every run: set once, before any delivery reads it.
  if (f.checksum == nullptr) f.checksum = r.checksum;
  if (!r.waited) {
    f.plain.Add(run, read.since);
    return true;
  }
  if (!f.reached_set) {
    f.reached = r.points;
    f.reached_set = true;
  }
  f.waited.Add(run, read.since);
  // Reported into the call's collector, which keeps a plain bool as the
  // process's own: the same report.
  uint64_t bytes = 0;
  for (const RawDataPtr& v : r.values) {
    f.waited_values.Push(v);
    bytes += Values::BytesOf(v);
  }
  meter::Here().bytes += bytes;
  return true;
}

bool KeptCall::TakeWaiting(size_t run, const FieldRead& read, Frozen& frozen) {
  syncx::MutexLock l(mu_);
  if (dropped_.load(std::memory_order_acquire)) {
    read.watch->Drop(read.reader);
    return true;
  }
  Field& f = *FieldLocked(read.watch, read.ref);
  if (f.layout && *f.layout != frozen.layout) return false;
  if (!read.watch->Hand(read, shared_from_this(), &f.place)) return false;
  if (!f.layout) f.layout = std::make_shared<const TablesLayout>(frozen.layout);
  f.waiting.Add(run, read.since);
  f.waiting_values.insert(f.waiting_values.end(), std::make_move_iterator(frozen.values.begin()),
                          std::make_move_iterator(frozen.values.end()));
  meter::Here().bytes += frozen.values.size() * kHeldValueBytes;
  return true;
}

void KeptCall::Deliver(FieldWatch& watch, uint64_t ref, uint64_t seq, const RawDataPtr& d,
                       const multierr::Error& error) {
  if (dropped_.load(std::memory_order_acquire)) return;
  // What the delivery makes the runs do is work of the step they run for.
  Metered metered(&place_.ctx->budget(), place_.meter);
  Field* f = nullptr;
  Runs waiting;
  std::vector<RawDataPtr> values;
  std::shared_ptr<const TablesLayout> layout;
  {
    syncx::MutexLock l(mu_);
    f = FieldLocked(&watch, ref);
    // The runs that wait go on: taken out, made again, and kept anew.
    const size_t n = f->waiting.Before(seq);
    if (n != 0) {
      layout = f->layout;
      const size_t k = layout->values.size();
      waiting = f->waiting.TakeFirst(n);
      const auto taken = f->waiting_values.begin() + static_cast<ptrdiff_t>(n * k);
      values.assign(std::make_move_iterator(f->waiting_values.begin()), std::make_move_iterator(taken));
      f->waiting_values.erase(f->waiting_values.begin(), taken);
      meter::Here().released += n * k * kHeldValueBytes;
    }
  }
  // The runs' reports complete their call once, when they are all in.
  HeldReports held(place_.sink.get());
  ReplayDone(*f, seq, d, error);
  const size_t k = layout ? layout->values.size() : 0;
  size_t i = 0;
  for (const Runs::Span& span : waiting.spans) {
    for (size_t run = span.first; run < span.first + span.count; ++run, ++i) {
      if (dropped_.load(std::memory_order_acquire)) return;
      Redo(watch, ref, seq, run, *layout, values.data() + i * k, d, error);
    }
  }
}

void KeptCall::ReplayDone(Field& f, uint64_t seq, const RawDataPtr& d, const multierr::Error& error) {
  const std::vector<const std::string*> none;
  Runs plain;
  Runs waited;
  // The points the waited runs reached are set once, under the lock, by the
  // first of them to be kept, which may be on another thread than this
  // delivery: read with the runs, and used only when there are some.
  size_t k = 0;
  {
    syncx::MutexLock l(mu_);
    plain = f.plain;
    plain = plain.TakeFirst(plain.Before(seq));
    waited = f.waited;
    waited = waited.TakeFirst(waited.Before(seq));
    k = f.reached.size();
  }
  for (const Runs::Span& span : plain.spans) {
    if (dropped_.load(std::memory_order_acquire)) return;
    for (size_t run = span.first; run < span.first + span.count; ++run) {
      ReplayInto(*place_.sink, run, f.checksum, false, none, nullptr, d, error);
    }
  }
  // The values a batch of runs at a time, the lock held: runs made again
  // on this thread come meanwhile.
  std::vector<RawDataPtr> values;
  size_t kind = 0;
  size_t other = 0;
  for (const Runs::Span& span : waited.spans) {
    for (size_t at = 0; at < span.count; at += kBatch) {
      const size_t n = std::min(kBatch, span.count - at);
      {
        syncx::MutexLock l(mu_);
        if (dropped_.load(std::memory_order_acquire)) return;
        values.clear();
        for (size_t i = 0; i < n * k; ++i) values.push_back(f.waited_values.Next(&kind, &other));
      }
      for (size_t i = 0; i < n; ++i) {
        ReplayInto(*place_.sink, span.first + at + i, f.checksum, true, f.reached, values.data() + i * k, d, error);
      }
    }
  }
}

void KeptCall::Redo(FieldWatch& watch, uint64_t ref, uint64_t seq, size_t run, const TablesLayout& layout,
                    RawDataPtr* values, const RawDataPtr& d, const multierr::Error& error) {
  BlockExecutorPtr e = RunFields::Thaw(place_, run, layout, values);
  const int64_t held = HeldHere();
  e->Fields().Deliver(ref, d, error);
  // Kept again, here as far as it goes: it has seen this delivery.
  std::vector<FieldRead> reads = e->Fields().TakeReads();
  reads.push_back(FieldRead{&watch, nullptr, ref, seq});
  KeptRuns again;
  again.call = shared_from_this();
  e->Fields().KeepReads(std::move(reads), held, &again, false);
  if (again.records.empty() && again.whole.empty()) return;
  syncx::MutexLock l(mu_);
  records_.insert(records_.end(), again.records.begin(), again.records.end());
  whole_.insert(whole_.end(), again.whole.begin(), again.whole.end());
}

void KeptCall::Drop() {
  std::vector<std::shared_ptr<KeptRun>> records;
  std::vector<BlockExecutorPtr> whole;
  {
    syncx::MutexLock l(mu_);
    dropped_.store(true, std::memory_order_release);
    for (auto& [key, f] : fields_) {
      if (f.place != nullptr) key.watch->Drop(f.place);
      f.place = nullptr;
      f.plain.Clear();
      f.waited.Clear();
      f.waiting.Clear();
      f.waited_values.Clear();
      std::vector<RawDataPtr>().swap(f.waiting_values);
    }
    records.swap(records_);
    whole.swap(whole_);
  }
  for (const std::shared_ptr<KeptRun>& r : records) r->Drop();
  // The call failed already: nobody is left to hear of an error releasing
  // the runs' watchers.
  for (const BlockExecutorPtr& run : whole) (void)run->Fields().unregister();
  place_.ctx->DropBlockExecutors(whole);
}

}  // namespace llx::exec
