// The string methods ("contains", "in", "find", the case changes, "length",
// "lines", "split", "trim") and the stringslice comparisons.
#include "llx/builtins/string_methods.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "llx/builtins/collections.h"
#include "llx/builtins/kit_build.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"
#include "llx/primitive.h"
#include "utils/utf8/utf8.h"

namespace llx::builtins {

using operand::Text;

namespace {

const types::Type& StringList() {
  static const types::Type t = types::Array(types::String());
  return t;
}

RawDataPtr TextData(std::string s) { return NewRawData(types::String(), Value::Text(std::move(s))); }
RawDataPtr TextList(ValueList l) { return NewRawData(StringList(), Value::List(std::move(l))); }

// The texts that `each` cuts `s` into, as a list (kit_build.h, CutText).
template <class Each>
Outcome Parts(Executor& e, std::string_view s, const Each& each) {
  multierr::Result<ValueList> parts = CutText(e, s, each);
  if (!parts.ok()) return Fail(parts.error());
  return Done(TextList(std::move(parts).value()));
}

// The type of a null receiver's typed null: its own.
const types::Type& OwnType(const RawDataPtr& bound) { return bound ? bound->Type : types::String(); }

// The receiver's text; a receiver of another kind fails the call.
multierr::Result<std::string_view> BoundText(const Value& v) {
  if (auto s = Text::Read(v)) return *s;
  return WrongOperand(true, Text::kLabel);
}

// The argument of a method that needs a text.
multierr::Result<std::string_view> TextArgument(const Value& v, std::string_view name, std::string_view label) {
  if (auto s = Text::Read(v)) return *s;
  return WrongArgument(name, label);
}

// The label that names the list a "contains" row expects.
std::string_view ListLabel(ElementTest test) {
  if (test == opStringContainsString) return "[]string";
  if (test == opStringContainsDict) return "[]dict";
  if (test == opStringContainsInt) return "[]int";
  if (test == opStringContainsRegex) return "[]regex";
  return "[]";
}

}  // namespace

// ---- "contains" ------------------------------------------------------------------

BoolResult opStringContainsString(std::string_view text, const Value& value) {
  auto s = Text::Read(value);
  return s && TextContains(text, *s);
}

BoolResult opStringContainsDict(std::string_view text, const Value& value) {
  if (auto i = operand::Int::Read(value)) return TextContains(text, IntText(*i));
  if (auto f = operand::Float::Read(value)) return TextContains(text, FloatString(*f));
  if (auto s = Text::Read(value)) return TextContains(text, *s);
  return false;
}

BoolResult opStringContainsInt(std::string_view text, const Value& value) {
  auto i = operand::Int::Read(value);
  return i && TextContains(text, IntText(*i));
}

BoolResult opStringContainsRegex(std::string_view text, const Value& value) {
  auto pattern = operand::Pattern::Read(value);
  if (!pattern) return false;
  return PatternMatches(*pattern, text);
}

namespace {

// The receiver's text and the resolved argument of a "contains" row, or the
// outcome that ends the call first.
struct ContainsCall {
  std::string_view text;
  const Value* arg = nullptr;
  std::optional<Outcome> done;
};

ContainsCall StartContains(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, Outcome& arg) {
  ContainsCall c;
  const Value* v = NativeOf(bound);
  if (v == nullptr) {
    c.done = Done(BoolFalseData());
    return c;
  }
  auto text = BoundText(*v);
  if (!text.ok()) {
    c.done = Fail(text.error());
    return c;
  }
  c.text = *text;
  arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) {
    c.done = PassOn(arg);
    return c;
  }
  c.arg = NativeOf(arg.value);
  if (c.arg == nullptr) c.done = Done(BoolFalseData());
  return c;
}

}  // namespace

Outcome stringContainsOther(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, ElementTest test) {
  Outcome arg;
  ContainsCall c = StartContains(e, bound, chunk, ref, arg);
  if (c.done) return *c.done;
  BoolResult found = test(c.text, *c.arg);
  if (!found.ok()) return Fail(found.error());
  return Done(FreshBool(*found));
}

Outcome stringContainsArrayOther(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                                 ElementTest test) {
  Outcome arg;
  ContainsCall c = StartContains(e, bound, chunk, ref, arg);
  if (c.done) return *c.done;
  const ValueList* list = c.arg->if_list();
  if (list == nullptr) return Fail(WrongArgument("contains", ListLabel(test)));
  BoolResult found = false;
  AnyElement(*list, [&](const Value& element) {
    found = test(c.text, element);
    return !found.ok() || *found;
  });
  if (!found.ok()) return Fail(found.error());
  return Done(FreshBool(*found));
}

// ---- "in" and "notIn" ------------------------------------------------------------

namespace {

Outcome Membership(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref, bool in) {
  const RawDataPtr& found = in ? BoolTrueData() : BoolFalseData();
  const RawDataPtr& missing = in ? BoolFalseData() : BoolTrueData();
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(missing);
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* a = NativeOf(arg.value);
  if (a == nullptr) return Done(missing);
  const ValueList* list = a->if_list();
  if (list == nullptr) return Fail(WrongArgument(in ? "in" : "notIn", "[]string"));
  // Counted whole: each element may be compared with the whole text; a
  // long text is read a piece at a time.
  bool invalid = false;
  const bool stopped = AnyElement(
      *list,
      [&](const Value& element) {
        auto s = Text::Read(element);
        invalid = !s;
        return !s || SameText(*s, *text);
      },
      text->size());
  if (invalid) return Fail(multierr::New("invalid type in array"));
  return Done(stopped ? found : missing);
}

}  // namespace

Outcome stringInArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return Membership(e, bound, chunk, ref, true);
}

Outcome stringNotInArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return Membership(e, bound, chunk, ref, false);
}

// ---- "find" ----------------------------------------------------------------------

Outcome stringFindV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TextList({}));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* a = NativeOf(arg.value);
  if (a == nullptr) return Done(TextList({}));
  auto pattern = TextArgument(*a, "find", "regex");
  if (!pattern.ok()) return Fail(pattern.error());
  auto re = CompilePattern(*pattern);
  if (!re.ok()) return Fail(re.error());

  const std::string_view s = *text;
  const RE2& pattern_re = **re;
  return Parts(e, s, [&](const auto& part) {
    Searches searches(pattern_re, s);
    size_t pos = 0;
    // Where the previous match ended; none yet.
    size_t prev_end = std::string_view::npos;
    while (pos <= s.size()) {
      re2::StringPiece m;
      if (!searches.Next(pos, &m)) return;
      const size_t start = static_cast<size_t>(m.data() - s.data());
      const size_t end = start + m.size();
      bool accept = true;
      if (end == pos) {
        // An empty match here: not counted right after a match, and the
        // search goes on one character further.
        accept = start != prev_end;
        pos += pos < s.size() ? utf8::Decode(s, pos).width : 1;
      } else {
        pos = end;
      }
      prev_end = end;
      if (accept && !part(start, end)) return;
    }
  });
}

// ---- case changes ------------------------------------------------------------------

namespace {

// A simple case mapping, ICU's: one code point for one, each character on
// its own, so that a text mapped a piece at a time is the text mapped
// whole. The ASCII letters from `from` to `from` + 25 are shifted by
// `shift` without asking ICU, and U+FFFD, which an invalid byte reads as,
// maps to itself.
struct CaseMap {
  UChar32 (*map)(UChar32);
  char from;
  int shift;

  char Ascii(char c) const { return c >= from && c <= static_cast<char>(from + 25) ? static_cast<char>(c + shift) : c; }
  char32_t Of(char32_t c) const {
    return c == utf8::kReplacement ? c : static_cast<char32_t>(map(static_cast<UChar32>(c)));
  }
};

// Maps the characters of `s` that begin in [at, stop), the last of which
// may end past `stop`; each is decoded where it begins, as in the whole
// text. Adds the bytes they map to to `*bytes`, writing them at `out` +
// `*bytes` when `kWrite`; where the next character begins.
template <bool kWrite>
size_t MapCharacters(const CaseMap& m, std::string_view s, size_t at, size_t stop, char* out, size_t* bytes) {
  size_t n = *bytes;
  while (at < stop) {
    const char c = s[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      if constexpr (kWrite) out[n] = m.Ascii(c);
      ++n;
      ++at;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(s, at);
    const char32_t mapped = m.Of(d.value);
    if constexpr (kWrite) {
      n += utf8::Encode(mapped, out + n);
    } else {
      n += utf8::EncodedWidth(mapped);
    }
    at += d.width;
  }
  *bytes = n;
  return at;
}

// One pass over `s` a piece at a time: each piece is priced before it is
// read (ICU counts nothing itself), and none is read once the thread is
// halted. The bytes the characters map to, written at `out` when
// `kWrite`; whether the pass went to the end.
template <bool kWrite>
bool MapPass(const CaseMap& m, std::string_view s, char* out, size_t* bytes) {
  *bytes = 0;
  for (size_t at = 0; at < s.size();) {
    const size_t stop = std::min(s.size(), at + kCasePiece);
    const std::string_view piece = s.substr(at, stop - at);
    const bool ascii = PriceCasePiece(piece);
    if (meter::Halted()) return false;
    if (ascii) {
      // A piece of ASCII maps byte for byte, and its next character begins
      // at `stop`.
      if constexpr (kWrite) {
        for (size_t i = at; i < stop; ++i) out[*bytes + i - at] = m.Ascii(s[i]);
      }
      *bytes += stop - at;
      at = stop;
    } else {
      at = MapCharacters<kWrite>(m, s, at, stop, out, bytes);
    }
  }
  return true;
}

// `s` mapped by `m`. The execution is asked whether it may hold the mapped
// text (an invalid byte becomes three) before the text is made, and the
// text holds no more than it needs: a text of one piece is mapped into
// room for the most it can become (three bytes a byte) and copied out; of
// a longer one, which that room could not spare, the length of the mapped
// text is found first, and it is written into a text of that length.
// Empty once the thread is halted: the call's value is refused then.
multierr::Result<std::string> MapCase(Executor& e, std::string_view s, const CaseMap& m) {
  if (s.size() <= kCasePiece) {
    const std::unique_ptr<char[]> room(new char[3 * s.size() + 4]);
    size_t length = 0;
    if (!MapPass<true>(m, s, room.get(), &length)) return std::string();
    if (multierr::Error err = e.WillBuild(0, NewTextBytes(length))) return err;
    return std::string(room.get(), length);
  }
  size_t length = 0;
  if (!MapPass<false>(m, s, nullptr, &length)) return std::string();
  if (multierr::Error err = e.WillBuild(0, NewTextBytes(length))) return err;
  std::string out(length, '\0');
  size_t written = 0;
  if (!MapPass<true>(m, s, out.data(), &written)) return std::string();
  return out;
}

Outcome CaseChange(Executor& e, const RawDataPtr& bound, const CaseMap& m) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TypedNull(OwnType(bound)));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  multierr::Result<std::string> mapped = MapCase(e, *text, m);
  if (!mapped.ok()) return Fail(mapped.error());
  return Done(TextData(std::move(mapped).value()));
}

}  // namespace

Outcome stringDowncaseV2(Executor& e, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return CaseChange(e, bound, CaseMap{u_tolower, 'A', 'a' - 'A'});
}

Outcome stringUpcaseV2(Executor& e, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return CaseChange(e, bound, CaseMap{u_toupper, 'a', 'A' - 'a'});
}

namespace {

// The bytes that camelcase's pattern (CamelcaseRegex) takes for its
// separators, asked of the pattern itself once: an ASCII byte is one when
// it and a letter are a match. Its classes ([[:punct:]] and \s) hold
// ASCII only, so no byte of a longer character is one, and a run of them
// is read byte by byte.
const std::array<bool, 128>& Separators() {
  static const std::array<bool, 128> table = [] {
    std::array<bool, 128> t{};
    for (size_t c = 0; c < t.size(); ++c) {
      t[c] = RE2::FullMatch(std::string{static_cast<char>(c), 'a'}, CamelcaseRegex());
    }
    return t;
  }();
  return table;
}

bool IsSeparator(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && Separators()[b];
}

// Whether the character of `width` bytes at `at`, right after a separator,
// is a letter as the pattern's \p{L} says: of ASCII, A to Z and a to z;
// any other is asked of the pattern, anchored at the separator before it
// (RE2 counts nothing itself: the question is priced).
bool LetterAfterSeparator(std::string_view s, size_t at, size_t width) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  meter::Opaque(kCamelLetterPrice);
  return CamelcaseRegex().Match(re2::StringPiece(s.data(), s.size()), at - 1, at + width, RE2::ANCHOR_BOTH, nullptr, 0);
}

}  // namespace

// The pattern's matches, a run of separators and the letter after it, are
// found by reading the text a piece at a time, each priced before it is
// read: none is read once the thread is halted.
Outcome stringCamelcaseV2(Executor& e, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TypedNull(OwnType(bound)));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  const std::string_view s = *text;
  // The text made is no longer than `s`: each match drops a separator or
  // more, and its letter's title form is at most a byte longer.
  if (multierr::Error err = e.WillBuild(0, NewTextBytes(s.size()))) return Fail(err);
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;                    // what of `s` is in `out`, or was dropped
  size_t run = std::string_view::npos;  // where the separators before `at` begin
  for (size_t at = 0; at < s.size();) {
    const size_t stop = std::min(s.size(), at + kCasePiece);
    meter::Scanned(stop - at);
    meter::Opaque((stop - at) * kCamelBytePrice);
    if (meter::Halted()) return Done(TextData(std::string()));
    while (at < stop) {
      if (IsSeparator(s[at])) {
        if (run == std::string_view::npos) run = at;
        ++at;
        continue;
      }
      if (run == std::string_view::npos) {
        ++at;  // a byte of no separator, or of a longer character
        continue;
      }
      const utf8::Decoded d = utf8::Decode(s, at);
      if (LetterAfterSeparator(s, at, d.width)) {
        meter::Opaque(kCamelMatchPrice);
        out.append(s.substr(copied, run - copied));
        utf8::Append(&out, static_cast<char32_t>(u_totitle(static_cast<UChar32>(d.value))));
        copied = at + d.width;
      }
      run = std::string_view::npos;
      at += d.width;
    }
  }
  out.append(s.substr(copied));
  return Done(TextData(std::move(out)));
}

// ---- "length", "lines", "split", "trim" ------------------------------------------------

Outcome stringLengthV2(Executor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TypedNull(types::Int()));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  return Done(NewRawData(types::Int(), Value::Int(static_cast<int64_t>(text->size()))));
}

namespace {

// `s` cut at every occurrence of the non-empty `sep`, as a list of texts.
Outcome CutAt(Executor& e, std::string_view s, std::string_view sep) {
  return Parts(e, s, [&](const auto& part) {
    for (size_t from = 0;;) {
      size_t at = FindText(s, sep, from);
      if (at == std::string_view::npos) {
        part(from, s.size());
        return;
      }
      if (!part(from, at)) return;
      from = at + sep.size();
    }
  });
}

}  // namespace

Outcome stringLinesV2(Executor& e, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TypedNull(StringList()));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  return CutAt(e, *text, "\n");
}

Outcome stringSplitV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TypedNull(StringList()));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  Outcome arg = ResolveArg(e, chunk, 0, ref);
  if (Stopped(arg)) return PassOn(arg);
  const Value* a = NativeOf(arg.value);
  if (a == nullptr) return Done(ErrorValue(StringList(), "failed to split string, separator was null"));
  auto sep = TextArgument(*a, "split", "string");
  if (!sep.ok()) return Fail(sep.error());
  if (!sep->empty()) return CutAt(e, *text, *sep);
  // At every character.
  const std::string_view s = *text;
  return Parts(e, s, [&](const auto& part) {
    for (size_t i = 0; i < s.size();) {
      size_t width = utf8::Decode(s, i).width;
      if (!part(i, i + width)) return;
      i += width;
    }
  });
}

namespace {

// `s` without the characters of `cutset` at either end. Invalid bytes count
// as U+FFFD on both sides. A cutset of ASCII alone (the default is one) is
// sought from either end for as long as its characters go, as an ASCII
// byte is a character wherever it stands. Any other is sorted, so that a
// long cutset costs a few steps a character, and sought in every
// character of `s`, a piece at a time, each priced before it is read;
// empty once the thread is halted (the call's value is refused then).
std::string_view TrimSet(std::string_view s, std::string_view cutset) {
  meter::Scanned(cutset.size());
  std::array<bool, 128> ascii{};
  bool only_ascii = true;
  for (char c : cutset) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      only_ascii = false;
      break;
    }
    ascii[b] = true;
  }
  if (only_ascii) {
    const auto cut = [&ascii](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b < 0x80 && ascii[b];
    };
    size_t begin = 0, end = s.size();
    while (begin < end && cut(s[begin])) ++begin;
    while (end > begin && cut(s[end - 1])) --end;
    meter::Scanned(s.size());  // the ends sought, the rest cut out
    return s.substr(begin, end - begin);
  }
  meter::Opaque(cutset.size() * kTrimSetBytePrice);
  if (meter::Halted()) return {};
  std::vector<char32_t> set;
  for (size_t i = 0; i < cutset.size();) {
    utf8::Decoded d = utf8::Decode(cutset, i);
    set.push_back(d.value);
    i += d.width;
  }
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  auto cut = [&set](char32_t c) { return std::binary_search(set.begin(), set.end(), c); };
  const uint64_t steps = std::bit_width(set.size());
  size_t begin = s.size();  // the first character to keep
  size_t end = 0;           // just after the last one
  for (size_t i = 0; i < s.size();) {
    const size_t stop = std::min(s.size(), i + kCasePiece);
    meter::Scanned(stop - i);
    meter::Opaque((stop - i) * steps * kTrimBytePrice);
    if (meter::Halted()) return {};
    while (i < stop) {
      utf8::Decoded d = utf8::Decode(s, i);
      if (!cut(d.value)) {
        if (begin == s.size()) begin = i;
        end = i + d.width;
      }
      i += d.width;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace

Outcome stringTrimV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Value* v = NativeOf(bound);
  if (v == nullptr) return Done(TypedNull(OwnType(bound)));
  auto text = BoundText(*v);
  if (!text.ok()) return Fail(text.error());
  std::string_view cutset = " \t\n\r";
  Outcome arg;
  if (ArgAt(chunk, 0) != nullptr) {
    arg = ResolveArg(e, chunk, 0, ref);
    if (Stopped(arg)) return PassOn(arg);
    const Value* a = NativeOf(arg.value);
    if (a == nullptr) return Done(ErrorValue(OwnType(bound), "failed to trim string, cutset was null"));
    auto set = TextArgument(*a, "trim", "string");
    if (!set.ok()) return Fail(set.error());
    cutset = *set;
  }
  const std::string_view kept = TrimSet(*text, cutset);
  if (multierr::Error err = e.WillBuild(0, NewTextBytes(kept.size()))) return Fail(err);
  return Done(TextData(std::string(kept)));
}

// ---- stringslice "==" -------------------------------------------------------------------

namespace {

// The argument text when it occurs in the bound text, else the empty text.
multierr::Result<RawDataPtr> stringsliceEqString(const Value& l, const Value& r) {
  return WithOperands<Text, Text>(l, r,
                                  [](std::string_view text, std::string_view part) -> multierr::Result<RawDataPtr> {
                                    return TextData(TextContains(text, part) ? std::string(part) : std::string());
                                  });
}

// The whole bound text when the dict's content occurs in it.
multierr::Result<RawDataPtr> stringsliceEqDict(const Value& l, const Value& r) {
  auto text = BoundText(l);
  if (!text.ok()) return text.error();
  BoolResult found = opStringContainsDict(*text, r);
  if (!found.ok()) return found.error();
  return TextData(*found ? std::string(*text) : std::string());
}

// The first element that occurs in the bound text.
multierr::Result<RawDataPtr> stringsliceEqArrayString(const Value& l, const Value& r) {
  auto text = BoundText(l);
  if (!text.ok()) return text.error();
  const ValueList* list = r.if_list();
  if (list == nullptr) return WrongOperand(false, "[]string");
  std::string_view first;
  const bool found = AnyElement(*list, [&](const Value& element) {
    auto s = Text::Read(element);
    if (!s || !TextContains(*text, *s)) return false;
    first = *s;
    return true;
  });
  return TextData(found ? std::string(first) : std::string());
}

Handler ContainsOne(ElementTest test) {
  return [test](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return stringContainsOther(e, b, c, ref, test);
  };
}

Handler ContainsAny(ElementTest test) {
  return [test](Executor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
    return stringContainsArrayOther(e, b, c, ref, test);
  };
}

}  // namespace

void RegisterStringMethods(TableBuilder& t) {
  namespace code = types::code;
  using types::Array;
  Family s = t.Family(code::String);
  s.Row(Op("contains", code::String), ContainsOne(opStringContainsString), "contains");  // stringContainsString
  s.Row(Op("contains", Array(types::String())), ContainsAny(opStringContainsString),
        "contains");                                                                 // stringContainsArrayString
  s.Row(Op("contains", code::Dict), ContainsOne(opStringContainsDict), "contains");  // stringContainsDict
  s.Row(Op("contains", Array(types::Dict())), ContainsAny(opStringContainsDict),
        "contains");                                                                         // stringContainsArrayDict
  s.Row(Op("contains", code::Int), ContainsOne(opStringContainsInt), "contains");            // stringContainsInt
  s.Row(Op("contains", Array(types::Int())), ContainsAny(opStringContainsInt), "contains");  // stringContainsArrayInt
  s.Row(Op("contains", code::Regex), ContainsOne(opStringContainsRegex), "contains");        // stringContainsRegex
  s.Row(Op("contains", Array(types::Regex())), ContainsAny(opStringContainsRegex),
        "contains");  // stringContainsArrayRegex
  s.Row(Name("in"), stringInArray, "in");
  s.Row(Name("notIn"), stringNotInArray, "notIn");
  s.Row(Name("find"), stringFindV2, "find");
  s.Row(Name("camelcase"), stringCamelcaseV2, "camelcase");
  s.Row(Name("downcase"), stringDowncaseV2, "downcase");
  s.Row(Name("upcase"), stringUpcaseV2, "upcase");
  s.Row(Name("length"), stringLengthV2, "length");
  s.Row(Name("lines"), stringLinesV2, "lines");
  s.Row(Name("split"), stringSplitV2, "split");
  s.Row(Name("trim"), stringTrimV2, "trim");

  Family ss = t.Family(code::StringSlice);
  ss.Row(Op("==", code::String), DataOp(types::String(), stringsliceEqString), "==");
  ss.Row(Op("==", code::Dict), DataOp(types::String(), stringsliceEqDict), "==");
  ss.Row(Op("==", Array(types::String())), DataOp(types::String(), stringsliceEqArrayString), "==");
}

}  // namespace llx::builtins
