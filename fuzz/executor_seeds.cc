// Writes the seed corpus of the executor fuzz target: the kinds of code the
// executor and builtin tests run (rows on literals and on each other's
// values, globals with blocks, block calls per element, resources and their
// fields delivered at once and later, properties), in the target's input
// format (executor_input.h), one file each.
//
//   build/test/fuzz/fuzz_executor_seeds fuzz/corpus/executor
//
// Names are written as indices into the sorted tables, so the files follow
// the table they were written against; write them again after rows were
// added or removed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "deterministic.h"
#include "executor_input.h"
#include "llx/code.h"
#include "llx/code_checksum.h"
#include "llx/primitive.h"

namespace {

namespace fx = fuzz::executor;
namespace code = types::code;
using llx::builtins::Name;
using llx::builtins::Op;

// Ends the process with status 1, so a name or type absent from the tables stops the run instead
// of becoming a wrong byte in a seed. Being noreturn, it also lets IndexOf finish on it without a
// return value.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "fuzz_executor_seeds: %s\n", why.c_str());
  std::exit(1);
}

// Linear search by equality that returns the first match. Callers narrow the result to one byte,
// so an index has to stay below 256; Program::Call is the exception and writes two bytes.
template <class T>
size_t IndexOf(const std::vector<T>& list, const T& item, std::string_view what) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == item) return i;
  }
  Die(std::string(what) + " not in its table");
}

// Built by count, so B(0) is a string of one zero byte and not an empty one. The encoders below
// rely on this, as zero is an ordinary value in the format.
std::string B(uint8_t b) { return std::string(1, static_cast<char>(b)); }
std::string Part(std::string_view s) {
  // The length has to fit the single byte in front of the text. "1.2.3" becomes 5 followed by its
  // five characters, the layout that fuzz::Reader::Part takes apart.
  if (s.size() > 255) Die("part too long");
  return B(static_cast<uint8_t>(s.size())) + std::string(s);
}
std::string T(const types::Type& t) {
  return B(static_cast<uint8_t>(IndexOf(fx::TypeTable(), t, "type " + t.Label())));
}

// Literals.
std::string LInt(int64_t v) {
  // Short form: -100 to 139 fit in one byte as v + 100, so 5 is written as 105 and 42 as 142.
  // Bytes from 0xF0 up stay out of this range, which leaves 0xF0 free to announce the long form.
  if (v >= -100 && v < 0xF0 - 100) return B(fx::kLitInt) + B(static_cast<uint8_t>(v + 100));
  std::string s = B(fx::kLitInt) + B(0xF0);
  // Low byte first. The cast to unsigned comes before the shift so that a negative value is taken
  // apart by its bit pattern: 16909060, which is 0x01020304, gives 04 03 02 01 and four zeros.
  for (int i = 0; i < 8; ++i) s += B(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return s;
}
std::string LBool(bool b) { return B(fx::kLitBool) + B(b ? 1 : 0); }
// Writes a selector, not the bits of the float, so a seed can hold just the values the reader
// offers.
std::string LFloat(uint8_t which) { return B(fx::kLitFloat) + B(which); }  // 2: 1.5, 4: 3.14159
std::string LStr(std::string_view s) { return B(fx::kLitString) + Part(s); }
std::string LRegex(std::string_view s) { return B(fx::kLitRegex) + Part(s); }
std::string LVersion(std::string_view s) { return B(fx::kLitVersion) + Part(s); }
std::string LNil() { return B(fx::kLitNil); }
// `inner` must be a complete literal with its own marker, such as the result of LMap.
std::string LDict(const std::string& inner) { return B(fx::kLitDict) + inner; }
// Carries the count but no elements; the seed does not say which numbers the list holds.
std::string LIntList(int n) { return B(fx::kLitIntList) + B(static_cast<uint8_t>(n)); }
std::string LStrList(int n) { return B(fx::kLitStringList) + B(static_cast<uint8_t>(n)); }
// Layout: marker, declared value type, entry count, then per entry the key as a Part and the value
// as a complete literal. As values bring their own markers, they need not agree with the declared
// type; the maps_dicts seed puts a list into a map of ints.
std::string LMap(const types::Type& value, std::initializer_list<std::pair<std::string, std::string>> entries) {
  std::string s = B(fx::kLitMap) + T(value) + B(static_cast<uint8_t>(entries.size()));
  for (const auto& [k, v] : entries) s += Part(k) + v;
  return s;
}
std::string LTime(int64_t unix) {
  std::string s = B(fx::kLitTime);
  for (int i = 0; i < 8; ++i) s += B(static_cast<uint8_t>(static_cast<uint64_t>(unix) >> (8 * i)));
  // The count constructor is needed here, because a plain literal of zero characters would convert
  // to an empty string.
  return s + std::string(4, '\0');
}
std::string LIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix = -1) {
  return B(fx::kLitIP) + B(prefix >= 0 ? 2 : 0) + B(a) + B(b) + B(c) + B(d) + B(static_cast<uint8_t>(prefix));
}

// Arguments.
std::string ALit(const std::string& lit) { return B(fx::kArgLiteral) + lit; }
// The chunk `back` steps before the newest of the current block.
std::string ALocal(uint8_t back) { return B(fx::kArgLocalRef) + B(back); }
// Block numbers count from 1 here and from 0 in the file, so block 2 is written as 1. Zero is not
// a valid argument, as it would wrap to 255.
std::string ABlock(uint32_t block_number) { return B(fx::kArgBlock) + B(static_cast<uint8_t>(block_number - 1)); }
// Elements are complete arguments with their own markers, so lists can nest.
std::string AList(std::initializer_list<std::string> args) {
  std::string s = B(fx::kArgList) + B(static_cast<uint8_t>(args.size()));
  for (const auto& a : args) s += a;
  return s;
}
std::string AKey(const std::string& key) {
  return B(fx::kArgKey) + B(static_cast<uint8_t>(IndexOf(fx::ArgKeys(), key, key)));
}
// An empty list is still an argument and takes up a position; it stands after a block in the calls
// of if and switch.
std::string ANone() { return AList({}); }

// Unlike AList this has no marker, just the count and the arguments. The count is written even
// when it is zero, so Global and Call end with it when they get no arguments.
std::string Args(std::initializer_list<std::string> args) {
  std::string s = B(static_cast<uint8_t>(args.size()));
  for (const auto& a : args) s += a;
  return s;
}

// Programs.
class Program {
 public:
  // The config byte has to be the first of the input, so it is set here, before a step can be
  // appended.
  explicit Program(uint8_t config = fx::kSync) { s_ = B(config); }

  // The new block becomes the one that later steps go to. Blocks are numbered in the order of
  // these calls, the first one made being number 2, and the seeds return to the main block with
  // Select(1).
  Program& Block(bool single = false) { return Put(B(fx::kBlock) + B(single ? 1 : 0)); }
  Program& Select(uint32_t block_number) { return Put(B(fx::kSelect) + B(static_cast<uint8_t>(block_number - 1))); }
  Program& Literal(const std::string& lit) { return Put(B(fx::kLiteral) + lit); }
  Program& Global(const std::string& name, const types::Type& t, const std::string& args = Args({})) {
    auto& globals = fx::TableNames().globals;
    return Put(B(fx::kGlobal) + B(static_cast<uint8_t>(IndexOf(globals, name, name))) + T(t) + args);
  }
  // A call of `key` on the chunk `back` steps before the newest.
  Program& Call(uint8_t back, const std::string& key, const types::Type& t, const std::string& args = Args({})) {
    size_t i = IndexOf(fx::TableNames().all_keys, key, "key " + key);
    // The index moves up two bits, leaving the low two zero, and goes out low byte first: index
    // 100 becomes 400, written as 0x90 0x01. This leaves 14 bits for the index, so the table may
    // hold up to 16384 keys.
    uint16_t k = static_cast<uint16_t>(i << 2);
    return Put(B(fx::kCall) + B(back) + B(static_cast<uint8_t>(k)) + B(static_cast<uint8_t>(k >> 8)) + T(t) + args);
  }
  Program& Field(uint8_t back, const std::string& field) {
    return Put(B(fx::kField) + B(back) + B(static_cast<uint8_t>(IndexOf(fx::FieldNames(), field, field))));
  }
  // A read of `field` on the `n`th chunk of the code, in any block.
  Program& FieldOfAny(uint8_t n, const std::string& field) {
    // The flag shares its byte with `n`, so `n` must stay clear of the flag's bit. Counting starts
    // at 0 with the first chunk written.
    return Put(B(fx::kField) + B(static_cast<uint8_t>(fx::kPickAny | n)) +
               B(static_cast<uint8_t>(IndexOf(fx::FieldNames(), field, field))));
  }
  Program& Property(uint8_t n, const types::Type& t) { return Put(B(fx::kProperty) + B(n) + T(t)); }
  Program& Placeholder(const types::Type& t) { return Put(B(fx::kPlaceholder) + T(t)); }
  // Marks an existing chunk and adds none, as does Data. Neither therefore shifts the `back`
  // counts of the steps that follow.
  Program& Entry(uint8_t back = 0) { return Put(B(fx::kEntrypoint) + B(back)); }
  Program& Data(uint8_t back = 0) { return Put(B(fx::kDatapoint) + B(back)); }

  const std::string& bytes() const { return s_; }

 private:
  // Steps are appended in call order and never revised, so the order of the chained calls is the
  // order in the file. Returning the program is what allows the chaining.
  Program& Put(const std::string& s) {
    s_ += s;
    return *this;
  }
  std::string s_;
};

// A block of one int parameter whose entrypoint is `param > 1`.
Program& GreaterThanOne(Program& p) {
  // The new block is still the current one on return, so callers go on with Block() or Select(1).
  // Its number depends on how many blocks came before; the seeds call this first and refer to it
  // as block 2.
  return p.Block().Placeholder(types::Int()).Call(0, Op(">", code::Int), types::Bool(), Args({ALit(LInt(1))})).Entry();
}

// The raw form: 5 == 5 and "a" + "b", a CodeV2 as the compiler sends it.
std::string RawCode() {
  vindlux::llx::CodeV2 c;
  llx::AddedBlock main = llx::AddBlock(&c);
  // Takes the chunk by value, so `lit` can be filled again after it was added. TailRef has to
  // follow its AddChunk directly, because it names the last chunk of the block.
  auto add = [&](vindlux::llx::Chunk chunk) {
    if (auto err = llx::AddChunk(main.block, &c, main.ref, std::move(chunk))) Die(err.Text());
    return llx::TailRef(*main.block, main.ref);
  };
  vindlux::llx::Chunk lit;
  *lit.mutable_primitive() = llx::IntPrimitive(5);
  uint64_t five = add(lit);
  vindlux::llx::Chunk eq;
  eq.set_call(vindlux::llx::Chunk::FUNCTION);
  eq.set_id(Op("==", code::Int));
  eq.mutable_function()->set_type(types::Bool().bytes());
  // The binding is the left side of the comparison, given as a reference; the right side is passed
  // inline as a primitive.
  eq.mutable_function()->set_binding(five);
  *eq.mutable_function()->add_args() = llx::IntPrimitive(5);
  main.block->add_entrypoints(add(eq));
  *lit.mutable_primitive() = llx::StringPrimitive("a");
  uint64_t a = add(lit);
  vindlux::llx::Chunk plus;
  plus.set_call(vindlux::llx::Chunk::FUNCTION);
  plus.set_id(Op("+", code::String));
  plus.mutable_function()->set_type(types::String().bytes());
  plus.mutable_function()->set_binding(a);
  *plus.mutable_function()->add_args() = llx::StringPrimitive("b");
  main.block->add_datapoints(add(plus));
  // Comes after the last chunk, entrypoint and datapoint, so that it works on the finished code.
  llx::UpdateID(&c);
  // The marker stands where a Program has its config byte, and the serialized message takes the
  // rest.
  return B(fx::kRawMarker) + fuzz::Deterministic(c);
}

// Returns pairs of file name and content. Names must be unique, since main truncates on opening
// and a second seed of the same name would replace the first.
std::vector<std::pair<std::string, std::string>> Seeds() {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const std::string& name, const Program& p) { out.emplace_back(name, p.bytes()); };
  const types::Type kBool = types::Bool(), kInt = types::Int(), kStr = types::String(), kAny = types::Any();

  {  // Rows on literals, and a row on another row's value: (30 + 12) == 42.
    Program p;
    // After the config byte this adds kLiteral, kLitInt, 105 for the value 5. The call's `back` of
    // 0 then binds it to that literal.
    p.Literal(LInt(5)).Call(0, Op("==", code::Int), kBool, Args({ALit(LInt(5))})).Entry();
    // The type given to Op is that of the argument, not of the value called on: a string is
    // compared with an int here.
    p.Literal(LStr("998")).Call(0, Op("<", code::Int), kBool, Args({ALit(LInt(99))})).Entry();
    p.Literal(LInt(40)).Call(0, Op("+", code::Int), kInt, Args({ALit(LInt(2))})).Entry();
    p.Literal(LStr("ethernet1/12")).Call(0, Op("contains", code::String), kBool, Args({ALit(LStr("net1/"))})).Entry();
    p.Literal(LInt(30)).Call(0, Op("+", code::Int), kInt, Args({ALit(LInt(12))}));
    // Back 0 is now the sum, not the literal 30. The sum has no Entry of its own and is reached
    // through this comparison.
    p.Call(0, Op("==", code::Int), kBool, Args({ALit(LInt(42))})).Entry();
    add("rows", p);
  }
  {  // Missing rows and families.
    Program p;
    // Call merely asks that "length" is somewhere in the table of all keys. That it is bound to an
    // int is not checked here.
    p.Literal(LInt(1)).Call(0, "length", kInt).Entry();
    p.Literal(LNil()).Call(0, Op("==", code::Nil), kBool, Args({ALit(LNil())})).Entry();
    add("missing_rows", p);
  }
  {  // Scalars of every kind through their methods.
    Program p;
    p.Literal(LStr("Hello World")).Call(0, "downcase", kStr).Entry();
    p.Literal(LStr("a,b,c")).Call(0, "split", types::Array(kStr), Args({ALit(LStr(","))})).Entry();
    p.Literal(LStr("  x ")).Call(0, "trim", kStr).Entry();
    p.Literal(LStr("abc")).Call(0, Op("==", code::Regex), kBool, Args({ALit(LRegex("b+"))})).Entry();
    p.Literal(LFloat(4)).Call(0, Op("<", code::Float), kBool, Args({ALit(LFloat(2))})).Entry();
    p.Literal(LTime(1700000000)).Call(0, "unix", kInt).Entry();
    // As versions, 1.2.3 comes before 1.10 because 2 is less than 10; as plain text the order
    // would be the other way round.
    p.Literal(LVersion("1.2.3")).Call(0, Op("<", code::Version), kBool, Args({ALit(LVersion("1.10"))})).Entry();
    p.Literal(LIPv4(10, 0, 0, 1, 8)).Call(0, "prefix", kStr).Entry();
    add("scalars", p);
  }
  {  // Logic.
    Program p;
    p.Literal(LBool(true)).Call(0, Op("&&", code::Bool), kBool, Args({ALit(LBool(false))})).Entry();
    p.Literal(LInt(0)).Call(0, Op("||", code::String), kBool, Args({ALit(LStr("x"))})).Entry();
    p.Literal(LIntList(2)).Call(0, Op("&&", code::Bool), kBool, Args({ALit(LBool(true))})).Entry();
    add("logic", p);
  }
  {  // if, return, typeof on blocks 2 and 3.
    Program p;
    p.Literal(LInt(5)).Call(0, Op("==", code::Int), kBool, Args({ALit(LInt(5))}));
    p.Block(true).Literal(LInt(1)).Entry();
    p.Block(true).Literal(LInt(2)).Entry();
    // Back in the main block, where the newest chunk is still the comparison 5 == 5; the chunks of
    // blocks 2 and 3 do not count for ALocal.
    p.Select(1);
    p.Global("if", kAny, Args({ALocal(0), ABlock(2), ANone(), ABlock(3), ANone()})).Entry();
    p.Global("if", kAny, Args({ALit(LBool(false)), ABlock(2), ANone()})).Entry();
    // The second block comes without the list that follows it in the first call above, so the
    // argument count is 4 instead of 5.
    p.Global("if", kAny, Args({ALit(LBool(false)), ABlock(2), ANone(), ABlock(3)})).Entry();
    // Three ifs and the comparison have been added since, so 4 steps back is the literal 5.
    p.Global("return", kAny, Args({ALocal(4)})).Entry();
    p.Literal(LIntList(2)).Global("typeof", kStr, Args({ALocal(0)})).Entry();
    p.Global("typeof", kStr, Args({ALit(LInt(1)), ALit(LInt(2))})).Entry();
    add("globals_if", p);
  }
  {  // switch with a subject, a case and a default.
    Program p;
    p.Literal(LInt(3)).Call(0, Op("==", code::Int), kBool, Args({ALit(LInt(3))}));
    p.Block(true).Placeholder(kInt).Call(0, Op("+", code::Int), kInt, Args({ALit(LInt(1))})).Entry();
    p.Block(true).Literal(LStr("default")).Entry();
    p.Select(1);
    // ALocal(1) is the subject 3 and ALocal(0) the result of 3 == 3. The literal true takes the
    // condition's place for the default block.
    p.Global("switch", kAny, Args({ALocal(1), ALocal(0), ABlock(2), ANone(), ALit(LBool(true)), ABlock(3), ANone()}))
        .Entry();
    add("globals_switch", p);
  }
  {  // Conversions.
    Program p;
    p.Global("string", kStr, Args({ALit(LFloat(4))})).Entry();
    p.Global("int", kInt, Args({ALit(LStr("12a"))})).Entry();
    p.Global("int", kInt, Args({ALit(LFloat(3))})).Entry();
    p.Global("float", types::Float(), Args({ALit(LStr("1e3"))})).Entry();
    p.Global("bool", kBool, Args({ALit(LStr("TRUE"))})).Entry();
    p.Global("dict", types::Dict(), Args({ALit(LMap(kInt, {{"a", LInt(1)}}))})).Entry();
    p.Global("version", types::Version(), Args({ALit(LStr("1:2.3.4")), ALit(LMap(kStr, {{"type", LStr("debian")}}))}))
        .Entry();
    p.Global("ip", types::IP(), Args({ALit(LInt(16909060))})).Entry();
    p.Global("score", types::Score(), Args({ALit(LStr("CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H"))})).Entry();
    p.Global("$regex", types::Regex(), Args({ALit(LStr("a+"))})).Entry();
    add("globals_conversions", p);
  }
  {  // where over a list, with a block that holds and one that fails.
    Program p;
    p.Literal(LIntList(4));
    GreaterThanOne(p);
    // Block 3 asks an int for its keys; this is the block that fails.
    p.Block().Placeholder(kInt).Call(0, "keys", kBool).Entry();
    p.Select(1);
    // The list is both the bound value and the first argument. Each result becomes the newest
    // chunk, so both counts grow by one from call to call to stay on the list.
    p.Call(0, "where", types::Array(kInt), Args({ALocal(0), ABlock(2)})).Entry();
    p.Call(1, "where", types::Array(kInt), Args({ALocal(1), ABlock(3)})).Entry();
    p.Call(2, "$whereNot", types::Array(kInt), Args({ALocal(2), ABlock(2)})).Entry();
    add("list_where", p);
  }
  {  // map, $all, $any, {} over a list; sample, duplicates, join.
    Program p;
    p.Literal(LIntList(3));
    GreaterThanOne(p);
    p.Select(1);
    p.Call(0, "map", types::Array(kBool), Args({ALocal(0), ABlock(2)})).Entry();
    p.Call(1, "$all", kBool, Args({ALocal(1), ABlock(2)})).Entry();
    p.Call(2, "$any", kBool, Args({ALocal(2), ABlock(2)})).Entry();
    p.Call(3, "$one", kBool, Args({ALocal(3), ABlock(2)})).Entry();
    p.Call(4, "{}", kAny, Args({ALocal(4), ABlock(2)})).Entry();
    p.Call(5, "duplicates", types::Array(kInt)).Entry();
    p.Call(6, "sample", types::Array(kInt), Args({ALit(LInt(2))})).Entry();
    // A fresh literal, so the count starts again at 0.
    p.Literal(LStrList(3)).Call(0, "join", kStr, Args({ALit(LStr(","))})).Entry();
    add("list_block_calls", p);
  }
  {  // Block calls inside block calls: a where whose block runs $any.
    Program p;
    p.Literal(LIntList(3));
    GreaterThanOne(p);                                 // block 2
    p.Block().Placeholder(kInt).Literal(LIntList(2));  // block 3
    // Bound to the literal list, not to the parameter, which this block never reads. The blocks
    // called here and in the main block show the nesting: block 1 runs block 3, which runs block
    // 2.
    p.Call(0, "$any", kBool, Args({ALocal(0), ABlock(2)})).Entry();
    p.Select(1);
    p.Call(0, "where", types::Array(kInt), Args({ALocal(0), ABlock(3)})).Entry();
    add("nested_block_calls", p);
  }
  {  // Maps and dicts.
    Program p;
    p.Literal(LMap(kStr, {{"a", LStr("x")}, {"b", LStr("y")}}));
    // This block takes two parameters. The call at back 0 reads the second one and compares it
    // with "y", the value stored under "b".
    p.Block()
        .Placeholder(kStr)
        .Placeholder(kStr)
        .Call(0, Op("==", code::String), kBool, Args({ALit(LStr("y"))}))
        .Entry();
    p.Select(1);
    p.Call(0, "keys", types::Array(kStr)).Entry();
    p.Call(1, "length", kInt).Entry();
    p.Call(2, "where", types::Map(kStr, kStr), Args({ALocal(2), ABlock(2)})).Entry();
    p.Literal(LDict(LMap(kInt, {{"k", LInt(1)}, {"l", LIntList(3)}})));
    p.Call(0, "[]", types::Dict(), Args({ALit(LStr("l"))})).Entry();
    // Back 1 skips the result of "[]" and compares the dict itself with 1.
    p.Call(1, Op("==", code::Int), kBool, Args({ALit(LInt(1))})).Entry();
    p.Call(2, "map", types::Array(types::Dict()), Args({ALocal(2), ABlock(2)})).Entry();
    p.Call(3, "keys", types::Array(kStr)).Entry();
    add("maps_dicts", p);
  }
  {  // A resource with fields from the schema, one the schema lacks, and a
     // field of a null resource.
    Program p;
    p.Global("r", types::Resource("r"));
    p.Field(0, "size").Entry();
    p.Field(1, "name").Entry();
    // The name has to be in the FieldNames table even though the schema lacks it, or the run would
    // end here. It is reported as a datapoint, unlike the other fields.
    p.Field(2, "none").Data();
    p.Field(3, "parent").Field(0, "size").Entry();
    // The parent line added two chunks, so the distance to "r" goes from 3 to 5.
    p.Field(5, "child").Field(0, "name").Entry();
    // This too must be an entry of the globals table, since Global looks the name up.
    p.Global("nosuch", kAny).Entry();
    add("resource_fields", p);
    Program later(fx::kLater);
    later.Global("r", types::Resource("r")).Field(0, "size");
    later.Call(0, Op("+", code::Int), kInt, Args({ALit(LInt(1))})).Entry();
    // "r" is 2 steps back, behind the size field and the sum.
    later.Field(2, "tags").Call(0, "keys", types::Array(kStr)).Entry();
    add("resource_fields_later", later);
    Program both(fx::kSyncThenLater | 0x30);
    both.Global("r", types::Resource("r")).Field(0, "list");
    GreaterThanOne(both);
    both.Select(1);
    both.Call(0, "where", types::Array(kInt), Args({ALocal(0), ABlock(2)})).Entry();
    add("resource_fields_twice", both);
    Program mixed(fx::kMixed | fx::kFirstCreationNotReady);
    mixed.Global("r", types::Resource("r")).Field(0, "size").Entry();
    mixed.Field(1, "name").Entry();
    mixed.Field(2, "items").Entry();
    mixed.Field(3, "data").Entry();
    add("resource_fields_mixed", mixed);
  }
  {  // Resource lists: where clones, length, map.
    for (uint8_t config : {uint8_t{fx::kSync | 0x20}, uint8_t{fx::kLater | 0x30}}) {
      Program p(config);
      p.Global("rs", types::Resource("rs")).Field(0, "list");
      p.Block().Placeholder(types::Resource("r")).Field(0, "name");
      p.Call(0, Op("==", code::String), kBool, Args({ALit(LStr("n1"))})).Entry();
      p.Select(1);
      // Bound to "rs" itself, with its list field passed as the argument. The binding is one step
      // further back than the argument in all three calls.
      p.Call(1, "length", kInt, Args({ALocal(0)})).Entry();
      p.Call(2, "where", types::Resource("rs"), Args({ALocal(1), ABlock(2)})).Entry();
      p.Call(3, "map", types::Array(kStr), Args({ALocal(2), ABlock(2)})).Entry();
      // The name is chosen by the kLater bit, so the two configs must differ in it; otherwise both
      // would write to the same file.
      add(config & fx::kLater ? "resource_list_later" : "resource_list", p);
    }
  }
  {  // A block called on a resource, and createResource.
    Program p;
    p.Global("r", types::Resource("r"), Args({AKey("id"), ALit(LStr("7"))}));
    p.Block().Placeholder(types::Resource("r")).Field(0, "size").Entry();
    // Back 1 is the parameter, as the size field is now the newest chunk. The block thus has one
    // entrypoint and one datapoint.
    p.Field(1, "name").Data();
    p.Select(1);
    p.Call(0, "{}", types::Block(), Args({ABlock(2)})).Entry();
    p.Global("createResource", types::Resource("r"), Args({ALocal(1), AKey("name"), ALit(LStr("x"))})).Entry();
    // A key without a value, leaving an odd number of arguments after the resource.
    p.Global("createResource", types::Resource("r"), Args({ALocal(2), AKey("name")})).Entry();
    add("resource_block", p);
  }
  {  // Properties.
    Program p;
    p.Property(0, kInt).Call(0, Op("*", code::Int), kInt, Args({ALit(LInt(6))})).Entry();
    p.Property(1, kStr).Call(0, "upcase", kStr).Entry();
    p.Property(2, types::Array(kInt)).Call(0, "length", kInt).Entry();
    p.Property(4, kAny).Entry();
    add("properties", p);
  }
  {  // A value of the enclosing block reported by the inner one.
    Program p;
    p.Literal(LInt(9)).Literal(LIntList(2));
    // ALocal reaches chunks of the current block, so the outer value needs the other kind of
    // reference, put together by hand. The 0 is the literal 9, the first chunk of the code.
    p.Block().Placeholder(kInt).Call(0, Op("+", code::Int), kInt, Args({B(fx::kArgAnyRef) + B(0)})).Entry();
    p.Select(1);
    p.Call(0, "map", types::Array(kInt), Args({ALocal(0), ABlock(2)})).Entry();
    add("enclosing_values", p);
  }
  {  // Many steps waiting on one field delivered later: wheres over it.
    Program p(fx::kLater | 0x30);
    p.Global("r", types::Resource("r")).Field(0, "list");
    GreaterThanOne(p);
    p.Select(1);
    // `i` matches the number of wheres already added, so all four bind to the same list field and
    // none to an earlier result.
    for (uint8_t i = 0; i < 4; ++i) p.Call(i, "where", types::Array(kInt), Args({ALocal(i), ABlock(2)})).Entry();
    add("field_many_readers", p);
  }
  {  // A field read in every run of a where, delivered at once, later, at
     // once and again later, and each way by field; one read per run, then
     // two.
    const std::pair<const char*, uint8_t> configs[] = {{"field_in_every_run", fx::kSync | 0x20},
                                                       {"field_in_every_run_later", fx::kLater | 0x20},
                                                       {"field_in_every_run_twice", fx::kSyncThenLater | 0x20},
                                                       {"field_in_every_run_mixed", fx::kMixed | 0x20}};
    for (const auto& [name, config] : configs) {
      Program p(config);
      // "r" has to be the first chunk, as the blocks below reach it with FieldOfAny(0, ...).
      p.Global("r", types::Resource("r")).Entry().Literal(LIntList(5));
      p.Block().Placeholder(kInt).FieldOfAny(0, "size");
      // Compares the parameter, 1 step back, with the size that was just read.
      p.Call(1, Op("<", code::Int), kBool, Args({ALocal(0)})).Entry();
      p.Block().Placeholder(kInt).FieldOfAny(0, "size").FieldOfAny(0, "name");
      // With two fields read, the parameter is 2 steps back and size is 1. After this call, back 1
      // on the next line is name.
      p.Call(2, Op("<", code::Int), kBool, Args({ALocal(1)})).Entry();
      p.Call(1, Op("==", code::String), kBool, Args({ALit(LStr("n1"))})).Entry();
      p.Select(1);
      p.Call(0, "where", types::Array(kInt), Args({ALocal(0), ABlock(2)})).Entry();
      p.Call(1, "where", types::Array(kInt), Args({ALocal(1), ABlock(3)})).Entry();
      add(name, p);
    }
  }
  // Added directly, since the lambda takes a Program and this seed is a plain string of bytes.
  out.emplace_back("raw_code", RawCode());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: fuzz_executor_seeds <folder>");
  std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  // Seeds() is complete before the first file is opened, so a failed table lookup leaves the files
  // of an earlier run as they were. Files whose names are no longer produced are not removed.
  for (const auto& [name, bytes] : Seeds()) {
    // Binary mode keeps bytes that happen to equal a line break from being translated on platforms
    // that do so.
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that did not open, because writing to such a stream leaves it in the
    // failed state.
    if (!f) Die("cannot write " + (dir / name).string());
  }
  return 0;
}
