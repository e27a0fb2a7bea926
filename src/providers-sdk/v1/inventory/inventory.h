// Operations on inventory documents: moving inline credentials into the
// document's credential map, checking that connections hold references
// only, building the document's vault, its YAML form, and settings applied
// to every asset.
//
// Example:
//
//   multierr::Result<std::string> Stored(vindlux::providers::v1::Inventory& inv) {
//     if (auto err = inventory::PreProcess(&inv)) return err;
//     if (auto err = inventory::Validate(inv)) return err;
//     return inventory::ToYAML(inv);
//   }
//
// None of these locks: an inventory is changed by one task at a time, and
// not while another reads it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "providers-sdk/v1/vault/vault.h"
#include "utils/multierr/error.h"

namespace inventory {

// The maker's application domain, and the metadata label under which
// whoever loads an inventory from a file records the file's path.
inline constexpr std::string_view kAppDomain = "zorbel.app";
inline constexpr std::string_view kSourceFileLabel = "zorbel.app/source-file";

// Prepares the credentials of the inventory, in place:
//  1. creates the inventory's `spec` field, its credential map, the
//     metadata and its label map where absent;
//  2. every connection credential that has a secret_id loses its inline
//     secrets (secret, password, private_key, private_key_path); every other
//     one is stored, as a full copy, in `spec`'s credential map under a new
//     KSUID and left in the connection as a reference (secret_id and env
//     only);
//  3. every stored credential takes its map key as secret_id, is normalised
//     (vault::PreProcess), and, with a private_key_path, gets the file's
//     bytes as secret (and type private_key when it had none). A relative
//     path is resolved against the directory of the source-file label's path
//     or, without the label, the working directory; "~/" starts at the
//     current user's home directory.
// Fails with "cannot read credential: " and the resolved path when the file
// cannot be read (nothing of the cause: it may quote the file), or with the
// error of determining the home or working directory; what was done until
// then stays done. Nothing for a null inventory.
multierr::Error PreProcess(vindlux::providers::v1::Inventory* inventory);

// Checks that every connection credential is a pure reference: "credential
// is missing the secret_id" or "credential reference has a wrong type
// defined" for the first one that is not. An inventory without a `spec`
// passes.
multierr::Error Validate(const vindlux::providers::v1::Inventory& inventory);

// The vault that `spec`'s vault configuration names, built by the vault
// factory; its errors unchanged ("vault configuration cannot be empty"
// without one).
multierr::Result<std::shared_ptr<vault::Vault>> GetVault(const vindlux::providers::v1::Inventory& inventory);

// The inventory as a YAML document: the JSON form (json.h) with mapping keys
// sorted at every level; texts that a YAML reader would take for a number,
// a bool, null or a date, or could not read back as the same text (line
// breaks, controls, indicators, blanks at the ends), are double-quoted with
// YAML's escapes, so that they read back as the texts they are. A failure
// of the JSON step is "error marshaling into JSON: " and the cause.
multierr::Result<std::string> ToYAML(const vindlux::providers::v1::Inventory& inventory);

// Sets insecure on every connection of every asset.
void MarkConnectionsInsecure(vindlux::providers::v1::Inventory* inventory);

// Appends the assets, in order, to `spec`'s assets (creating `spec`);
// the inventory takes the records themselves, so pointers to them stay
// valid for its lifetime. Null entries are skipped.
void AddAssets(vindlux::providers::v1::Inventory* inventory,
               std::vector<std::unique_ptr<vindlux::providers::v1::Asset>> assets);

// Sets every given label on every asset, overwriting equal keys.
void ApplyLabels(vindlux::providers::v1::Inventory* inventory, const std::map<std::string, std::string>& labels);

// Sets the category of every asset.
void ApplyCategory(vindlux::providers::v1::Inventory* inventory, vindlux::providers::v1::AssetCategory category);

namespace internal {

// Lexical path operations on "/"-separated paths: Clean resolves duplicate
// separators, "." and ".."; Dir is the cleaned directory part ("." for
// none); Join joins the non-empty parts and cleans the result.
std::string CleanPath(std::string_view path);
std::string DirPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);

// True when a YAML reader would resolve the text, written plain, as
// something other than a text, or would not read it back as the same text.
bool YAMLNeedsQuotes(std::string_view text);

}  // namespace internal

}  // namespace inventory
