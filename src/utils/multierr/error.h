// The error value every package returns.
//
// An Error is a shared, immutable handle to an error object, or nothing ("no
// error"). Copying one is cheap. Error kinds that callers must recognise
// (status errors, "not found", "not ready") derive from ErrorImpl and are
// found again with As<T>() or Is(), which walk the chain of causes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "utils/multierr/abort.h"

namespace multierr {

class Error;

// Base of every error object.
class ErrorImpl {
 public:
  virtual ~ErrorImpl() = default;
  // The error's text, as a user sees it.
  virtual std::string Text() const = 0;
  // The wrapped error, if any.
  virtual Error Cause() const;
};

// [[nodiscard]]: a dropped Error is a failure nobody sees; one ignored on
// purpose is cast to void with the reason beside it.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The text of the error; empty when there is no error.
  std::string Text() const { return impl_ ? impl_->Text() : std::string(); }

  // The wrapped error, or no error.
  Error Cause() const;

  const ErrorImpl* get() const { return impl_.get(); }
  const std::shared_ptr<const ErrorImpl>& shared() const { return impl_; }

  // The first error in the chain (this one, then its causes) of kind T.
  template <class T>
  const T* As() const {
    static_assert(std::is_base_of_v<ErrorImpl, T>);
    for (Error e = *this; e; e = e.Cause()) {
      if (auto* t = dynamic_cast<const T*>(e.get())) return t;
    }
    return nullptr;
  }

  // True when this error, or one of its causes, is the very object `target`.
  bool Is(const Error& target) const;

  // Identity, not text: two errors with the same text are different errors.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorImpl> impl_;
};

// A plain error with a text.
Error New(std::string text);

// An error that puts `message` in front of `cause`: its text is the message,
// ": " and the cause's text. Wrapping no error gives no error.
Error Wrap(Error cause, std::string message);

// Plain error with a message and a cause, as Wrap builds it.
class WithMessage final : public ErrorImpl {
 public:
  WithMessage(Error cause, std::string message);
  std::string Text() const override;
  Error Cause() const override;
  // Same as Cause.
  Error Unwrap() const { return cause_; }
  const std::string& Message() const { return message_; }

 private:
  Error cause_;
  std::string message_;
};

// Either a value or an error. Test it with ok(); reading the value of an
// error Result is a broken invariant and panics.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT: implicit by design
    if (!error_) error_ = New("internal error: Result built from no error");
  }

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }

 private:
  T& Checked() { return const_cast<T&>(std::as_const(*this).Checked()); }
  const T& Checked() const {
    if (!value_) Panic("value of an error Result: " + error_.Text());
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace multierr
