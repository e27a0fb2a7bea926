#include "providers-sdk/v1/resources/resources.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "providers-sdk/v1/resources/convert.h"

namespace resources {
namespace {

namespace pb = ::zorbel::resources;

FieldPtr NewField(const std::string& name, const std::string& provider, const std::string& type = "\x07") {
  auto f = std::make_shared<Field>();
  f->Name = name;
  f->Provider = provider;
  f->Type = type;
  return f;
}

ResourceInfoPtr NewResource(const std::string& name, const std::string& provider, bool extension = false) {
  auto r = std::make_shared<ResourceInfo>();
  r->Id = name;
  r->Name = name;
  r->Provider = provider;
  r->IsExtension = extension;
  r->Fields.emplace();
  return r;
}

std::shared_ptr<Schema> SchemaOf(std::initializer_list<ResourceInfoPtr> resources) {
  auto s = std::make_shared<Schema>();
  for (const auto& r : resources) s->Resources[r->Name] = r;
  return s;
}

TEST(SchemaAdd, NewResourcesShareFieldsButNotOthers) {
  auto incoming = NewResource("a", "p1");
  incoming->Title = "A";
  incoming->Init = std::make_shared<Init>();
  (*incoming->Fields)["x"] = NewField("x", "p1");
  incoming->Others.Add(incoming.get(), NewResource("a", "p0"));
  auto other = SchemaOf({incoming});
  other->Dependencies["p1"] = {"p1", "Provider 1"};

  Schema target;
  EXPECT_EQ(&target.Add(other.get()), &target);
  EXPECT_EQ(&target.Add(nullptr), &target);
  auto a = target.Lookup("a");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, incoming);  // a new record ...
  EXPECT_EQ(a->Title, "A");
  EXPECT_EQ(a->Init, incoming->Init);                        // ... sharing the init ...
  EXPECT_EQ(a->Fields->at("x"), incoming->Fields->at("x"));  // ... and the fields
  EXPECT_TRUE(a->Others.empty());
  EXPECT_EQ(target.Dependencies.at("p1").Name, "Provider 1");

  // A resource without a fields map gets one.
  auto bare = std::make_shared<ResourceInfo>();
  bare->Name = "b";
  Schema s;
  s.Add(SchemaOf({bare}).get());
  ASSERT_TRUE(s.Lookup("b")->Fields.has_value());
  EXPECT_TRUE(s.Lookup("b")->Fields->empty());
  EXPECT_EQ(s.Lookup("nothing"), nullptr);
}

TEST(SchemaAdd, SameNameFromAnotherProviderGoesToOthers) {
  auto mine = NewResource("a", "p2");
  mine->Title = "mine";
  auto target = SchemaOf({mine});
  auto theirs = NewResource("a", "p1");
  theirs->Title = "theirs";
  (*theirs->Fields)["y"] = NewField("y", "p1");
  target->Add(SchemaOf({theirs}).get());

  EXPECT_EQ(target->Lookup("a"), mine);
  EXPECT_EQ(mine->Title, "mine");
  EXPECT_FALSE(mine->Fields->contains("y"));
  auto others = mine->Others.List();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0], theirs);  // the record itself
}

TEST(SchemaAdd, ExtensionsMergeIntoTheResource) {
  auto base = NewResource("a", "core");
  base->Init = std::make_shared<Init>();
  base->Title = "Base";
  base->Desc = "kept";
  base->Private = true;
  (*base->Fields)["x"] = NewField("x", "core");
  auto target = SchemaOf({base});
  auto base_init = base->Init;

  auto ext = NewResource("a", "ext", /*extension=*/true);
  ext->Init = std::make_shared<Init>();
  ext->Title = "Extended";
  ext->Id = "ignored";
  ext->ListType = "ignored";
  ext->Private = true;
  (*ext->Fields)["x"] = NewField("x", "ext");
  (*ext->Fields)["z"] = NewField("z", "ext");
  target->Add(SchemaOf({ext}).get());

  EXPECT_FALSE(base->IsExtension);
  EXPECT_EQ(base->Provider, "core");
  EXPECT_EQ(base->Init, base_init);
  EXPECT_EQ(base->Title, "Extended");
  EXPECT_EQ(base->Desc, "kept");
  EXPECT_EQ(base->Id, "a");
  EXPECT_EQ(base->ListType, "");
  EXPECT_TRUE(base->Private);
  EXPECT_EQ(base->Fields->at("z"), ext->Fields->at("z"));
  // A field of the same name from another provider goes to that field's others.
  EXPECT_EQ(base->Fields->at("x")->Provider, "core");
  auto field_others = base->Fields->at("x")->Others.List();
  ASSERT_EQ(field_others.size(), 1u);
  EXPECT_EQ(field_others[0], ext->Fields->at("x"));

  // A definition that is not private makes the merged one public.
  auto pub = NewResource("a", "ext2", true);
  target->Add(SchemaOf({pub}).get());
  EXPECT_FALSE(base->Private);
}

TEST(SchemaAdd, DefinitionMergedIntoAnExtensionTakesOver) {
  auto ext = NewResource("a", "ext", true);
  ext->Title = "E";
  (*ext->Fields)["f"] = NewField("f", "ext");
  auto target = SchemaOf({ext});
  auto def = NewResource("a", "core");
  def->Init = std::make_shared<Init>();
  (*def->Fields)["f"] = NewField("f", "ext");  // same provider: replaces
  target->Add(SchemaOf({def}).get());
  EXPECT_FALSE(ext->IsExtension);
  EXPECT_EQ(ext->Provider, "core");
  EXPECT_EQ(ext->Init, def->Init);
  EXPECT_EQ(ext->Title, "E");
  EXPECT_EQ(ext->Fields->at("f"), def->Fields->at("f"));
  EXPECT_TRUE(ext->Fields->at("f")->Others.empty());
}

TEST(SchemaAdd, Dependencies) {
  Schema target;
  target.Dependencies["p"] = {"p", "Old"};
  Schema other;
  other.Dependencies["p"] = {"p", ""};
  other.Dependencies["q"] = {"q", "Q"};
  target.Add(&other);
  EXPECT_EQ(target.Dependencies.at("p").Name, "Old");
  EXPECT_EQ(target.Dependencies.at("q").Name, "Q");
  other.Dependencies["p"].Name = "New";
  target.Add(&other);
  EXPECT_EQ(target.Dependencies.at("p").Name, "New");
  // Adding a schema to itself changes nothing.
  target.Add(&target);
  EXPECT_EQ(target.Dependencies.size(), 2u);
}

// A added to B, then B to A: the others links go round. Lookups and the
// writers end, and the sanitizer's leak check sees nothing left behind.
TEST(SchemaAdd, MutualMergesMakeNoOwnershipCycle) {
  std::weak_ptr<ResourceInfo> a_record, b_record, c_record, d_record;
  std::weak_ptr<Field> a_field, b_field;
  {
    auto a = NewResource("r", "pa", /*extension=*/true);
    (*a->Fields)["f"] = NewField("f", "pa");
    auto b = NewResource("r", "pb");
    (*b->Fields)["f"] = NewField("f", "pb");
    auto c = NewResource("s", "pa");
    auto d = NewResource("s", "pb");
    auto A = SchemaOf({a, c});
    auto B = SchemaOf({b, d});
    a_record = a;
    b_record = b;
    c_record = c;
    d_record = d;
    a_field = a->Fields->at("f");
    b_field = b->Fields->at("f");

    B->Add(A.get());
    A->Add(B.get());
    B->Add(A.get());
    ASSERT_EQ(B->Lookup("s")->Others.List().size(), 2u);
    EXPECT_EQ(A->Lookup("s")->Others.List().at(0), d);
    // Field definitions point at each other.
    EXPECT_EQ(a->Fields->at("f")->Others.List().at(0), b_field.lock());
    EXPECT_EQ(b->Fields->at("f")->Others.List().at(0), a_field.lock());

    EXPECT_EQ(A->LookupField("r", "f").field, a_field.lock());
    EXPECT_TRUE(A->FindField(a.get(), "f").Found);
    std::string json = MarshalJSON(*A);
    EXPECT_NE(json.find("\"others\""), std::string::npos);
    auto back = FromProto(ToProto(*B));
    EXPECT_EQ(back->Resources.size(), 2u);

    // Either schema alone keeps what it links to alive.
    A.reset();
    a.reset();
    c.reset();
    // B took A's "s" twice (every merge appends).
    ASSERT_EQ(d->Others.List().size(), 2u);
    for (const auto& o : d->Others.List()) EXPECT_EQ(o->Provider, "pa");
    EXPECT_EQ(b->Fields->at("f")->Others.List().at(0)->Provider, "pa");
  }
  EXPECT_TRUE(a_record.expired());
  EXPECT_TRUE(b_record.expired());
  EXPECT_TRUE(c_record.expired());
  EXPECT_TRUE(d_record.expired());
  EXPECT_TRUE(a_field.expired());
  EXPECT_TRUE(b_field.expired());
}

TEST(SchemaLookupField, FieldsOrOthers) {
  auto r = std::make_shared<ResourceInfo>();  // no fields map at all
  r->Name = "a";
  auto first = NewResource("a", "p1");
  auto second = NewResource("a", "p2");
  (*second->Fields)["f"] = NewField("f", "p2");
  auto third = NewResource("a", "p3");
  (*third->Fields)["f"] = NewField("f", "p3");
  r->Others.Add(r.get(), first);
  r->Others.Add(r.get(), second);
  r->Others.Add(r.get(), third);
  auto s = SchemaOf({r});

  auto found = s->LookupField("a", "f");
  EXPECT_EQ(found.resource, second);
  EXPECT_EQ(found.field, second->Fields->at("f"));
  auto missing = s->LookupField("a", "g");
  EXPECT_EQ(missing.resource, r);
  EXPECT_EQ(missing.field, nullptr);
  auto none = s->LookupField("b", "f");
  EXPECT_EQ(none.resource, nullptr);
  EXPECT_EQ(none.field, nullptr);

  // An empty fields map is not an absent one: others are not consulted.
  r->Fields.emplace();
  found = s->LookupField("a", "f");
  EXPECT_EQ(found.resource, r);
  EXPECT_EQ(found.field, nullptr);
  (*r->Fields)["f"] = NewField("f", "p0");
  EXPECT_EQ(s->LookupField("a", "f").field, r->Fields->at("f"));
}

std::string ResourceType(const std::string& name) { return "\x1b" + name; }

TEST(SchemaFindField, ThroughEmbeddedFields) {
  auto outer = NewResource("outer", "p");
  auto middle = NewResource("middle", "p");
  auto inner = NewResource("inner", "p");
  auto to_middle = NewField("m", "p", ResourceType("middle"));
  to_middle->IsEmbedded = true;
  auto not_embedded = NewField("n", "p", ResourceType("inner"));
  auto to_inner = NewField("i", "p", ResourceType("inner"));
  to_inner->IsEmbedded = true;
  auto target = NewField("deep", "p");
  (*outer->Fields)["m"] = to_middle;
  (*outer->Fields)["n"] = not_embedded;
  (*outer->Fields)["own"] = NewField("own", "p");
  (*middle->Fields)["i"] = to_inner;
  (*inner->Fields)["deep"] = target;
  auto s = SchemaOf({outer, middle, inner});

  auto own = s->FindField(outer.get(), "own");
  ASSERT_TRUE(own.Found);
  EXPECT_EQ(own.Path, FieldPath{"own"});
  ASSERT_EQ(own.Fields.size(), 1u);

  auto deep = s->FindField(outer.get(), "deep");
  ASSERT_TRUE(deep.Found);
  EXPECT_EQ(deep.Path, (FieldPath{"m", "i", "deep"}));
  EXPECT_EQ(deep.Fields, (std::vector<FieldPtr>{to_middle, to_inner, target}));

  auto nothing = s->FindField(outer.get(), "absent");
  EXPECT_FALSE(nothing.Found);
  EXPECT_TRUE(nothing.Path.empty());
  EXPECT_TRUE(nothing.Fields.empty());
  EXPECT_FALSE(s->FindField(nullptr, "own").Found);
}

TEST(SchemaFindField, EndsOnCyclesAndOddTypes) {
  auto a = NewResource("a", "p");
  auto b = NewResource("b", "p");
  auto a_to_b = NewField("b", "p", ResourceType("b"));
  a_to_b->IsEmbedded = true;
  auto b_to_a = NewField("a", "p", ResourceType("a"));
  b_to_a->IsEmbedded = true;
  auto self = NewField("self", "p", ResourceType("a"));
  self->IsEmbedded = true;
  for (const char* type : {"", "\x1b", "\x07",
                           "\x19\x1b"
                           "b"}) {
    auto odd = NewField(std::string("odd") + std::to_string(std::string(type).size()), "p", type);
    odd->IsEmbedded = true;
    (*a->Fields)[odd->Name] = odd;
  }
  auto to_missing = NewField("gone", "p", ResourceType("missing"));
  to_missing->IsEmbedded = true;
  (*a->Fields)["b"] = a_to_b;
  (*a->Fields)["self"] = self;
  (*a->Fields)["gone"] = to_missing;
  (*b->Fields)["a"] = b_to_a;
  (*b->Fields)["only-b"] = NewField("only-b", "p");
  auto s = SchemaOf({a, b});

  EXPECT_FALSE(s->FindField(a.get(), "nowhere").Found);
  auto found = s->FindField(a.get(), "only-b");
  ASSERT_TRUE(found.Found);
  EXPECT_EQ(found.Path, (FieldPath{"b", "only-b"}));
}

TEST(ResourceInfoInit, HasEmptyInit) {
  ResourceInfo r;
  EXPECT_TRUE(r.HasEmptyInit());
  r.Init = std::make_shared<Init>();
  r.Init->Args.push_back({"name", "\x07", true});
  r.Fields.emplace();
  (*r.Fields)["f"] = NewField("f", "p");
  EXPECT_TRUE(r.HasEmptyInit());
  (*r.Fields)["m"] = NewField("m", "p");
  (*r.Fields)["m"]->IsMandatory = true;
  EXPECT_FALSE(r.HasEmptyInit());
  r.Fields->erase("m");
  r.Init->Args.push_back({"id", "\x07", false});
  EXPECT_FALSE(r.HasEmptyInit());
}

TEST(NotReady, RecognisedByKind) {
  multierr::Error err = NewNotReadyError();
  EXPECT_NE(err.As<NotReadyError>(), nullptr);
  EXPECT_NE(multierr::Wrap(err, "field x").As<NotReadyError>(), nullptr);
  EXPECT_EQ(multierr::New(err.Text()).As<NotReadyError>(), nullptr);
}

TEST(SchemaForms, WireRoundTripAndJSON) {
  pb::Schema wire;
  auto& r = (*wire.mutable_resources())["panos"];
  r.set_name("panos");
  r.set_provider("go.zorbel.io/pan-os");
  r.set_is_extension(true);
  r.set_min_zorbel_version("9.0.0");
  r.set_title("PAN-OS");
  r.mutable_init()->add_args()->set_name("id");
  auto& f = (*r.mutable_fields())["systemInfo"];
  f.set_name("systemInfo");
  f.set_type("\x1a\x07\x07");
  f.set_is_mandatory(true);
  f.add_refs("r");
  r.add_others()->set_name("panos");
  (*wire.mutable_resources())["empty"].set_name("empty");
  auto& dep = (*wire.mutable_dependencies())["core"];
  dep.set_id("core");

  auto schema = FromProto(wire);
  auto panos = schema->Lookup("panos");
  ASSERT_NE(panos, nullptr);
  ASSERT_TRUE(panos->Fields.has_value());
  EXPECT_TRUE(panos->Fields->at("systemInfo")->IsMandatory);
  EXPECT_EQ(panos->Others.List().size(), 1u);
  EXPECT_FALSE(schema->Lookup("empty")->Fields.has_value());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(ToProto(*schema), wire));

  EXPECT_EQ(MarshalJSON(*schema),
            "{\"resources\":{\"empty\":{\"name\":\"empty\"},\"panos\":{\"name\":\"panos\",\"fields\":{\"systemInfo\":"
            "{\"name\":\"systemInfo\",\"type\":\"\\u001a\\u0007\\u0007\",\"is_mandatory\":true,\"refs\":[\"r\"]}},"
            "\"init\":{\"args\":[{\"name\":\"id\"}]},\"title\":\"PAN-OS\",\"is_extension\":true,"
            "\"min_zorbel_version\":\"9.0.0\",\"provider\":\"go.zorbel.io/pan-os\",\"others\":[{\"name\":\"panos\"}]}},"
            "\"dependencies\":{\"core\":{\"id\":\"core\"}}}");
}

}  // namespace
}  // namespace resources
