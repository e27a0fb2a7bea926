/*
 * Builds a base connection from an id and an asset, where a null asset or an empty connection list
 * gives parent 0.
 */
#include "providers-sdk/v1/plugin/connection.h"

namespace plugin {

connection NewConnection(uint32_t id, const Asset* asset) {
  uint32_t parent = 0;
  if (asset != nullptr && asset->connections_size() > 0) parent = asset->connections(0).parent_connection_id();
  return connection(id, parent);
}

}  // namespace plugin
