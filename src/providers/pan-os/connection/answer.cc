/*
 * Turns the bytes of a device's answer into a parsed document or into an error whose text is fit
 * for a log. Parse checks the XML and its root element, Failure then judges the root's attributes
 * and searches for a message, and CheckAnswer runs both for callers that need only the verdict.
 * Device text bound for an error is cut by multierr::Excerpt before EscapeControl sees it, so the
 * cut cannot split an escape.
 */
#include "providers/pan-os/connection/answer.h"

#include <charconv>
#include <optional>

#include "utils/multierr/cut.h"

namespace panos::connection {

namespace {

// The result is a view into the caller's text and must not outlive it; input made only of blanks
// gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<long long> ParseCode(std::string_view text) {
  text = TrimSpace(text);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole trimmed text must be one number: "7" gives 7, "7a" leaves the end unreached, and a
  // number too large for long long sets ec, so the last two give no value.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The <line> children of `msg`, each trimmed, joined with " | "; lines that
// are blank after trimming are left out.
std::string Lines(pugi::xml_node msg) {
  std::string out;
  for (pugi::xml_node line : msg.children("line")) {
    std::string text = OwnText(line);
    if (text.empty()) continue;
    if (!out.empty()) out += " | ";
    out += text;
  }
  return out;
}

}  // namespace

std::string EscapeControl(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      // Each half of the byte picks one hex digit: 0x1b splits into 1 and 11 and is written
      // "\x1b".
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      continue;
    }
    // C1 controls as UTF-8: C2 80 .. C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      // C2 also leads printable characters such as C2 A9, so the second byte decides; outside this
      // range both bytes are copied unchanged.
      if (d >= 0x80 && d <= 0x9f) {
        out += "\\u00";
        out += kHex[d >> 4];
        out += kHex[d & 15];
        ++i;
        continue;
      }
    }
    // U+2028 and U+2029: E2 80 A8 / E2 80 A9.
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      auto d = static_cast<unsigned char>(text[i + 2]);
      if (d == 0xa8 || d == 0xa9) {
        out += d == 0xa8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string CodeText(long long code) {
  switch (code) {
    case 0:
    case 19:
    case 20:
      return "";
    case 1:
      return "Unknown command";
    case 2:
    case 3:
    case 4:
    case 5:
    case 11:
      return "Internal error (" + std::to_string(code) + ") encountered";
    case 6:
      return "Bad Xpath";
    case 7:
      return "Object not found";
    case 8:
      return "Object not unique";
    case 10:
      return "Reference count not zero";
    case 12:
      return "Invalid object";
    case 14:
      return "Operation not possible";
    case 15:
      return "Operation denied";
    case 16:
      return "Unauthorized";
    case 17:
      return "Invalid command";
    case 18:
      return "Malformed command";
    case 22:
      return "Session timed out";
    default:
      // Gaps in the table end here too: 13 gives "(13) Unknown failure code, operation failed".
      return "(" + std::to_string(code) + ") Unknown failure code, operation failed";
  }
}

std::string OwnText(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return std::string(TrimSpace(text));
}

multierr::Result<Answer> Answer::Parse(std::string_view body) {
  // pugixml documents cannot be copied, so copies of an Answer share this one; nodes are mere
  // handles into it and are valid only while it lives.
  auto doc = std::make_shared<pugi::xml_document>();
  // parse_default reads no DOCTYPE (it is skipped, never expanded) and
  // decodes only the predefined entities and character references.
  pugi::xml_parse_result parsed = doc->load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    return multierr::New(std::string("could not decode the XML answer: ") + parsed.description() + " at offset " +
                         std::to_string(parsed.offset));
  }
  pugi::xml_node root = doc->document_element();
  if (std::string_view(root.name()) != "response") {
    return multierr::New("unexpected XML answer: root element <" + EscapeControl(multierr::Excerpt(root.name())) +
                         "> in place of <response>");
  }
  return Answer(std::move(doc));
}

multierr::Error Answer::Failure() const {
  // In pugixml a missing element or attribute is a null handle with the value "", so the lookups
  // below need no checks.
  pugi::xml_node response = Response();
  std::string_view status = response.attribute("status").value();
  std::string_view code_text = TrimSpace(response.attribute("code").value());
  std::optional<long long> code = ParseCode(code_text);
  bool failed = status == "failed" || status == "error";
  // A code can overrule the status: "success" with code "7" is a failure, and so is a code that is
  // not a number. Without a code the status alone decides.
  if (!code_text.empty() && !(code && (*code == 0 || *code == 19 || *code == 20))) failed = true;
  if (!failed) return multierr::Error();

  pugi::xml_node msg = response.child("msg");
  std::string text = Lines(msg);
  // A message without <line> children, or with only blank ones, still counts through its own text.
  if (text.empty()) text = OwnText(msg);
  if (text.empty()) {
    pugi::xml_node result_msg = response.child("result").child("msg");
    text = Lines(result_msg);
    if (text.empty()) text = OwnText(result_msg);
  }
  if (text.empty() && !code_text.empty()) {
    // CodeText takes a number, so a code that did not parse is quoted as it was sent.
    text = code ? CodeText(*code) : "(" + std::string(code_text) + ") Unknown failure code, operation failed";
  }
  // What the device said may be as long as its answer.
  return multierr::Error(std::make_shared<ApiError>(EscapeControl(multierr::Excerpt(status)),
                                                    EscapeControl(multierr::Excerpt(code_text)),
                                                    EscapeControl(multierr::Excerpt(text))));
}

multierr::Error CheckAnswer(std::string_view body) {
  auto answer = Answer::Parse(body);
  if (!answer.ok()) return answer.error();
  return answer->Failure();
}

}  // namespace panos::connection
