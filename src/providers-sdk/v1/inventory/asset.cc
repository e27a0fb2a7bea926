/*
 * Names, labels, merges and copies the protobuf records for assets, platforms and connection
 * configurations. MergePlatform hands over to Merge when the asset already has a platform, and
 * PrettyTitle finds its wording through IsFamily and the label tables. Clone works in two phases:
 * the option objects first fill a CloneSettings, and only then is the copy changed. The
 * function-local tables and the label pattern are built on first use and only read afterwards.
 */
#include "providers-sdk/v1/inventory/asset.h"

#include <re2/re2.h>

#include <set>
#include <utility>

#include "logger/logger.h"
#include "providers-sdk/v1/inventory/json.h"
#include "utils/multierr/error.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

// Matches from the start of the key: at most one run of lower-case letters and digits before the
// domain, then the slash. "k8s.zorbel.com/owner" matches, "a.b.zorbel.com/x" does not, because the
// run cannot hold a dot. QuoteMeta keeps the domain's own dot literal.
const RE2& ZorbelLabelPattern() {
  static const RE2* pattern = new RE2("^[a-z0-9]*\\.?" + RE2::QuoteMeta(kMainDomain) + "/");
  return *pattern;
}

std::string JoinBlank(const google::protobuf::RepeatedPtrField<std::string>& items) {
  std::string out;
  for (int i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  return out;
}

// Feeds log fields, so a platform that cannot be marshalled becomes the JSON text null instead of
// raising a second error.
std::string PlatformJSON(const v1::Platform* platform) {
  if (platform == nullptr) return "null";
  auto text = MarshalJSON(*platform);
  return text.ok() ? *text : "null";
}

const std::map<std::string_view, std::string_view>& RuntimeLabels() {
  static const auto* labels = new std::map<std::string_view, std::string_view>{
      {"gcp-vm", "GCP Virtual Machine"},         {"azure-vm", "Azure Virtual Machine"},
      {"vsphere-vm", "vSphere Virtual Machine"}, {"k8s-cluster", "Kubernetes Cluster"},
      {"docker-image", "Docker Image"},          {"k8s-manifest", "Kubernetes Manifest File"},
      {"vsphere-host", "vSphere Host"},          {"aws-ec2-instance", "AWS EC2 Instance"},
      {"docker-container", "Docker Container"},
  };
  return *labels;
}

const std::map<std::string_view, std::string_view>& KindLabels() {
  static const auto* labels = new std::map<std::string_view, std::string_view>{
      {"baremetal", "Bare metal system"},
      {"container", "Container"},
      {"virtualmachine", "Virtual machine"},
      {"container-image", "Container image"},
      {"virtualmachine-image", "Virtual machine image"},
  };
  return *labels;
}

std::string_view LabelOf(const std::map<std::string_view, std::string_view>& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? std::string_view() : it->second;
}

class NoDiscoveryOption final : public CloneOption {
 public:
  void Apply(CloneSettings& settings) const override { settings.noDiscovery = true; }
};

class ParentConnectionOption final : public CloneOption {
 public:
  explicit ParentConnectionOption(uint32_t id) : id_(id) {}
  void Apply(CloneSettings& settings) const override { settings.parentConnectionId = id_; }

 private:
  uint32_t id_;
};

class FiltersOption final : public CloneOption {
 public:
  void Apply(CloneSettings& settings) const override { settings.withFilters = true; }
};

}  // namespace

// The order is tied to the case numbers in PrintableValue: a key added here needs a case with the
// same index there.
const std::vector<std::string>& PrintableKeys() {
  static const auto* keys = new std::vector<std::string>{"name", "platform-id"};
  return *keys;
}

std::string PrintableValue(const v1::Asset* asset, size_t index) {
  switch (index) {
    case 0:
      return HumanName(asset);
    case 1:
      return asset == nullptr ? std::string() : JoinBlank(asset->platform_ids());
    default:
      return "";
  }
}

std::string HumanName(const v1::Asset* asset) {
  if (asset == nullptr) return "";
  if (!asset->has_platform()) return asset->name();
  return asset->name() + " (" + asset->platform().title() + ")";
}

std::string Display(const v1::Asset* asset) { return HumanName(asset); }

void EnsurePlatformID(v1::Asset* asset, const std::vector<std::string>& ids) {
  if (asset == nullptr) return;
  const std::set<std::string> before(asset->platform_ids().begin(), asset->platform_ids().end());
  for (const auto& id : ids) {
    if (!before.contains(id)) asset->add_platform_ids(id);
  }
}

void AddPlatformID(v1::Asset* asset, const std::vector<std::string>& ids) {
  if (asset == nullptr) return;
  for (const auto& id : ids) asset->add_platform_ids(id);
}

// A label already on the asset takes the new value; labels whose keys are not given stay.
void AddLabels(v1::Asset* asset, const std::map<std::string, std::string>& labels) {
  if (asset == nullptr) return;
  for (const auto& [key, value] : labels) (*asset->mutable_labels())[key] = value;
}

void AddAnnotations(v1::Asset* asset, const std::map<std::string, std::string>& annotations) {
  if (asset == nullptr) return;
  for (const auto& [key, value] : annotations) (*asset->mutable_annotations())[key] = value;
}

bool IsZorbelLabel(std::string_view key) {
  return RE2::PartialMatch(re2::StringPiece(key.data(), key.size()), ZorbelLabelPattern());
}

void AddZorbelLabels(v1::Asset* asset, const v1::Asset* other) {
  // With the same record on both sides there is nothing to copy, and the loop would write to the
  // map it is iterating.
  if (asset == nullptr || other == nullptr || asset == other) return;
  for (const auto& [key, value] : other->labels()) {
    if (IsZorbelLabel(key)) (*asset->mutable_labels())[key] = value;
  }
}

void MergePlatform(v1::Asset* asset, std::unique_ptr<v1::Platform> platform) {
  if (asset == nullptr || platform == nullptr) return;
  // Has to be asked first, since mutable_platform would create an empty platform.
  if (asset->has_platform()) {
    Merge(asset->mutable_platform(), platform.get());
    return;
  }
  // The asset takes ownership; release keeps the unique_ptr from deleting the record as well.
  asset->set_allocated_platform(platform.release());
}

void Merge(v1::Platform* target, const v1::Platform* source) {
  if (source == nullptr) return;
  if (target == nullptr) {
    logger::Error()
        .Err(multierr::New("cannot merge into no platform"))
        .Json("target", PlatformJSON(target))
        .Json("source", PlatformJSON(source))
        .Msg("unable to merge platform details");
    return;
  }
  if (target == source) return;
  // An empty text cannot clear a target field: version "22.04" merged with "" stays "22.04".
  auto text = [](const std::string& from, std::string* to) {
    if (!from.empty()) *to = from;
  };
  text(source->name(), target->mutable_name());
  text(source->arch(), target->mutable_arch());
  text(source->title(), target->mutable_title());
  text(source->build(), target->mutable_build());
  text(source->version(), target->mutable_version());
  text(source->kind(), target->mutable_kind());
  text(source->runtime(), target->mutable_runtime());
  // Lists are replaced whole, not joined: target [linux, os] with source [debian] becomes
  // [debian].
  if (!source->family().empty()) *target->mutable_family() = source->family();
  if (!source->technology_url_segments().empty()) {
    *target->mutable_technology_url_segments() = source->technology_url_segments();
  }
  // Maps are joined: keys found only in the target stay, shared keys take the source's value.
  for (const auto& [key, value] : source->labels()) (*target->mutable_labels())[key] = value;
  for (const auto& [key, value] : source->metadata()) (*target->mutable_metadata())[key] = value;
}

bool IsFamily(const v1::Platform* platform, std::string_view family) {
  if (platform == nullptr) return false;
  for (const auto& f : platform->family()) {
    if (f == family) return true;
  }
  return false;
}

std::string PrettyTitle(const v1::Platform* platform) {
  if (platform == nullptr) return "";
  const std::string& title = platform->title();
  if (!IsFamily(platform, "k8s-workload") && !IsFamily(platform, "os")) return title;
  // A runtime that is set but not in the table gives an empty label; the kind is not tried in its
  // place.
  std::string_view label = !platform->runtime().empty() ? LabelOf(RuntimeLabels(), platform->runtime())
                                                        : LabelOf(KindLabels(), platform->kind());
  // Avoids saying a thing twice: the title "Kubernetes" is contained in "Kubernetes Cluster", the
  // label of runtime "k8s-cluster", so the label alone is returned. The comparison is
  // case-sensitive.
  if (title.empty() || label.find(title) != std::string_view::npos) return std::string(label);
  // Also covers the empty label: an empty text is found in every title, so the title returns
  // without a trailing comma.
  if (title.find(label) != std::string::npos) return title;
  return title + ", " + std::string(label);
}

CloneOptionPtr WithoutDiscovery() { return std::make_shared<NoDiscoveryOption>(); }
CloneOptionPtr WithParentConnectionId(uint32_t id) { return std::make_shared<ParentConnectionOption>(id); }
CloneOptionPtr WithFilters() { return std::make_shared<FiltersOption>(); }

std::unique_ptr<v1::Config> Clone(const v1::Config* config, const std::vector<CloneOptionPtr>& options) {
  if (config == nullptr) return nullptr;
  CloneSettings settings;
  // Options only fill in settings, so the order of WithoutDiscovery and WithFilters in the list
  // does not matter; of two parent ids the later wins. Null entries are skipped.
  for (const auto& option : options) {
    if (option) option->Apply(settings);
  }
  auto copy = std::make_unique<v1::Config>(*config);
  copy->set_id(0);
  if (settings.noDiscovery) copy->mutable_discover()->Clear();
  // The setting is an optional, so a parent id of 0 that was given explicitly is still written.
  if (settings.parentConnectionId) copy->set_parent_connection_id(*settings.parentConnectionId);
  // Runs after the clearing above and reads from the untouched source, so both options together
  // give a discovery with the original filter and no targets.
  if (settings.withFilters) {
    auto* filter = copy->mutable_discover()->mutable_filter();
    *filter = config->discover().filter();
  }
  return copy;
}

std::string ToUrl(const v1::Config* config) {
  if (config == nullptr) return "";
  std::string scheme = config->options().contains("tls") ? "tls" : config->type();
  std::string host = config->host();
  if (host.starts_with("sha256:")) {
    constexpr std::string_view kPrefix = "sha256:";
    std::string cleaned;
    // Every occurrence is dropped, not just the leading one: "sha256:absha256:cd" becomes "abcd".
    // Each branch advances i itself, which is why the loop header has no step.
    for (size_t i = 0; i < host.size();) {
      if (host.compare(i, kPrefix.size(), kPrefix) == 0) {
        i += kPrefix.size();
      } else {
        cleaned.push_back(host[i++]);
      }
    }
    host = std::move(cleaned);
  }
  std::string path = config->path();
  // Without the slash, host "h" and path "etc" would run together as "hetc". An empty path adds
  // nothing.
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return scheme + "://" + host + path;
}

}  // namespace inventory
