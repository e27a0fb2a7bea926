// The keyring kinds behind the keyring vault. Each kind is one small class
// that reads and writes items; Open picks the first allowed kind that works
// on the running system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/keyring/keyring.h"
#include "utils/multierr/error.h"

namespace vault::keyring {

// One stored item. The description of a keyring item is not kept.
struct Item {
  std::string key;
  std::string label;
  std::string data;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The kind's name ("secret-service", "pass", ...).
  virtual std::string Kind() const = 0;
  // The item under `key`; any failure (absent, locked, unreadable) is an error.
  virtual multierr::Result<Item> Get(const std::string& key) = 0;
  // Stores `item` under its key, replacing what was there.
  virtual multierr::Error Set(const Item& item) = 0;
};

// Opens the first kind of settings.allowed_backends, in that order, that
// is available here. When none is, the error names every kind and why it
// could not be used.
multierr::Result<std::unique_ptr<Backend>> Open(const Settings& settings);

// The kinds themselves. Each returns an error when the kind cannot be used
// on this system (no bus, no daemon, no password store, no directory, ...).
multierr::Result<std::unique_ptr<Backend>> OpenSecretService(const Settings& settings);
multierr::Result<std::unique_ptr<Backend>> OpenKWallet(const Settings& settings);
multierr::Result<std::unique_ptr<Backend>> OpenPass(const Settings& settings);
multierr::Result<std::unique_ptr<Backend>> OpenKeyctl(const Settings& settings);
multierr::Result<std::unique_ptr<Backend>> OpenFile(const Settings& settings);

// The error of a key that no item is stored under.
multierr::Error NoSuchItem(const std::string& key);

// The JSON form of an item, which KDE Wallet and the encrypted files keep,
// and pass and the kernel keyring kept before they stored the secret
// itself: an object with "key", "label" and "data" (standard base64), so
// that binary data survives and a stored item can be checked against the
// key it was read under.
std::string EncodeItem(const Item& item);
multierr::Result<Item> DecodeItem(const std::string& bytes, const std::string& key);

// What pass and the kernel keyring keep for an item: the secret itself, so
// that the user's own tools (pass show, keyctl print) see it and what they
// stored reads back. The label has no place there; it reads back as the
// key. Two kinds of data are kept in the JSON form instead, which
// DecodeSecret reads as such: data that would itself read as the JSON form,
// and empty data where the store cannot hold an empty value
// (`empty_allowed` false).
std::string EncodeSecret(const Item& item, bool empty_allowed);
// The item under `key` that `bytes` hold: the JSON form written so far
// (exactly the members "key", "label" and "data", the data valid base64;
// its label is kept), otherwise the bytes are the secret.
Item DecodeSecret(const std::string& bytes, const std::string& key);

// A NUL byte ends the text at any C interface, so "a\0b" would become "a"
// there and reach another item. `what` names the text ("key"), `where` the
// interface ("the kernel keyring").
multierr::Error CheckNoNul(const std::string& what, const std::string& text, const std::string& where);

// A key or service name as one file-name or path segment: letters, digits,
// "-" and "_" stay, every other byte becomes "%XX" (so "/", "." and ".."
// never reach a path); the empty name becomes "%", which no other name
// encodes to. The encrypted files are named so; pass entries were, and are
// still found under such names.
std::string EncodeName(const std::string& name);

}  // namespace vault::keyring
