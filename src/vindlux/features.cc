#include "vindlux/features.h"

#include "utils/base64/base64.h"

namespace vindlux {

std::string Features::Encode() const { return base64::StdEncoding(bytes_); }

Context Context::WithFeatures(Features features) const {
  Context c = *this;
  c.features_ = std::move(features);
  return c;
}

Features GetFeatures(const Context& ctx) { return ctx.features() ? *ctx.features() : Features(); }

const std::string& GetVersion() {
  static const std::string version;
  return version;
}

const std::string& GetBuild() {
  static const std::string build;
  return build;
}

}  // namespace vindlux
