// The ORDERS dictionary of the stored-table and view tests: a master with two
// levels of details.
//   HEAD (10000): HID l unique, PAD l (field 1, the natural order), CUST c21
//                 duplicates, TOTAL l.
//   LINE (10001): LID l unique, HID l duplicates, ITEM c21 duplicates, QTY l.
//   NOTE (10002): NID l unique, LID l duplicates, TEXT c21.
#pragma once

#include "QelCliStl/tables/DictionaryBuilder.h"

inline void DescribeOrders(DictionaryBuilder& b) {
  b.Record("HEAD")
      .Field("HID", "l", KeyUnique)
      .Field("PAD", "l")
      .Field("CUST", "c21", KeyDuplicates)
      .Field("TOTAL", "l");
  b.Record("LINE")
      .Field("LID", "l", KeyUnique)
      .Field("HID", "l", KeyDuplicates)
      .Field("ITEM", "c21", KeyDuplicates)
      .Field("QTY", "l");
  b.Record("NOTE").Field("NID", "l", KeyUnique).Field("LID", "l", KeyDuplicates).Field("TEXT", "c21");
}
