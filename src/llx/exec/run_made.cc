// What a run's block calls made (run_made.h).
#include "llx/exec/run_made.h"

#include <algorithm>

#include "llx/meter.h"

namespace llx::exec {

void RunMade::Forget(uint64_t ref, const RawDataPtr& value) {
  const uint64_t made = value ? value->value.made_bytes() : 0;
  // Nothing made is noted, nor is this: nothing to replace (most rows
  // store a scalar).
  if (made == 0 && !has_made_.load(std::memory_order_acquire)) return;
  // A completion that stores its value again changes nothing.
  if (results_.Holds(ref, value)) return;
  uint64_t released = 0;
  {
    TableLock l(mu_, shared_);
    auto it = std::find_if(made_.begin(), made_.end(), [ref](const auto& m) { return m.first == ref; });
    if (it != made_.end()) {
      released = it->second;
      it->second = made;
    } else if (made != 0) {
      made_.emplace_back(ref, made);
      has_made_.store(true, std::memory_order_release);
    }
  }
  if (released != 0) meter::Here().released += released;
}

RawDataPtr RunMade::Refused(uint64_t ref, const types::Type& type, multierr::Error err) const {
  if (auto entry = results_.Load(ref)) {
    const RawDataPtr& had = entry->Result;
    if (had && had->Error && had->Error.Text() == err.Text()) return had;
  }
  return NewRawData(type, {}, std::move(err));
}

}  // namespace llx::exec
