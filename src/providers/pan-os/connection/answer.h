// Answers of the PAN-OS XML API: decoding, the failure rule and its texts.
//
// Every answer is a <response> element whose "status" and "code" attributes
// say whether the request worked; the HTTP status says nothing reliable (a
// device answers a bad password with 403 and a broken command with 200), so
// only the XML decides.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace panos::connection {

// Text from the device made fit for an error or a log line: control
// characters (C0, DEL, C1) and the Unicode line and paragraph separators
// are written as escapes ("\x0a", "\u0085"), so a device cannot start a new
// line or drive a terminal. Everything else, backslashes included, stays as
// it is, so escaping twice changes nothing.
std::string EscapeControl(std::string_view text);

// The text of an answer code: empty for 0, 19 and 20, the table's text for
// the known codes, "(<code>) Unknown failure code, operation failed" for
// any other.
std::string CodeText(long long code);

// The failure an answer reports. Its text is what the device said (message
// lines, message, result message or the code's text), cut to an excerpt
// (multierr::Excerpt) and escaped; so are its status and code.
class ApiError final : public multierr::ErrorImpl {
 public:
  ApiError(std::string status, std::string code, std::string text)
      : status_(std::move(status)), code_(std::move(code)), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  // The answer's "status" attribute ("error", "failed", "unauth", ...).
  const std::string& status() const { return status_; }
  // The answer's "code" attribute as sent (escaped); empty when absent.
  const std::string& code() const { return code_; }

 private:
  std::string status_;
  std::string code_;
  std::string text_;
};

// One decoded answer. Cheap to copy; the document is shared and never
// changed after decoding.
class Answer {
 public:
  // Decodes an answer body: XML whose root element is "response". Anything
  // else is an error. No DTD is read and no entity beyond the five
  // predefined ones and character references is expanded.
  static multierr::Result<Answer> Parse(std::string_view body);

  // The failure the answer reports (an ApiError), or no error.
  multierr::Error Failure() const;

  pugi::xml_node Response() const { return doc_->document_element(); }
  // The <result> element; a null node when there is none.
  pugi::xml_node Result() const { return Response().child("result"); }

 private:
  explicit Answer(std::shared_ptr<const pugi::xml_document> doc) : doc_(std::move(doc)) {}
  std::shared_ptr<const pugi::xml_document> doc_;
};

// Parse, then Failure: the error of a body that does not decode or of an
// answer that reports a failure; no error for an answer that succeeded.
multierr::Error CheckAnswer(std::string_view body);

// The text of an element: its own text and CDATA children joined, without
// the text of child elements, trimmed of surrounding white space.
std::string OwnText(pugi::xml_node node);

}  // namespace panos::connection
