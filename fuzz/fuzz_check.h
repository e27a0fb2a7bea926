// Shared helpers of the fuzz harnesses: invariant checks that end the run
// with a message (libFuzzer keeps the input), and a quiet process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>
#include <nlohmann/json.hpp>

#include "logger/logger.h"

namespace fuzz {

// Ends the run when an invariant does not hold.
#define FUZZ_CHECK(cond, what)                                                  \
  do {                                                                          \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond, ::fuzz::ToText(what)); \
  } while (0)

inline std::string ToText(std::string_view s) { return std::string(s); }

[[noreturn]] inline void Fail(const char* file, int line, const char* cond, const std::string& what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, cond, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Whether `s` is valid UTF-8 (no overlong forms, surrogates or code points
// beyond U+10FFFF).
inline bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = b(i);
    size_t n;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
    }
    if (b0 == 0xE0 && b(i + 1) < 0xA0) return false;
    if (b0 == 0xED && b(i + 1) > 0x9F) return false;
    if (b0 == 0xF0 && b(i + 1) < 0x90) return false;
    if (b0 == 0xF4 && b(i + 1) > 0x8F) return false;
    i += n;
  }
  return true;
}

// Whether `s` is one strict JSON document.
inline bool ValidJSON(std::string_view s) { return nlohmann::json::accept(s.begin(), s.end()); }

// A short printable rendering of bytes for failure messages.
inline std::string Show(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > 200) out += "...";
  return out;
}

// Log lines go nowhere, but are still formatted, and each must be exactly
// one line: outside input must not be able to start a new one.
class LineWriter final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    FUZZ_CHECK(!line.empty() && line.back() == '\n', "log line without its end: " + Show(line));
    FUZZ_CHECK(line.find('\n') == line.size() - 1, "log line holds a line break: " + Show(line));
  }
};

// Silences the process: log lines are checked and dropped, protobuf's own
// complaints are dropped. Call once, from a static initialiser.
inline bool Quiet() {
  logger::InstallConsole(std::make_shared<LineWriter>(), colors::Profile{});
  google::protobuf::SetLogHandler(nullptr);
  return true;
}

// Splits fuzz input into parts: reads one byte-length-prefixed part at a
// time; the last part takes the rest.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : d_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return d_.empty(); }
  uint8_t Byte() {
    if (d_.empty()) return 0;
    auto b = static_cast<uint8_t>(d_[0]);
    d_.remove_prefix(1);
    return b;
  }
  // A part of at most 255 bytes, its length given by the next byte.
  std::string_view Part() {
    size_t n = Byte();
    n = n < d_.size() ? n : d_.size();
    std::string_view out = d_.substr(0, n);
    d_.remove_prefix(n);
    return out;
  }
  std::string_view Rest() {
    std::string_view out = d_;
    d_ = {};
    return out;
  }

 private:
  std::string_view d_;
};

}  // namespace fuzz
