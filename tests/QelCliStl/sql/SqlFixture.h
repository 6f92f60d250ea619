// Descriptions the in-process SQL tests address, without a server: SHOP
// (CUSTOMER, ORDERS, COUNTER) and OTHER, which has a CUSTOMER table too.
#pragma once

#include <string>
#include <vector>

#include "QelCliStl/sql/RdmSqlParser.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "tests/dictionary/ShopDictionary.h"

inline std::vector<uint8_t> SqlOtherImage() {
  DictionaryBuilder b("other");
  b.Record("CUSTOMER").Field("CID", "l", KeyUnique).Field("LABEL", "c11");
  b.Record("NOTE").Field("TEXT", "c41").Field("WHEN", "F").Field("SEEN", "l");
  return b.Image();
}

inline DbDescMap SqlDatabases(bool withOther = true) {
  DbDescMap map;
  map.SetHandle(5);
  DictionaryBuilder shop("shop");
  DescribeShop(shop);
  const std::vector<uint8_t> image = shop.Image();
  map.Register(image.data(), static_cast<uint32_t>(image.size()), "SHOP", 3);
  if (withOther) {
    const std::vector<uint8_t> other = SqlOtherImage();
    map.Register(other.data(), static_cast<uint32_t>(other.size()), "OTHER", 4);
  }
  return map;
}

// The statements of a text.
inline SqlStatementList SqlStatements(const std::string& text) {
  RdmSqlParser parser;
  SqlStatementList list;
  parser.Parse(text.data(), static_cast<uint32_t>(text.size()), list);
  return list;
}
