// A list of errors that reads as one error.
//
// Built locally with Add, then handed out as an Error (ToError, Deduplicate);
// once handed out it is shared and never changed again, and its text is
// built once: lists nest (a list of errors that are lists), and reading the
// outer text must not build every inner one again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/multierr/error.h"

namespace multierr {

// The most bytes of a list's text (see Errors::Text).
inline constexpr size_t kMaxErrorsText = 2 * 1024;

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
  // per error; of a text longer than kMaxErrorsText bytes the middle is
  // left out, in its place "\n\t(the middle of this list's text is left
  // out)\n".
  std::string Text() const override;

  // No error for an empty list; otherwise a new list, as an Error, with one
  // error per distinct text. Of errors sharing a text the last one stays;
  // the survivors keep the order in which their texts first appeared.
  Error Deduplicate() const;

  // The list as an Error; no error when the list is empty.
  Error ToError() const;

 private:
  void AddOne(const Error& e) {
    if (!e) return;
    errors_.push_back(e);
    text_.reset();  // a copy of a list handed out grows on its own
  }
  // The text of the list, from the texts of its errors.
  static std::string Compose(const std::vector<Error>& errors, const std::vector<std::string>* texts);
  // A list that is handed out: its text is fixed now.
  static Error Frozen(std::vector<Error> errors, const std::vector<std::string>* texts);

  std::vector<Error> errors_;
  std::optional<std::string> text_;  // set once handed out
};

}  // namespace multierr
