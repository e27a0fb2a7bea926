// The framework's feature list, the call context that carries it, and the
// framework's version and build strings.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vindlux {

// Feature flags, one byte each.
class Features {
 public:
  Features() = default;
  explicit Features(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  // Standard base64 with "=" padding; the empty list gives "".
  std::string Encode() const;

 private:
  std::string bytes_;
};

// What a call carries along besides its arguments. Cheap to copy.
class Context {
 public:
  Context() = default;
  // A copy of this context that carries `features`.
  Context WithFeatures(Features features) const;
  const std::optional<Features>& features() const { return features_; }

 private:
  std::optional<Features> features_;
};

// The feature list the context carries, or an empty one.
Features GetFeatures(const Context& ctx);

// The framework's version and build strings; nothing sets them, so both are
// empty.
const std::string& GetVersion();
const std::string& GetBuild();

}  // namespace vindlux
