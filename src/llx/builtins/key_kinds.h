// The kinds of key that the set operations group list elements by: a key
// is equal exactly when the elements are (key_groups.h).
//
// Templates, so that each operation's loops are compiled for its kind of
// key and read, hash and compare ints and texts without a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "llx/builtins/collections.h"
#include "llx/builtins/kit_text.h"
#include "llx/value.h"

namespace llx::builtins {

// A kind of key: `Key`, a small copyable value; Read(element), the element's
// key, or nothing for an element that equals nothing (not even itself);
// Hash and Equal, which agree: equal keys hash alike; Bytes, the text bytes
// that hashing or comparing the key may read.

struct BoolKeys {
  using Key = bool;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Bool(v); }
  static size_t Hash(Key k) { return k ? 1 : 0; }
  static bool Equal(Key a, Key b) { return a == b; }
  static size_t Bytes(Key) { return 0; }
};

struct IntKeys {
  using Key = int64_t;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Int(v); }
  static size_t Hash(Key k) { return std::hash<int64_t>{}(k); }
  static bool Equal(Key a, Key b) { return a == b; }
  static size_t Bytes(Key) { return 0; }
};

struct FloatKeys {
  using Key = double;
  static std::optional<Key> Read(const Value& v) {
    std::optional<double> f = ValueAccess::Float(v);
    if (!f || std::isnan(*f)) return std::nullopt;
    return *f == 0 ? 0.0 : *f;  // -0 and 0 are one key
  }
  static size_t Hash(Key k) { return std::hash<double>{}(k); }
  static bool Equal(Key a, Key b) { return a == b; }
  static size_t Bytes(Key) { return 0; }
};

struct TextKeys {
  using Key = std::string_view;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::Text(v); }
  static size_t Hash(Key k) { return HashOfText(k); }
  static bool Equal(Key a, Key b) { return SameText(a, b); }
  static size_t Bytes(Key k) { return k.size(); }
};

struct BytesKeys {
  using Key = std::string_view;
  static std::optional<Key> Read(const Value& v) { return ValueAccess::ScoreBytes(v); }
  static size_t Hash(Key k) { return HashOfText(k); }
  static bool Equal(Key a, Key b) { return SameText(a, b); }
  static size_t Bytes(Key k) { return k.size(); }
};

// Times by their instant, whatever their zone.
struct TimeKeys {
  struct Key {
    int64_t unix;
    uint32_t nanos;
    bool operator==(const Key&) const = default;
  };
  static std::optional<Key> Read(const Value& v) {
    const timex_::Time* t = v.if_time();
    if (t == nullptr) return std::nullopt;
    return Key{t->Unix(), t->Nanosecond()};
  }
  static size_t Hash(const Key& k) { return std::hash<int64_t>{}(k.unix) * 31 + std::hash<uint32_t>{}(k.nanos); }
  static bool Equal(const Key& a, const Key& b) { return a == b; }
  static size_t Bytes(const Key&) { return 0; }
};

// Native equality (NativeEqual) over elements of any kind; the key is the
// element itself. Ints and texts, the common elements, are read, hashed
// and compared without a call, even where the loop around them is too
// large for the compiler to inline them by itself. Of other kinds, what
// lies below the element is counted by the walks of collections.h.
struct NativeKeys {
  using Key = const Value*;
  [[gnu::always_inline]] static std::optional<Key> Read(const Value& v) {
    if (v.is(Value::Kind::Int) || v.is(Value::Kind::Text) || EqualsItself(v)) return &v;
    return std::nullopt;
  }
  [[gnu::always_inline]] static size_t Hash(Key v) {
    if (const int64_t* i = v->if_int()) return std::hash<int64_t>{}(*i);
    if (const std::string* t = v->if_text()) return HashOfText(*t);
    return NativeHash(*v);
  }
  [[gnu::always_inline]] static bool Equal(Key a, Key b) {
    if (a->kind() != b->kind()) return false;
    if (const int64_t* i = a->if_int()) return *i == *b->if_int();
    if (const std::string* t = a->if_text()) return SameText(*t, *b->if_text());
    return NativeEqualWalked(*a, *b);
  }
  [[gnu::always_inline]] static size_t Bytes(Key v) {
    const std::string* t = v->if_text();
    return t != nullptr ? t->size() : 0;
  }
};

// g(matches), where matches(element) tells whether the element's key equals
// `key`: for native keys a test made for the key's kind, so that a scan for
// an int or a text is the bare comparison. The scan counts what it reads.
template <class Keys, class G>
auto WithMatcher(const typename Keys::Key& key, G&& g) {
  if constexpr (std::is_same_v<Keys, NativeKeys>) {
    if (const int64_t* i = key->if_int()) {
      return g([x = *i](const Value& v) {
        const int64_t* y = v.if_int();
        return y != nullptr && *y == x;
      });
    }
    if (const std::string* t = key->if_text()) {
      return g([s = std::string_view(*t)](const Value& v) {
        const std::string* u = v.if_text();
        return u != nullptr && SameText(*u, s);
      });
    }
    return g([key](const Value& v) { return NativeEqualWalked(v, *key); });
  } else {
    return g([&key](const Value& v) {
      std::optional<typename Keys::Key> k = Keys::Read(v);
      return k && Keys::Equal(*k, key);
    });
  }
}

}  // namespace llx::builtins
