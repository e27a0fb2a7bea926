// The inventory's JSON readers on arbitrary bytes: whole inventory
// documents, single assets, and the enumeration readers; then the written
// forms of what was read (JSON and YAML) and validation.
//
// Invariants: nothing aborts or throws; a failed read leaves the message as
// it was; what was read writes as strict JSON that reads back to an equal
// message; an enumeration that reads writes a form that reads back to it.
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/util/message_differencer.h>

#include "fuzz_check.h"
#include "providers-sdk/v1/inventory/enums.h"
#include "providers-sdk/v1/inventory/inventory.h"
#include "providers-sdk/v1/inventory/json.h"

namespace {

namespace v1 = ::vindlux::providers::v1;
using google::protobuf::util::MessageDifferencer;

const bool kQuiet = fuzz::Quiet();

// What a failed read must leave untouched.
template <class M>
std::string_view DocFor() {
  if constexpr (std::is_same_v<M, v1::Inventory>) {
    return R"({"metadata":{"name":"before","labels":{"a":"b"}},
      "spec":{"assets":[{"name":"x","connections":[{"host":"h","backend":3}]}]}})";
  } else if constexpr (std::is_same_v<M, v1::Asset>) {
    return R"({"name":"x","labels":{"a":"b"},"connections":[{"host":"h"}],"platform":{"name":"p"}})";
  } else {
    return R"({"host":"h","options":{"k":"v"},"credentials":[{"user":"u","type":"password"}]})";
  }
}

template <class M>
const M& Before() {
  static const M* m = [] {
    auto* out = new M();
    auto err = inventory::UnmarshalJSON(DocFor<M>(), out);
    FUZZ_CHECK(!err, "the prefilled message does not read: " + err.Text());
    return out;
  }();
  return *m;
}

template <class M>
void ReadMessage(std::string_view json) {
  M m = Before<M>();
  if (multierr::Error err = inventory::UnmarshalJSON(json, &m)) {
    FUZZ_CHECK(MessageDifferencer::Equals(m, Before<M>()), "a failed read changed the message: " + err.Text());
  }

  M fresh;
  if (inventory::UnmarshalJSON(json, &fresh)) return;
  auto written = inventory::MarshalJSON(fresh);
  FUZZ_CHECK(written.ok(), "a message read from JSON does not write: " + written.error().Text());
  FUZZ_CHECK(fuzz::ValidJSON(*written), "written form is not JSON: " + fuzz::Show(*written));
  M back;
  multierr::Error again = inventory::UnmarshalJSON(*written, &back);
  FUZZ_CHECK(!again, "written form does not read back: " + again.Text() + " in " + fuzz::Show(*written));
  FUZZ_CHECK(MessageDifferencer::Equals(fresh, back),
             "written form reads back to another message: " + fuzz::Show(*written));

  if constexpr (std::is_same_v<M, v1::Inventory>) {
    (void)inventory::Validate(fresh);
    auto yaml = inventory::ToYAML(fresh);
    (void)yaml;
  }
}

template <class E>
void ReadEnum(std::string_view json) {
  E before = static_cast<E>(7);
  E e = before;
  multierr::Error err = inventory::UnmarshalJSON(&e, json);
  if (err) {
    FUZZ_CHECK(e == before, "a failed enumeration read changed the value");
    return;
  }
  (void)inventory::String(e);
  std::string written = inventory::MarshalJSON(e);
  E back = before;
  multierr::Error again = inventory::UnmarshalJSON(&back, written);
  FUZZ_CHECK(!again, "written enumeration does not read back: " + fuzz::Show(written));
  FUZZ_CHECK(back == e, "written enumeration reads back to another: " + fuzz::Show(written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  ReadMessage<v1::Inventory>(json);
  ReadMessage<v1::Asset>(json);
  ReadMessage<v1::Config>(json);
  ReadEnum<v1::State>(json);
  ReadEnum<v1::AssetCategory>(json);
  ReadEnum<v1::ProviderType>(json);
  return 0;
}
