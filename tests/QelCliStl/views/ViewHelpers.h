// Helpers of the view tests over the ORDERS tables.
#pragma once

#include <string>
#include <vector>

#include "QelCliStl/views/RdmView.h"
#include "QelUtils/TextUtils.h"

namespace viewtest {

// A detail linked by a field of the master's name: the detail's field is
// reached as ALIAS_FIELD, since field aliases are unique in a view.
inline void AddDetail(RdmView& view, const std::string& alias, const std::string& table,
                      const std::string& master, const std::string& field) {
  view.AddTable(alias, "orders", table, field, master, field, "");
  RdmStoreTab* detail = view.GetTable(alias);
  std::string own = ToUpperCopy(alias) + "_" + field;
  detail->AddAlias(own, field);
  detail->SetLinkPairs({{field, own}}, field);
}

// The rows of the walk from where it stands: the fields' texts joined by "/".
inline std::vector<std::string> JoinedRows(RdmView& view, const std::vector<std::string>& fields) {
  std::vector<std::string> rows;
  while (view.NextRow() && rows.size() < 20) {
    std::string row;
    for (const std::string& field : fields)
      row += (row.empty() ? "" : "/") + view.FieldByName(field)->GetString();
    rows.push_back(row);
  }
  return rows;
}

}  // namespace viewtest
