// A database's data links, as its service session speaks to the data-link
// library: the link number (the user handle of the session's internal
// connection) goes first in every call, and the library's status comes back.
// Copies share the library's link set; only Destroy ends it, and leaves the
// link unset (-1).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "server/services/DataLinkLibrary.h"

namespace qel {

class DataLink {
 public:
  explicit DataLink(const DataLinkLibrary& library = DataLinkLibrary::Process()) : library_(&library) {}

  int32_t LinkNumber() const noexcept { return number_; }

  // Takes linkNumber, drops any link set of that number in the library, then
  // hands it the configured links with log as its log function.
  int32_t Init(int32_t linkNumber, std::vector<DbLink>& links, DataLinkLogFn log);
  int32_t Destroy();
  int32_t BeginTransaction(uint32_t user, const char* name) const;
  int32_t EndTransaction(uint32_t user, bool commit) const;
  int32_t AddElem(uint16_t operation, uint32_t user, int32_t database, int32_t recordType, uint32_t length,
                  const void* data, int32_t transactionState) const;
  int32_t GetTransactionList(uint32_t user, std::vector<TransactionElem>& list) const;

  // Ends the user's link transaction after the engine's ended. On commit
  // every element of the system database goes to applySysDb first, in list
  // order. The library's transaction is ended even when applySysDb throws;
  // that exception, being the first error, then passes on.
  int32_t FinishTransaction(uint32_t user, bool commit,
                            const std::function<void(const TransactionElem&)>& applySysDb) const;

 private:
  const DataLinkLibrary* library_;
  int32_t number_ = -1;
};

}  // namespace qel
