/*
 * Finds a resource by exact, case-sensitive name, scanning until the entry with a null name.
 */
#include "platform/EmbeddedResource.h"

namespace qel {

const EmbeddedResource* FindEmbeddedResource(std::string_view name) {
  for (const EmbeddedResource* r = kEmbeddedResources; r->name != nullptr; ++r) {
    if (name == r->name) return r;
  }
  return nullptr;
}

}  // namespace qel
