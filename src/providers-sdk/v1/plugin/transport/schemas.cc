#include "providers-sdk/v1/plugin/transport/schemas.h"

#include <atomic>
#include <mutex>

#include <google/protobuf/generated_message_reflection.h>

namespace {

using google::protobuf::internal::DescriptorTable;

// More generated files than a program of this project links.
constexpr int kMaxDeferred = 256;

// Filled before main, on one thread; read by RegisterSchemas.
const DescriptorTable* deferred[kMaxDeferred];
int deferred_count = 0;
std::atomic<bool> registered{false};
std::once_flag register_once;

}  // namespace

// The link's --wrap of protobuf's registration (AddDescriptorsRunner's
// constructor, which every generated file runs before main) sends each call
// here, and the real constructor to __real_. Without the wrap nothing calls
// the first, and the second stays unresolved: weak, so such a program links.
extern "C" {
void __real__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(void* runner,
                                                                                          const DescriptorTable* table)
    __attribute__((weak));

void __wrap__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(
    void* runner, const DescriptorTable* table) {
  if (!registered.load(std::memory_order_acquire) && deferred_count < kMaxDeferred) {
    deferred[deferred_count++] = table;
    return;
  }
  __real__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(runner, table);
}
}

namespace plugin::transport {

void RegisterSchemas() {
  if (registered.load(std::memory_order_acquire)) return;
  std::call_once(register_once, [] {
    // The runner is an empty object; its constructor only registers.
    char runner = 0;
    for (int i = 0; i < deferred_count; ++i) {
      // A file that something used already was registered then, with the
      // files it imports; protobuf skips it here.
      __real__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(&runner, deferred[i]);
    }
    registered.store(true, std::memory_order_release);
  });
}

}  // namespace plugin::transport
