// The global functions: control flow, scores and type names, conversions,
// and explicit resource creation.
//
// Each handler resolves its arguments through the executor and passes an
// awaited ref, an error or an argument that is not reported yet on as its
// own outcome (the step waits, fails, or is run again when the argument
// arrives).
#include "llx/builtins/globals.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_text.h"
#include "llx/primitive.h"
#include "llx/score.h"
#include "llx/version.h"
#include "utils/quote/quote.h"

namespace llx::builtins {

namespace {

namespace code = types::code;

std::string N(int n) { return std::to_string(n); }

// An argument's resolution; the handler stops on an error, an awaited ref,
// or no value yet, and returns the resolution as it is.
struct Resolved {
  Outcome o;
  bool stop() const { return Stopped(o) || !o.value; }
  const Value& value() const { return o.value->value; }
};
Resolved Resolve(Executor& e, const Function& fn, int i, uint64_t ref) { return {e.resolveValue(fn.args(i), ref)}; }

// Runs the block argument at `block` with the argument list after it.
Outcome RunBlockAt(Executor& e, const RawDataPtr& bound, const Function& fn, int block, uint64_t ref) {
  return e.runBlock(bound, fn.args(block), Args(fn.args(block + 1).array()), ref);
}

// A handler of one argument: checks the count with the error
// "Called `<name>` with <n> arguments, expected one", resolves it and hands
// the value to `convert`.
using Conversion = std::function<Outcome(const RawData& v)>;
GlobalHandler OneArgument(std::string name, Conversion convert) {
  return [name = std::move(name), convert = std::move(convert)](Executor& e, const Function& fn, uint64_t ref) {
    if (fn.args_size() != 1) {
      return Fail(multierr::New("Called `" + name + "` with " + N(fn.args_size()) + " arguments, expected one"));
    }
    Resolved r = Resolve(e, fn, 0, ref);
    if (r.stop()) return r.o;
    return convert(*r.o.value);
  };
}

// ---- control flow ------------------------------------------------------------

Outcome expectV2(Executor& e, const Function& fn, uint64_t ref) {
  if (fn.args_size() != 1) {
    return Fail(multierr::New("Called expect with " + N(fn.args_size()) + " arguments, expected 1"));
  }
  Resolved r = Resolve(e, fn, 0, ref);
  if (r.stop() || r.o.value->Type == types::Bool()) return r.o;
  return Fail(multierr::New("Called expect body with wrong type, it should be a boolean (type mismatch)"));
}

// Triples (condition, block, block arguments), then an optional else pair.
Outcome ifCallV2(Executor& e, const Function& fn, uint64_t ref) {
  const int n = fn.args_size();
  if (n < 3) return Fail(multierr::New("Called if with " + N(n) + " arguments, expected at least 3"));
  int i = 0;
  for (; i + 2 < n; i += 3) {
    Resolved r = Resolve(e, fn, i, ref);
    if (r.o.value && r.o.value->Error) return Outcome{NilData(), 0, r.o.value->Error};
    if (r.stop()) return r.o;
    if (r.o.value->IsTruthy().value) return RunBlockAt(e, nullptr, fn, i + 1, ref);
  }
  if (i == n) return Done(NilData());
  if (n - i == 2) return RunBlockAt(e, nullptr, fn, i, ref);
  // A lone argument after the triples: an else block without its argument
  // list, which no compiler emits.
  return Fail(multierr::New("Called if with " + N(n) + " arguments, expected an argument list after the else block"));
}

// Subject, then triples (case condition, block, block arguments); a case
// whose condition is a bool literal is the default.
Outcome switchCallV2(Executor& e, const Function& fn, uint64_t ref) {
  const int n = fn.args_size();
  if (n < 2) return Fail(multierr::New("Called switch with no arguments, expected at least one case statement"));
  RawDataPtr subject;
  if (fn.args(0).type() != types::Unset().bytes()) {
    Resolved r = Resolve(e, fn, 0, ref);
    if (r.stop()) return r.o;
    subject = r.o.value;
  }
  int default_case = -1;
  for (int i = 1; i + 2 < n; i += 3) {
    if (fn.args(i).type() == types::Bool().bytes()) {
      default_case = i;
      continue;
    }
    Resolved r = Resolve(e, fn, i, ref);
    if (r.stop()) return r.o;
    if (r.o.value->IsTruthy().value) return RunBlockAt(e, subject, fn, i + 1, ref);
  }
  if (default_case >= 0) return RunBlockAt(e, nullptr, fn, default_case + 1, ref);
  return Done(NilData());
}

Outcome blockV2(Executor&, const Function& fn, uint64_t) {
  if (fn.args_size() != 1) {
    return Fail(multierr::New("Called block with " + N(fn.args_size()) + " arguments, expected 1"));
  }
  return Fail(multierr::New("block calls through the global \"{}\" are not supported"));
}

Outcome returnCallV2(Executor& e, const Function& fn, uint64_t ref) {
  if (fn.args_size() == 0) return Fail(multierr::New("Called return with no arguments, expected one"));
  return e.resolveValue(fn.args(0), ref);
}

// ---- scores and type names ---------------------------------------------------

Outcome scoreOf(const RawData& v) {
  multierr::Result<std::string> bytes = std::string();
  if (const int64_t* i = v.value.if_int(); i && v.Type == types::Int()) {
    bytes = scoreVector(*i);
  } else if (const double* f = v.value.if_float(); f && v.Type == types::Float()) {
    bytes = scoreVector(FloatToInt(*f));
  } else if (v.Type == types::String() && v.value.if_text()) {
    bytes = scoreString(*v.value.if_text());
  }
  if (!bytes.ok()) return Fail(bytes.error());
  return Done(NewRawData(types::Score(), Value::Bytes(std::move(*bytes))));
}

Outcome typeOf(const RawData& v) { return Done(NewRawData(types::String(), Value::Text(v.Type.SafeLabel()))); }

// ---- conversions ---------------------------------------------------------------

// The text of a scalar for "string" and "$regex"; nothing for other values.
std::optional<std::string> TextOf(const Value& v) {
  if (const bool* b = v.if_bool()) return *b ? "true" : "false";
  if (const int64_t* i = v.if_int()) return IntText(*i);
  if (const double* f = v.if_float()) {
    if (!std::isfinite(*f)) return FloatString(*f);
    return fmt::format("{:.2f}", *f);
  }
  if (const std::string* s = v.if_text()) return *s;
  return std::nullopt;
}

Conversion TextAs(types::Type type) {
  return [type = std::move(type)](const RawData& v) {
    std::optional<std::string> text = TextOf(v.value);
    if (!text) return Done(NilData());
    return Done(NewRawData(type, Value::Text(std::move(*text))));
  };
}

// The parser's errors of "int" and "float".
multierr::Error ParseError(std::string_view text, bool out_of_range) {
  return multierr::New("parsing " + quote::Text(text) + (out_of_range ? ": value out of range" : ": invalid syntax"));
}

Outcome intOf(const RawData& v) {
  const Value& x = v.value;
  if (const bool* b = x.if_bool()) return Done(NewRawData(types::Int(), Value::Int(*b ? 1 : 0)));
  if (const int64_t* i = x.if_int()) return Done(NewRawData(types::Int(), Value::Int(*i)));
  if (const double* f = x.if_float()) return Done(NewRawData(types::Int(), Value::Int(FloatToInt(*f))));
  if (const std::string* s = x.if_text()) {
    std::optional<int64_t> i = ParseInt(*s);
    if (!i) {
      std::string_view digits = *s;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
      bool well_formed = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      return Fail(ParseError(*s, well_formed));
    }
    return Done(NewRawData(types::Int(), Value::Int(*i)));
  }
  return Done(NilData());
}

// Whether a text that ParseFloat refused is a number beyond the range of a
// double rather than no number at all.
bool FloatOutOfRange(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && errno == ERANGE && std::isinf(d);
}

Outcome floatOf(const RawData& v) {
  const Value& x = v.value;
  if (const bool* b = x.if_bool()) return Done(NewRawData(types::Float(), Value::Float(*b ? 1.0 : 0.0)));
  if (const int64_t* i = x.if_int()) return Done(NewRawData(types::Float(), Value::Float(static_cast<double>(*i))));
  if (const double* f = x.if_float()) return Done(NewRawData(types::Float(), Value::Float(*f)));
  if (const std::string* s = x.if_text()) {
    std::optional<double> f = ParseFloat(*s);
    if (!f) return Fail(ParseError(*s, FloatOutOfRange(*s)));
    return Done(NewRawData(types::Float(), Value::Float(*f)));
  }
  return Done(NilData());
}

Outcome boolOf(const RawData& v) {
  const Value& x = v.value;
  if (const bool* b = x.if_bool()) return Done(FreshBool(*b));
  if (const int64_t* i = x.if_int()) return Done(FreshBool(*i != 0));
  if (const double* f = x.if_float()) return Done(FreshBool(*f != 0));  // NaN is not 0
  if (const std::string* s = x.if_text()) return Done(FreshBool(*s == "true"));
  return Done(NilData());
}

Outcome dictOf(const RawData& v) {
  switch (v.value.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Text:
    case Value::Kind::Map:
    case Value::Kind::List:
      return Done(NewRawData(types::Dict(), v.value));
    default:
      return Done(NilData());
  }
}

// The version text, then maps whose "type" entry names the kinds accepted.
Outcome versionCall(Executor& e, const Function& fn, uint64_t ref) {
  if (fn.args_size() == 0) return Fail(multierr::New("called `version` with no arguments, expected one"));
  Resolved r = Resolve(e, fn, 0, ref);
  if (r.stop()) return r.o;
  const std::string* text = r.value().if_text();
  if (text == nullptr) return Fail(multierr::New("called `version` with unsupported type (expected string)"));
  const VersionKind kind = NewVersion(ReadWhole(*text, kVersionBytePrice)).kind;
  auto refused = [&](std::string_view what) {
    return Done(NewRawData(types::Version(), Value::Text(*text),
                           multierr::New("version '" + *text + "' is not a " + std::string(what) + " version")));
  };
  for (int i = 1; i < fn.args_size(); ++i) {
    const Primitive& option = fn.args(i);
    if (option.type().empty() || option.type()[0] != code::Map) {
      return Fail(multierr::New("called `version` with unknown argument, expected one string"));
    }
    for (const auto& [key, value] : option.map()) {
      if (key != "type") continue;
      RawDataPtr decoded = PrimitiveRawData(value);
      const std::string* type = decoded->value.if_text();
      if (type == nullptr) return Fail(multierr::New("unsupported `type` value in `version` call"));
      const std::string rule = AsciiLower(*type);
      if (rule == "all") continue;
      if (rule == "semver") {
        if (kind != VersionKind::kSemver) return refused("semantic");
      } else if (rule == "debian") {
        if (kind != VersionKind::kSemver && kind != VersionKind::kEpochColon) return refused("debian");
      } else if (rule == "python") {
        if (kind != VersionKind::kSemver && kind != VersionKind::kEpochBang) return refused("python");
      } else {
        return Fail(multierr::New("unsupported `type=" + *type + "` in `version` call"));
      }
    }
  }
  return Done(NewRawData(types::Version(), Value::Text(*text)));
}

Outcome ipCall(Executor& e, const Function& fn, uint64_t ref) {
  if (fn.args_size() == 0) return Fail(multierr::New("called `ip` with no arguments, expected one"));
  const std::string& type = fn.args(0).type();
  if (type.size() != 1 ||
      (type[0] != code::Ref && type[0] != code::Int && type[0] != code::String && type[0] != code::Dict)) {
    return Fail(multierr::New("called `ip` with incorrect argument type, expected string or int"));
  }
  Resolved r = Resolve(e, fn, 0, ref);
  if (r.stop()) return r.o;
  if (const std::string* text = r.value().if_text()) {
    // Parsed as an address, unless the thread is halted: its value is refused.
    if (ReadWhole(*text, kAddressBytePrice).size() != text->size()) return Done(NilData());
  }
  std::optional<RawIP> ip = Any2IP(r.value());
  if (!ip) return Fail(multierr::New("called `ip` with unsupported type (expected string, int or IP)"));
  if (ip->bytes().empty()) return Done(NilData());
  return Done(NewRawData(types::IP(), Value::IP(std::move(*ip))));
}

// ---- resources -----------------------------------------------------------------

// A ref, then name-value pairs of the resource's arguments.
Outcome globalCreateResource(Executor& e, const Function& fn, uint64_t ref) {
  if (fn.args_size() % 2 == 0) return Fail(multierr::New("Called `createResource` with invalid number of arguments"));
  if (!RefV2(fn.args(0)).ok) return Fail(multierr::New("Called `createResource` with invalid arguments: expected ref"));
  // The type comes from the host's code: one that names no resource fails
  // the call.
  multierr::Result<std::string> name = types::Type(fn.type()).TryResourceName();
  if (!name.ok()) return Fail(name.error());
  Function create;
  create.set_type(fn.type());
  for (int i = 1; i < fn.args_size(); ++i) *create.add_args() = fn.args(i);
  return e.createResource(*name, create, ref);
}

GlobalTable Build() {
  GlobalTable t;
  t["expect"] = expectV2;
  t["if"] = ifCallV2;
  t["switch"] = switchCallV2;
  t["score"] = OneArgument("score", scoreOf);
  t["typeof"] = OneArgument("typeof", typeOf);
  t["{}"] = blockV2;
  t["return"] = returnCallV2;
  t["createResource"] = globalCreateResource;
  t["string"] = OneArgument("string", TextAs(types::String()));
  t["$regex"] = OneArgument("regex", TextAs(types::Regex()));
  t["float"] = OneArgument("float", floatOf);
  t["int"] = OneArgument("int", intOf);
  t["bool"] = OneArgument("bool", boolOf);
  t["dict"] = OneArgument("dict", dictOf);
  t["version"] = versionCall;
  t["semver"] = versionCall;
  t["ip"] = ipCall;
  return t;
}

}  // namespace

const GlobalTable& GlobalFunctionsV2() {
  static const GlobalTable* table = new GlobalTable(Build());  // never destroyed: executors may run at exit
  return *table;
}

}  // namespace llx::builtins
