// The PAN-OS answer check on arbitrary bytes: decoding, the failure rule,
// the texts taken from the answer, and the device's version text.
//
// Invariants: nothing aborts or throws; CheckAnswer agrees with Parse and
// Failure; every error text is free of control characters (a device cannot
// start a log line of its own); escaping is idempotent; a version that
// parses prints a text that parses back to the same version.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "providers/pan-os/connection/answer.h"
#include "providers/pan-os/connection/version.h"

namespace {

using namespace panos::connection;

const bool kQuiet = fuzz::Quiet();

// C0 controls, DEL, C1 controls in UTF-8, and U+2028/U+2029.
bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
    if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      auto d = static_cast<unsigned char>(s[i + 2]);
      if (d == 0xa8 || d == 0xa9) return true;
    }
  }
  return false;
}

void CheckErrorText(const multierr::Error& err) {
  if (!err) return;
  std::string text = err.Text();
  FUZZ_CHECK(!HasControl(text), "error text holds a control character: " + fuzz::Show(text));
  if (auto* api = err.As<ApiError>()) {
    FUZZ_CHECK(!HasControl(api->status()), "status holds a control character: " + fuzz::Show(api->status()));
    FUZZ_CHECK(!HasControl(api->code()), "code holds a control character: " + fuzz::Show(api->code()));
  }
}

void CheckVersion(std::string_view text) {
  auto v = ParseVersion(text);
  if (!v.ok()) {
    CheckErrorText(v.error());
    return;
  }
  std::string printed = v->String();
  auto again = ParseVersion(printed);
  FUZZ_CHECK(again.ok(), "printed version does not parse: " + fuzz::Show(printed));
  FUZZ_CHECK(*again == *v, "printed version parses to another: " + fuzz::Show(printed));
  FUZZ_CHECK(v->AtLeast(v->major, v->minor, v->patch), "a version is not at least itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  std::string escaped = EscapeControl(body);
  FUZZ_CHECK(!HasControl(escaped), "escaped text holds a control character: " + fuzz::Show(escaped));
  FUZZ_CHECK(EscapeControl(escaped) == escaped, "escaping twice changes the text: " + fuzz::Show(body));

  multierr::Error checked = CheckAnswer(body);
  CheckErrorText(checked);

  auto answer = Answer::Parse(body);
  if (!answer.ok()) {
    FUZZ_CHECK(static_cast<bool>(checked), "CheckAnswer passes a body that does not decode");
    CheckErrorText(answer.error());
  } else {
    multierr::Error failure = answer->Failure();
    FUZZ_CHECK(static_cast<bool>(failure) == static_cast<bool>(checked), "CheckAnswer disagrees with Failure");
    if (failure) {
      FUZZ_CHECK(failure.As<ApiError>() != nullptr, "a failure that is no ApiError");
      FUZZ_CHECK(failure.Text() == checked.Text(), "CheckAnswer and Failure differ in text");
    }
    CheckErrorText(failure);

    // What the connection reads from answers: texts of the result's
    // children, the system record and its version.
    pugi::xml_node result = answer->Result();
    (void)OwnText(answer->Response());
    (void)OwnText(result);
    (void)OwnText(result.child("key"));
    for (pugi::xml_node entry : result.child("plugins").children("entry")) {
      (void)OwnText(entry.child("name"));
      (void)OwnText(entry.child("version"));
    }
    for (pugi::xml_node child : result.child("system").children()) {
      if (child.type() != pugi::node_element) continue;
      std::string text;
      for (pugi::xml_node t : child.children()) {
        if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
      }
      if (std::string_view(child.name()) == "sw-version") CheckVersion(text);
    }
  }

  CheckVersion(body);
  (void)CodeText(static_cast<long long>(size) - 64);
  return 0;
}
