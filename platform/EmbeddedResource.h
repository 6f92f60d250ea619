// Files of resources/ compiled into the library as byte arrays at build time.
// The table is immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel {

struct EmbeddedResource {
  const char* name;  // file name within resources/
  const unsigned char* data;
  size_t size;
};

// Ends with an entry whose name is null.
extern const EmbeddedResource kEmbeddedResources[];

// The resource of that file name, or null.
const EmbeddedResource* FindEmbeddedResource(std::string_view name);

}  // namespace qel
