/*
 * Starts, runs and ends the server's own logged-on connection to one database, and serves that
 * database's users with log-on checks, record locks, trigger calls and audit rows. Init builds the
 * state in a fixed order: start check, internal log-on, SYSDB descriptor, then the parts that read
 * through that descriptor. Two results steer later calls: startStatus_ makes CheckLogon refuse,
 * while errorState_ makes AttachUser refuse although Init returned 0. Record locks are filed under
 * the connection id in the user's slot, so they have to be released while that slot exists. Close
 * does the work that needs the internal handle before it logs the handle off.
 */
#include "server/services/ServiceSession.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "server/core/LogonRecord.h"
#include "server/core/Server.h"
#include "server/core/ServerCalls.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/services/ServiceRegistry.h"
#include "server/services/StartMarkers.h"

namespace qel {

namespace {

// Three 32-bit numbers (12 bytes) and 16 bytes of zero-terminated holder text.
constexpr size_t kLockEntrySize = 28;
constexpr size_t kHolderNameChars = 12;

// Null when there is no server or the handle has no slot, so callers test the result before use.
UserSlot* SlotOf(uint32_t user) {
  Server* server = Server::Get();
  return server != nullptr ? server->Users().Find(user) : nullptr;
}

// The text comes by value because the scrambler works in place: the caller's string stays as it
// was.
std::string Unscrambled(std::string text) {
  DigitKeyScrambler().Unscramble(static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

}  // namespace

ServiceSession::ServiceSession() : serviceIndex_(SrvErrNoService), internalUser_(kNoUserHandle) {}

ServiceSession::~ServiceSession() = default;

void ServiceSession::Log(const std::string& text) const {
  if (Server* server = Server::Get()) server->LogForUser(internalUser_, text, kLogMessage);
}

// Keeps the status in startStatus_, which CheckLogon then answers to every log-on, and returns it
// so that Init can log and leave in one statement. The text is looked up among the server's errors
// first and the dictionary's second; a code found in neither is logged with an empty text.
uint32_t ServiceSession::LogInitError(uint32_t status, const std::string& database) {
  startStatus_ = status;
  const char* text = SrvErrorText(static_cast<int32_t>(status));
  if (text == nullptr) text = DescErrorText(static_cast<int32_t>(status));
  if (Server* server = Server::Get()) {
    server->AppendGeneral(
        StampLogLine(FormatString("Cannot create service session on %s (%i - %s)\n", database.c_str(),
                                  static_cast<int32_t>(status), text != nullptr ? text : ""),
                     kLogWarning));
  }
  return status;
}

uint32_t ServiceSession::Init(uint32_t serviceIndex, const std::string& database, const std::string& folder,
                              uint32_t processId, const std::string& computer, uintptr_t host) {
  host_ = host;
  // The start check below reads names_.front(), so the name has to be in the list before it runs.
  AddName(database);
  serviceIndex_ = serviceIndex;
  folder_ = folder;

  LogonFields f;
  f.clientLevel = 3;
  f.userName = kInternalUser;
  f.clientComputer = computer;
  f.secondName = computer;
  f.databaseName = database;
  f.rotationCode = kInternalCode;
  f.openMode = "s";
  f.processId = processId;
  f.taskSetting = 10;
  f.dbPages = 5;
  f.overflowPages = 3;
  std::vector<uint8_t> logon = LogonRecord::Compose(f);
  // Settled before the internal connection exists: 0, or 10065 when the
  // marking of this start failed.
  errorState_ = StartMarkers::CheckAndRecover(database, names_.front());

  uint32_t user = kNoUserHandle;
  if (uint32_t status = CallServer(&FunctionLoader::pfCreateDbHandler, &user))
    return LogInitError(status, database);
  internalUser_ = user;
  if (uint32_t status = CallServer(&FunctionLoader::pfInitUserEx, user, logon.data())) {
    // A log-on refused before its slot was filled leaves it reserved, for
    // its caller to free; one that failed later released it already.
    const UserSlot* reserved = SlotOf(user);
    if (reserved != nullptr && reserved->state == SlotState::kReserved)
      CallServer(&FunctionLoader::pfFreeDbHandler, user);
    internalUser_ = kNoUserHandle;
    return LogInitError(status, database);
  }
  // From here on a failure returns with internalUser_ still set: the connection is logged on, and
  // Close is what logs it off.
  UserSlot* slot = SlotOf(user);
  const DbEngine* engine = EngineOf(slot);
  if (engine == nullptr) return LogInitError(SrvErrNoTask, database);
  slot->serviceIndex = serviceIndex;
  if (uint32_t status = CallServer(&FunctionLoader::pfOpenDbExA, user, kSystemDbNumber, kSystemDbName, 0))
    return LogInitError(status, database);
  if (engine->GetDbDesc(kSystemDbNumber, &systemDb_) != 0) return LogInitError(SrvErrDbClosed, database);
  // Tables built on this descriptor, here and in WriteAudit, work under the internal connection's
  // handle, whichever user caused the call.
  systemDb_.SetHandle(user);

  grants_.Load(systemDb_);
  // The table keeps a pointer to systemDb_, which is declared before it in the class and so is
  // destroyed after it.
  userTable_ = std::make_unique<RdmTable>(&systemDb_, "dbuser");
  // When the blobs cannot be loaded the type stays -1, and ApplySysDbChange then ignores changes
  // to that table.
  if (blobs_.Load(user) == 0) fileBlobType_ = systemDb_.RecordTypeByName("fileblobs");
  plugins_.Init(user, host);
  // A failure here does not fail Init: the session starts, but AttachUser turns users away with
  // this status, which replaces one left by the start check. Success leaves the start check's
  // result in place.
  if (uint32_t status = triggers_.Load(systemDb_, user, plugins_)) errorState_ = status;
  ReleaseUserLocks(user);
  sequences_.Load(systemDb_);
  return 0;
}

// The order matters: the data link and the sequence flush use the internal connection, so both
// come before its log-off. Resetting the handle makes a second call skip the flush and the
// log-off.
void ServiceSession::Close() {
  blobs_.Clear();
  CloseDataLink();
  FlushSequences();
  if (internalUser_ != kNoUserHandle) LogoffUser(internalUser_);
  internalUser_ = kNoUserHandle;
}

void ServiceSession::CloseAndRemove() { ServiceRegistry::Get().RemoveService(serviceIndex_); }

// The result is a status, not a truth value: a match gives 0, which reads as false in a condition.
uint32_t ServiceSession::HasName(const std::string& database) const {
  for (const std::string& name : names_) {
    if (EqualsNoCase(name, database)) return 0;
  }
  return SrvErrNotFound;
}

// The first name added is the one Init was given; the start check and RestoreDatabaseStamps use it
// to find the database's parameter file.
void ServiceSession::AddName(const std::string& database) { names_.push_back(ToUpperCopy(database)); }

// ---- rights, triggers, record locks ------------------------------------------------------

bool ServiceSession::CheckRights(uint32_t user, int32_t operationCode, const void* object, int32_t database,
                                 int32_t table) {
  return grants_.CheckRights(user, static_cast<uint32_t>(operationCode), reinterpret_cast<uintptr_t>(object),
                             database, table);
}

void ServiceSession::FireTriggers(int32_t database, int32_t table, std::vector<TriggerEntry>& out) {
  triggers_.Fire(database, table, out);
}

// The caller must set *output to null beforehand or let the call fill it with a malloc'ed block,
// because it is freed even when the call fails. The length is not reset with it, so it says
// nothing about *output afterwards.
uint32_t ServiceSession::CallTrigger(int32_t libraryId, int32_t functionId, TriggerInput& input,
                                     void** output, uint32_t* length) {
  uint32_t status = plugins_.CallById(static_cast<uint32_t>(libraryId), static_cast<uint32_t>(functionId),
                                      &input, output, length);
  // Nobody reads what a trigger hands back.
  std::free(*output);
  *output = nullptr;
  return status;
}

// The lock is filed under the connection id rather than the handle, which is what lets
// ReleaseUserLocks drop all of a user's locks at once. Database and table are narrowed to 16 bits
// here exactly as in UnlockRecord and WhoMadeLock, so all three address the same entry.
uint32_t ServiceSession::LockRecord(uint32_t user, int32_t database, int32_t table, uint32_t record) {
  const UserSlot* slot = SlotOf(user);
  if (slot == nullptr) return SrvErrNoUser;
  return locks_.Add(slot->connectionId, slot->userName, static_cast<int16_t>(database),
                    static_cast<int16_t>(table), static_cast<int32_t>(record));
}

uint32_t ServiceSession::UnlockRecord(int32_t database, int32_t table, uint32_t record) {
  return locks_.Remove(static_cast<int16_t>(database), static_cast<int16_t>(table),
                       static_cast<int32_t>(record));
}

uint32_t ServiceSession::WhoMadeLock(int32_t database, int32_t table, uint32_t record, char* holder) {
  return locks_.WhoHolds(static_cast<int16_t>(database), static_cast<int16_t>(table),
                         static_cast<int32_t>(record), holder);
}

// The size is in bytes, not entries: three locks give 84. With no locks the result is 0 with size
// 0 and a null block; when memory runs out the size is set back to 0 as well.
uint32_t ServiceSession::GetRecordLocks(uint32_t& size, void*& entries) const {
  const RecordLockRegistry copy = locks_;
  const std::vector<RecordLock> all(copy.begin(), copy.end());
  size = static_cast<uint32_t>(all.size() * kLockEntrySize);
  entries = nullptr;
  if (all.empty()) return 0;
  auto* block = static_cast<uint8_t*>(std::calloc(all.size(), kLockEntrySize));
  if (block == nullptr) {
    size = 0;
    return SrvErrNoMemory;
  }
  for (size_t i = 0; i < all.size(); ++i) {
    uint8_t* entry = block + i * kLockEntrySize;
    const uint32_t words[3] = {static_cast<uint32_t>(all[i].GetDatabase()),
                               static_cast<uint32_t>(all[i].GetTable()),
                               static_cast<uint32_t>(all[i].GetRecord())};
    std::memcpy(entry, words, sizeof words);
    // The slot number is what follows "IDBU_".
    const std::string connection = all[i].GetConnectionId();
    // A name is cut to 12 characters: ADMINISTRATOR on connection IDBU_12 becomes "ADMINISTRATO
    // 12", which is exactly 15 characters.
    const std::string holder = std::string(all[i].GetUserName()).substr(0, kHolderNameChars) + " " +
                               (connection.size() > 5 ? connection.substr(5) : std::string());
    // At most 15 of the 16 bytes are written, so the zero from calloc always ends the text.
    std::memcpy(entry + 12, holder.data(), std::min<size_t>(holder.size(), 15));
  }
  entries = block;
  return 0;
}

// ---- log-on services ---------------------------------------------------------------------

uint32_t ServiceSession::CheckLogon(uint32_t user, const std::string& password, const std::string& userName,
                                    int32_t& userId) {
  // A session that could not start answers every log-on with why.
  if (startStatus_ != 0) return startStatus_;
  // Every failure Init reports sets startStatus_, so a missing table with status 0 means that Init
  // has not got as far as creating it.
  if (!userTable_) return SrvErrNoUser;
  try {
    userTable_->FindList("", DbDesc::kBeforeFirst);
    while (userTable_->FetchNext()) {
      // Names are stored scrambled, so the rows are read one by one and each name is unscrambled
      // for the comparison. The first row with the name decides; later ones are not looked at.
      if (!EqualsNoCase(Unscrambled(userTable_->FieldByName("NAME").AsString()), userName)) continue;
      // Tested before the password, so a disabled user gets this answer whatever password was
      // given.
      if (userTable_->FieldByName("ENABLED").AsChar() != 1) return SrvErrUserDisabled;
      if (!EqualsNoCase(Unscrambled(userTable_->FieldByName("PSW").AsString()), password))
        return SrvErrBadPassword;
      userId = userTable_->FieldByName("USERID").AsLong();
      return 0;
    }
  } catch (const QelExceptBase& e) {
    if (Server* server = Server::Get())
      server->LogForUser(user, FormatExceptionReport(e) + "\r\n", kLogError);
    return static_cast<uint32_t>(e.GetCode());
  }
  return SrvErrNoUser;
}

// Locks still filed under this connection id are dropped before the user starts, so none from an
// earlier holder of the id is taken for the user's own.
uint32_t ServiceSession::AttachUser(uint32_t user) {
  if (errorState_ != 0) return errorState_;
  ReleaseUserLocks(user);
  plugins_.InitForUser(user);
  return 0;
}

// Without a slot there is no connection id to search by and nothing is released, so this has to
// run before the slot is given up.
void ServiceSession::ReleaseUserLocks(uint32_t user) {
  const UserSlot* slot = SlotOf(user);
  if (slot != nullptr) locks_.RemoveAllOf(slot->connectionId);
}

// The row is written through the internal connection; the user handle only chooses where a failure
// is logged. A sequence that is missing or has run out throws inside the try and comes back as its
// code, with no row written.
uint32_t ServiceSession::WriteAudit(uint32_t user, const std::string& userText, int32_t eventCode) {
  const auto now = static_cast<int32_t>(std::time(nullptr));
  try {
    RdmTable events(&systemDb_, "events");
    events.ClearRecord();
    events.FieldByName("eventid").SetLong(NextSequenceValue("sysdb_event"));
    events.FieldByName("eventcode").SetLong(eventCode);
    // Takes the text the caller passed, not the numeric id that CheckLogon hands out.
    events.FieldByName("userid").SetString(userText.c_str());
    events.FieldByName("date").SetLong(now);
    events.NewRec();
  } catch (const QelExceptBase& e) {
    if (Server* server = Server::Get()) {
      server->LogForUser(user, FormatString("Cannot write audit (%i - %s)\n", e.GetCode(), e.what()),
                         kLogMessage);
    }
    return static_cast<uint32_t>(e.GetCode());
  }
  return 0;
}

// ---- sequences ---------------------------------------------------------------------------

int32_t ServiceSession::NextSequenceValue(const std::string& name) {
  // Passes the internal connection's handle whoever asks, so the sequence work does not run under
  // the user's own connection.
  return sequences_.Next(name, internalUser_);
}

void ServiceSession::FlushSequences() {
  if (internalUser_ != kNoUserHandle) sequences_.Flush(internalUser_);
}

// ---- SYSDB bookkeeping -------------------------------------------------------------------

void ServiceSession::ApplySysDbChange(uint32_t user, int32_t table, const void* record, uint32_t mode) {
  // Writes under the internal handle are the session's own, so the caches do not follow them as a
  // user's change.
  if (user == internalUser_) return;
  // The write itself succeeded: what the caches cannot follow is logged, and
  // the caches read the table again when next asked.
  try {
    // A type that was never found is -1, and without the second test a table number of -1 would
    // match it.
    if (table == sequences_.RecordType() && sequences_.RecordType() >= 0) {
      sequences_.Follow(record, mode);
    } else if (table == fileBlobType_ && fileBlobType_ >= 0) {
      // Read through the writer, who sees its own row; paths stay the session's.
      blobs_.Reload(user);
    }
  } catch (const QelExceptBase& e) {
    if (Server* server = Server::Get())
      server->LogForUser(user, FormatExceptionReport(e) + "\r\n", kLogError);
  }
}

}  // namespace qel
