#include "utils/multierr/errors.h"

#include <memory>
#include <string_view>
#include <unordered_map>

#include "utils/multierr/cut.h"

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
  std::string out = errors.size() == 1 ? "1 error occurred:\n" : std::to_string(errors.size()) + " errors occurred:\n";
  size_t want = out.size();
  for (const auto& t : *texts) want += t.size() + 4;
  out.reserve(want);
  for (const std::string& text : *texts) {
    out += "\t* ";
    out += text;
    out += '\n';
  }
  // Lists nest, and code that feeds a list's error back into the next list
  // (a block call whose block reports its caller's value) doubles the text
  // at every round: past a bound the middle is left out, so that building,
  // comparing and sending a text stays cheap. The start says what failed
  // first, the end holds the innermost cause of the last error.
  return CutMiddle(out, kMaxErrorsText, "\n\t(the middle of this list's text is left out)\n");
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
