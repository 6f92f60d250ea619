// ROAD's tables as tests/support/RoadHost.h writes them, for the tests that
// hand the server a revised ROAD: `customer` adds CUSTOMER's fields after its
// ID (where the revisions differ); the files and the other tables stay.
#pragma once

#include "QelCliStl/tables/DictionaryBuilder.h"

namespace qeltest {

template <class CustomerFields>
void AddRoadTables(DictionaryBuilder& b, CustomerFields customer) {
  b.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
  const int32_t customers = b.DataFile(b.FileFolder() + "cust.dat");
  DictionaryBuilder::RecordBuilder& record = b.Record("CUSTOMER", customers).Field("ID", "l", KeyUnique);
  customer(record);
  record.AutoId("ID", "COUNTER", "NEXTID").Timestamped();
  b.Record("ORDERS", customers)
      .Field("OID", "l", KeyUnique)
      .Field("CUSTID", "l", KeyDuplicates)
      .Field("AMOUNT", "l");
}

}  // namespace qeltest
