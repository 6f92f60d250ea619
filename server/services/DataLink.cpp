/*
 * Forwards a session's data-link calls to the library, putting the stored link number first and
 * casting the server's unsigned handles to the library's signed integers. Init has to come first,
 * because until then the number is -1. FinishTransaction builds on GetTransactionList and
 * EndTransaction to close a user's transaction.
 */
#include "server/services/DataLink.h"

#include <exception>

#include "QelCliStl/tables/SystemDb.h"

namespace qel {

int32_t DataLink::Init(int32_t linkNumber, std::vector<DbLink>& links, DataLinkLogFn log) {
  number_ = linkNumber;
  // The status is dropped, so having no earlier link under this number does not stop Init.
  library_->DestroyLink(number_);
  return library_->CreateLink(number_, links, log);
}

int32_t DataLink::Destroy() {
  const int32_t status = library_->DestroyLink(number_);
  number_ = -1;
  return status;
}

int32_t DataLink::BeginTransaction(uint32_t user, const char* name) const {
  return library_->BeginTransactionLink(number_, static_cast<int32_t>(user), name);
}

int32_t DataLink::EndTransaction(uint32_t user, bool commit) const {
  return library_->EndTransactionLink(number_, static_cast<int32_t>(user), commit ? 1 : 0);
}

int32_t DataLink::AddElem(uint16_t operation, uint32_t user, int32_t database, int32_t recordType,
                          uint32_t length, const void* data, int32_t transactionState) const {
  return library_->AddElemLink(number_, static_cast<int16_t>(operation), static_cast<int32_t>(user), database,
                               recordType, static_cast<int32_t>(length), data, transactionState);
}

int32_t DataLink::GetTransactionList(uint32_t user, std::vector<TransactionElem>& list) const {
  return library_->GetTransactionListLink(number_, static_cast<int32_t>(user), list);
}

int32_t DataLink::FinishTransaction(uint32_t user, bool commit,
                                    const std::function<void(const TransactionElem&)>& applySysDb) const {
  // Holds a throw from the loop, which skips the remaining elements, until EndTransaction has run.
  std::exception_ptr failure;
  if (commit) {
    try {
      std::vector<TransactionElem> list;
      // Read before EndTransaction, because the record addresses in the elements are valid only
      // until the transaction ends.
      GetTransactionList(user, list);  // its status tells the server nothing
      for (const TransactionElem& elem : list)
        if (elem.database == kSystemDbNumber) applySysDb(elem);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  int32_t status = EndTransaction(user, commit);
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace qel
