// A list of errors that reads as one error.
//
// Built locally with Add, then handed out as an Error (ToError, Deduplicate);
// once handed out it is shared and never changed again.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/multierr/error.h"

namespace multierr {

class Errors final : public ErrorImpl {
 public:
  Errors() = default;
  explicit Errors(std::vector<Error> errors);

  // Appends every error that is present, in order; absent ones are skipped.
  template <class... Es>
  void Add(const Es&... errors) {
    static_assert((std::is_convertible_v<const Es&, const Error&> && ...));
    (AddOne(errors), ...);
  }

  // A new list of the errors, in order, for which `drop` is false.
  Errors Filter(const std::function<bool(const Error&)>& drop) const;

  bool IsEmpty() const { return errors_.empty(); }
  const std::vector<Error>& errors() const { return errors_; }

  // "1 error occurred:\n" or "<n> errors occurred:\n", then "\t* <text>\n"
  // per error.
  std::string Text() const override;

  // No error for an empty list; otherwise a new list, as an Error, with one
  // error per distinct text. Of errors sharing a text the last one stays;
  // the survivors keep the order in which their texts first appeared.
  Error Deduplicate() const;

  // The list as an Error; no error when the list is empty.
  Error ToError() const;

 private:
  void AddOne(const Error& e) {
    if (e) errors_.push_back(e);
  }

  std::vector<Error> errors_;
};

}  // namespace multierr
