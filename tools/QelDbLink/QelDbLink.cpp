// Stand-in for the data-link library: records what the server hands over
// (see server/services/DataLinkInterface.h) and forwards nothing.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/services/DataLinkInterface.h"

namespace {

using qel::DbLink;
using qel::TransactionElem;

// What one user has written on one link since the transaction began. Each element holds the
// address of its bytes in records, so the two must live and go together.
struct Transaction {
  std::vector<TransactionElem> elems;
  std::list<std::vector<char>> records;  // keeps every element's data in place
};

// Held by each export for its whole run: it guards transactions and keeps the recorded lines in
// the order of the calls.
std::mutex mutex;
std::map<std::pair<int32_t, int32_t>, Transaction> transactions;  // by link and user

// Opens and closes the file for each line, so a line can be read as soon as the call that wrote it
// is over. Without a path nothing is recorded.
void Record(const std::string& line) {
  const char* path = std::getenv("QELDB_DATALINK_RECORD");
  if (path == nullptr || *path == '\0') return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

// The status QELDB_DATALINK_FAIL names for the function, else 0.
int32_t Answer(const char* function) {
  const char* spec = std::getenv("QELDB_DATALINK_FAIL");
  if (spec == nullptr) return 0;
  // The comma put before both the list and the name makes only whole names match. For DestroyLink,
  // "AddElemLink=5,DestroyLink=7" is searched for ",DestroyLink=" and gives 7; atoi stops at the
  // next comma.
  std::string text = std::string(",") + spec;
  std::string key = std::string(",") + function + "=";
  size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer text is cut to 511 characters, so lists of unknown length are put together from several
  // calls.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Hex(const void* data, int32_t length) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // At most 64 bytes are shown, which is 128 digits and fits the buffer of Format along with the
  // rest of the line.
  for (int32_t i = 0; data != nullptr && i < length && i < 64; ++i) out += Format("%02x", bytes[i]);
  return out;
}

}  // namespace

// C linkage keeps the plain function names for lookup at run time, and the visibility exports them
// even when the build hides symbols by default.
#define QEL_LINK_EXPORT extern "C" __attribute__((visibility("default")))

QEL_LINK_EXPORT int32_t CreateLink(int32_t link, std::vector<DbLink>& links, qel::DataLinkLogFn log) {
  std::lock_guard lock(mutex);
  // The password is never written out: only whether one is set.
  std::string line = Format("CreateLink %d count=%zu", link, links.size());
  for (const DbLink& row : links)
    line += Format(" [%d %s %s %s psw=%s enabled=%u]", row.id, row.name.c_str(), row.service.c_str(),
                   row.user.c_str(), row.password.empty() ? "no" : "yes", row.enabled);
  Record(line);
  // The callback runs with the mutex held, so it must not call back into these exports: the mutex
  // is not recursive.
  if (log != nullptr)
    log(static_cast<uint32_t>(link), Format("Data link %d: %zu link(s)\n", link, links.size()).c_str());
  return Answer("CreateLink");
}

QEL_LINK_EXPORT int32_t DestroyLink(int32_t link) {
  std::lock_guard lock(mutex);
  Record(Format("DestroyLink %d", link));
  // Drops the transactions of all users on this link. erase returns the next position, since the
  // erased iterator can no longer be advanced.
  for (auto it = transactions.begin(); it != transactions.end();)
    it = it->first.first == link ? transactions.erase(it) : std::next(it);
  return Answer("DestroyLink");
}

QEL_LINK_EXPORT int32_t BeginTransactionLink(int32_t link, int32_t user, const char* name) {
  std::lock_guard lock(mutex);
  Record(Format("BeginTransactionLink %d user=%d name=%s", link, user, name != nullptr ? name : "(null)"));
  // A second begin for the same link and user drops the elements kept so far. The change is made
  // even when the answer below is a failure status.
  transactions[{link, user}] = Transaction{};
  return Answer("BeginTransactionLink");
}

QEL_LINK_EXPORT int32_t EndTransactionLink(int32_t link, int32_t user, int32_t commit) {
  std::lock_guard lock(mutex);
  Record(Format("EndTransactionLink %d user=%d commit=%d", link, user, commit));
  // Commit and rollback both just forget the elements; which one it was shows only in the recorded
  // line.
  transactions.erase({link, user});
  return Answer("EndTransactionLink");
}

QEL_LINK_EXPORT int32_t AddElemLink(int32_t link, int16_t operation, int32_t user, int32_t database,
                                    int32_t recordType, int32_t length, const void* data,
                                    int32_t transactionState) {
  std::lock_guard lock(mutex);
  Record(Format("AddElemLink %d op=%d user=%d db=%d type=%d len=%d state=%d data=%s", link, operation, user,
                database, recordType, length, transactionState, Hex(data, length).c_str()));
  // A write outside a transaction is carried at once: nothing to keep.
  auto open = transactions.find({link, user});
  if (open == transactions.end()) return Answer("AddElemLink");
  Transaction& transaction = open->second;
  // The caller's buffer need not outlive the call, so the bytes are copied. The entry is added
  // even without data, and then stays empty.
  std::vector<char>& copy = transaction.records.emplace_back();
  if (data != nullptr && length > 0)
    copy.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
  TransactionElem elem{};
  elem.sequence = static_cast<uint32_t>(transaction.elems.size());
  elem.operation = operation;
  elem.database = database;
  elem.recordType = recordType;
  // Taken from the copy and not from the argument, so null data or a negative length counts as 0.
  elem.length = static_cast<uint32_t>(copy.size());
  elem.user = static_cast<uint32_t>(user);
  elem.data = reinterpret_cast<uintptr_t>(copy.data());
  transaction.elems.push_back(elem);
  return Answer("AddElemLink");
}

QEL_LINK_EXPORT int32_t GetTransactionListLink(int32_t link, int32_t user,
                                               std::vector<TransactionElem>& list) {
  std::lock_guard lock(mutex);
  auto it = transactions.find({link, user});
  // Replaces what the caller's list held. The elements are copied but their data addresses still
  // point into records here, so they hold only until the transaction is ended or begun anew, or
  // the link is destroyed.
  list = it != transactions.end() ? it->second.elems : std::vector<TransactionElem>{};
  Record(Format("GetTransactionListLink %d user=%d count=%zu", link, user, list.size()));
  return Answer("GetTransactionListLink");
}
