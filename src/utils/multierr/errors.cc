#include "utils/multierr/errors.h"

#include <memory>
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

std::string Errors::Text() const {
  std::string out;
  if (errors_.size() == 1) {
    out = "1 error occurred:\n";
  } else {
    out = std::to_string(errors_.size()) + " errors occurred:\n";
  }
  for (const auto& e : errors_) {
    out += "\t* ";
    out += e.Text();
    out += '\n';
  }
  return out;
}

Error Errors::Deduplicate() const {
  if (errors_.empty()) return Error();
  std::unordered_map<std::string, size_t> slot;  // text -> index in out
  std::vector<Error> out;
  for (const auto& e : errors_) {
    auto [it, fresh] = slot.try_emplace(e.Text(), out.size());
    if (fresh) {
      out.push_back(e);
    } else {
      out[it->second] = e;
    }
  }
  return Error(std::make_shared<Errors>(std::move(out)));
}

Error Errors::ToError() const {
  if (errors_.empty()) return Error();
  return Error(std::make_shared<Errors>(*this));
}

}  // namespace multierr
