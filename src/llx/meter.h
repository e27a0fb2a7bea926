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
  uint64_t released = 0;  // bytes of values made here that nothing holds any more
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

inline void Walked(uint64_t n) { tls_counts.walked += n; }
inline void Hashed(uint64_t n) { tls_counts.hashed += n; }
inline void Scanned(uint64_t n) { tls_counts.scanned += n; }

}  // namespace llx::meter
