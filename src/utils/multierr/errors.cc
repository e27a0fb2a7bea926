#include "utils/multierr/errors.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace multierr {

Errors::Errors(std::vector<Error> errors) {
  errors_.reserve(errors.size());
  for (auto& e : errors) AddOne(e);
}

Errors Errors::Filter(const std::function<bool(const Error&)>& drop) const {
  Errors out;
  for (const auto& e : errors_) {
    if (!drop(e)) out.errors_.push_back(e);
  }
  return out;
}

std::string Errors::Compose(const std::vector<Error>& errors, const std::vector<std::string>* texts) {
  std::vector<std::string> own;
  if (texts == nullptr) {
    own.reserve(errors.size());
    for (const auto& e : errors) own.push_back(e.Text());
    texts = &own;
  }
  static constexpr std::string_view kCut = "\n\t(the rest of this list's text is left out)\n";
  std::string head = errors.size() == 1 ? "1 error occurred:\n" : std::to_string(errors.size()) + " errors occurred:\n";
  size_t want = head.size();
  for (const auto& t : *texts) want += t.size() + 4;
  std::string out;
  out.reserve(std::min(want, kMaxErrorsText + kCut.size()));
  out = std::move(head);
  // Lists nest, and code that feeds a list's error back into the next list
  // (a block call whose block reports its caller's value) doubles the text
  // at every round: past a bound the rest is left out, so that building,
  // comparing and sending a text stays cheap.
  for (const std::string& text : *texts) {
    if (out.size() + text.size() + 4 > kMaxErrorsText) {
      out += "\t* ";
      out.append(text, 0, kMaxErrorsText - std::min(kMaxErrorsText, out.size()));
      out += kCut;
      break;
    }
    out += "\t* ";
    out += text;
    out += '\n';
  }
  return out;
}

Error Errors::Frozen(std::vector<Error> errors, const std::vector<std::string>* texts) {
  auto list = std::make_shared<Errors>();
  list->text_ = Compose(errors, texts);
  list->errors_ = std::move(errors);
  return Error(std::move(list));
}

std::string Errors::Text() const {
  if (text_) return *text_;
  return Compose(errors_, nullptr);
}

Error Errors::Deduplicate() const {
  if (errors_.empty()) return Error();
  std::unordered_map<std::string, size_t> slot;  // text -> index in out
  std::vector<Error> out;
  std::vector<std::string> texts;
  for (const auto& e : errors_) {
    std::string text = e.Text();
    auto [it, fresh] = slot.try_emplace(text, out.size());
    if (fresh) {
      out.push_back(e);
      texts.push_back(std::move(text));
    } else {
      out[it->second] = e;
    }
  }
  return Frozen(std::move(out), &texts);
}

Error Errors::ToError() const {
  if (errors_.empty()) return Error();
  return Frozen(errors_, nullptr);
}

}  // namespace multierr
