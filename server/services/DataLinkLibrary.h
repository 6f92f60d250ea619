// The data-link library (QelDbLink.dll, looked for as QelDbLink.so), loaded
// once per start of the server at its first use. Without it no link starts: every call
// answers 0 as for a database without links, and the server log says once
// why it is missing, when a database has links to start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "server/services/DataLinkInterface.h"

namespace qel {

class DataLinkLibrary {
 public:
  DataLinkLibrary() = default;
  DataLinkLibrary(const DataLinkLibrary&) = delete;
  DataLinkLibrary& operator=(const DataLinkLibrary&) = delete;

  // The running server's library, loaded on the first call (one that never
  // loads without a server).
  static DataLinkLibrary& Process();
  // Unloads it: at shut-down, once no session is left.
  static void ReleaseProcess();

  // Loads storedName; false (with ErrorText) when it or one of the six
  // functions is missing, and then nothing of it is used.
  bool Load(std::string_view storedName);
  bool IsLoaded() const noexcept { return createLink_ != nullptr; }
  const std::string& ErrorText() const noexcept { return error_; }

  int32_t CreateLink(int32_t link, std::vector<DbLink>& links, DataLinkLogFn log) const;
  int32_t DestroyLink(int32_t link) const;
  int32_t BeginTransactionLink(int32_t link, int32_t user, const char* name) const;
  int32_t EndTransactionLink(int32_t link, int32_t user, int32_t commit) const;
  int32_t AddElemLink(int32_t link, int16_t operation, int32_t user, int32_t database, int32_t recordType,
                      int32_t length, const void* data, int32_t transactionState) const;
  // Leaves list empty when the library is not loaded.
  int32_t GetTransactionListLink(int32_t link, int32_t user, std::vector<TransactionElem>& list) const;

 private:
  void Clear();

  DynamicLibrary library_;
  std::string error_;
  mutable bool missingSaid_ = false;
  CreateLinkFn createLink_ = nullptr;
  DestroyLinkFn destroyLink_ = nullptr;
  BeginTransactionLinkFn beginTransaction_ = nullptr;
  EndTransactionLinkFn endTransaction_ = nullptr;
  AddElemLinkFn addElem_ = nullptr;
  GetTransactionListLinkFn getTransactionList_ = nullptr;
};

}  // namespace qel
