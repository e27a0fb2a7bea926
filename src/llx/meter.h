// What the code running on a thread does, counted by kind where it happens.
//
// Values are made in a few places (the constructors of lists, maps and
// texts) and walked in a few others (equality, hashing, the key tables of
// the set operations, flattening, the text scans); each adds what it did to
// this thread's counts. Nothing here decides whether the work was allowed:
// whoever meters a piece of work (the block executor, llx/exec/budget.h)
// reads the counts before and after it, prices each kind and holds the sum
// to its budget. Code that runs unmetered (a conversion on a gRPC thread, a
// builtin under a test's fake executor) only moves the numbers.
//
// The counts only grow and are plain numbers of this thread: adding to one
// is an add to thread-local memory, so the hottest loops may count every
// element they touch.
//
// A long call is cut short. Beside its counts the thread keeps what its
// work is worth by the metering code's weights (Install), and once about a
// millisecond of it has gone by the loop that counts calls the metering
// code's poll, which charges the thread's work to its step and answers
// whether the step is over. From then on the thread is halted: the shared
// loops test Halted() where they count and return at once with whatever
// they have, and the metering code refuses the value made (a builtin does
// not need to know). Unmetered code has no weights and never polls.
#pragma once

#include <cstdint>

namespace llx::meter {

struct Counts {
  uint64_t runs = 0;      // block runs started
  uint64_t calls = 0;     // block calls set up (one per call, whatever its runs)
  uint64_t payloads = 0;  // lists, maps, texts and other shared values allocated
  uint64_t values = 0;    // values placed in new lists and maps (an entry is one)
  uint64_t bytes = 0;     // bytes allocated for texts and map keys
  uint64_t walked = 0;    // values visited by a walk, a comparison or a scan of a list
  uint64_t hashed = 0;    // values hashed into a table or looked up in one
  uint64_t scanned = 0;   // text bytes read by a search, a cut or a hash
  uint64_t kept = 0;      // runs kept after they ran, for the fields they read
  uint64_t watches = 0;   // watches of fields registered with the runtime
  uint64_t steps = 0;     // steps of the entry block set up
  uint64_t released = 0;  // bytes of values made here that nothing holds any more
  uint64_t opaque = 0;    // work of an engine that counts nothing itself (a pattern's), in units
};

// The memory a value takes in a list, and a shared value besides its
// elements and bytes (its control block and header, as the allocator rounds
// them): what a builtin about to build a large value in one go asks the
// executor whether it may take.
inline constexpr uint64_t kValueBytes = 24;
inline constexpr uint64_t kPayloadBytes = 64;

// This thread's counts. Constant-initialised, so reading them needs no
// guard; initial-exec, so that code in the executable reaches them without
// a call.
extern thread_local constinit Counts tls_counts [[gnu::tls_model("initial-exec")]];

inline Counts& Here() { return tls_counts; }

// What a unit of each kind counted in the loops is worth to the metering
// code, and its poll: charges what this thread did and answers whether the
// step it works for is over. Installed once, before any thread is metered.
struct Weights {
  uint64_t walked = 0;
  uint64_t hashed = 0;
  uint64_t scanned = 0;
  uint64_t payload = 0;
  uint64_t value = 0;
  uint64_t byte = 0;
};
using PollFn = bool (*)();
void Install(const Weights& weights, PollFn poll, uint64_t every);

// This thread's poll state: the worth left before it next polls (none
// when nothing meters it), and whether its step was found over.
struct Poll {
  uint64_t left = UINT64_MAX;
  bool halted = false;
};
extern thread_local constinit Poll tls_poll [[gnu::tls_model("initial-exec")]];
extern constinit Weights weights;

// Polls now; the loops reach it through Spend.
[[gnu::noinline, gnu::cold]] void Overdue();
// Adds `worth` to what this thread did since it last polled.
inline void Spend(uint64_t worth) {
  Poll& p = tls_poll;
  if (worth >= p.left) [[unlikely]] {
    Overdue();
  } else {
    p.left -= worth;
  }
}
// Whether this thread's step is over: its loops stop.
inline bool Halted() { return tls_poll.halted; }
// The metering code, as it switches meters: what a thread that works for
// a step (or for none) polls at, and whether it is halted.
void Arm(bool metered, bool halted);

inline void Walked(uint64_t n) {
  tls_counts.walked += n;
  Spend(n * weights.walked);
}
inline void Hashed(uint64_t n) {
  tls_counts.hashed += n;
  Spend(n * weights.hashed);
}
inline void Scanned(uint64_t n) {
  tls_counts.scanned += n;
  Spend(n * weights.scanned);
}
// `units` of work priced by the caller (what a pattern's engine may do or
// did).
inline void Opaque(uint64_t units) {
  tls_counts.opaque += units;
  Spend(units);
}
// A payload made of `values` values and `bytes` bytes.
inline void Made(uint64_t values, uint64_t bytes) {
  Counts& c = tls_counts;
  c.payloads += 1;
  c.values += values;
  c.bytes += bytes;
  Spend(weights.payload + values * weights.value + bytes * weights.byte);
}

}  // namespace llx::meter
