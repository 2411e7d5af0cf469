#pragma once
// Sizes the replay of the note log works with.

#include <cstddef>

namespace mosslet {

// Tests make them small, so that small logs are read in several stretches, on two threads,
// and mapped anew as they grow.
struct ReplaySizes {
  size_t map_room = 0;                    // see LogMapping::map
  size_t read_chunk = size_t{256} << 10;  // bytes read at a time
  size_t parallel_min = size_t{4} << 20;  // a whole replay of this many bytes uses two threads
};

}  // namespace mosslet
