// The tables of one run of a block: computed values by ref, and who waits
// on whom.
#include "llx/exec/run_tables.h"

#include <algorithm>

#include "llx/code.h"

namespace llx::exec {

using builtins::stepCache;

namespace {

// The slot index of `ref` in slots of block `block` (size n), or n.
size_t SlotIndex(uint64_t ref, uint32_t block, size_t n) {
  // Block 0 gets no slots, even if Reserve was given a ref of it: its refs go to the map.
  if (BlockNumber(ref) != block || block == 0) return n;
  size_t i = ChunkNumber(ref);
  // After Reserve with n = 3 there are 4 slots: chunk 3 uses slot 3, while chunk 4 counts as
  // outside and goes to the map.
  return i < n ? i : n;
}

}  // namespace

void cache::Reserve(uint64_t block_ref, size_t n, std::atomic<bool>* others_stored) {
  block_ = BlockNumber(block_ref);
  others_stored_ = others_stored;
  // Chunk numbers index the slots directly, hence the one extra. SmallSlots::resize carries no
  // entries over, so this must come before the first store. Up to 4 chunks (5 slots) stay inline.
  slots_.resize(n + 1);
}

// Null sends the caller to the map. A slot that is returned may still be empty, so callers test
// that too.
inline std::optional<stepCache>* cache::Slot(uint64_t ref) {
  size_t i = SlotIndex(ref, block_, slots_.size());
  return i < slots_.size() ? &slots_[i] : nullptr;
}
inline const std::optional<stepCache>* cache::Slot(uint64_t ref) const {
  size_t i = SlotIndex(ref, block_, slots_.size());
  return i < slots_.size() ? &slots_[i] : nullptr;
}

void cache::Store(uint64_t ref, stepCache entry) {
  Locked(mu_, shared_, [&]() REQUIRES(mu_) { StoreUnshared(ref, std::move(entry)); });
}

void cache::StoreUnshared(uint64_t ref, stepCache entry) {
  if (auto* slot = Slot(ref)) {
    *slot = std::move(entry);
  } else {
    if (!others_) {
      others_ = std::make_unique<std::unordered_map<uint64_t, stepCache>>();
      // MayHold reads this flag without the lock. It is set before the insert below, so a reader
      // on another thread that sees it may still have to wait for the mutex in Load to find the
      // entry.
      has_others_.store(true, std::memory_order_release);
      // Set only when the map is made, not on later stores into it. Clear drops the map but leaves
      // the caller's flag as it was.
      if (others_stored_ != nullptr) others_stored_->store(true, std::memory_order_release);
    }
    others_->insert_or_assign(ref, std::move(entry));
  }
}

std::optional<stepCache> cache::Load(uint64_t ref) const {
  return Locked(mu_, shared_, [&]() REQUIRES(mu_) -> std::optional<stepCache> {
    // A ref that has a slot is never in the map, so an empty slot is the final answer.
    if (const auto* slot = Slot(ref)) return *slot;
    if (!others_) return std::nullopt;
    auto it = others_->find(ref);
    if (it == others_->end()) return std::nullopt;
    return it->second;
  });
}

bool cache::Has(uint64_t ref) const {
  return Locked(mu_, shared_, [&]() REQUIRES(mu_) {
    // Presence alone counts: an entry with a null Result, as the step tracker stores, is still
    // there.
    if (const auto* slot = Slot(ref)) return slot->has_value();
    return others_ && others_->count(ref) != 0;
  });
}

bool cache::Holds(uint64_t ref, const RawDataPtr& value) const {
  return Locked(mu_, shared_, [&]() REQUIRES(mu_) {
    if (const auto* slot = Slot(ref)) return slot->has_value() && (*slot)->Result == value;
    if (!others_) return false;
    auto it = others_->find(ref);
    return it != others_->end() && it->second.Result == value;
  });
}

void cache::Clear() {
  // The slots and the block number are kept, so the next run of the same block needs no new
  // Reserve.
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i].reset();
  others_.reset();
  has_others_.store(false, std::memory_order_relaxed);
}

void cache::ForEach(const std::function<void(uint64_t ref, const stepCache& entry)>& f) const {
  TableLock l(mu_, shared_);
  // Slots do not store their ref, so it is rebuilt from the index. They come in chunk order, the
  // map's entries after them in no fixed order.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i]) f(MakeRef(block_, static_cast<uint32_t>(i)), *slots_[i]);
  }
  if (others_) {
    for (const auto& [ref, entry] : *others_) f(ref, entry);
  }
}

void Calls::Reserve(uint64_t block_ref, size_t n) {
  block_ = BlockNumber(block_ref);
  slots_.resize(n + 1);
}

void Calls::Clear() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Waiters& w = slots_[i];
    w.first = 0;
    // Clearing the list rather than replacing it lets the next run reuse its room.
    w.more.clear();
    w.pending = false;
  }
  others_.reset();
}

// `add` matters only for refs outside the slots. A slot is returned even when nothing was recorded
// in it, so non-null does not mean that there are waiters.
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

Calls::Listed Calls::Store(uint64_t ref, uint64_t waiter) {
  return Locked(locker_, shared_, [&]() REQUIRES(locker_) { return StoreUnshared(ref, waiter); });
}

Calls::Listed Calls::StoreUnshared(uint64_t ref, uint64_t waiter) {
  Waiters& w = *Find(ref, true);
  // Storing waiters 7, 9 and 7 again gives first = 7, then more = {9}, then kAlready with nothing
  // changed. A waiter must not be 0, which would leave `first` looking unused.
  if (w.first == 0) {
    w.first = waiter;
  } else if (w.first == waiter || std::find(w.more.begin(), w.more.end(), waiter) != w.more.end()) {
    return Listed::kAlready;
  } else {
    w.more.push_back(waiter);
  }
  // Read under the same lock as the listing, so a MarkPending from another thread falls wholly
  // before or after both.
  return w.pending ? Listed::kPending : Listed::kNew;
}

void Calls::MarkPending(uint64_t ref, bool pending) {
  Locked(locker_, shared_, [&]() REQUIRES(locker_) { MarkPendingUnshared(ref, pending); });
}

void Calls::MarkPendingUnshared(uint64_t ref, bool pending) {
  // `pending` doubles as `add`: setting the mark may create a record without waiters, while
  // removing it from an unknown ref creates nothing.
  if (Waiters* w = Find(ref, pending)) w->pending = pending;
}

void Calls::ForEach(const std::function<void(uint64_t ref, uint64_t waiter)>& waits,
                    const std::function<void(uint64_t ref)>& pending) const {
  TableLock l(locker_, shared_);
  auto each = [&](uint64_t ref, const Waiters& w) {
    if (w.first != 0) waits(ref, w.first);
    for (uint64_t more : w.more) waits(ref, more);
    if (w.pending) pending(ref);
  };
  for (size_t i = 0; i < slots_.size(); ++i) each(MakeRef(block_, static_cast<uint32_t>(i)), slots_[i]);
  if (others_) {
    for (const auto& [ref, w] : *others_) each(ref, w);
  }
}

bool Calls::Load(uint64_t ref, std::vector<uint64_t>* out) const {
  out->clear();
  // Inlined on both sides of the test: it is in every wake of a chain.
  return Locked(
      locker_, shared_, [&]() REQUIRES(locker_) __attribute__((always_inline)) {
        const Waiters* w = Find(ref);
        // A record that holds only the pending mark has first = 0 and counts as having no waiters;
        // `out` is then left empty.
        if (w == nullptr || w->first == 0) return false;
        out->push_back(w->first);
        out->insert(out->end(), w->more.begin(), w->more.end());
        return true;
      });
}

std::optional<std::vector<uint64_t>> Calls::Load(uint64_t ref) const {
  std::vector<uint64_t> out;
  // A list returned from here has at least one waiter, since `first` is pushed before Load returns
  // true.
  if (!Load(ref, &out)) return std::nullopt;
  return out;
}

}  // namespace llx::exec
