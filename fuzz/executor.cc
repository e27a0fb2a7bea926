// Compiled code from the input (see executor_input.h), run by the real block
// executor with the process's global functions and builtin table, against a
// small runtime of the harness: two resources with a schema, fields that
// arrive before WatchAndUpdate returns, after the run (from this thread),
// both, as errors or "not ready".
//
// Each input ends the same way: the run returns, the late deliveries are
// made (at most kMaxDeliveries, since one may start watchers of its own),
// every watcher is released, and the execution and runtime are freed.
//
// Invariants: nothing aborts, hangs or leaks on any code; every report
// carries a value; every watch registered is released.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deterministic.h"
#include "executor_input.h"
#include "fuzz_check.h"
#include "llx.pb.h"
#include "llx/code.h"
#include "llx/code_checksum.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "llx/varint.h"
#include "providers-sdk/v1/resources/resources.h"
#include "types/types.h"

namespace {

namespace fx = fuzz::executor;
using llx::Primitive;
using llx::Value;
using llx::ValueList;
using vindlux::llx::Chunk;
using vindlux::llx::CodeV2;

// Set during static initialisation, so fuzz::Quiet() has run before the first input; the entry
// point refers to it by a cast to void.
const bool kQuiet = fuzz::Quiet();

// Each late delivery may travel up every level of nested block calls, so
// an input's cost grows with deliveries times depth: this many keeps one
// input within libFuzzer's time-out.
constexpr size_t kMaxDeliveries = 16;
// Counts are read as a byte modulo kMaxArgs + 1, so an argument list holds 0 to 8 entries; a byte
// of 9 gives an empty one.
constexpr int kMaxArgs = 8;
// One depth limit for argument lists and for nested dict, array and map literals, which pass the
// same counter on. It bounds the recursion however long the input is.
constexpr int kMaxDepth = 4;

// Row kTypeRaw of the table only holds a place: picking it takes the type's bytes from the input
// instead, so malformed types are tried too. With the table's 32 rows, byte 33 gives row 1 (any)
// and byte 32 gives the raw case.
types::Type PickType(fuzz::Reader& in) {
  const auto& table = fx::TypeTable();
  uint8_t b = static_cast<uint8_t>(in.Byte() % table.size());
  if (b == fx::kTypeRaw) return types::Type(in.Part());
  return table[b];
}

// ---- building the code ---------------------------------------------------------

uint64_t ReadLE(fuzz::Reader& in, int n) {
  // n may be at most 8. Each byte is widened before the shift, since shifting an int by 32 or more
  // would be undefined. Bytes 0x34 0x12 give 0x1234, and an input that ends early leaves the high
  // bytes 0.
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{in.Byte()} << (8 * i);
  return v;
}

// Turns the op bytes into a CodeV2. Call Run once, then Finish once, which moves the code out. The
// reader is held by reference and must outlive the builder. Ops share the code, the current
// block's ref and the list of added chunks that later picks choose from.
class Builder {
 public:
  explicit Builder(fuzz::Reader& in) : in_(in) {}

  // Each Step takes at least the opcode byte, so the loop ends. An op cut off by the end of the
  // input still completes, with zeros for its missing operands.
  void Run() {
    while (!in_.empty()) Step();
  }

  // The finished code: blocks without callback points get their last
  // chunk as entrypoint unless the config keeps them so.
  std::shared_ptr<const CodeV2> Finish(bool keep_empty) {
    // Execute starts at block 1, so an input without any op still gets one block.
    if (code_.blocks_size() == 0) llx::AddBlock(&code_);
    if (!keep_empty) {
      for (int i = 0; i < code_.blocks_size(); ++i) {
        vindlux::llx::Block* b = code_.mutable_blocks(i);
        if (b->entrypoints_size() == 0 && b->datapoints_size() == 0 && b->chunks_size() > 0) {
          // Block and chunk numbers in a ref count from 1 while the loop index counts from 0: the
          // first block with three chunks gets the ref of block 1, chunk 3.
          b->add_entrypoints(llx::MakeRef(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(b->chunks_size())));
        }
      }
    }
    // Comes after the entrypoints are filled in, so nothing in the code changes once its ID is
    // updated.
    llx::UpdateID(&code_);
    return std::make_shared<const CodeV2>(std::move(code_));
  }

 private:
  // Makes the first block on demand, so an op that needs a block works even when no kBlock op came
  // before it. Read current_ only after this has run; until then it may be 0.
  uint64_t CurrentBlock() {
    if (code_.blocks_size() == 0) current_ = llx::AddBlock(&code_).ref;
    return current_;
  }
  vindlux::llx::Block* Current() { return llx::Block(&code_, CurrentBlock()); }

  // Turns an operand byte into a chunk's ref, or 0 when there is nothing to pick. Locally it
  // counts back from the newest: with five chunks, byte 0 gives chunk 5 and byte 7 gives 5 - 7 % 5
  // = 3.
  uint64_t Pick(uint8_t b) {
    if ((b & fx::kPickAny) == 0) {
      // Must precede the use of current_ below, since it may create the block that current_ then
      // names.
      vindlux::llx::Block* blk = Current();
      uint32_t n = static_cast<uint32_t>(blk->chunks_size());
      if (n == 0) return 0;
      return llx::MakeRef(llx::BlockNumber(current_), n - (b % n));
    }
    if (all_.empty()) return 0;
    // Indexes in order of addition across blocks: byte 0x83 with two chunks gives 3 % 2 = 1, the
    // second one added. Seven bits of index reach no further than the first 128 chunks.
    return all_[(b & 0x7F) % all_.size()];
  }

  // Runs one op. Operands are read in the order executor_input.h gives, and changing that order
  // changes what existing inputs mean. Bits 5 and 6 of the op byte are ignored: 0x8D is a forced
  // opcode 13, which wraps to kBlock.
  void Step() {
    uint8_t op = in_.Byte();
    bool force = (op & fx::kForce) != 0;
    switch ((op & 0x1F) % fx::kOpCount) {
      case fx::kBlock: {
        uint8_t flags = in_.Byte();
        llx::AddedBlock b = llx::AddBlock(&code_);
        b.block->set_singlevalue((flags & 1) != 0);
        current_ = b.ref;
        break;
      }
      case fx::kSelect: {
        // Read before the check for blocks, so the operand is consumed either way and the
        // following ops keep their place in the input.
        uint8_t n = in_.Byte();
        if (code_.blocks_size() > 0) {
          current_ = llx::MakeRef(static_cast<uint32_t>(n % code_.blocks_size()) + 1, 0);
        }
        break;
      }
      case fx::kLiteral: {
        Chunk c;
        c.set_call(Chunk::PRIMITIVE);
        *c.mutable_primitive() = Literal(0);
        Add(std::move(c), force);
        break;
      }
      case fx::kRefChunk: {
        Chunk c;
        c.set_call(Chunk::PRIMITIVE);
        *c.mutable_primitive() = RefPrimitive(Pick(in_.Byte()));
        Add(std::move(c), force);
        break;
      }
      case fx::kGlobal: {
        const auto& globals = fx::TableNames().globals;
        Chunk c;
        c.set_call(Chunk::FUNCTION);
        // TableNames adds three names of its own to this list, so the modulo has a non-zero
        // divisor.
        c.set_id(globals[in_.Byte() % globals.size()]);
        auto* f = c.mutable_function();
        f->set_type(PickType(in_).bytes());
        Args(f, 0);
        Add(std::move(c), force);
        break;
      }
      case fx::kCall: {
        // The binding is picked first because Key looks at the bound chunk's type to choose a
        // fitting row.
        uint64_t binding = Pick(in_.Byte());
        uint16_t key = static_cast<uint16_t>(ReadLE(in_, 2));
        Chunk c;
        c.set_call(Chunk::FUNCTION);
        c.set_id(Key(binding, key));
        auto* f = c.mutable_function();
        f->set_type(PickType(in_).bytes());
        f->set_binding(binding);
        Args(f, 0);
        Add(std::move(c), force);
        break;
      }
      case fx::kField: {
        uint64_t binding = Pick(in_.Byte());
        Chunk c;
        c.set_call(Chunk::FUNCTION);
        c.set_id(fx::FieldNames()[in_.Byte() % fx::FieldNames().size()]);
        auto* f = c.mutable_function();
        // The declared type is any, whatever the schema says of the field, and the field list ends
        // with a name the schema lacks.
        f->set_type(types::Any().bytes());
        f->set_binding(binding);
        Add(std::move(c), force);
        break;
      }
      case fx::kProperty: {
        Chunk c;
        c.set_call(Chunk::PROPERTY);
        // Gives p0 to p4. Execute sets values for p0 to p3, so p4 names a property without one,
        // and the type read next need not match the value.
        c.set_id("p" + std::to_string(in_.Byte() % 5));
        c.mutable_primitive()->set_type(PickType(in_).bytes());
        Add(std::move(c), force);
        break;
      }
      case fx::kPlaceholder: {
        types::Type t = PickType(in_);
        // Fetched before the checksum is built, because this may create the block whose number
        // goes into it. The text names block and parameter, as in "placeholder 2/1" for the first
        // parameter of block 2.
        vindlux::llx::Block* b = Current();
        std::string checksum =
            "placeholder " + std::to_string(llx::BlockNumber(current_)) + "/" + std::to_string(b->parameters() + 1);
        // This path does not go through Add, so it has to record the new chunk itself or later
        // picks could not find it.
        if (!llx::AddArgumentPlaceholder(b, &code_, current_, t, checksum)) Added();
        break;
      }
      case fx::kEntrypoint:
      case fx::kDatapoint: {
        bool entry = ((op & 0x1F) % fx::kOpCount) == fx::kEntrypoint;
        uint64_t ref = Pick(in_.Byte());
        // A pick that found nothing is dropped, so these ops put no ref of 0 into either list.
        if (ref == 0) break;
        // A point belongs to the current block's list, also when it names
        // a chunk of another block (a value from an enclosing block).
        vindlux::llx::Block* b = Current();
        if (entry) {
          b->add_entrypoints(ref);
        } else {
          b->add_datapoints(ref);
        }
        break;
      }
      case fx::kParameters:
        // The four bytes are taken as a signed count, so negative ones occur: FF FF FF FF sets -1.
        Current()->set_parameters(static_cast<int32_t>(static_cast<uint32_t>(ReadLE(in_, 4))));
        break;
      case fx::kRawChunk: {
        Chunk c;
        c.set_call(static_cast<Chunk::Call>(in_.Byte() % 4));
        c.set_id(std::string(in_.Part()));
        auto* f = c.mutable_function();
        f->set_type(std::string(in_.Part()));
        f->set_binding(ReadLE(in_, 8));
        Args(f, 0);
        // Forced whatever the op's own bit says: its call, id, type and binding come straight from
        // the input and often allow no checksum.
        Add(std::move(c), true);
        break;
      }
      default:
        break;
    }
  }

  // The key of a row: mostly one of the bound value's family, by its
  // declared type.
  std::string Key(uint64_t binding, uint16_t key) {
    // The two low bits choose the list and the rest is the index. For a bound int, key 9 has low
    // bits 1 and takes index 2 of the int family's keys, wrapped to its size; key 8 has low bits 0
    // and takes index 2 of all keys.
    const fx::Names& names = fx::TableNames();
    const Chunk* bound = binding ? llx::Chunk(code_, binding) : nullptr;
    if (bound != nullptr && (key & 3) != 0) {
      types::Type t = llx::Type(*bound);
      if (!t.bytes().empty()) {
        auto it = names.by_family.find(t.bytes()[0]);
        if (it != names.by_family.end() && !it->second.empty()) return it->second[(key >> 2) % it->second.size()];
      }
    }
    // Also reached when there is no binding, when the bound chunk's type is empty, and when no row
    // belongs to its family.
    return names.all_keys[(key >> 2) % names.all_keys.size()];
  }

  void Args(vindlux::llx::Function* f, int depth) {
    int n = in_.Byte() % (kMaxArgs + 1);
    for (int i = 0; i < n; ++i) *f->add_args() = Arg(depth);
  }

  // Does not check that the ref names a chunk: 0 and refs to blocks or chunks not yet added are
  // encoded as they are.
  Primitive RefPrimitive(uint64_t ref) {
    Primitive p;
    p.set_type(types::Ref().bytes());
    p.set_value(llx::Int2Bytes(static_cast<int64_t>(ref)));
    return p;
  }

  Primitive Arg(int depth) {
    switch (in_.Byte() % fx::kArgCount) {
      case fx::kArgLiteral:
        return Literal(depth);
      case fx::kArgLocalRef:
        // The kind, not the operand, decides the scope: bit 7 is cleared here and set in the next
        // case, leaving seven bits to choose the chunk.
        return RefPrimitive(Pick(in_.Byte() & 0x7F));
      case fx::kArgAnyRef:
        return RefPrimitive(Pick(in_.Byte() | fx::kPickAny));
      case fx::kArgBlock: {
        uint8_t n = in_.Byte();
        // With two blocks this names block 1, 2 or 3. The last does not exist yet and may be added
        // later or not at all, and the current block may be passed to its own call.
        return llx::FunctionPrimitive(llx::MakeRef(static_cast<uint32_t>(n % (code_.blocks_size() + 1)) + 1, 0));
      }
      case fx::kArgList: {
        Primitive p;
        p.set_type(types::Array(types::Any()).bytes());
        // At the limit the list stays empty and its count byte is not consumed; that byte is then
        // read as whatever comes next.
        if (depth < kMaxDepth) {
          int n = in_.Byte() % (kMaxArgs + 1);
          for (int i = 0; i < n; ++i) *p.add_array() = Arg(depth + 1);
        }
        return p;
      }
      case fx::kArgKey:
        return llx::StringPrimitive(fx::ArgKeys()[in_.Byte() % fx::ArgKeys().size()]);
      case fx::kArgRaw: {
        Primitive p;
        p.set_type(std::string(in_.Part()));
        p.set_value(std::string(in_.Part()));
        return p;
      }
      default:
        return llx::UnsetPrimitive();
    }
  }

  // Makes a typed value from the input. Contents need not agree with the declared type: array and
  // map elements are drawn without regard to it, and the cases that read a part store its bytes
  // unchecked.
  Primitive Literal(int depth) {
    Primitive p;
    switch (in_.Byte() % fx::kLitCount) {
      case fx::kLitBool:
        return llx::BoolPrimitive((in_.Byte() & 1) != 0);
      case fx::kLitInt: {
        uint8_t b = in_.Byte();
        // Small bytes give -100 to 139: byte 100 is 0 and byte 0xEF is 139. From 0xF0 on, the next
        // eight bytes give the full 64-bit range.
        if (b < 0xF0) return llx::IntPrimitive(int64_t{b} - 100);
        return llx::IntPrimitive(static_cast<int64_t>(ReadLE(in_, 8)));
      }
      case fx::kLitFloat: {
        // The fixed values include negative zero, the smallest positive double and 2^63, which is
        // one more than an int64_t can hold.
        static const double kFloats[] = {0.0, -0.0, 1.5, -2.5, 3.14159, 1e300, 5e-324, 9.2233720368547758e18};
        uint8_t b = in_.Byte();
        if (b < 0xF0) return llx::FloatPrimitive(kFloats[b % std::size(kFloats)]);
        uint64_t bits = ReadLE(in_, 8);
        double d;
        // Copies the bits unchanged, so NaNs and infinities can be made as well.
        std::memcpy(&d, &bits, sizeof d);
        return llx::FloatPrimitive(d);
      }
      case fx::kLitString:
        return llx::StringPrimitive(in_.Part());
      case fx::kLitRegex:
        return llx::RegexPrimitive(in_.Part());
      case fx::kLitTime: {
        p.set_type(types::Time().bytes());
        std::string v;
        for (int i = 0; i < 12; ++i) v.push_back(static_cast<char>(in_.Byte()));
        p.set_value(v);
        return p;
      }
      case fx::kLitNil:
        return llx::NilPrimitive();
      case fx::kLitEmpty:
        return llx::EmptyPrimitive();
      case fx::kLitDict: {
        p.set_type(types::Dict().bytes());
        // At the depth limit a nil closes the nesting. The inner value may hold a map, whose
        // ordinary protobuf encoding has no fixed order, so it is written deterministically to
        // keep the same input giving the same bytes.
        Primitive inner = depth < kMaxDepth ? Literal(depth + 1) : llx::NilPrimitive();
        p.set_value(fuzz::Deterministic(inner));
        return p;
      }
      case fx::kLitScore:
        p.set_type(types::Score().bytes());
        p.set_value(std::string(in_.Part()));
        return p;
      case fx::kLitVersion:
        p.set_type(types::Version().bytes());
        p.set_value(std::string(in_.Part()));
        return p;
      case fx::kLitIP: {
        uint8_t b = in_.Byte();
        vindlux::llx::IP ip;
        std::string addr;
        for (int i = 0; i < ((b & 1) ? 16 : 4); ++i) addr.push_back(static_cast<char>(in_.Byte()));
        ip.set_address(addr);
        ip.set_has_prefix((b & 2) != 0);
        // Read even when has_prefix is false, so the layout does not depend on the flags. It is
        // not limited to the address size: a four-byte address may get a prefix of 200.
        ip.set_prefix_length(in_.Byte());
        p.set_type(types::IP().bytes());
        p.set_value(fuzz::Deterministic(ip));
        return p;
      }
      case fx::kLitArray: {
        types::Type t = PickType(in_);
        p.set_type(types::Array(t).bytes());
        if (depth < kMaxDepth) {
          int n = in_.Byte() % 6;
          for (int i = 0; i < n; ++i) *p.add_array() = Literal(depth + 1);
        }
        return p;
      }
      case fx::kLitMap: {
        types::Type t = PickType(in_);
        p.set_type(types::Map(types::String(), t).bytes());
        if (depth < kMaxDepth) {
          int n = in_.Byte() % 6;
          for (int i = 0; i < n; ++i) {
            // Read in a statement of its own, so the key comes before its value in the input; in
            // the assignment below, the right side is evaluated first. A repeated key replaces the
            // earlier value.
            std::string key(in_.Part());
            (*p.mutable_map())[key] = Literal(depth + 1);
          }
        }
        return p;
      }
      case fx::kLitRange:
        p.set_type(types::Range().bytes());
        p.set_value(std::string(in_.Part()));
        return p;
      case fx::kLitIntList: {
        std::vector<Primitive> elements;
        int n = in_.Byte() % 6;
        for (int i = 0; i < n; ++i) elements.push_back(llx::IntPrimitive(i));
        return llx::ArrayPrimitive(std::move(elements), types::Int());
      }
      case fx::kLitStringList: {
        std::vector<Primitive> elements;
        int n = in_.Byte() % 6;
        for (int i = 0; i < n; ++i)
          elements.push_back(llx::StringPrimitive(std::string(1, static_cast<char>('a' + i))));
        return llx::ArrayPrimitive(std::move(elements), types::String());
      }
      // The list of refs. Each byte goes to Pick unmasked, so its bit 7 decides between the
      // current block and the whole code.
      default: {
        p.set_type(types::Array(types::Ref()).bytes());
        int n = in_.Byte() % 6;
        for (int i = 0; i < n; ++i) *p.add_array() = RefPrimitive(Pick(in_.Byte()));
        return p;
      }
    }
  }

  // Appends through the real AddChunk; a forced chunk whose checksum cannot
  // be computed goes in with a made-up one.
  void Add(Chunk c, bool force) {
    vindlux::llx::Block* b = Current();
    // A forced chunk is passed as a copy, because c is still needed if AddChunk refuses it;
    // otherwise it can be moved.
    multierr::Error err = llx::AddChunk(b, &code_, current_, force ? Chunk(c) : std::move(c));
    // The checksum is filed under TailRef, so the chunk must be appended first. Its text holds the
    // number of chunks recorded so far, which grows with each one, so two forced chunks do not
    // share a checksum.
    if (err && force) {
      *b->add_chunks() = std::move(c);
      (*code_.mutable_checksums())[llx::TailRef(*b, current_)] = "forced " + std::to_string(all_.size());
      err = {};
    }
    // An unforced chunk that AddChunk refused is dropped, and as it is not recorded, kPickAny
    // cannot choose it.
    if (!err) Added();
  }
  // Records the last chunk of the current block, so it must run straight after the append, before
  // current_ changes.
  void Added() { all_.push_back(llx::TailRef(*Current(), current_)); }

  fuzz::Reader& in_;
  CodeV2 code_;
  uint64_t current_ = 0;
  std::vector<uint64_t> all_;  // every chunk added, in order
};

// ---- the runtime -------------------------------------------------------------------

class FuzzRuntime final : public llx::builtins::Runtime {
 public:
  explicit FuzzRuntime(uint8_t config) : config_(config), schema_(std::make_shared<resources::Schema>()) {
    AddResource("r", {{"name", types::String()},
                      {"size", types::Int()},
                      {"list", types::Array(types::Int())},
                      {"items", types::Array(types::String())},
                      {"tags", types::Map(types::String(), types::String())},
                      {"child", types::Resource("r")},
                      {"data", types::Dict()},
                      {"parent", types::Resource("r")},
                      {"when", types::Time()}});
    // AddResource sets only names and types, so the mandatory flag on this resource's name is set
    // separately afterwards.
    AddResource("rs", {{"list", types::Array(types::Resource("r"))}, {"name", types::String()}});
    (*schema_->Resources["rs"]->Fields)["name"]->IsMandatory = true;
  }

  // Late updates, in order, until none is left or the bound is reached.
  void DeliverLater() {
    size_t n = 0;
    while (!later_.empty() && n < kMaxDeliveries) {
      // Taken off the queue before its update runs, since that call may start watches that append
      // to later_.
      Pending p = std::move(later_.front());
      later_.pop_front();
      // A watcher released in the meantime gets nothing more, and skipping it does not count
      // towards the bound.
      if (stopped_.count(p.watcher) != 0) continue;
      ++n;
      p.update(p.value, p.error);
    }
  }
  void Drop() { later_.clear(); }

  std::string AssetZEM() override { return ""; }
  void AssetUpdated(const vindlux::providers::v1::Asset&) override {}
  multierr::Result<llx::ResourcePtr> CloneResource(const llx::ResourcePtr& resource, const std::string& id,
                                                   const std::vector<std::string>&,
                                                   const llx::builtins::ArgMap&) override {
    return llx::ResourcePtr(std::make_shared<llx::MockResource>(resource ? resource->YxlName() : "", id));
  }
  void Close() override {}
  multierr::Result<llx::ResourcePtr> CreateResource(const std::string& name,
                                                    const llx::builtins::ArgMap* args) override {
    if (schema_->Resources.count(name) == 0) return multierr::New("no such resource: " + name);
    // insert reports true the first time a name is seen, so with this bit set the first "r" is not
    // ready and the next succeeds, whatever their arguments.
    if ((config_ & fx::kFirstCreationNotReady) && created_.insert(name).second) return resources::NewNotReadyError();
    // As a host's runtime does, the same name and arguments give the same
    // resource: a query that creates it in every run of a block reads the
    // same data each time.
    std::string key = name;
    if (args) {
      // The zero bytes separate names from values: argument "a" with value "bc" and argument "ab"
      // with value "c" get different keys.
      for (const auto& [arg, value] : *args) key += '\0' + arg + '\0' + value.SerializeAsString();
    }
    // IDs are numbered from "1" in order of first use; for a known key try_emplace leaves the
    // stored one in place. An "id" argument then overrides the number with its raw value bytes.
    auto [known, fresh] = ids_.try_emplace(std::move(key), std::to_string(ids_.size() + 1));
    std::string id = known->second;
    if (args) {
      if (auto it = args->find("id"); it != args->end()) id = it->second.value();
    }
    return llx::ResourcePtr(std::make_shared<llx::MockResource>(name, id));
  }
  std::shared_ptr<llx::builtins::Recording> GetRecording() override { return nullptr; }
  std::shared_ptr<const resources::ResourcesSchema> Schema() override { return schema_; }
  multierr::Error SetRecording(std::shared_ptr<llx::builtins::Recording>) override { return {}; }
  multierr::Error Unregister(const std::string& watcher_id) override {
    // Only notes the ID. Queued updates stay where they are, and DeliverLater skips them by this
    // set.
    stopped_.insert(watcher_id);
    return {};
  }
  // Every watch that was registered has been released.
  void CheckReleased() const {
    for (const std::string& id : registered_) {
      FUZZ_CHECK(stopped_.count(id) != 0, "a watch left registered: " + fuzz::Show(id));
    }
  }
  // A watch that is refused, as not ready or with an error, is not registered and need not be
  // released. The others register before calling update, which may itself start or release
  // watches.
  multierr::Error WatchAndUpdate(const llx::ResourcePtr& resource, const std::string& field,
                                 const std::string& watcher_id, UpdateFunction update) override {
    FUZZ_CHECK(update != nullptr, "WatchAndUpdate without an update function");
    std::string name = resource ? resource->YxlName() : std::string();
    uint8_t delivery = config_ & fx::kDeliveryMask;
    // Adding the watch count moves a field through the cases: if one watch of it gives case 1, an
    // immediate second one gives case 2 and delivers an error.
    size_t h = std::hash<std::string>{}(field) + ++watches_;
    if (delivery == fx::kMixed) {
      switch (h % 5) {
        case 0:
          return resources::NewNotReadyError();
        case 1:
          return multierr::New("cannot watch " + field);
        case 2:
          registered_.insert(watcher_id);
          // Here the watch succeeds and the value fails: the error goes through update while the
          // call itself returns none.
          update({}, multierr::New("field " + field + " failed"));
          return {};
        case 3:
          delivery = fx::kSync;
          break;
        default:
          delivery = fx::kLater;
          break;
      }
    }
    registered_.insert(watcher_id);
    Value v = FieldValue(name, field);
    if (delivery == fx::kSync || delivery == fx::kSyncThenLater) update(v, {});
    if (delivery == fx::kLater || delivery == fx::kSyncThenLater) {
      // Must follow the synchronous call, because update is moved away here. FieldValue is asked
      // again and its counter has advanced, so the later value of a name or size differs from the
      // first: with config 0x12, a size of 2 and then 3, if the update read no other field.
      later_.push_back(Pending{watcher_id, std::move(update), FieldValue(name, field), {}});
    }
    return {};
  }

 private:
  struct Pending {
    std::string watcher;
    UpdateFunction update;
    Value value;
    multierr::Error error;
  };

  void AddResource(const std::string& name, const std::map<std::string, types::Type>& fields) {
    auto info = std::make_shared<resources::ResourceInfo>();
    info->Id = name;
    info->Name = name;
    info->Fields.emplace();
    for (const auto& [field, type] : fields) {
      auto f = std::make_shared<resources::Field>();
      f->Name = field;
      f->Type = type.bytes();
      (*info->Fields)[field] = std::move(f);
    }
    schema_->Resources[name] = std::move(info);
  }

  Value FieldValue(const std::string& resource, const std::string& field) {
    // The config's high four bits plus a counter that starts at 1, so lists change length between
    // deliveries: a seed of 6 gives two resources for "rs" and one integer for "r", and a multiple
    // of 5 gives "r" an empty list.
    int64_t seed = (config_ >> 4) + static_cast<int64_t>(++values_);
    if (field == "name") return Value::Text("n" + std::to_string(seed));
    if (field == "size") return Value::Int(seed);
    if (field == "list" && resource == "rs") {
      ValueList l;
      for (int64_t i = 0; i < seed % 4; ++i) {
        l.push_back(Value::Resource(std::make_shared<llx::MockResource>("r", std::to_string(i))));
      }
      return Value::List(std::move(l));
    }
    if (field == "list") {
      ValueList l;
      for (int64_t i = 0; i < seed % 5; ++i) l.push_back(Value::Int(i));
      return Value::List(std::move(l));
    }
    if (field == "items") return Value::List(ValueList{Value::Text("a"), Value::Text("b")});
    if (field == "tags" || field == "data") {
      return Value::Map(llx::ValueMap({{"k", Value::Text("v")}, {"n", Value::Int(seed)}}));
    }
    // The ID carries the seed, so each read of a child gives a different resource, which can be
    // read for a child in turn.
    if (field == "child") return Value::Resource(std::make_shared<llx::MockResource>("r", "c" + std::to_string(seed)));
    // "parent", "when" and names outside the schema end here with a default Value.
    return Value();
  }

  uint8_t config_;
  std::shared_ptr<resources::Schema> schema_;
  std::set<std::string> created_;
  std::set<std::string> stopped_;
  std::set<std::string> registered_;
  std::deque<Pending> later_;
  std::map<std::string, std::string> ids_;  // name and arguments to id
  uint64_t watches_ = 0;
  uint64_t values_ = 0;
};

// ---- one execution ------------------------------------------------------------------

void Execute(std::shared_ptr<const CodeV2> code, uint8_t config) {
  auto runtime = std::make_shared<FuzzRuntime>(config);
  auto ctx = std::make_shared<llx::exec::YxlExecutorV2>();
  ctx->id = "fuzz";
  ctx->code = code;
  ctx->runtime = runtime;
  // The bounds themselves are the executor tests' business; here a runaway
  // input meets them within libFuzzer's time-out and memory per input.
  ctx->blockRunFloor = 2000;
  ctx->blockRunPool = 8000;
  ctx->blockRunTotal = 64000;
  ctx->heldBytes = 64 << 20;
  ctx->createdResources = 2000;
  ctx->buildBounds.nodes = 1 << 16;
  ctx->buildBounds.text_bytes = 1 << 20;
  ctx->props["p0"] = llx::IntPrimitive(7);
  ctx->props["p1"] = llx::StringPrimitive("prop");
  ctx->props["p2"] = llx::ArrayPrimitive({llx::IntPrimitive(1), llx::IntPrimitive(2)}, types::Int());
  Primitive ref;
  ref.set_type(types::Ref().bytes());
  // A property whose value is itself a ref, to chunk 1 of block 1; the code need not have such a
  // chunk.
  ref.set_value(llx::Int2Bytes(static_cast<int64_t>(llx::MakeRef(1, 1))));
  ctx->props["p3"] = ref;

  // FUZZ_EXECUTOR_PRINT set: the code and every report on standard error,
  // to see what an input does.
  static const bool print = std::getenv("FUZZ_EXECUTOR_PRINT") != nullptr;
  if (print) std::fprintf(stderr, "%s\n", code->DebugString().c_str());
  llx::exec::ResultCallback callback = [](const llx::RawResult& r) {
    FUZZ_CHECK(r.Data != nullptr, "a report without value under " + fuzz::Show(r.CodeID));
    if (print) {
      std::fprintf(stderr, "  %.8s %s: %s\n", r.CodeID.c_str(), r.Data->Type.SafeLabel().c_str(),
                   fuzz::Show(r.Data->Error ? "error: " + r.Data->Error.Text() : r.Data->String()).c_str());
    }
  };
  // Block 1 is the root and has no parent. Finish ensures that it exists, but raw input may lack
  // it; a failed creation skips the run and still goes through the release check.
  auto entry = ctx->_newBlockExecutor(llx::MakeRef(1, 0), callback, nullptr);
  if (entry.ok()) {
    if (ctx->addBlockExecutor(entry.value())) entry.value()->run();
    runtime->DeliverLater();
  }
  // Comes after the late deliveries, since those may start more watchers. Results of unregister
  // are ignored because CheckReleased looks at the IDs that reached the runtime.
  for (const llx::exec::BlockExecutorPtr& e : ctx->MarkUnregistered()) (void)e->Fields().unregister();
  runtime->CheckReleased();
  // What the bound left undelivered goes unread.
  runtime->Drop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kQuiet;
  if (size == 0) return 0;
  // Takes precedence over the config reading, so a config byte with all bits set cannot occur.
  if (data[0] == fx::kRawMarker) {
    auto code = std::make_shared<CodeV2>();
    // Bytes that do not parse are skipped. A marker with nothing after it parses as an empty
    // message, so code without any block reaches Execute too.
    if (!code->ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;
    // Config 0: fields are delivered synchronously and first creations succeed.
    Execute(std::move(code), 0);
    return 0;
  }
  fuzz::Reader in(data + 1, size - 1);
  Builder b(in);
  b.Run();
  Execute(b.Finish((data[0] & fx::kKeepEmptyBlocks) != 0), data[0]);
  return 0;
}
