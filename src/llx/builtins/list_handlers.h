// Handlers of the list and map rows that the dict rows call as they are
// when a dict holds a list or a map: the dict is then the bound value.
#pragma once

#include <cstdint>

namespace llx::builtins {

// "{}" of a list: one run of the block (argument 0) per element, each given
// the element as a value of `elem`; the block values are delivered as a
// list of blocks.
Outcome BlockPerElement(Executor& e, const RawDataPtr& bound, const types::Type& elem, const Chunk& chunk,
                        uint64_t ref);
// "in" and "notIn" of a list: every element is a text found in the list of
// texts that argument 0 is.
Outcome anyArrayInStringArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome anyArrayNotInStringArray(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// "keys" of a map: its keys as []string, in the map's order.
Outcome mapKeysV2(Executor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
