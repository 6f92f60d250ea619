// SequenceCache: the sequences of one service session, from the SEQUENCIES
// table of its SYSDB. The cache hands out the values of a block it reserved
// by raising SEQ_ID; a new block is taken in a transaction that locks
// SEQUENCIES for writing and reads SEQ_ID again, so two processes serving
// one database never hand out one value twice. Arithmetic runs in 64 bits:
// a value outside the 32-bit range counts as run out (10061).
//
// Everything runs under the API mutex, in the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"

namespace qel {

// The cached state of one sequence. The values from current on, in the
// direction of the step and short of limit, are this session's to hand out;
// SEQUENCIES.SEQ_ID holds the first value nobody has reserved.
struct SequenceRecord {
  int64_t current = 0;
  int64_t limit = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;  // 0: none
  int32_t step = 1;
  int32_t cache = 0;  // in units of the value
  uint8_t cycling = 0;
};

class SequenceCache {
 public:
  // Reads every row of systemDb's SEQUENCIES; systemDb stays in use. What a
  // failure leaves unread is read when first asked for.
  void Load(DbDesc& systemDb);
  // The record type of SEQUENCIES; -1 before Load.
  int32_t RecordType() const { return type_; }
  // The next value; a new block is taken by user (the internal
  // connection). Throws DbDescError (10002 no such sequence, 10061 run out).
  int32_t Next(const std::string& name, uint32_t user);
  // Gives back, through user, what is left of each reserved block that is
  // still the last one reserved.
  void Flush(uint32_t user);
  // Follows another connection's write of a row of SEQUENCIES (record in
  // its layout; mode 1 insert, 2 delete, 3 modify).
  void Follow(const void* record, uint32_t mode);
  const std::map<std::string, SequenceRecord>& Entries() const { return sequences_; }

 private:
  SequenceRecord& Find(const std::string& name);
  static SequenceRecord SequenceOf(RdmTable& row);
  // Takes the next block of a sequence from its row, under a write lock.
  int64_t Renew(const std::string& name, SequenceRecord& rec, bool restart, uint32_t user);

  DbDesc* systemDb_ = nullptr;
  std::unique_ptr<RdmTable> table_;
  int32_t type_ = -1;
  std::map<std::string, SequenceRecord> sequences_;
};

}  // namespace qel
