/*
 * Builds chains of shared error objects: New makes a link without a cause, Wrap puts a message in
 * front of an existing chain, and Is follows Cause until it yields no error.
 */
#include "utils/multierr/error.h"

namespace multierr {

namespace {

class PlainError final : public ErrorImpl {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error ErrorImpl::Cause() const { return Error(); }

Error Error::Cause() const { return impl_ ? impl_->Cause() : Error(); }

bool Error::Is(const Error& target) const {
  // The loop below never visits an absent error, so an absent target is settled here: it matches
  // only when this error is absent too.
  if (!target) return !*this;
  for (Error e = *this; e; e = e.Cause()) {
    if (e.impl_ == target.impl_) return true;
  }
  return false;
}

Error New(std::string text) { return Error(std::make_shared<PlainError>(std::move(text))); }

WithMessage::WithMessage(Error cause, std::string message) : cause_(std::move(cause)), message_(std::move(message)) {}

std::string WithMessage::Text() const { return message_ + ": " + cause_.Text(); }

Error WithMessage::Cause() const { return cause_; }

Error Wrap(Error cause, std::string message) {
  if (!cause) return Error();
  return Error(std::make_shared<WithMessage>(std::move(cause), std::move(message)));
}

}  // namespace multierr
