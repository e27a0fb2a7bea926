/*
 * Collects builtin rows in one hash map per family byte, then freezes them into a table that
 * answers lookups. While rows are being added, Find reads the map; Freeze builds a probe array for
 * each family that has a map, and from then on Find reads that array. The slots point at keys and
 * rows inside the maps, so a row added after Freeze would not be found. BuiltinFunctionV2 wraps
 * the lookup for callers that need an error text instead of null.
 */
#include <string>

#include "llx/builtins/table.h"
#include "utils/multierr/abort.h"
#include "utils/quote/quote.h"

namespace llx::builtins {

const chunkHandlerV2* BuiltinTable::Find(char family, std::string_view id) const {
  const std::vector<Slot>& slots = index_[static_cast<unsigned char>(family)];
  if (!slots.empty()) {
    const uint64_t hash = KeyHash{}(id);
    const size_t mask = slots.size() - 1;
    // Ends at a match or at an empty slot. BuildIndex leaves at least half the slots empty, so an
    // unknown id cannot loop forever.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.row == nullptr) return nullptr;
      // Different keys can share a hash, so the text decides; testing the stored hash first spares
      // a string comparison when the hashes differ.
      if (slot.hash == hash && *slot.key == id) return slot.row;
    }
  }
  const FamilyRows* rows = Family(family);
  if (rows == nullptr) return nullptr;
  auto it = rows->find(id);
  return it == rows->end() ? nullptr : &it->second;
}

void BuiltinTable::BuildIndex() {
  for (size_t f = 0; f < families_.size(); ++f) {
    if (!families_[f]) continue;
    // 5 rows give 16 slots, since 8 is less than 10. The power of two lets `hash & (size - 1)`
    // replace a division.
    size_t size = 2;
    while (size < 2 * families_[f]->size()) size *= 2;
    std::vector<Slot> slots(size);
    for (const auto& [key, row] : *families_[f]) {
      const uint64_t hash = KeyHash{}(key);
      size_t i = hash & (size - 1);
      while (slots[i].row != nullptr) i = (i + 1) & (size - 1);
      // Map nodes stay in place when Freeze moves the owning pointer, so these addresses hold for
      // the table's life.
      slots[i] = Slot{hash, &key, &row};
    }
    index_[f] = std::move(slots);
  }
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
    // `key` may have been moved from by now, so the message takes the text from the entry already
    // in the map.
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
  // Must precede the move, since the finished table is handed out as const.
  table_->BuildIndex();
  std::unique_ptr<const BuiltinTable> done = std::move(table_);
  table_ = std::make_unique<BuiltinTable>();
  return done;
}

multierr::Result<chunkHandlerV2> BuiltinFunctionV2(const types::Type& type, std::string_view id,
                                                   const BuiltinTable* table) {
  // Tested before bytes()[0] is read, which needs at least one byte.
  if (type.NotSet()) return multierr::New("cannot find functions for an empty type (called '" + std::string(id) + "')");
  if (table == nullptr) table = &BuiltinFunctionsV2();
  const FamilyRows* rows = table->Family(type.bytes()[0]);
  if (rows == nullptr) {
    return multierr::New("cannot find functions for type '" + type.SafeLabel() + "' (called '" + std::string(id) +
                         "')");
  }
  const chunkHandlerV2* row = table->Find(type.bytes()[0], id);
  if (row == nullptr) {
    return multierr::New("cannot find function '" + std::string(id) + "' for type '" + type.SafeLabel() + "'");
  }
  return *row;
}

}  // namespace llx::builtins
