/*
 * Loads the data-link library, binds its six functions to pointers and guards each call with
 * IsLoaded, so callers need no check of their own. Process ties one loaded instance to the running
 * server and replaces it when the server changes. Load either binds everything or leaves the
 * object unloaded with a reason in its error text, which CreateLink later puts in the log.
 */
#include "server/services/DataLinkLibrary.h"

#include <type_traits>

#include "include/qeldb.h"
#include "platform/NoDestructor.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"

namespace qel {

namespace {

// The library of the running server, and that server: a server started
// anew loads it anew.
DataLinkLibrary* g_library = nullptr;
Server* g_owner = nullptr;

}  // namespace

DataLinkLibrary& DataLinkLibrary::Process() {
  Server* server = Server::Get();
  if (server == nullptr) {
    // A DataLink constructed with the default argument at this point keeps pointing here, even
    // after a server starts.
    static NoDestructor<DataLinkLibrary> none;  // never loaded
    return *none;
  }
  if (g_library != nullptr && g_owner == server) return *g_library;
  // Deletes the instance of an earlier server, so no DataLink that points to it may be used after
  // this.
  ReleaseProcess();
  g_library = new DataLinkLibrary();
  g_owner = server;
  // The result is not checked: after a failure the unloaded instance stays in place, and later
  // calls return it without trying again.
  g_library->Load("QelDbLink.dll");
  return *g_library;
}

void DataLinkLibrary::ReleaseProcess() {
  delete g_library;
  g_library = nullptr;
  g_owner = nullptr;
}

// Resets the pointers along with the unload, since they would otherwise lead into code that is
// gone. It leaves the error text alone, so Load can call it after a failure and still report why.
void DataLinkLibrary::Clear() {
  library_.Unload();
  createLink_ = nullptr;
  destroyLink_ = nullptr;
  beginTransaction_ = nullptr;
  endTransaction_ = nullptr;
  addElem_ = nullptr;
  getTransactionList_ = nullptr;
}

bool DataLinkLibrary::Load(std::string_view storedName) {
  Clear();
  error_.clear();
  if (!library_.Load(storedName)) {
    error_ = library_.ErrorText();
    return false;
  }
  // Keeps only the first missing name: with DestroyLink and AddElemLink both absent, the text is
  // "missing function DestroyLink".
  auto bind = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.Symbol(name));
    if (slot == nullptr && error_.empty()) error_ = std::string("missing function ") + name;
  };
  // Held in a local because IsLoaded tests createLink_ alone; the member must stay null until all
  // six are found.
  CreateLinkFn createLink = nullptr;
  bind(createLink, "CreateLink");
  bind(destroyLink_, "DestroyLink");
  bind(beginTransaction_, "BeginTransactionLink");
  bind(endTransaction_, "EndTransactionLink");
  bind(addElem_, "AddElemLink");
  bind(getTransactionList_, "GetTransactionListLink");
  if (!error_.empty()) {
    Clear();
    return false;
  }
  createLink_ = createLink;  // marks the library usable
  return true;
}

int32_t DataLinkLibrary::CreateLink(int32_t link, std::vector<DbLink>& links, DataLinkLogFn log) const {
  if (IsLoaded()) return createLink_(link, links, log);
  // Said once, and only where a database has links that cannot run.
  if (!links.empty() && !missingSaid_ && Server::Get() != nullptr) {
    // Kept per instance, so the message can appear again after the library is loaded for a new
    // server.
    missingSaid_ = true;
    Server::Get()->LogGeneral(
        FormatString("Data-link library QelDbLink.dll not loaded, no data link starts (%s)\n",
                     error_.c_str()),
        kLogMessage);
  }
  return 0;
}

int32_t DataLinkLibrary::DestroyLink(int32_t link) const { return IsLoaded() ? destroyLink_(link) : 0; }

int32_t DataLinkLibrary::BeginTransactionLink(int32_t link, int32_t user, const char* name) const {
  return IsLoaded() ? beginTransaction_(link, user, name) : 0;
}

int32_t DataLinkLibrary::EndTransactionLink(int32_t link, int32_t user, int32_t commit) const {
  return IsLoaded() ? endTransaction_(link, user, commit) : 0;
}

int32_t DataLinkLibrary::AddElemLink(int32_t link, int16_t operation, int32_t user, int32_t database,
                                     int32_t recordType, int32_t length, const void* data,
                                     int32_t transactionState) const {
  return IsLoaded() ? addElem_(link, operation, user, database, recordType, length, data, transactionState)
                    : 0;
}

int32_t DataLinkLibrary::GetTransactionListLink(int32_t link, int32_t user,
                                                std::vector<TransactionElem>& list) const {
  // Cleared before the load check, so a reused list never shows elements from an earlier call.
  list.clear();
  return IsLoaded() ? getTransactionList_(link, user, list) : 0;
}

}  // namespace qel
