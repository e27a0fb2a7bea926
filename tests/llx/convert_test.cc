#include "llx/convert.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "llx/json.h"
#include "llx/json_encode.h"
#include "llx/varint.h"

namespace llx {
namespace {

using std::string_literals::operator""s;
using types::Type;
using vindlux::llx::Result;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

Primitive Prim(std::string type, std::string value = "") {
  Primitive p;
  p.set_type(type);
  p.set_value(value);
  return p;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string Det(const Primitive& p) {
  std::string out;
  google::protobuf::io::StringOutputStream sos(&out);
  google::protobuf::io::CodedOutputStream cos(&sos);
  cos.SetSerializationDeterministic(true);
  p.SerializeToCodedStream(&cos);
  cos.Trim();
  return out;
}

Primitive Encoded(const Value& v, const Type& t) {
  Primitive p;
  multierr::Error err = raw2primitive(v, t, &p);
  EXPECT_FALSE(err) << err.Text();
  return p;
}

std::string EncodeError(const Value& v, const Type& t) {
  Primitive p;
  multierr::Error err = raw2primitive(v, t, &p);
  EXPECT_EQ(p.ByteSizeLong(), 0u) << "a failed encoding leaves nothing behind";
  return err.Text();
}

Value Int(int64_t i) { return Value::Int(i); }
Value Text(std::string s) { return Value::Text(std::move(s)); }
Value List(ValueList l) { return Value::List(std::move(l)); }
Value Map(std::vector<ValueMap::Entry> e) { return Value::Map(ValueMap(std::move(e))); }
Value Data(Type t, Value v, multierr::Error e = {}) {
  return Value::Data(NewRawData(std::move(t), std::move(v), std::move(e)));
}

const std::string kDictGolden = Unhex("0a031a070a22190a016112140a02190a1a060a01051201021a060a0107120178");

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

// Wire to memory to wire is exact: each primitive decodes without error and
// encodes back to the same bytes.
TEST_F(ConvertTest, RoundTripsAreExact) {
  vindlux::llx::IP ip;
  ip.set_address("\x0a\x00\x00\x01"s);
  ip.set_has_prefix(true);
  ip.set_prefix_length(24);

  Primitive arr = ArrayPrimitive({IntPrimitive(1), NilPrimitive(), IntPrimitive(-5)}, types::Int());
  Primitive nested = ArrayPrimitive({arr, ArrayPrimitive({}, types::Int())}, types::Array(types::Int()));
  Primitive smap = Prim(types::Map(types::String(), types::String()).bytes());
  (*smap.mutable_map())["b"] = StringPrimitive("x");
  (*smap.mutable_map())["a"] = StringPrimitive("");
  Primitive imap = Prim(types::Map(types::Int(), types::Float()).bytes());
  (*imap.mutable_map())["-1"] = FloatPrimitive(0.5);
  (*imap.mutable_map())["10"] = FloatPrimitive(-2);
  Primitive block = Prim(types::Block().bytes());
  (*block.mutable_map())["__t"] = BoolPrimitive(true);
  (*block.mutable_map())["abc"] = StringPrimitive("v");

  struct Case {
    const char* name;
    Primitive p;
  } cases[] = {
      {"unset", UnsetPrimitive()},
      {"null", NilPrimitive()},
      {"bool true", BoolPrimitive(true)},
      {"bool false", BoolPrimitive(false)},
      {"int", IntPrimitive(-123456789)},
      {"int max", MaxIntPrimitive()},
      {"int min", MinIntPrimitive()},
      {"float", FloatPrimitive(-1.25e-300)},
      {"float nan", FloatPrimitive(std::nan(""))},
      {"string", StringPrimitive("h\xc3\xa9llo")},
      {"string empty", StringPrimitive("")},
      {"regex", RegexPrimitive("^a+$")},
      {"time", Prim("\x09", "\x10\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00"s)},
      {"never future", NeverFuturePrimitive()},
      {"never past", NeverPastPrimitive()},
      {"dict", Prim("\x0a", kDictGolden)},
      {"score", Prim("\x0b", "\x00\x4b"s)},
      {"block", block},
      {"empty", EmptyPrimitive()},
      {"version", Prim("\x0e", "1:2.3")},
      {"ip", Prim("\x0f", ip.SerializeAsString())},
      {"array", arr},
      {"nested array", nested},
      {"string map", smap},
      {"int map", imap},
      {"resource", Prim("\x1b"
                        "asset",
                        "id-1")},
      {"function small", FunctionPrimitive(7)},
      {"function big", FunctionPrimitive((uint64_t{3} << 32) | 2)},
      {"function 2^31", FunctionPrimitive(uint64_t{1} << 31)},
      {"range", RangePrimitive(Range().AddLineColumnRange(1, 2, 3, 4))},
  };
  for (const auto& c : cases) {
    RawDataPtr d = PrimitiveRawData(c.p);
    ASSERT_FALSE(d->Error) << c.name << ": " << d->Error.Text();
    Primitive back;
    multierr::Error err = raw2primitive(d->value, d->Type, &back);
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(Det(back), Det(c.p)) << c.name;

    // The same through a Result, and decoding from a message given up.
    Result r;
    d->Result(&r);
    EXPECT_EQ(r.error(), "") << c.name;
    EXPECT_EQ(Det(r.data()), Det(c.p)) << c.name;
    Primitive moved = c.p;
    EXPECT_EQ(Det(Encoded(PrimitiveRawData(std::move(moved))->value, d->Type)), Det(c.p)) << c.name;
  }
}

TEST_F(ConvertTest, DecodedNativeForms) {
  RawDataPtr d = PrimitiveRawData(Prim("\x04", "\x02"));
  EXPECT_EQ(d, BoolTrueData());  // a bool primitive gives the shared value
  EXPECT_EQ(PrimitiveRawData(NilPrimitive()), NilData());
  EXPECT_EQ(PrimitiveRawData(UnsetPrimitive()), UnsetData());

  d = PrimitiveRawData(Prim("\x05\x05"));  // no bytes: its own type and 0
  EXPECT_EQ(d->Type, Type("\x05\x05"));
  EXPECT_EQ(d->value.as_int(), 0);
  d = PrimitiveRawData(Prim("\x04"));
  EXPECT_FALSE(d->value.as_bool());
  d = PrimitiveRawData(Prim("\x06"));
  EXPECT_EQ(d->value.as_float(), 0.0);

  d = PrimitiveRawData(Prim("\x09"));  // the Unix epoch, local zone
  EXPECT_EQ(d->value.if_time()->Unix(), 0);
  EXPECT_EQ(d->value.if_time()->zone(), timex_::Zone::Local());

  d =
      PrimitiveRawData(Prim("\x1b"
                            "asset",
                            "abc"));
  auto* r = dynamic_cast<const MockResource*>(d->value.if_resource());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Name, "asset");
  EXPECT_EQ(r->ID, "abc");
  EXPECT_EQ(d->value.as_resource().YxlName(), "asset");
  EXPECT_EQ(dynamic_cast<const MockResource*>(PrimitiveRawData(Prim("\x1b"))->value.if_resource())->Name, "");

  d = PrimitiveRawData(Prim("\x03", Int2Bytes((int64_t{1} << 32) + 1)));
  EXPECT_EQ(d->value.as_uint(), (uint64_t{1} << 32) + 1);
  d = PrimitiveRawData(Prim("\x03", Int2Bytes(7)));
  EXPECT_EQ(d->value.as_int32(), 7);
  d = PrimitiveRawData(Prim("\x03", Int2Bytes(int64_t{1} << 31)));
  EXPECT_EQ(d->value.as_int32(), -2147483648);

  // An ip message without address is null.
  EXPECT_EQ(PrimitiveRawData(Prim("\x0f")), NilData());

  // Int-keyed maps get their integer keys back when every key is one;
  // otherwise they keep the text keys they travelled with.
  Primitive imap = Prim("\x1a\x05\x05");
  (*imap.mutable_map())["-1"] = IntPrimitive(1);
  d = PrimitiveRawData(imap);
  ASSERT_NE(d->value.if_int_map(), nullptr);
  EXPECT_EQ(d->value.as_int_map().Find(-1)->as_int(), 1);
  (*imap.mutable_map())["01"] = IntPrimitive(2);
  d = PrimitiveRawData(imap);
  ASSERT_NE(d->value.if_map(), nullptr);
  EXPECT_EQ(d->value.as_map().Find("01")->as_int(), 2);
  EXPECT_EQ(EncodeError(d->value, d->Type), "could not convert map[string]any to map[int]int");

  // Block entries keep their types.
  Primitive block = Prim("\x0c");
  (*block.mutable_map())["x"] = StringPrimitive("s");
  d = PrimitiveRawData(block);
  EXPECT_EQ(d->value.as_map().Find("x")->as_data().Type, types::String());
}

TEST_F(ConvertTest, Encoding) {
  EXPECT_EQ(Encoded(Value(), types::Unset()).type(), "\x00"s);
  EXPECT_EQ(Encoded(Value(), types::Int()).type(), "\x02");
  EXPECT_EQ(Encoded(Value(), Type()).type(), "\x02");
  EXPECT_EQ(Encoded(Int(5), types::Nil()).type(), "\x02");
  EXPECT_EQ(Encoded(Int(5), types::Empty()).type(), "\x0d");
  EXPECT_EQ(Encoded(Value(), types::Empty()).type(), "\x0d");  // stays empty, not null

  // Floats under int are truncated toward zero, and kept inside the range.
  struct IntCase {
    double f;
    int64_t want;
  } ints[] = {{3.9, 3}, {-3.9, -3}, {NAN, 0}, {1e300, kMax}, {-INFINITY, std::numeric_limits<int64_t>::min()}};
  for (const auto& c : ints) {
    EXPECT_EQ(*bytes2int(Encoded(Value::Float(c.f), types::Int()).value()), c.want) << c.f;
  }
  EXPECT_EQ(Encoded(Int(5), types::Int()).value(), "\x0a");

  // A list element with no value becomes the null primitive.
  Primitive arr = Encoded(List({Int(1), Value()}), types::Array(types::Int()));
  ASSERT_EQ(arr.array_size(), 2);
  EXPECT_EQ(arr.array(0).type(), "\x05");
  EXPECT_EQ(arr.array(1).type(), "\x02");

  // A value under any is encoded under its own type.
  Primitive any = Encoded(Data(types::String(), Text("s")), types::Any());
  EXPECT_EQ(any.type(), "\x07");
  EXPECT_EQ(any.value(), "s");

  Primitive im = Encoded(Value::IntMap(IntValueMap({{-1, Text("a")}})), types::Map(types::Int(), types::String()));
  EXPECT_EQ(im.map().at("-1").value(), "a");

  // Block entries travel as their Result data: errors dropped, a failing
  // entry as its type alone.
  Primitive block = Encoded(Map({{"ok", Data(types::Int(), Int(2), multierr::New("lost"))},
                                 {"bad", Data(types::Float(), Int(1))},
                                 {"err", Data(types::Int(), Value(), multierr::New("e"))}}),
                            types::Block());
  EXPECT_EQ(block.map().at("ok").value(), "\x04");
  EXPECT_EQ(block.map().at("bad").type(), "\x06");
  EXPECT_EQ(block.map().at("bad").value(), "");
  EXPECT_EQ(block.map().at("err").type(), "\x05");

  Primitive res = Encoded(Value::Resource(std::make_shared<MockResource>("asset", "id")), types::Resource("asset"));
  EXPECT_EQ(res.type(),
            "\x1b"
            "asset");
  EXPECT_EQ(res.value(), "id");
  EXPECT_EQ(Encoded(Value::Time(TimePtr()), types::Time()).type(), "\x02");

  // Elements of a list or map of any lose their own type when decoded, so
  // such a value does not encode again.
  Primitive anymap = Prim(types::Map(types::String(), types::Any()).bytes());
  (*anymap.mutable_map())["i"] = IntPrimitive(3);
  RawDataPtr decoded = PrimitiveRawData(anymap);
  EXPECT_EQ(EncodeError(decoded->value, decoded->Type), "cannot serialize data type any");

  // The errors, with the given type's label.
  struct ErrCase {
    Value v;
    Type t;
    std::string err;
  } errs[] = {
      {Int(1), types::Float(), "could not convert int64 to float"},
      {Int(1), types::String(), "could not convert int64 to string"},
      {Text("x"), types::Bool(), "could not convert string to bool"},
      {Text("x"), types::Score(), "could not convert string to score"},
      {Int(1), types::Any(), "cannot serialize data type any"},
      {Value::Uint(1), types::Ref(), "cannot serialize data type ref"},
      {Int(1), Type(), "cannot serialize data type EMPTY"},
      {Int(1), Type("\x42"), "cannot serialize data type ?type 0x42?"},
      {Value::Map(ValueMap()), Type("\x1a\x04\x05"),
       "only supports turning string or int maps into primitives, not map[bool]int"},
      {Value::Map(ValueMap()), Type("\x1a"), "only supports turning string or int maps into primitives, not map"},
      {Map({{"a", Int(1)}}), types::Block(), "could not convert map[string]any to block"},
      {List({Int(1), Text("x")}), types::Array(types::Int()), "could not convert string to int"},
      {Map({{"a", Value::Float(1)}}), types::Map(types::String(), types::String()),
       "could not convert float64 to string"},
      {Value::Time(DurationToTime(1)), types::Dict(),
       "failed to convert dict to primitive, unsupported child type: *time.Time"},
      {Map({{"a", Value::Bytes("x")}}), types::Dict(),
       "failed to convert dict to primitive, unsupported child type: []byte"},
  };
  for (const auto& c : errs) EXPECT_EQ(EncodeError(c.v, c.t), c.err) << c.err;
}

TEST_F(ConvertTest, DictBytes) {
  // {"a": [1, "x"]}: a map-of-dict root with one array-of-dict child.
  Value dict = Map({{"a", List({Int(1), Text("x")})}});
  Primitive p = Encoded(dict, types::Dict());
  EXPECT_EQ(p.type(), "\x0a");
  EXPECT_EQ(p.value(), kDictGolden);

  Primitive tree;
  ASSERT_FALSE(dict2primitive(dict, &tree));
  EXPECT_EQ(tree.type(), "\x1a\x07\x0a");
  EXPECT_EQ(tree.map().at("a").type(), "\x19\x0a");
  EXPECT_EQ(tree.map().at("a").array(1).type(), "\x07");

  // Equal dicts, equal bytes, whatever order their maps were built in; a
  // null element stays a null child.
  Value one = Map({{"b", Value()}, {"a", Value::Bool(true)}});
  Value two = Map({{"a", Value::Bool(true)}, {"b", Value()}});
  EXPECT_EQ(Encoded(one, types::Dict()).value(), Encoded(two, types::Dict()).value());
  EXPECT_EQ(Encoded(one, types::Dict()).value(), Unhex("0a031a070a220b0a016112060a010412010122080a016212030a0102"));

  // Decoding gives the nodes back.
  RawDataPtr d = PrimitiveRawData(p);
  ASSERT_FALSE(d->Error);
  EXPECT_EQ(d->Type, types::Dict());
  const ValueList& l = d->value.as_map().Find("a")->as_list();
  EXPECT_EQ(l[0].as_int(), 1);
  EXPECT_EQ(l[1].as_text(), "x");
  EXPECT_EQ(d->String(), "{\"a\":[1,\"x\"]}");

  // A dict without bytes has no value; any type is accepted below the root.
  EXPECT_TRUE(PrimitiveRawData(Prim("\x0a"))->value.is_none());
  Primitive root = Prim("\x19\x0a");
  *root.add_array() = Prim("\x09", Time2Bytes(timex_::Time::FromUnix(5)));
  d = PrimitiveRawData(Prim("\x0a", root.SerializeAsString()));
  ASSERT_FALSE(d->Error);
  EXPECT_EQ(d->value.as_list()[0].if_time()->Unix(), 5);

  // The bytes are protobuf's own deterministic serialisation of the tree,
  // for every kind of node and the empty cases.
  std::string long_text(300, 'z');
  Value dicts[] = {
      Value(),
      Value::Bool(false),
      Int(-1),
      Value::Int32(-7),
      Value::Float(std::nan("")),
      Text(""),
      Text(long_text),
      List({}),
      Value::Map(ValueMap()),
      Map({{"", Text("")}, {"e", List({Value(), List({}), Map({})})}, {long_text, Int(kMax)}}),
      List({Map({{"x", Value::Float(-0.0)}}), Value::Bool(true), Int(std::numeric_limits<int64_t>::min())}),
  };
  for (const Value& d : dicts) {
    Primitive expect;
    ASSERT_FALSE(dict2primitive(d, &expect));
    if (d.is_none()) continue;  // a dict that is none travels as null
    EXPECT_EQ(HexBytes(Encoded(d, types::Dict()).value()), HexBytes(Det(expect))) << d.KindName();
  }

  // A key that is not UTF-8 would make bytes no peer can read.
  EXPECT_EQ(EncodeError(Map({{"\xff", Int(1)}}), types::Dict()),
            "failed to convert dict to primitive, map key is not valid UTF-8: \"\\xff\"");
}

// Dict bytes are read straight into nodes; what that gives, value or error
// text, is what decoding the parsed tree gives, for the bytes the writer
// makes and for bytes it never makes.
TEST_F(ConvertTest, DictBytesReadAsTheTreeDecodes) {
  auto reference = [](const std::string& bytes) -> std::string {
    Primitive tree;
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<int>(bytes.size()));
    in.SetRecursionLimit(2 * kMaxValueDepth + 8);
    if (!tree.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
      return "error: cannot parse dict value: its bytes are not a valid Primitive message";
    }
    DictResult d = primitive2dictV2(tree);
    if (d.error) return "error: " + d.error.Text();
    return NewRawData(types::Dict(), d.node)->String();
  };
  auto read = [](const std::string& bytes) -> std::string {
    RawDataPtr d = PrimitiveRawData(Prim("\x0a", bytes));
    if (d->Error) return "error: " + d->Error.Text();
    return d->String();
  };
  auto tree = [](const Primitive& p) { return p.SerializeAsString(); };
  auto map_of = [](std::string type, std::vector<std::pair<std::string, Primitive>> entries) {
    Primitive m = Prim(std::move(type));
    for (auto& [k, v] : entries) (*m.mutable_map())[k] = v;
    return m;
  };
  auto list_of = [](std::string type, std::vector<Primitive> children) {
    Primitive l = Prim(std::move(type));
    for (auto& c : children) *l.add_array() = c;
    return l;
  };
  const std::string kMapType = "\x1a\x07\x0a", kListType = "\x19\x0a";

  std::vector<std::string> cases;
  for (const Value& d : {Map({{"a", List({Int(1), Text("x"), Value(), Value::Bool(true), Value::Float(1.5)})},
                              {"b", Map({{"c", List({})}, {"", Text(std::string(200, 'y'))}})}}),
                         List({Int(-3), Map({})}), Text("root"), Value::Bool(true), Int(7), Value::Float(-2)}) {
    cases.push_back(Encoded(d, types::Dict()).value());
  }
  // Leaves the writer never makes: unset, an empty int, a bad varint, a
  // time, a nested dict, a child without type, a type that is not UTF-8.
  cases.push_back(tree(list_of(kListType, {Prim("\x02"), Prim("\x05"), Prim("\x06")})));
  cases.push_back(tree(list_of(kListType, {Prim("\x05", "\xff")})));
  cases.push_back(tree(list_of(kListType, {Prim("\x09", Time2Bytes(timex_::Time::FromUnix(5)))})));
  cases.push_back(tree(list_of(kListType, {Prim("\x0a", kDictGolden)})));
  cases.push_back(tree(list_of(kListType, {Prim("")})));
  cases.push_back(tree(list_of(kListType, {Prim("\x07\xff", "x")})));
  // Int keys come back as an int-keyed map below the root, not at it.
  cases.push_back(tree(list_of(kListType, {map_of("\x1a\x05\x0a", {{"1", Prim("\x07", "a")}, {"-2", Prim("\x07")}})})));
  cases.push_back(tree(map_of("\x1a\x05\x0a", {{"1", Prim("\x07", "a")}})));
  // Roots: an empty int, an unknown type, no type.
  cases.push_back(tree(Prim("\x05")));
  cases.push_back(tree(Prim("\x09", "x")));
  cases.push_back(tree(Prim("", "x")));
  // Wire forms: a repeated key (the last stays), an unknown field, a cut
  // end, a tag of field 0, a map entry without value.
  std::string base = tree(map_of(kMapType, {{"k", Prim("\x05", "\x02")}}));
  cases.push_back(base + tree(map_of(kMapType, {{"k", Prim("\x07", "last")}})).substr(base.find('"')));
  cases.push_back(base + "\x28\x01");
  cases.push_back(base.substr(0, base.size() - 1));
  cases.push_back(base + "\x02\x00");
  cases.push_back(kMapType.substr(0, 0) + "\x0a\x03" + kMapType + "\x22\x03\x0a\x01k");
  // Nesting at and past both limits.
  for (int n : {kMaxValueDepth - 1, kMaxValueDepth, kMaxValueDepth + 1, 2 * kMaxValueDepth + 10}) {
    Primitive p = Prim("\x07", "leaf");
    for (int i = 0; i < n; ++i) p = list_of(kListType, {p});
    cases.push_back(tree(p));
    Primitive m = Prim("\x05", "\x02");
    for (int i = 0; i < n / 2; ++i) m = map_of(kMapType, {{"m", m}});
    cases.push_back(tree(m));
  }
  for (const std::string& bytes : cases) EXPECT_EQ(read(bytes), reference(bytes)) << HexBytes(bytes);
}

// Raw2Bytes writes what raw2primitive's tree serialises to, lists straight
// from their values, and fails as it does.
TEST_F(ConvertTest, ListBytes) {
  const Type ints = types::Array(types::Int());
  const Type nested = types::Array(types::Array(types::Int()));
  struct Case {
    Value v;
    Type t;
  } cases[] = {
      {List({}), ints},
      {List({Int(0), Int(-1), Int(kMax), Int(std::numeric_limits<int64_t>::min()), Value::Int32(-7), Value::Float(2.9),
             Value()}),
       ints},
      {List({Text("a"), Text(""), Text(std::string(300, 'z'))}), types::Array(types::String())},
      {List({List({Int(1), Int(2)}), List({}), Value()}), nested},
      {List({List({List({Int(3)})})}), types::Array(nested)},
      {List({Map({{"k", Int(1)}}), Map({})}), types::Array(types::Map(types::String(), types::Int()))},
      {List({Data(types::Int(), Int(5)), Data(types::String(), Text("s"))}), types::Array(types::Any())},
      {List({Map({{"a", List({Int(1)})}})}), types::Array(types::Dict())},
      {Int(42), types::Int()},
      {Value(), ints},
      {Map({{"a", List({Int(1), Text("x")})}}), types::Dict()},
  };
  for (const Case& c : cases) {
    std::string bytes = "stale";
    multierr::Error err = Raw2Bytes(c.v, c.t, &bytes);
    ASSERT_FALSE(err) << c.t.SafeLabel() << ": " << err.Text();
    Primitive back;
    ASSERT_TRUE(back.ParseFromString(bytes)) << c.t.SafeLabel();
    EXPECT_EQ(HexBytes(Det(back)), HexBytes(Det(Encoded(c.v, c.t)))) << c.t.SafeLabel();
  }

  // The errors of raw2primitive, and nothing written.
  Value too_deep = Int(1);
  Type deep = types::Int();
  for (int i = 0; i <= kMaxValueDepth; ++i) {
    too_deep = List({too_deep});
    deep = types::Array(deep);
  }
  Case bad[] = {
      {List({Int(1), Text("x")}), ints},
      {List({List({Int(1)}), List({Text("x")})}), nested},
      {Text("x"), ints},
      {too_deep, deep},
  };
  for (const Case& c : bad) {
    std::string bytes = "stale";
    multierr::Error err = Raw2Bytes(c.v, c.t, &bytes);
    ASSERT_TRUE(err) << c.t.SafeLabel();
    EXPECT_EQ(err.Text(), EncodeError(c.v, c.t));
    EXPECT_EQ(bytes, "");
  }
}

// Malformed primitives from a peer: each decodes to a value carrying an
// error, never an abort or a read past its bytes.
TEST_F(ConvertTest, MalformedPrimitivesGiveErrors) {
  Primitive bad_child = ArrayPrimitive({IntPrimitive(1), Prim("\x05", "\xff")}, types::Int());
  Primitive bad_map = Prim("\x1a\x07\x05");
  (*bad_map.mutable_map())["k"] = Prim("\x06", "\x01\x02");
  Primitive bad_block = Prim("\x0c");
  (*bad_block.mutable_map())["k"] = Prim("");
  Primitive time_root = Prim("\x09");
  Primitive int_root = Prim("\x05");
  Primitive no_type_root = Prim("", "x");
  Primitive bad_dict_list = Prim("\x19\x0a");
  *bad_dict_list.add_array() = Prim("\x05", "\xff");

  struct Case {
    const char* name;
    Primitive p;
    std::string err;  // the whole text, or its beginning when it ends in "..."
  } cases[] = {
      {"no type", Prim(""), "cannot convert primitive with NO type information"},
      {"any", Prim("\x01", "x"), "cannot convert primitive to value for primitive type any"},
      {"unknown code", Prim("\x42"), "cannot convert primitive to value for primitive type ?type 0x42?"},
      {"stringslice", Prim("\x1d"), "cannot convert primitive to value for primitive type stringslice"},
      {"int cut short", Prim("\x05", "\x80"), "Failed to read bytes into integer: '80'\n"},
      {"int overlong", Prim("\x05", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"),
       "Failed to read bytes into integer: 'ffffffffffffffffff02'\n"},
      {"float of 3 bytes", Prim("\x06", "\x01\x02\x03"), "Failed to read bytes into float: '010203'"},
      {"time of 5 bytes", Prim("\x09", "\x01\x02\x03\x04\x05"), "Failed to read bytes into time: '0102030405'"},
      {"empty ref", Prim("\x03"), "Failed to read bytes into integer: ''\n"},
      {"empty function", Prim("\x1c\x00"s), "Failed to read bytes into integer: ''\n"},
      {"dict garbage", Prim("\x0a", "\xff\xff\xff"),
       "cannot parse dict value: its bytes are not a valid Primitive message"},
      {"dict root time", Prim("\x0a", time_root.SerializeAsString()),
       "unknown type to convert dict primitive back to raw data (09)"},
      {"dict root int without bytes", Prim("\x0a", int_root.SerializeAsString()),
       "Failed to read bytes into integer: ''\n"},
      {"dict root without type", Prim("\x0a", no_type_root.SerializeAsString()),
       "unknown type to convert dict primitive back to raw data ()"},
      {"ip garbage", Prim("\x0f", "\xff"), "..."},
      {"array child", bad_child, "Failed to read bytes into integer: 'ff'\n"},
      {"map child", bad_map, "Failed to read bytes into float: '0102'"},
      {"block child", bad_block, "cannot convert primitive with NO type information"},
      {"dict list child", Prim("\x0a", bad_dict_list.SerializeAsString()), "Failed to read bytes into integer: 'ff'\n"},
  };
  for (const auto& c : cases) {
    RawDataPtr d = PrimitiveRawData(c.p);
    ASSERT_TRUE(d->Error) << c.name;
    if (c.err.size() >= 3 && c.err.substr(c.err.size() - 3) == "...") {
      EXPECT_EQ(d->Error.Text().substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << c.name;
    } else {
      EXPECT_EQ(d->Error.Text(), c.err) << c.name;
    }
    // No partial value beside the error (an empty list or map would be
    // shown in its place), and the error reaches a peer as the error text
    // of a Result.
    EXPECT_TRUE(d->value.is_none()) << c.name;
    EXPECT_EQ(JSON(*d, "", nullptr), JSONerror(d->Error)) << c.name;
    Result r;
    d->Result(&r);
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
  EXPECT_EQ(PrimitiveRawData(static_cast<const Primitive*>(nullptr))->Error.Text(),
            "cannot convert primitive with NO type information");
}

TEST_F(ConvertTest, DeepNestingIsBounded) {
  // Deeper than any value may nest: built in memory (protobuf's own parser
  // would refuse it on the wire), and inside dict bytes, where every level
  // starts a fresh message.
  Primitive deep = IntPrimitive(1);
  for (int i = 0; i < kMaxValueDepth + 5; ++i) {
    Primitive outer = Prim("\x19\x05");
    *outer.add_array() = std::move(deep);
    deep = std::move(outer);
  }
  EXPECT_EQ(PrimitiveRawData(deep)->Error.Text(), "value nesting is deeper than 100 levels");

  Primitive dict = Prim("\x0a", IntPrimitive(1).SerializeAsString());
  for (int i = 0; i < 1000; ++i) {
    Primitive root = Prim("\x19\x0a");
    *root.add_array() = std::move(dict);
    dict = Prim("\x0a", root.SerializeAsString());
  }
  EXPECT_EQ(PrimitiveRawData(dict)->Error.Text(), "value nesting is deeper than 100 levels");

  // A value that deep does not encode either.
  Value v = Int(1);
  for (int i = 0; i < kMaxValueDepth + 5; ++i) v = List({v});
  EXPECT_EQ(EncodeError(v, Type(std::string(kMaxValueDepth + 5, '\x19') + "\x05")),
            "value nesting is deeper than 100 levels");
  EXPECT_EQ(EncodeError(v, types::Dict()), "value nesting is deeper than 100 levels");

  // Just inside the bound both directions work, dict maps included.
  Value ok = Int(1);
  for (int i = 0; i < kMaxValueDepth; ++i) ok = Map({{"k", ok}});
  Primitive p = Encoded(ok, types::Dict());
  EXPECT_FALSE(PrimitiveRawData(p)->Error);
}

TEST_F(ConvertTest, SharedValuesAreBoundedAsWrittenOut) {
  // Each level holds the one below twice: 2^levels values written out.
  auto shared = [](int levels, bool blocks) {
    Value v = Int(1);
    for (int i = 0; i < levels; ++i) {
      if (blocks) {
        RawDataPtr d = NewRawData(types::Block(), v);
        v = Value::Map(ValueMap({{"a", Value::Data(d)}, {"b", Value::Data(d)}}));
      } else {
        v = List({v, v});
      }
    }
    return v;
  };
  const std::string too_large = "value is made of more than 16777216 values";
  const Value blocks = shared(60, true);
  const Value lists = shared(60, false);
  const Type list_type(std::string(60, '\x19') + "\x05");

  EXPECT_EQ(EncodeError(blocks, types::Block()), too_large);
  EXPECT_EQ(EncodeError(lists, list_type), too_large);
  EXPECT_EQ(EncodeError(lists, types::Dict()), too_large);
  std::string bytes;
  EXPECT_EQ(Raw2Bytes(lists, list_type, &bytes).Text(), too_large);
  EXPECT_TRUE(bytes.empty());

  Result r;
  NewRawData(types::Block(), blocks)->Result(&r);
  EXPECT_EQ(r.data().type(), types::Block().bytes());
  EXPECT_EQ(r.data().map_size(), 0);
  EXPECT_EQ(r.error(), too_large);
  RawResult{NewRawData(list_type, lists), "id"}.CastResult(list_type, &r);
  EXPECT_EQ(r.error(), too_large);

  auto json = NewRawData(types::Block(), blocks)->MarshalJSON();
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().Text(), too_large);
  std::string native;
  EXPECT_EQ(AppendNativeJSON(&native, lists).Text(), too_large);
  EXPECT_EQ(JSON(*NewRawData(types::Block(), blocks), "id", nullptr), JSONerror(ValueTooLarge()));

  // Sharing itself is fine: within the bound, written out, a value
  // encodes whole.
  EXPECT_FALSE(CheckValueSize(shared(23, false))) << "2^24 - 1 values";
  RawDataPtr back = PrimitiveRawData(Encoded(shared(10, true), types::Block()));
  EXPECT_FALSE(back->Error);
  EXPECT_EQ(back->value.as_map().size(), 2u);
  back = PrimitiveRawData(Encoded(shared(10, false), Type(std::string(10, '\x19') + "\x05")));
  EXPECT_FALSE(back->Error);
  EXPECT_EQ(back->value.as_list().size(), 2u);
}

TEST_F(ConvertTest, Results) {
  Result r;
  NewRawData(types::Int(), Int(5))->Result(&r);
  EXPECT_EQ(r.data().type(), "\x05");
  EXPECT_EQ(r.data().value(), "\x0a");
  EXPECT_EQ(r.error(), "");

  // Error without value: the type alone and the text.
  NewRawData(types::Int(), Value(), multierr::New("boom"))->Result(&r);
  EXPECT_EQ(r.data().type(), "\x05");
  EXPECT_EQ(r.data().value(), "");
  EXPECT_EQ(r.error(), "boom");
  // Error and value: both.
  NewRawData(types::Int(), Int(1), multierr::New("boom"))->Result(&r);
  EXPECT_EQ(r.data().value(), "\x02");
  EXPECT_EQ(r.error(), "boom");
  // An encoding failure becomes the error text; the value's own error wins.
  NewRawData(types::Float(), Int(1))->Result(&r);
  EXPECT_EQ(r.data().type(), "\x06");
  EXPECT_EQ(r.data().value(), "");
  EXPECT_EQ(r.error(), "could not convert int64 to float");
  NewRawData(types::Float(), Int(1), multierr::New("mine"))->Result(&r);
  EXPECT_EQ(r.error(), "mine");
  // Error texts are made valid UTF-8 for the peer.
  NewRawData(types::Int(), Value(), multierr::New("bad \xff byte"))->Result(&r);
  EXPECT_EQ(r.error(), "bad \xef\xbf\xbd byte");

  RawResult rr{NewRawData(types::String(), Text("s")), "code-1", 9};
  rr.Result(&r);
  EXPECT_EQ(r.code_id(), "code-1");
  EXPECT_EQ(r.data().value(), "s");
}

TEST_F(ConvertTest, Casts) {
  Result r;
  ASSERT_FALSE(NewRawData(types::Int(), Int(0))->CastResult(types::Bool(), &r));
  EXPECT_EQ(r.data().type(), "\x04");
  EXPECT_EQ(r.data().value(), "\x00"s);

  multierr::Error err = NewRawData(types::Dict(), Int(1))->CastResult(types::Bool(), &r);
  EXPECT_EQ(err.Text(), "cannot cast from dict to bool");
  EXPECT_EQ(r.ByteSizeLong(), 0u);
  err = NewRawData(types::Int(), Int(1), multierr::New("e"))->CastResult(types::Bool(), &r);
  EXPECT_EQ(err.Text(), "cannot cast from int to bool");

  ASSERT_FALSE(NewRawData(types::Int(), Value(), multierr::New("e"))->CastResult(types::String(), &r));
  EXPECT_EQ(r.data().type(), "\x07");
  EXPECT_EQ(r.data().value(), "");
  EXPECT_EQ(r.error(), "e");

  err = NewRawData(types::Int(), Int(1))->CastResult(types::String(), &r);
  EXPECT_EQ(err.Text(), "could not convert int64 to string");
  ASSERT_FALSE(NewRawData(types::Float(), Value::Float(2.7))->CastResult(types::Int(), &r));
  EXPECT_EQ(r.data().value(), "\x04");

  // Through a RawResult a failed cast is a Result of the requested type.
  RawResult rr{NewRawData(types::Int(), Int(1)), "cid", 0};
  rr.CastResult(types::String(), &r);
  EXPECT_EQ(r.data().type(), "\x07");
  EXPECT_EQ(r.error(), "could not convert int64 to string");
  EXPECT_EQ(r.code_id(), "cid");
  rr.CastResult(types::Bool(), &r);
  EXPECT_EQ(r.data().value(), "\x01");
  EXPECT_EQ(r.code_id(), "cid");
}

TEST_F(ConvertTest, Unwrapping) {
  EXPECT_EQ(ResultRawData(nullptr), nullptr);
  EXPECT_FALSE(RawResultV2(nullptr).has_value());

  Result r;
  RawDataPtr d = ResultRawData(&r);
  EXPECT_TRUE(d->Type.NotSet());
  EXPECT_FALSE(d->Error);

  r.mutable_data()->set_type("\x02");
  r.set_error("e");
  d = ResultRawData(&r);
  EXPECT_NE(d, NilData());
  EXPECT_EQ(d->Type, types::Nil());
  EXPECT_EQ(d->Error.Text(), "e");

  *r.mutable_data() = UnsetPrimitive();
  d = ResultRawData(&r);
  EXPECT_NE(d, UnsetData());
  EXPECT_EQ(d->Type, types::Unset());
  EXPECT_EQ(d->Error.Text(), "e");
  EXPECT_FALSE(UnsetData()->Error);  // the shared one is untouched

  r.mutable_data()->set_type("");  // data of empty type reads as null
  r.set_error("");
  d = ResultRawData(&r);
  EXPECT_EQ(d->Type, types::Nil());

  *r.mutable_data() = IntPrimitive(4);
  r.set_code_id("cid");
  auto rr = RawResultV2(&r);
  ASSERT_TRUE(rr.has_value());
  EXPECT_EQ(rr->Data->value.as_int(), 4);
  EXPECT_EQ(rr->CodeID, "cid");
  EXPECT_EQ(rr->Ref, 0u);
}

// A stand-in for the block executor: refs found in `cache` resolve to their
// value, `waiting` are not computed yet, anything else fails.
class FakeExecutor : public ValueResolver {
 public:
  std::map<uint64_t, RawDataPtr> cache;
  uint64_t waiting = 0;
  std::vector<uint64_t> asked;

  ResolvedValue resolveValue(const Primitive& p, uint64_t ref) override {
    uint64_t want = RefV2(p).ref;
    asked.push_back(want);
    EXPECT_EQ(ref, 42u);
    if (want == waiting) return {nullptr, want, {}};
    auto it = cache.find(want);
    if (it == cache.end()) return {nullptr, 0, multierr::New("value not computed")};
    return {it->second, 0, it->second->Error};
  }
};

Primitive RefPrim(uint64_t ref) { return Prim("\x03", Int2Bytes(static_cast<int64_t>(ref))); }

TEST_F(ConvertTest, ArraysResolveRefsThroughTheExecutor) {
  const uint64_t a = (uint64_t{1} << 32) | 1, b = (uint64_t{1} << 32) | 2, c = (uint64_t{1} << 32) | 3;
  Primitive list = ArrayPrimitive({IntPrimitive(1), RefPrim(a)}, types::Int());
  FakeExecutor exec;
  exec.cache[a] = NewRawData(types::String(), Text("cached"));

  ArrayResult res = primitive2array(&exec, 42, list.array());
  ASSERT_FALSE(res.error);
  ASSERT_EQ(res.list.size(), 2u);
  EXPECT_EQ(res.list[0].as_int(), 1);
  EXPECT_EQ(res.list[1].as_text(), "cached");

  // Without an executor the ref is just its number.
  res = primitive2array(nullptr, 42, list.array());
  EXPECT_EQ(res.list[1].as_uint(), a);

  // A ref not computed yet stops the list with the awaited ref.
  exec.waiting = b;
  *list.add_array() = RefPrim(b);
  *list.add_array() = RefPrim(c);
  res = primitive2array(&exec, 42, list.array());
  EXPECT_EQ(res.awaited, b);
  EXPECT_FALSE(res.error);
  EXPECT_TRUE(res.list.empty());
  EXPECT_EQ(exec.asked.back(), b);  // c was never asked for

  // An error stops it too; a value's own error comes back as the error.
  exec.waiting = 0;
  exec.cache[b] = NewRawData(types::Int(), Value(), multierr::New("failed"));
  res = primitive2array(&exec, 42, list.array());
  EXPECT_EQ(res.error.Text(), "failed");
  exec.cache[b] = NewRawData(types::Int(), Int(2));
  res = primitive2array(&exec, 42, list.array());
  EXPECT_EQ(res.error.Text(), "value not computed");

  // Nothing, no wait and no error: the element is still being computed, and
  // the list waits for it rather than hold a null in its place.
  struct Nothing : ValueResolver {
    ResolvedValue resolveValue(const Primitive&, uint64_t) override { return {}; }
  } nothing;
  res = primitive2array(&nothing, 42, ArrayPrimitive({IntPrimitive(1), RefPrim(a)}, types::Int()).array());
  EXPECT_TRUE(res.later);
  EXPECT_TRUE(res.list.empty());
  EXPECT_EQ(res.awaited, 0u);
  EXPECT_FALSE(res.error);
}

TEST_F(ConvertTest, Tables) {
  const auto& enc = DataConverters();
  const auto& dec = PrimitiveConverters();
  int enc_rows = 0, dec_rows = 0;
  for (auto f : enc) enc_rows += f != nullptr;
  for (auto f : dec) dec_rows += f != nullptr;
  EXPECT_EQ(enc_rows, 19);
  EXPECT_EQ(dec_rows, 20);
  EXPECT_EQ(enc[0x03], nullptr);  // refs decode but do not encode
  EXPECT_NE(dec[0x03], nullptr);
  EXPECT_EQ(enc[0x01], nullptr);
  EXPECT_EQ(dec[0x1d], nullptr);

  Primitive p;
  ASSERT_FALSE(enc[0x05](Int(3), types::Int(), &p));
  EXPECT_EQ(dec[0x05](p)->value.as_int(), 3);
}

}  // namespace
}  // namespace llx
