/*
 * Builds the plugins that put a request id, system information and the encoded feature set on
 * upstream requests, with SysInfoHeader working out both header values when it is called.
 */
#include "utils/kettix/kettix.h"

#include <algorithm>

#include "vindlux/features.h"

namespace kettix {

namespace {

// A space separates pairs in the header, so one left inside a key or value would read as the start
// of another pair.
std::string Dashed(std::string s) {
  std::replace(s.begin(), s.end(), ' ', '-');
  return s;
}

}  // namespace

std::string XInfoHeader(const std::map<std::string, std::string>& info) {
  std::string out;
  // std::map orders its keys by bytes already.
  for (const auto& [key, value] : info) {
    out += ' ';
    out += Dashed(key);
    out += '/';
    out += Dashed(value);
  }
  // Drops the space written before the first pair; substr(1) on an empty string would throw.
  return out.empty() ? out : out.substr(1);
}

std::shared_ptr<kettix_rpc::plugins::scope::CustomHeaderPlugin> SysInfoHeader(const std::string& features) {
  std::map<std::string, std::string> info = {
      {"vindlux", vindlux::GetVersion()},
      {"build", vindlux::GetBuild()},
      {"PN", "linux"},
  };
  kettix_rpc::Header header = {
      {"User-Agent", {XInfoHeader(info)}},
      {"Zorbel-Features", {vindlux::Features(features).Encode()}},
  };
  return kettix_rpc::plugins::scope::NewCustomHeaderKettixPlugin(std::move(header));
}

std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> DefaultKettixPlugins(const std::string& features) {
  return {kettix_rpc::plugins::scope::NewRequestIDKettixPlugin(), SysInfoHeader(features)};
}

}  // namespace kettix
