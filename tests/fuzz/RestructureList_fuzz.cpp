// Restructure lists from a client: any bytes are parsed, and every entry
// that comes out lies within them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/admin/DbUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::vector<qel::RestructureItem> items;
  const uint32_t status = qel::DbUtils::ParseRestructureList(data, static_cast<uint32_t>(size), items);
  if (status != 0 && status != 10036) abort();
  size_t total = 4;
  for (const qel::RestructureItem& item : items) total += item.name.size() + 1 + 4 + item.image.size();
  if (status == 0 && total > size) abort();
  return 0;
}
