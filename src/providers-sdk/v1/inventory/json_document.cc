#include "providers-sdk/v1/inventory/json_document.h"

#include <string>
#include <utility>
#include <vector>

namespace inventory::internal {

namespace {

using nlohmann::ordered_json;

// nlohmann's own builder looks every key up among the keys before it (its
// ordered objects are vectors), which makes a parse quadratic in an
// object's size, and lets a key that comes again replace the earlier value.
// This one collects an object's members as they come and puts them in
// place once the object is complete.
class Builder {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  bool null() { return Add(ordered_json()); }
  bool boolean(bool value) { return Add(ordered_json(value)); }
  bool number_integer(number_integer_t value) { return Add(ordered_json(value)); }
  bool number_unsigned(number_unsigned_t value) { return Add(ordered_json(value)); }
  bool number_float(number_float_t value, const string_t&) { return Add(ordered_json(value)); }
  bool string(string_t& value) { return Add(ordered_json(std::move(value))); }
  bool binary(binary_t& value) { return Add(ordered_json::binary(std::move(value))); }
  bool key(string_t& key) {
    open_.back().key = std::move(key);
    return true;
  }
  bool start_object(std::size_t) {
    open_.emplace_back().object = true;
    return true;
  }
  bool start_array(std::size_t) {
    open_.emplace_back().object = false;
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    syntax_ = e.id / 100 == 1;  // nlohmann's parse errors, as against its out-of-range numbers
    position_ = position;
    return false;
  }

  ordered_json& Root() { return root_; }

  multierr::Error Error(std::string_view data) const {
    if (!syntax_) return multierr::New("invalid JSON");
    if (position_ >= data.size() + 1 || data.empty()) return multierr::New("unexpected end of JSON input");
    return multierr::New("invalid JSON at byte " + std::to_string(position_));
  }

 private:
  struct Open {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, ordered_json>> members;
    std::vector<ordered_json> items;
  };

  bool Add(ordered_json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().object) {
      open_.back().members.emplace_back(std::move(open_.back().key), std::move(value));
    } else {
      open_.back().items.push_back(std::move(value));
    }
    return true;
  }

  bool Close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    if (!done.object) {
      ordered_json list(ordered_json::value_t::array);
      list.get_ref<ordered_json::array_t&>() = std::move(done.items);
      return Add(std::move(list));
    }
    ordered_json object(ordered_json::value_t::object);
    // The vector under the ordered map, so that no member is looked up.
    auto& members = static_cast<ordered_json::object_t::Container&>(object.get_ref<ordered_json::object_t&>());
    members.reserve(done.members.size());
    for (auto& [key, value] : done.members) members.emplace_back(std::move(key), std::move(value));
    return Add(std::move(object));
  }

  ordered_json root_;
  std::vector<Open> open_;
  bool syntax_ = true;
  size_t position_ = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the string that begins with the quote at data[at].
size_t SkipString(std::string_view data, size_t at) {
  size_t i = at + 1;
  while (i < data.size() && data[i] != '"') i += data[i] == '\\' ? 2 : 1;
  return std::min(i + 1, data.size());
}

// Past the array or object that begins at data[at].
size_t SkipNested(std::string_view data, size_t at) {
  size_t depth = 0;
  for (size_t i = at; i < data.size();) {
    const char c = data[i];
    if (c == '"') {
      i = SkipString(data, i);
      continue;
    }
    ++i;
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && --depth == 0) return i;
  }
  return data.size();
}

}  // namespace

multierr::Result<ordered_json> ParseDocument(std::string_view data) {
  Builder builder;
  try {
    if (!ordered_json::sax_parse(data.begin(), data.end(), &builder)) return builder.Error(data);
  } catch (const ordered_json::exception&) {
    return multierr::New("invalid JSON");
  }
  return std::move(builder.Root());
}

std::string_view RawValueText(std::string_view data, const ordered_json& root, const ordered_json* node) {
  // The node's place among the document's values in document order (keys
  // are no values), then the value at that place in the text.
  size_t place = 0;
  bool found = false;
  std::vector<const ordered_json*> stack = {&root};
  while (!stack.empty()) {
    const ordered_json* at = stack.back();
    stack.pop_back();
    if (at == node) {
      found = true;
      break;
    }
    ++place;
    if (at->is_structured()) {
      for (auto it = at->crbegin(); it != at->crend(); ++it) stack.push_back(&*it);
    }
  }
  if (!found) return {};

  size_t i = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t count = 0; i < data.size();) {
    const char c = data[i];
    if (IsSpace(c) || c == ',' || c == ':' || c == ']' || c == '}') {
      ++i;
      continue;
    }
    const size_t start = i;
    size_t end;
    if (c == '"') {
      end = SkipString(data, i);
      size_t next = end;
      while (next < data.size() && IsSpace(data[next])) ++next;
      if (next < data.size() && data[next] == ':') {
        i = end;  // a key
        continue;
      }
    } else if (c == '[' || c == '{') {
      if (count++ == place) return data.substr(start, SkipNested(data, start) - start);
      ++i;
      continue;
    } else {
      end = i;
      while (end < data.size() && !IsSpace(data[end]) && data[end] != ',' && data[end] != ']' && data[end] != '}') {
        ++end;
      }
    }
    if (count++ == place) return data.substr(start, end - start);
    i = end;
  }
  return {};
}

}  // namespace inventory::internal
