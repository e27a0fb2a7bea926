// The kit's builders of values that grow from what they read: the texts
// cut from a text, a list flattened, and a walk of a value as written out.
// Each is held to the execution's bound of values and asks the step
// whether it may take what it makes before it makes it; what it reads is
// counted as it reads it (llx/meter.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "llx/builtins/executor.h"
#include "llx/meter.h"
#include "llx/value.h"
#include "utils/multierr/error.h"

namespace llx::builtins {

// The texts that `each` cuts `s` into ("split", "lines", "find"), in order.
// `each(part)` calls part(from, to) for every text in order and stops when
// it returns false. One text becomes many (every character, every empty
// match), so a list beyond the execution's bound of values fails with
// ValueTooLarge, and one the execution cannot take with the budget's
// error, before any text is made: a text has at most one part more than it
// has bytes, and at most one part of its own (two bytes or more) per two
// bytes, so only one that could be either is counted first. Each pass of
// `each` counts as a scan of the text.
template <class Each>
multierr::Result<ValueList> CutText(Executor& e, std::string_view s, const Each& each) {
  const BuildBounds bounds = e.bounds();
  const uint64_t most = bounds.nodes == 0 ? 0 : bounds.nodes - 1;  // the list is a value too
  uint64_t n = uint64_t{s.size()} + 1;
  uint64_t room = s.size() + (s.size() / 2 + 1) * NewTextBytes(2);
  const bool count_first = s.size() >= most || !e.CanBuild(n, room);
  if (count_first) {
    n = 0;
    room = 0;
    meter::Scanned(s.size());
    each([&](size_t from, size_t to) {
      room += NewTextBytes(to - from);
      return ++n <= most && !meter::Halted();
    });
    if (n > most) return ValueTooLarge(bounds.nodes);
  }
  if (multierr::Error err = e.WillBuild(n, room)) return err;
  ValueList parts;
  if (count_first) parts.reserve(static_cast<size_t>(n));
  meter::Scanned(s.size());
  each([&](size_t from, size_t to) {
    parts.push_back(Value::Text(std::string(s.substr(from, to - from))));
    return !meter::Halted();
  });
  return parts;
}

// A walk of `v` as written out (a join, a recursion into it), which a
// value holding one list many times makes far longer than it is in
// memory: held to the execution's bound of values before it starts, and
// counted whole as walked. The bound's error, or none.
multierr::Error WalkWritten(Executor& e, const Value& v);

// The flattening of the list `v` ("flat"): walked as written out, and the
// step is asked whether it may hold the list before it is made.
multierr::Result<ValueList> Flattened(Executor& e, const Value& v);

}  // namespace llx::builtins
