#include <string>

#include "llx/builtins/table.h"
#include "utils/multierr/abort.h"
#include "utils/quote/quote.h"

namespace llx::builtins {

const chunkHandlerV2* BuiltinTable::Find(char family, std::string_view id) const {
  const FamilyRows* rows = Family(family);
  if (rows == nullptr) return nullptr;
  auto it = rows->find(id);
  return it == rows->end() ? nullptr : &it->second;
}

size_t BuiltinTable::Count(char family) const {
  const FamilyRows* rows = Family(family);
  return rows == nullptr ? 0 : rows->size();
}

size_t BuiltinTable::Count() const {
  size_t n = 0;
  for (const auto& rows : families_) n += rows ? rows->size() : 0;
  return n;
}

TableBuilder::FamilyBuilder& TableBuilder::FamilyBuilder::Add(std::string key, chunkHandlerV2 row) {
  auto [it, added] = rows_->emplace(std::move(key), std::move(row));
  if (!added) {
    multierr::Panic("builtin table: the key " + quote::Text(it->first) + " stands twice in the family of " +
                    types::Type::FromByte(family_).SafeLabel());
  }
  return *this;
}

TableBuilder::FamilyBuilder& TableBuilder::FamilyBuilder::Row(std::string key, Handler f, std::string label,
                                                              types::Type typ) {
  return Add(std::move(key), chunkHandlerV2{{}, std::move(f), std::move(label), std::move(typ)});
}

TableBuilder::FamilyBuilder& TableBuilder::FamilyBuilder::Compiled(std::string key, KeyCompiler compiler, Handler f,
                                                                   std::string label) {
  return Add(std::move(key), chunkHandlerV2{std::move(compiler), std::move(f), std::move(label), {}});
}

TableBuilder::FamilyBuilder TableBuilder::Family(char family) {
  auto& rows = table_->families_[static_cast<unsigned char>(family)];
  if (!rows) rows = std::make_unique<FamilyRows>();
  return FamilyBuilder(rows.get(), family);
}

bool TableBuilder::Has(char family, std::string_view key) const { return table_->Find(family, key) != nullptr; }

std::unique_ptr<const BuiltinTable> TableBuilder::Freeze() {
  std::unique_ptr<const BuiltinTable> done = std::move(table_);
  table_ = std::make_unique<BuiltinTable>();
  return done;
}

multierr::Result<chunkHandlerV2> BuiltinFunctionV2(const types::Type& type, std::string_view id,
                                                   const BuiltinTable* table) {
  if (type.NotSet()) return multierr::New("cannot find functions for an empty type (called '" + std::string(id) + "')");
  if (table == nullptr) table = &BuiltinFunctionsV2();
  const FamilyRows* rows = table->Family(type.bytes()[0]);
  if (rows == nullptr) {
    return multierr::New("cannot find functions for type '" + type.SafeLabel() + "' (called '" + std::string(id) +
                         "')");
  }
  auto it = rows->find(id);
  if (it == rows->end()) {
    return multierr::New("cannot find function '" + std::string(id) + "' for type '" + type.SafeLabel() + "'");
  }
  return it->second;
}

}  // namespace llx::builtins
