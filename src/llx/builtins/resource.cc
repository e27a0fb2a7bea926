// The resource family: null comparisons, the builtins of list resources
// (whose "list" field the compiler passes as the first argument), the block
// call on a resource, and the date and duration parsers.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "llx/builtins/collections.h"
#include "llx/builtins/kit_calls.h"
#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_rows.h"
#include "llx/builtins/kit_text.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/sample.h"
#include "llx/code.h"
#include "llx/primitive.h"
#include "utils/multierr/errors.h"
#include "utils/timex/parse.h"

namespace llx::builtins {

namespace {

namespace code = types::code;

// The list a list builtin works on: its first argument.
struct ListArg {
  Outcome stop;  // what the handler returns when `list` is null
  std::shared_ptr<const ValueList> list;
  types::Type type;
};

ListArg ResolveList(Executor& e, const Chunk& chunk, uint64_t ref) {
  Outcome o = ResolveArg(e, chunk, 0, ref);
  if (Stopped(o) || !o.value) return {o, nullptr, {}};
  const RawData& v = *o.value;
  if (v.value.is_none()) return {Fail(multierr::New("cannot run '" + chunk.id() + "' on a null list")), nullptr, {}};
  std::shared_ptr<const ValueList> list = v.value.list_ptr();
  if (!list) {
    return {Fail(multierr::New("cannot run '" + chunk.id() + "' on a value of type " + v.Type.SafeLabel() +
                               ", expected a list")),
            nullptr,
            {}};
  }
  return {{}, std::move(list), v.Type};
}

// What a list builtin that runs a block per element has checked before it
// starts the runs.
struct BlockCallStart {
  Outcome stop;  // the handler's outcome when `ready` is false
  bool ready = false;
  ListArg list;
  uint64_t block_ref = 0;
  types::Type element;
};

// The list, an empty list given back as the bound value, the block argument,
// the extra block arguments resolved, and one run per element.
BlockCallStart StartBlockCall(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                              std::string_view name) {
  BlockCallStart s;
  s.list = ResolveList(e, chunk, ref);
  if (!s.list.list) {
    s.stop = s.list.stop;
    return s;
  }
  if (s.list.list->empty()) {
    s.stop = Done(bound);
    return s;
  }
  const Primitive* block = ArgAt(chunk, 1);
  RefResult r = block && types::Type(block->type()).IsFunction() ? RefV2(*block) : RefResult{};
  if (!r.ok) {
    s.stop = Fail(multierr::New("Failed to retrieve function reference of '" + std::string(name) + "' call"));
    return s;
  }
  Outcome extra = e.ensureArgsResolved(Args(chunk.function().args(), 2), ref);
  if (Stopped(extra)) {
    s.stop = PassOn(extra);
    return s;
  }
  multierr::Result<types::Type> element = s.list.type.TryChild();
  if (!element.ok()) {
    s.stop = Fail(element.error());
    return s;
  }
  s.block_ref = r.ref;
  s.element = *element;
  s.ready = true;
  return s;
}

// "where" keeps the elements whose run is truthy, "$whereNot" the others;
// the kept elements become the "list" of a clone of the bound resource.
// A run whose value failed is undecided and counts as truthy; its error
// stays on the stored value.
Handler whereOf(bool keep, std::string_view name) {
  return [keep, name = std::string(name)](Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
    const Value* native = NativeOf(bound);
    ResourcePtr resource = native ? native->resource_ptr() : nullptr;
    if (!resource) return Fail(multierr::New("cannot run '" + chunk.id() + "' without a resource"));
    BlockCallStart s = StartBlockCall(e, bound, chunk, ref, name);
    if (!s.ready) return s.stop;
    std::string clone_id = e.Code().id() + std::to_string(BlockNumber(s.block_ref));
    Executor* exec = &e;
    auto done = [exec, keep, bound, resource, ref, clone_id = std::move(clone_id), element = s.element,
                 list = s.list.list](const BlockCallResults& results, const std::vector<multierr::Error>& errors) {
      std::vector<Primitive> kept;
      for (size_t j = 0; j < results.size() && j < list->size(); ++j) {
        if (results.Truthy(j) != keep) continue;
        kept.push_back(WirePrimitive(element, (*list)[j]));
      }
      std::vector<std::string> fields;
      std::shared_ptr<const resources::ResourcesSchema> schema = exec->runtime().Schema();
      resources::ResourceInfoPtr info = schema ? schema->Lookup(resource->YxlName()) : nullptr;
      if (info && info->Fields) {
        for (const auto& [field_name, field] : *info->Fields) {
          if (field && field->IsMandatory && field_name != "list") fields.push_back(field_name);
        }
      }
      ArgMap args;
      args["list"] = ArrayPrimitive(std::move(kept), element);
      multierr::Result<ResourcePtr> clone = exec->runtime().CloneResource(resource, clone_id, fields, args);
      RawDataPtr value;
      if (!clone.ok()) {
        multierr::Errors all;
        all.Add(multierr::New("Failed to create filter result resource: " + clone.error().Text()));
        for (const multierr::Error& err : errors) all.Add(err);
        value = NewRawData(types::Type(), {}, errors.empty() ? all.errors()[0] : all.Deduplicate());
      } else {
        value = NewRawData(bound->Type, Value::Resource(*clone), RunErrors(errors));
      }
      Deliver(exec, ref, std::move(value), false);
    };
    multierr::Error err = e.RunFunctionBlocksWith(s.list.list->size(), ElementArgs(*s.list.list, s.element),
                                                  s.block_ref, std::move(done));
    if (err) return Fail(err);
    return Outcome{};
  };
}

// The value of the block's first entrypoint in each run, in run order.
Outcome resourceMapV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  BlockCallStart s = StartBlockCall(e, bound, chunk, ref, "map");
  if (!s.ready) return s.stop;
  const vindlux::llx::Block* block = llx::Block(e.Code(), s.block_ref);
  if (block == nullptr || block->entrypoints_size() == 0) {
    return Fail(multierr::New("the block of 'map' has no entrypoint"));
  }
  auto checksum_it = e.Code().checksums().find(block->entrypoints(0));
  if (checksum_it == e.Code().checksums().end()) {
    return Fail(multierr::New("the entrypoint of the block of 'map' has no checksum"));
  }
  Executor* exec = &e;
  auto done = [exec, ref, checksum = checksum_it->second](const BlockCallResults& results,
                                                          const std::vector<multierr::Error>& errors) {
    ValueList values;
    types::Type element = types::Unset();
    for (size_t i = 0; i < results.size(); ++i) {
      RawDataPtr v = results.Entrypoint(i, checksum);
      if (!v) continue;
      values.push_back(v->value);
      element = v->Type;
    }
    RawDataPtr value = NewRawData(types::Array(element), Value::List(std::move(values)), RunErrors(errors));
    Deliver(exec, ref, std::move(value), false);
  };
  multierr::Error err =
      e.RunFunctionBlocksWith(s.list.list->size(), ElementArgs(*s.list.list, s.element), s.block_ref, std::move(done));
  if (err) return Fail(err);
  return Outcome{};
}

Outcome resourceLengthV2(Executor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  ListArg l = ResolveList(e, chunk, ref);
  if (!l.list) return l.stop;
  return Done(NewRawData(types::Int(), Value::Int(static_cast<int64_t>(l.list->size()))));
}

// Up to `count` elements of the list, drawn at random, as a list of the
// resource's own type.
Outcome resourceSample(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  ListArg l = ResolveList(e, chunk, ref);
  if (!l.list) return l.stop;
  if (l.list->empty()) return Done(bound);
  Outcome c = ResolveArg(e, chunk, 1, ref);
  if (Stopped(c)) return c;
  const int64_t* count = c.value ? c.value->value.if_int() : nullptr;
  if (count == nullptr) return Fail(multierr::New("failed to get count for sample, incorrect type of value"));
  types::Type element = bound ? bound->Type : types::Type();
  return Done(NewRawData(types::Array(element), Value::List(_arraySample(*l.list, *count))));
}

// A block run with the resource as its bound value.
Outcome resourceBlockCall(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Primitive* block = ArgAt(chunk, 0);
  if (block == nullptr) return Fail(MissingArgument(chunk, 0));
  return e.runBlock(bound, *block, Args(chunk.function().args(), 1), ref);
}

// ---- parsers -------------------------------------------------------------------

// The arguments of a parser as native values, the first of which is the
// text to parse.
struct ParserInput {
  Outcome stop;  // the handler's outcome when `text` is null
  ValueList values;
  const std::string* text = nullptr;
};

ParserInput ReadParserInput(Executor& e, const Chunk& chunk, uint64_t ref, const char* missing, const char* not_text) {
  ParserInput in;
  ArrayResult a = primitive2array(&e, ref, chunk.function().args());
  if (a.error || a.awaited != 0 || a.later) {
    in.stop = Outcome{nullptr, a.awaited, a.error};
  } else if (a.list.empty()) {
    in.stop = Fail(multierr::New(missing));
  } else {
    in.values = std::move(a.list);
    in.text = in.values[0].if_text();
    if (!in.text) in.stop = Fail(multierr::New(not_text));
  }
  return in;
}

// A timestamp text and an optional layout: a layout name in any case, else
// the layout exactly as given (month and zone names are case sensitive),
// else the default order of layouts.
Outcome resourceDateV2(Executor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  ParserInput in = ReadParserInput(e, chunk, ref, "failed to parse time, no timestamp given",
                                   "failed to parse time, timestamp needs to be a string");
  if (!in.text) return in.stop;
  const std::string* text = in.text;
  const ValueList& a = in.values;
  std::string format;
  if (a.size() > 1) {
    const std::string* layout = a[1].if_text();
    if (layout == nullptr) return Fail(multierr::New("provided time format is not provided as string"));
    std::string name = AsciiLower(*layout);
    format = timex_::LayoutOfName(name) ? name : *layout;
  }
  // Each layout tried reads the text.
  const uint64_t price = kLayoutBytePrice * (format.empty() ? kDefaultLayouts : 1);
  multierr::Result<timex_::Time> t = timex_::Parse(ReadWhole(*text, price), ReadWhole(format, kLayoutBytePrice));
  if (!t.ok()) return Fail(multierr::New("failed to parse time: " + t.error().Text()));
  return Done(NewRawData(types::Time(), Value::Time(std::move(*t))));
}

// How many of the factors 60, 60, 24 and 365 a unit of "parse.duration"
// multiplies by (applied one after the other).
std::optional<int> UnitSteps(std::string_view unit) {
  if (unit.empty() || unit == "s" || unit == "sec" || unit == "second" || unit == "seconds") return 0;
  if (unit == "m" || unit == "min" || unit == "minute" || unit == "minutes") return 1;
  if (unit == "h" || unit == "hour" || unit == "hours") return 2;
  if (unit == "d" || unit == "day" || unit == "days") return 3;
  if (unit == "y" || unit == "year" || unit == "years") return 4;
  return std::nullopt;
}

// Whole numbers and a unit: "2d", "90", "1y".
Outcome resourceDuration(Executor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  ParserInput in = ReadParserInput(e, chunk, ref, "failed to parse duration, no duration given",
                                   "failed to parse duration, duration needs to be a string");
  if (!in.text) return in.stop;
  const std::string* text = in.text;
  std::string number;
  std::string unit;
  // Matched with its parts, priced as the engine's worst search.
  if (!RE2::FullMatch(ReadWhole(*text, SearchUnits(DurationRegex(), 1)), DurationRegex(), &number, &unit)) {
    return Fail(multierr::New("failed to parse duration"));
  }
  std::optional<double> n = ParseFloat(number);
  if (!n) return Fail(multierr::New("failed to parse duration numeric value"));
  std::optional<int> steps = UnitSteps(AsciiLower(unit));
  if (!steps) return Fail(multierr::New("failed to parsee duration (only supports: s/m/h/d/y)"));
  constexpr double kFactors[] = {60, 60, 24, 365};
  double seconds = *n;
  for (int i = 0; i < *steps; ++i) seconds *= kFactors[i];
  // Clamped: a number of any size may come from a query.
  return Done(NewRawData(types::Time(), Value::Time(DurationToTime(FloatToInt(seconds)))));
}

}  // namespace

void RegisterResourceRows(TableBuilder& t) {
  Family r = t.Family(code::Resource);
  r.Row(Op("==", code::Nil), bindingEqNil, "==");
  r.Row(Op("!=", code::Nil), bindingNeqNil, "!=");
  r.Row(Op("==", code::Empty), bindingEqNil, "==");
  r.Row(Op("!=", code::Empty), bindingNeqNil, "!=");
  r.Row(Name("where"), whereOf(true, "where"));
  r.Row(Name("$whereNot"), whereOf(false, "where"));
  r.Row(Name("sample"), resourceSample);
  r.Row(Name("map"), resourceMapV2);
  r.Row(Name("length"), resourceLengthV2);
  r.Row(Name("{}"), resourceBlockCall);
  r.Row(Prefixed(code::Resource, "parse.date"), resourceDateV2);
  r.Row(Prefixed(code::Resource, "parse.duration"), resourceDuration);
}

}  // namespace llx::builtins
