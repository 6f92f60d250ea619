// What a stored table shows, as the tests of stored tables and views read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QelCliStl/store/RdmStoreTab.h"

// A field's text in each record of the shown list, walking it; the list
// position is left where it was.
inline std::vector<std::string> Shown(RdmStoreTab& table, const std::string& field) {
  std::vector<std::string> out;
  int32_t saved = table.GetListPos();
  for (int32_t i = 0; i < table.GetListCount(); ++i) {
    table.SetListPos(i);
    out.push_back(table.FieldByName(field).GetString());
  }
  table.SetListPos(saved);
  return out;
}
