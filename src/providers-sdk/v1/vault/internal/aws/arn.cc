/*
 * Converts between the text form of an ARN and its struct. ParseArn cuts the text at colons,
 * String joins the fields again, and IsArn is a trial parse.
 */
#include "providers-sdk/v1/vault/internal/aws/arn.h"

#include <vector>

namespace vault::internal::aws {

namespace {
constexpr std::string_view kPrefix = "arn:";
constexpr size_t kSections = 6;
}  // namespace

std::string Arn::String() const {
  return "arn:" + partition + ":" + service + ":" + region + ":" + account_id + ":" + resource;
}

multierr::Result<Arn> ParseArn(std::string_view text) {
  if (text.substr(0, kPrefix.size()) != kPrefix) return multierr::New("arn: invalid prefix");
  std::vector<std::string_view> sections;
  size_t start = 0;
  // Stops after five cuts so that the resource keeps its own colons: "arn:aws:ssm:eu-west-1:1:a:b"
  // ends with the resource "a:b". Text with fewer colons leaves the loop early and fails the count
  // below. Empty sections are accepted.
  while (sections.size() + 1 < kSections) {
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) break;
    sections.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  sections.push_back(text.substr(start));
  if (sections.size() != kSections) return multierr::New("arn: not enough sections");
  Arn arn;
  arn.partition = std::string(sections[1]);
  arn.service = std::string(sections[2]);
  arn.region = std::string(sections[3]);
  arn.account_id = std::string(sections[4]);
  arn.resource = std::string(sections[5]);
  return arn;
}

bool IsArn(std::string_view text) { return ParseArn(text).ok(); }

}  // namespace vault::internal::aws
