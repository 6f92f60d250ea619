// A small dictionary that the dictionary tests share: two records with
// plain, unique, duplicate, compound and group fields.
#pragma once

#include "QelCliStl/tables/DictionaryBuilder.h"

// CUSTOMER (10000): ID l unique, NAME c33 dup, CITY c21, AGE s, CODE uc8,
//                   NAMECITY = NAME + CITY unique.
// ORDERS   (10001): ORDERID l unique, CUSTID l dup, NAME c21,
//                   AMOUNT group of NET F + TAX F, NAMEKEY = CUSTID + NAME dup.
// COUNTER  (10002): NEXTID l, no keys; a protected single-record table.
inline void DescribeShop(DictionaryBuilder& b) {
  b.Record("CUSTOMER")
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c33", KeyDuplicates)
      .Field("CITY", "c21")
      .Field("AGE", "s")
      .Field("CODE", "uc8")
      .Key("NAMECITY", {"NAME", "CITY"}, KeyUnique)
      .AutoId("ID", "COUNTER", "NEXTID");
  b.Record("ORDERS")
      .Field("ORDERID", "l", KeyUnique)
      .Field("CUSTID", "l", KeyDuplicates)
      .Field("NAME", "c21")
      .Group("AMOUNT", 2)
      .Field("NET", "F")
      .Field("TAX", "F")
      .Key("NAMEKEY", {"CUSTID", "NAME"}, KeyDuplicates);
  b.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
}

inline DbStruct ShopDictionary() {
  DictionaryBuilder b("shop");
  DescribeShop(b);
  return b.Build();
}
