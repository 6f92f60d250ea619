// The interface of the data-link library QelDbLink: the six functions the
// server calls and the two types it shares with the library. Both sides are
// built by the same compiler, so the vectors travel by reference as they are.
//
// This build ships a stand-in of the library (tools/QelDbLink/QelDbLink.cpp) that does no
// forwarding: it keeps each user's elements until the transaction ends and
// writes one line per call to the file named by QELDB_DATALINK_RECORD, so
// that tests can see what the server handed over. QELDB_DATALINK_FAIL makes
// functions answer a status, e.g. "EndTransactionLink=7,CreateLink=3".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// One configured link, a row of DATABASELINK.
struct DbLink {
  int32_t id = 0;
  std::string name;
  std::string service;
  std::string user;
  std::string password;  // as stored
  uint16_t enabled = 0;
};

// One element of a transaction list, 30 bytes, packed:
//   offset  0  u32  sequence number in the transaction (the library's)
//   offset  4  i16  operation: 1 insert, 2 delete, 3 modify
//   offset  6  i32  database number (19 is the system database)
//   offset 10  i32  record type
//   offset 14  u32  record length (the library's)
//   offset 18  u32  user handle (the library's)
//   offset 22  u64  address of the record data, valid until the
//                   transaction ends on the link
// The 32-bit layout held the address in 4 bytes at offset 22.
#pragma pack(push, 1)
struct TransactionElem {
  uint32_t sequence;
  int16_t operation;
  int32_t database;
  int32_t recordType;
  uint32_t length;
  uint32_t user;
  uint64_t data;
};
#pragma pack(pop)
static_assert(sizeof(TransactionElem) == 30);
static_assert(offsetof(TransactionElem, operation) == 4);
static_assert(offsetof(TransactionElem, database) == 6);
static_assert(offsetof(TransactionElem, recordType) == 10);
static_assert(offsetof(TransactionElem, data) == 22);

// The server's log function (SrvServerLogA): user handle, text.
using DataLinkLogFn = uint32_t (*)(uint32_t user, const char* text);

using CreateLinkFn = int32_t (*)(int32_t link, std::vector<DbLink>& links, DataLinkLogFn log);
using DestroyLinkFn = int32_t (*)(int32_t link);
using BeginTransactionLinkFn = int32_t (*)(int32_t link, int32_t user, const char* name);
using EndTransactionLinkFn = int32_t (*)(int32_t link, int32_t user, int32_t commit);
using AddElemLinkFn = int32_t (*)(int32_t link, int16_t operation, int32_t user, int32_t database,
                                  int32_t recordType, int32_t length, const void* data,
                                  int32_t transactionState);
using GetTransactionListLinkFn = int32_t (*)(int32_t link, int32_t user, std::vector<TransactionElem>& list);

}  // namespace qel
