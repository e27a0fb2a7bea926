// The provider's connection object as the runtime sees it.
#pragma once

#include <cstdint>

#include "providers-sdk/v1/plugin/messages.h"

namespace plugin {

// One connection of a provider.
class Connection {
 public:
  virtual ~Connection() = default;
  // The connection id under which the registry keeps it.
  virtual uint32_t ID() const = 0;
  // The connection whose resource cache this one shares; 0 for none.
  virtual uint32_t ParentID() const = 0;
};

// A connection that must be released on disconnect.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

// The base connection record that provider connection objects contain (or
// derive from).
class connection : public Connection {
 public:
  connection() = default;
  connection(uint32_t id, uint32_t parent_id) : id(id), parentId(parent_id) {}
  uint32_t ID() const override { return id; }
  uint32_t ParentID() const override { return parentId; }

 protected:
  uint32_t id = 0;
  uint32_t parentId = 0;
};

// The base connection with id `id`, whose parent is the parent connection
// id of the asset's first connection configuration (0 without one).
connection NewConnection(uint32_t id, const Asset* asset);

}  // namespace plugin
