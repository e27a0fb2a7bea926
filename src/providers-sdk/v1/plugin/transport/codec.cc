#include "providers-sdk/v1/plugin/transport/codec.h"

#include <grpc/slice.h>
#include <grpc/support/alloc.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <grpcpp/support/slice.h>

#include "providers-sdk/v1/plugin/transport/schemas.h"
#include "utils/openssl/openssl.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport::codec {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr char kIntOverflow[] = "proto: integer overflow";
constexpr char kBadLength[] = "proto: negative length found during unmarshaling";
constexpr char kEof[] = "unexpected EOF";
constexpr char kEndOfGroup[] = "proto: unexpected end of group";

// Deeper nesting than the generated parser accepts is refused here too, and
// it keeps this walk off the end of the stack.
constexpr int kMaxDepth = 100;

// The type's name as the host's generated code spells it: nested types
// joined by "_".
std::string GoTypeName(const Descriptor* d) {
  std::string name = d->name();
  for (const Descriptor* p = d->containing_type(); p != nullptr; p = p->containing_type()) {
    name = p->name() + "_" + name;
  }
  return name;
}

// callback_server -> CallbackServer.
std::string GoFieldName(const std::string& name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

int WireTypeOf(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return 1;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return 5;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return 2;
    case FieldDescriptor::TYPE_GROUP:
      return 3;
    default:
      return 0;
  }
}

class Walker {
 public:
  explicit Walker(std::string_view data) : d_(data) {}

  // Reads a varint at *pos (bounded by `end`).
  std::optional<std::string> Varint(size_t* pos, size_t end, uint64_t* out) const {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (shift >= 64) return kIntOverflow;
      if (*pos >= end) return kEof;
      unsigned char b = static_cast<unsigned char>(d_[(*pos)++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) break;
    }
    *out = v;
    return std::nullopt;
  }

  // A length and the end position it gives, checked against `end`.
  std::optional<std::string> Length(size_t* pos, size_t end, size_t* post) const {
    uint64_t len = 0;
    if (auto e = Varint(pos, end, &len)) return e;
    if (len > static_cast<uint64_t>(INT64_MAX)) return kBadLength;
    if (len > static_cast<uint64_t>(INT64_MAX) - *pos) return kBadLength;
    if (*pos + len > end) return kEof;
    *post = *pos + static_cast<size_t>(len);
    return std::nullopt;
  }

  // Steps over the value of a field of wire type 0, 1, 2 or 5 at *pos
  // (bounded by `end`); the one way every field is skipped.
  std::optional<std::string> SkipValue(int wire_type, size_t* pos, size_t end) const {
    switch (wire_type) {
      case 0: {
        uint64_t ignored;
        return Varint(pos, end, &ignored);
      }
      case 2:
        return Length(pos, end, pos);
      default: {
        const size_t width = wire_type == 1 ? 8 : 4;
        if (end - *pos < width) return kEof;
        *pos += width;
        return std::nullopt;
      }
    }
  }

  // The length of the field that starts at `start`, skipped as unknown: a
  // group with all it holds.
  std::optional<std::string> Skip(size_t start, size_t end, size_t* next) const {
    size_t pos = start;
    int depth = 0;
    while (pos < end) {
      uint64_t wire = 0;
      if (auto e = Varint(&pos, end, &wire)) return e;
      int wire_type = static_cast<int>(wire & 7);
      if (wire_type == 3) {
        ++depth;
      } else if (wire_type == 4) {
        if (depth == 0) return kEndOfGroup;
        --depth;
      } else if (wire_type > 5) {
        return fmt::format("proto: illegal wireType {}", wire_type);
      } else if (auto e = SkipValue(wire_type, &pos, end)) {
        return e;
      }
      if (depth == 0) {
        *next = pos;
        return std::nullopt;
      }
    }
    return kEof;
  }

  std::optional<std::string> Message(size_t pos, size_t end, const Descriptor* type, int depth) const {
    if (depth > kMaxDepth) return "proto: " + GoTypeName(type) + ": nesting too deep";
    while (pos < end) {
      size_t field_start = pos;
      uint64_t wire = 0;
      if (auto e = Varint(&pos, end, &wire)) return e;
      int32_t number = static_cast<int32_t>(static_cast<uint32_t>(wire >> 3));
      int wire_type = static_cast<int>(wire & 7);
      if (wire_type == 4) return "proto: " + GoTypeName(type) + ": wiretype end group for non-group";
      if (number <= 0) {
        return fmt::format("proto: {}: illegal tag {} (wire type {})", GoTypeName(type), number, wire_type);
      }
      const FieldDescriptor* field = type->FindFieldByNumber(number);
      if (field == nullptr) {
        size_t next = 0;
        if (auto e = Skip(field_start, end, &next)) return e;
        pos = next;
        continue;
      }
      int want = WireTypeOf(field);
      bool packed = field->is_repeated() && want != 2 && wire_type == 2;
      if (wire_type != want && !packed) {
        return fmt::format("proto: wrong wireType = {} for field {}", wire_type, GoFieldName(field->name()));
      }
      switch (wire_type) {
        case 0:
        case 1:
        case 5:
          if (auto e = SkipValue(wire_type, &pos, end)) return e;
          break;
        case 2: {
          size_t post = 0;
          if (auto e = Length(&pos, end, &post)) return e;
          if (packed) {
            if (auto e = Packed(pos, post, want)) return e;
          } else if (field->is_map()) {
            if (auto e = MapEntry(pos, post, field->message_type(), depth + 1)) return e;
          } else if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
            if (auto e = Message(pos, post, field->message_type(), depth + 1)) return e;
          }
          pos = post;
          break;
        }
        default: {
          // A group field (not in these schemas): skipped whole.
          size_t next = 0;
          if (auto e = Skip(field_start, end, &next)) return e;
          pos = next;
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> Packed(size_t pos, size_t end, int wire_type) const {
    while (pos < end) {
      if (auto e = SkipValue(wire_type, &pos, end)) return e;
    }
    return std::nullopt;
  }

  // A map entry as the host's generated code reads it: key and value by
  // number, anything else skipped.
  std::optional<std::string> MapEntry(size_t pos, size_t end, const Descriptor* entry, int depth) const {
    if (depth > kMaxDepth) return "proto: " + GoTypeName(entry) + ": nesting too deep";
    while (pos < end) {
      size_t entry_start = pos;
      uint64_t wire = 0;
      if (auto e = Varint(&pos, d_.size(), &wire)) return e;
      int32_t number = static_cast<int32_t>(static_cast<uint32_t>(wire >> 3));
      const FieldDescriptor* f = number == 1 || number == 2 ? entry->FindFieldByNumber(number) : nullptr;
      if (f == nullptr) {
        size_t next = 0;
        if (auto e = Skip(entry_start, d_.size(), &next)) return e;
        if (next > end) return kEof;
        pos = next;
        continue;
      }
      if (WireTypeOf(f) == 2) {
        size_t post = 0;
        if (auto e = Length(&pos, d_.size(), &post)) return e;
        if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
          if (auto e = Message(pos, post, f->message_type(), depth + 1)) return e;
        }
        pos = post;
      } else if (auto e = SkipValue(WireTypeOf(f), &pos, d_.size())) {
        return e;
      }
    }
    return std::nullopt;
  }

  std::string_view d_;
};

// --- Strings as they arrive ---------------------------------------------
//
// The generated parser refuses string fields that are not UTF-8. To keep
// such messages, they are read into a twin type whose string fields are
// bytes and copied over field by field.

class Twins {
 public:
  const Message* Prototype(const Descriptor* type) {
    syncx::MutexLock lock(mu_);
    if (!AddFile(type->file())) return nullptr;
    const Descriptor* twin = pool_.FindMessageTypeByName(type->full_name());
    return twin != nullptr ? factory_.GetPrototype(twin) : nullptr;
  }

 private:
  static void ToBytes(google::protobuf::DescriptorProto* m) {
    // A map keyed by bytes is not allowed, so map entries become plain
    // repeated messages in the twin.
    if (m->has_options()) m->mutable_options()->clear_map_entry();
    for (auto& f : *m->mutable_field()) {
      if (f.type() == google::protobuf::FieldDescriptorProto::TYPE_STRING) {
        f.set_type(google::protobuf::FieldDescriptorProto::TYPE_BYTES);
      }
    }
    for (auto& nested : *m->mutable_nested_type()) ToBytes(&nested);
  }

  bool AddFile(const google::protobuf::FileDescriptor* file) REQUIRES(mu_) {
    auto it = built_.find(file->name());
    if (it != built_.end()) return it->second;
    built_[file->name()] = false;  // guards against cycles
    for (int i = 0; i < file->dependency_count(); ++i) {
      if (!AddFile(file->dependency(i))) return false;
    }
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    for (auto& m : *proto.mutable_message_type()) ToBytes(&m);
    bool ok = pool_.BuildFile(proto) != nullptr;
    built_[file->name()] = ok;
    return ok;
  }

  syncx::Mutex mu_;
  google::protobuf::DescriptorPool pool_ GUARDED_BY(mu_);
  google::protobuf::DynamicMessageFactory factory_ GUARDED_BY(mu_){&pool_};
  std::map<std::string, bool> built_ GUARDED_BY(mu_);
};

Twins& TheTwins() {
  static Twins* twins = new Twins();
  return *twins;
}

void CopyField(const Message& from, const FieldDescriptor* ff, Message* to, const FieldDescriptor* tf);

void CopyMessage(const Message& from, Message* to) {
  const Reflection* fr = from.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  fr->ListFields(from, &fields);
  for (const FieldDescriptor* ff : fields) {
    const FieldDescriptor* tf = to->GetDescriptor()->FindFieldByNumber(ff->number());
    if (tf != nullptr) CopyField(from, ff, to, tf);
  }
  // A map entry keeps its key and value only, as the generated parser reads
  // it; the twin's entries are plain messages that would keep the rest.
  if (to->GetDescriptor()->options().map_entry()) return;
  to->GetReflection()->MutableUnknownFields(to)->MergeFrom(fr->GetUnknownFields(from));
}

// Which entries of the twin's list of map entries to copy: of entries with
// the same key the last one counts, as the generated parser reads a map, so
// the earlier ones are left out and the map holds each key once.
std::vector<bool> LastOfEachKey(const Message& from, const FieldDescriptor* ff) {
  const Reflection* fr = from.GetReflection();
  int n = fr->FieldSize(from, ff);
  std::vector<bool> keep(static_cast<size_t>(n), true);
  const FieldDescriptor* key = ff->message_type()->FindFieldByNumber(1);
  if (key == nullptr || key->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return keep;
  std::map<std::string, int> last;
  for (int i = 0; i < n; ++i) {
    const Message& e = fr->GetRepeatedMessage(from, ff, i);
    last[e.GetReflection()->GetString(e, key)] = i;
  }
  for (int i = 0; i < n; ++i) {
    const Message& e = fr->GetRepeatedMessage(from, ff, i);
    keep[static_cast<size_t>(i)] = last[e.GetReflection()->GetString(e, key)] == i;
  }
  return keep;
}

void CopyField(const Message& from, const FieldDescriptor* ff, Message* to, const FieldDescriptor* tf) {
  const Reflection* fr = from.GetReflection();
  const Reflection* tr = to->GetReflection();
  using CT = FieldDescriptor::CppType;
  if (ff->is_repeated()) {
    int n = fr->FieldSize(from, ff);
    std::vector<bool> keep = tf->is_map() ? LastOfEachKey(from, ff) : std::vector<bool>(static_cast<size_t>(n), true);
    for (int i = 0; i < n; ++i) {
      if (!keep[static_cast<size_t>(i)]) continue;
      switch (ff->cpp_type()) {
        case CT::CPPTYPE_INT32:
          tr->AddInt32(to, tf, fr->GetRepeatedInt32(from, ff, i));
          break;
        case CT::CPPTYPE_INT64:
          tr->AddInt64(to, tf, fr->GetRepeatedInt64(from, ff, i));
          break;
        case CT::CPPTYPE_UINT32:
          tr->AddUInt32(to, tf, fr->GetRepeatedUInt32(from, ff, i));
          break;
        case CT::CPPTYPE_UINT64:
          tr->AddUInt64(to, tf, fr->GetRepeatedUInt64(from, ff, i));
          break;
        case CT::CPPTYPE_DOUBLE:
          tr->AddDouble(to, tf, fr->GetRepeatedDouble(from, ff, i));
          break;
        case CT::CPPTYPE_FLOAT:
          tr->AddFloat(to, tf, fr->GetRepeatedFloat(from, ff, i));
          break;
        case CT::CPPTYPE_BOOL:
          tr->AddBool(to, tf, fr->GetRepeatedBool(from, ff, i));
          break;
        case CT::CPPTYPE_ENUM:
          tr->AddEnumValue(to, tf, fr->GetRepeatedEnumValue(from, ff, i));
          break;
        case CT::CPPTYPE_STRING:
          tr->AddString(to, tf, fr->GetRepeatedString(from, ff, i));
          break;
        case CT::CPPTYPE_MESSAGE:
          CopyMessage(fr->GetRepeatedMessage(from, ff, i), tr->AddMessage(to, tf));
          break;
      }
    }
    return;
  }
  switch (ff->cpp_type()) {
    case CT::CPPTYPE_INT32:
      tr->SetInt32(to, tf, fr->GetInt32(from, ff));
      break;
    case CT::CPPTYPE_INT64:
      tr->SetInt64(to, tf, fr->GetInt64(from, ff));
      break;
    case CT::CPPTYPE_UINT32:
      tr->SetUInt32(to, tf, fr->GetUInt32(from, ff));
      break;
    case CT::CPPTYPE_UINT64:
      tr->SetUInt64(to, tf, fr->GetUInt64(from, ff));
      break;
    case CT::CPPTYPE_DOUBLE:
      tr->SetDouble(to, tf, fr->GetDouble(from, ff));
      break;
    case CT::CPPTYPE_FLOAT:
      tr->SetFloat(to, tf, fr->GetFloat(from, ff));
      break;
    case CT::CPPTYPE_BOOL:
      tr->SetBool(to, tf, fr->GetBool(from, ff));
      break;
    case CT::CPPTYPE_ENUM:
      tr->SetEnumValue(to, tf, fr->GetEnumValue(from, ff));
      break;
    case CT::CPPTYPE_STRING:
      tr->SetString(to, tf, fr->GetString(from, ff));
      break;
    case CT::CPPTYPE_MESSAGE:
      CopyMessage(fr->GetMessage(from, ff), tr->MutableMessage(to, tf));
      break;
  }
}

// Whether the walk could refuse bytes the generated parser accepted. The
// parser keeps a defined field that arrives with another wire type among
// the unknown fields; inside a message field, a map entry or a repeated
// field the walk reads as the host's decoder does, which the parsed message
// no longer shows. A message whose set fields are all single scalars and
// strings, with no unknown field, has neither, so its bytes need no second
// walk: a data request naming a resource and a field is such a message.
// The fields are looked at one by one: listing the set ones sorts them and
// costs more than the walk it would spare.
bool MayNeedWalk(const Message& message) {
  const Reflection* r = message.GetReflection();
  if (!r->GetUnknownFields(message).empty()) return true;
  const Descriptor* type = message.GetDescriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* f = type->field(i);
    if (f->is_repeated()) {
      if (r->FieldSize(message, f) > 0) return true;
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && r->HasField(message, f)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string DecodeProblem(std::string_view bytes, const Descriptor* type) {
  Walker walker(bytes);
  return walker.Message(0, bytes.size(), type, 0).value_or(std::string());
}

namespace {

void WipeAndFree(void* bytes, size_t size) {
  OPENSSL_cleanse(bytes, size);
  gpr_free(bytes);
}

multierr::Error MarshalInto(const Message& message, grpc::ByteBuffer* out, bool wiped) {
  size_t size = message.ByteSizeLong();
  if (size > static_cast<size_t>(INT_MAX)) {
    RegisterSchemas();
    return multierr::New(
        fmt::format("proto: {} of {} bytes is too large to encode", GoTypeName(message.GetDescriptor()), size));
  }
  grpc_slice slice;
  if (wiped) {
    void* bytes = gpr_malloc(size == 0 ? 1 : size);
    slice = grpc_slice_new_with_len(bytes, size, WipeAndFree);
  } else {
    slice = grpc_slice_malloc(size);
  }
  message.SerializeWithCachedSizesToArray(GRPC_SLICE_START_PTR(slice));
  grpc::Slice owned(slice, grpc::Slice::STEAL_REF);
  grpc::ByteBuffer buffer(&owned, 1);
  out->Swap(&buffer);
  return multierr::Error();
}

}  // namespace

multierr::Error Marshal(const Message& message, grpc::ByteBuffer* out) { return MarshalInto(message, out, false); }

multierr::Error MarshalWiped(const Message& message, grpc::ByteBuffer* out) { return MarshalInto(message, out, true); }

multierr::Error Unmarshal(std::string_view bytes, Message* message) {
  // The walk below reads the message's descriptor (schemas.h).
  RegisterSchemas();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return multierr::New("proto: message too large to decode");
  if (message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // The generated parser keeps a defined field that arrives with another
    // wire type as an unknown field, and would send it back that way; the
    // host's decoder refuses such bytes, and so does this one.
    if (!MayNeedWalk(*message)) return multierr::Error();
    std::string problem = DecodeProblem(bytes, message->GetDescriptor());
    if (problem.empty()) return multierr::Error();
    message->Clear();
    return multierr::New(problem);
  }
  std::string problem = DecodeProblem(bytes, message->GetDescriptor());
  if (!problem.empty()) {
    message->Clear();
    return multierr::New(problem);
  }
  // The bytes are a valid encoding that the generated parser still refused:
  // a string that is not UTF-8.
  message->Clear();
  const Message* prototype = TheTwins().Prototype(message->GetDescriptor());
  if (prototype != nullptr) {
    std::unique_ptr<Message> twin(prototype->New());
    if (twin->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      CopyMessage(*twin, message);
      return multierr::Error();
    }
  }
  return multierr::New("proto: " + GoTypeName(message->GetDescriptor()) + ": cannot decode");
}

multierr::Error Unmarshal(const grpc::ByteBuffer& in, Message* message) {
  if (!in.Valid()) return Unmarshal(std::string_view(), message);
  grpc::Slice slice;
  grpc::Status st = in.TrySingleSlice(&slice);
  if (!st.ok()) st = in.DumpToSingleSlice(&slice);
  if (!st.ok()) return multierr::New(st.error_message());
  return Unmarshal(std::string_view(reinterpret_cast<const char*>(slice.begin()), slice.size()), message);
}

multierr::Error UnmarshalWiping(const grpc::ByteBuffer& in, Message* message) {
  if (!in.Valid()) return Unmarshal(std::string_view(), message);
  std::vector<grpc::Slice> pieces;
  grpc::Status st = in.Dump(&pieces);
  if (!st.ok()) return multierr::New(st.error_message());
  multierr::Error err;
  if (pieces.size() == 1) {
    err = Unmarshal(std::string_view(reinterpret_cast<const char*>(pieces[0].begin()), pieces[0].size()), message);
  } else {
    std::string whole;
    whole.reserve(in.Length());
    for (const auto& p : pieces) whole.append(reinterpret_cast<const char*>(p.begin()), p.size());
    err = Unmarshal(whole, message);
    openssl::Wipe(&whole);
  }
  for (const auto& p : pieces) OPENSSL_cleanse(const_cast<uint8_t*>(p.begin()), p.size());
  return err;
}

grpc::Status RequestDecodeStatus(const multierr::Error& err) {
  return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request: " + err.Text());
}

grpc::Status ReplyEncodeStatus(const multierr::Error& err) {
  return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error while marshaling: " + err.Text());
}

}  // namespace plugin::transport::codec
