/*
 * Builds a field's reply by testing unset first, then null, then encoding the value through
 * RawData, and holds the shared not-ready error.
 */
#include "providers-sdk/v1/plugin/tvalue.h"

#include <memory>

#include "llx/primitive.h"
#include "llx/rawdata.h"

namespace plugin {
namespace {

class notReady final : public multierr::ErrorImpl {
 public:
  std::string Text() const override { return "NotReady"; }
};

}  // namespace

const multierr::Error& NotReady() {
  static const multierr::Error err(std::make_shared<const notReady>());
  return err;
}

// The cast matches by type, and an empty error gives false.
bool IsNotReady(const multierr::Error& err) { return dynamic_cast<const notReady*>(err.get()) != nullptr; }

namespace tvalue_detail {

DataRes ToDataRes(const llx::Value& data, State state, const multierr::Error& error, const types::Type& type) {
  DataRes res;
  // Drops `error` too: a not-ready outcome has state 0, so its reply is empty.
  if (!(state & StateSet)) return res;
  if (state & StateNull) {
    if (error) {
      res.set_error(error.Text());
      res.mutable_data()->set_type(type.bytes());
    } else {
      *res.mutable_data() = llx::NilPrimitive();
    }
    return res;
  }
  llx::RawData raw{type, data, error};
  vindlux::llx::Result result;
  raw.Result(&result);
  // Calling mutable_data() creates the field, so a result without data must skip it.
  if (result.has_data()) res.mutable_data()->Swap(result.mutable_data());
  res.set_error(result.error());
  return res;
}

}  // namespace tvalue_detail
}  // namespace plugin
