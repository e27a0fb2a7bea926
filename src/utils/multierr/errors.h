// A list of errors that reads as one error.
//
// Built locally with Add, then handed out as an Error (ToError, Deduplicate);
// once handed out it is shared and never changed again, and its text is
// built once: lists nest (a list of errors that are lists), and reading the
// outer text must not build every inner one again.
//
// Lists nest deep (the error of a block call holds the errors of the calls
// inside it), yet their text stays flat: a list writes the reasons of the
// lists it holds, not their texts, so that a reason failing a hundred
// nested calls is written once, not inside a hundred headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  //
  // An error that is itself a list stands for its reasons: the errors, at
  // any depth, that are not lists (a Wrap of a list is one reason, its
  // message being about the whole list). A list that holds lists writes
  // each reason text once, where it first came, and counts the reasons it
  // writes; a list of no lists writes what it holds. What a held list's
  // text left out is left out here too, and counted as that many further
  // reasons.
  std::string Text() const override;

  // No error for an empty list; otherwise a new list, as an Error, with one
  // error per distinct text. Of errors sharing a text the last one stays;
  // the survivors keep the order in which their texts first appeared. The
  // new list holds these errors, lists among them; its text, their reasons.
  Error Deduplicate() const;

  // The list as an Error; no error when the list is empty.
  Error ToError() const;

 private:
  // The text of a list, and what a list holding it takes of it.
  struct Written {
    std::string text;
    // The reasons the text shows, whole (up to a bound), one after
    // another, each ending at its entry in `ends`; `left_out` more come
    // after the first `gap_at` of them, where the text leaves them out.
    std::string shown;
    std::vector<uint32_t> ends;
    size_t gap_at = 0;
    size_t left_out = 0;
  };

  void AddOne(const Error& e) {
    if (!e) return;
    errors_.push_back(e);
    written_.reset();  // a copy of a list handed out grows on its own
  }
  // The list written from its errors and, when given, their texts (one per
  // error).
  static std::shared_ptr<const Written> Write(const std::vector<Error>& errors, std::vector<std::string> texts);
  // A list that is handed out: its text is fixed now.
  static Error Frozen(std::vector<Error> errors, std::vector<std::string> texts);

  std::vector<Error> errors_;
  std::shared_ptr<const Written> written_;  // set once handed out
};

}  // namespace multierr
