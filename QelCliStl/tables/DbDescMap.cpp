/*
 * Opens databases through the server's function table, parses each fetched description into a
 * dictionary owned by the map, and stores a DbDesc that points at it. A database passes through
 * OpenDb, LoadDescription, Register, ReadVersion and Insert in that order. Numbers and versions
 * come from SYSDB's TABLESPACE table, so the tablespace methods register SYSDB before they read
 * it. Name resolution, lock requests and option changes then work on the stored descriptions. The
 * handle has to be set first, because the server calls pass it along.
 */
#include "QelCliStl/tables/DbDescMap.h"

#include <cstring>
#include <iterator>

#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerBlock.h"
#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

using qel::RequireSlot;
using qel::ServerFunctionTable;

namespace {

constexpr char kTablespaceTable[] = "TABLESPACE";
// The size of one lock request as the server reads it: u32 database, u32
// record type, u8 mode.
constexpr size_t kLockRequestSize = 9;

// The server reports unsigned statuses while DbDescError carries a signed code; the cast is kept
// in this one place for calls that hold the raw status.
DbDescError StatusError(uint32_t status, const SourceLocation& where, const StrVector& args = StrVector()) {
  return DbDescError(static_cast<int32_t>(status), where, args);
}

}  // namespace

// --- Copies --------------------------------------------------------------------------

DbDescMap::DbDescMap(const DbDescMap& other) { CopyFrom(other); }

// The self check is needed: CopyFrom starts by clearing descs_, so assigning a map to itself would
// lose every description.
DbDescMap& DbDescMap::operator=(const DbDescMap& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// Drops the descriptions while the dictionaries they point into are still alive.
DbDescMap::~DbDescMap() { descs_.clear(); }

// The old descriptions go first, because replacing dictionaries_ may destroy the nodes they point
// at. The handle is copied as well, so both maps then work on the same connection.
void DbDescMap::CopyFrom(const DbDescMap& other) {
  descs_.clear();
  dictionaries_ = other.dictionaries_;
  descs_ = other.descs_;
  handle_ = other.handle_;
  // A copied description still points into the other map. Comparing addresses finds which of its
  // dictionaries is meant, and the pointer moves to the entry of the same name here. A description
  // whose dictionary lies in neither map matches nothing and keeps its pointer.
  for (auto& [name, desc] : descs_) {
    for (const auto& [dictName, dict] : other.dictionaries_) {
      if (desc.GetDbStruct() == &dict) desc.SetDbStruct(&dictionaries_.at(dictName));
    }
  }
}

// --- Opening and registering ------------------------------------------------------------

bool DbDescMap::OpenDb(const std::string& name, int32_t number, uint8_t openFlag, bool quiet) {
  // Asking for the description first avoids a second open when the connection has the database
  // open already.
  if (LoadDescription(number, name)) return true;
  auto* open = RequireSlot(ServerFunctionTable.pfOpenDbExA, "pfOpenDbExA", QEL_LOCATION);
  uint32_t status = open(handle_, number, name.c_str(), openFlag);
  // An already open database counts as success here, since all that remains is to fetch its
  // description. The quiet flag covers only a refused open: errors raised while loading or
  // registering still reach the caller.
  if (status == 0 || status == SrvErrDbAlreadyOpen) return LoadDescription(number, name);
  if (quiet) return false;
  throw StatusError(status, QEL_LOCATION, StrVector(name));
}

bool DbDescMap::LoadDescription(int32_t number, const std::string& name) {
  auto* describe = RequireSlot(ServerFunctionTable.pfGetDbDescription, "pfGetDbDescription", QEL_LOCATION);
  qel::ServerBlock image;
  uint32_t length = 0;
  uint32_t status = describe(handle_, number, image.Out(), &length);
  // These two statuses mean that there is nothing to describe yet, which sends OpenDb on to the
  // open call. Other failures throw.
  if (status == SrvErrDbClosed || status == SrvErrFileRead) return false;
  if (status != 0) throw StatusError(status, QEL_LOCATION);
  // A null image is passed with length 0, whatever length the server wrote, so the parser is not
  // told of bytes that do not exist.
  bool registered = Register(image.As<const uint8_t>(), image.Get() != nullptr ? length : 0, name, number);
  image.Release(QEL_LOCATION);
  return registered;
}

// Builds a fresh description around the map's dictionary for this name, then fills in the version
// and stores it. The version is read before Insert because Insert stores a copy, which later
// changes to the local desc would not reach.
bool DbDescMap::Register(const uint8_t* image, uint32_t length, const std::string& name, int32_t number) {
  std::string key = ToUpperCopy(name);
  DbDesc desc;
  desc.SetHandle(handle_);
  // The subscript creates the entry on first use and otherwise returns the existing node.
  // Assigning an empty DbStruct into it resets the content but keeps the address, so descriptions
  // that already point there stay attached.
  DbStruct& dictionary = dictionaries_[key];
  dictionary = DbStruct();
  desc.SetDbStruct(&dictionary);
  int32_t status = desc.SetDescription(image, length, name, number);
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector(name));
  ReadVersion(desc, name);
  return Insert(desc);
}

void DbDescMap::ReadVersion(DbDesc& desc, const std::string& name) {
  auto lookUp = [&](DbDesc& systemDb) {
    RdmTable tablespaces(&systemDb, kTablespaceTable);
    // Names are compared without regard to case, and the server's key is
    // exact: a name given in lower case finds the row of its upper-case form.
    auto find = [&](const std::string& text) {
      tablespaces.FieldByName("name").SetString(text.c_str());
      return tablespaces.FindRecByKey("name");
    };
    // The upper-case form is tried only if it differs from the given one. For "sales" a miss leads
    // to a second search for "SALES"; for "SALES" one miss is enough. With no row found, the
    // version stays as it was.
    if (!find(name) && (ToUpperCopy(name) == name || !find(ToUpperCopy(name)))) return;
    desc.SetVersion(tablespaces.FieldByName("vermajor").AsLong(),
                    tablespaces.FieldByName("verminor").AsLong(), tablespaces.FieldByName("versub").AsLong(),
                    tablespaces.FieldByName("verbuild").AsLong());
  };
  try {
    // While SYSDB itself is being registered it is not yet stored in the map, so its row is read
    // through the description under construction. For another database the lookup uses a copy of
    // the stored SYSDB description.
    if (ToUpperCopy(name) == qel::kSystemDbName) {
      lookUp(desc);
    } else {
      DbDesc systemDb = GetDesc(qel::kSystemDbName);
      lookUp(systemDb);
    }
  } catch (const QelExceptBase& e) {
    std::string text = FormatExceptionReport(e) + "\n";
    // The log slot is optional, unlike the ones fetched with RequireSlot: throwing here would turn
    // a missing version into a failed registration.
    if (ServerFunctionTable.pfServerLog != nullptr) {
      ServerFunctionTable.pfServerLog(text.c_str(), static_cast<uint32_t>(text.size()));
    }
  }
}

// The key comes from the description's own database name. Its dictionary pointer is stored as it
// is, so a dictionary from outside this map must outlive the entry.
bool DbDescMap::Insert(const DbDesc& desc) {
  std::string key = ToUpperCopy(desc.GetDbName());
  auto stored = descs_.find(key);
  if (stored != descs_.end()) {
    // In place: tables and references that point at it stay valid.
    stored->second = desc;
  } else {
    descs_.emplace(key, desc);
  }
  return true;
}

// Only the description goes; its dictionary stays in dictionaries_, so copies handed out earlier
// still point at a live one. Clear works the same way.
bool DbDescMap::Remove(const std::string& name) { return descs_.erase(ToUpperCopy(name)) != 0; }

void DbDescMap::Clear() { descs_.clear(); }

namespace {

// Calls visit (name, number) for every row of TABLESPACE until it returns
// false; false when the table has no rows.
template <typename Visit>
bool WalkTablespaces(DbDesc& systemDb, Visit visit) {
  RdmTable tablespaces(&systemDb, kTablespaceTable);
  // The empty key text and kBeforeFirst place the list ahead of its first row, so the first
  // FetchNext yields row one.
  if (!tablespaces.FindList("", DbDesc::kBeforeFirst)) return false;
  while (tablespaces.FetchNext()) {
    std::string name = ToUpperCopy(tablespaces.FieldByName("name").GetString());
    if (!visit(name, tablespaces.FieldByName("dbid").AsLong())) break;
  }
  // True says that there were rows, not that visit accepted one; stopping early gives true as
  // well.
  return true;
}

}  // namespace

// Returns false when SYSDB cannot be opened or TABLESPACE is empty. True does not promise that
// each listed database is open, because the results of the single opens are dropped.
bool DbDescMap::OpenAllTablespaces() {
  if (!Contains(qel::kSystemDbName) && !OpenDb(qel::kSystemDbName, qel::kSystemDbNumber, 0, true))
    return false;
  // The walk reads a copy: registering SYSDB again replaces the stored one.
  DbDesc systemDb = GetDescRef(qel::kSystemDbName);
  return WalkTablespaces(systemDb, [this](const std::string& name, int32_t number) {
    OpenDb(name, number, 0, true);
    return true;
  });
}

// A number listed in TABLESPACE overrides the caller's; an unlisted name keeps the number passed
// in. SYSDB skips the lookup. If SYSDB is not stored and cannot be opened, the result is false
// even when quiet is not set.
bool DbDescMap::OpenTablespace(const std::string& name, int32_t number, uint8_t openFlag, bool quiet) {
  if (!Contains(qel::kSystemDbName) && !OpenDb(qel::kSystemDbName, qel::kSystemDbNumber, 0, true))
    return false;
  std::string wanted = ToUpperCopy(name);
  if (wanted != qel::kSystemDbName) {
    DbDesc systemDb = GetDescRef(qel::kSystemDbName);
    WalkTablespaces(systemDb, [&](const std::string& listed, int32_t listedNumber) {
      // Returning true continues the walk and false ends it, so the first matching row decides.
      if (listed != wanted) return true;
      number = listedNumber;
      return false;
    });
  }
  return OpenDb(name, number, openFlag, quiet);
}

// --- Lookups --------------------------------------------------------------------------------

DbDesc& DbDescMap::GetDescRef(const std::string& name) {
  auto stored = descs_.find(ToUpperCopy(name));
  if (stored == descs_.end()) throw DbDescError(DescErrNoTablespace, QEL_LOCATION, StrVector(name));
  return stored->second;
}

DbDesc DbDescMap::GetDesc(const std::string& name) { return GetDescRef(name); }

bool DbDescMap::Contains(const std::string& name) const { return descs_.count(ToUpperCopy(name)) != 0; }

DbDesc& DbDescMap::GetDescRefByIndex(int32_t index) {
  if (index < 0 || index >= Count()) throw DbDescError(DescErrNoTablespace, QEL_LOCATION, StrVector());
  // Map iterators advance one step at a time, so the cost grows with the index. Inserting or
  // removing a database can shift the index of those sorted after it.
  return std::next(descs_.begin(), index)->second;
}

DbDesc DbDescMap::GetDescByIndex(int32_t index) { return GetDescRefByIndex(index); }

// Adds to out without clearing it. For "a.b" the parts start at 0 and 2, then start becomes 4,
// beyond the size of 3, and the loop ends. "a..b" gives the same two parts.
void DbDescMap::SplitName(const std::string& text, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    if (dot > start) out.push_back(ToUpperCopy(text.substr(start, dot - start)));
    start = dot + 1;
  }
}

// Empty parts do not count, so ".orders" is searched like "orders". An empty name, or one with
// three or more parts, is a bad object name.
void DbDescMap::ResolveName(const std::string& qualifiedName, int32_t& number, int32_t& recordType) {
  std::vector<std::string> parts;
  SplitName(qualifiedName, parts);
  if (parts.size() == 1) {
    int hits = 0;
    for (const auto& [name, desc] : descs_) {
      int32_t found = desc.RecordTypeByName(parts[0]);
      if (found == -1) continue;
      // The scan goes on after a first hit to detect a second database with the same table. By
      // then number and recordType hold the first hit, so they must not be used after this throw.
      if (++hits > 1) throw DbDescError(DescErrAmbiguousTable, QEL_LOCATION, StrVector(parts[0]));
      number = desc.GetDbNumber();
      recordType = found;
    }
    if (hits == 0) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(parts[0]));
    return;
  }
  if (parts.size() == 2) {
    std::string joined = parts[0] + "." + parts[1];
    auto stored = descs_.find(parts[0]);
    if (stored == descs_.end()) throw DbDescError(DescErrNoTablespace, QEL_LOCATION, StrVector(joined));
    int32_t found = stored->second.RecordTypeByName(parts[1]);
    if (found == -1) throw DbDescError(DescErrNoTable, QEL_LOCATION, StrVector(joined));
    number = stored->second.GetDbNumber();
    recordType = found;
    return;
  }
  throw DbDescError(DescErrBadObjectName, QEL_LOCATION, StrVector(qualifiedName));
}

// --- Connection-level server calls ----------------------------------------------------------

int32_t DbDescMap::BeginTransaction(const std::string& name) {
  auto* begin = RequireSlot(ServerFunctionTable.pfBeginTransaction, "pfBeginTransaction", QEL_LOCATION);
  return static_cast<int32_t>(begin(handle_, name.c_str(), 0, nullptr));
}

int32_t DbDescMap::EndTransaction(bool commit) {
  auto* end = RequireSlot(ServerFunctionTable.pfEndTransaction, "pfEndTransaction", QEL_LOCATION);
  return static_cast<int32_t>(end(handle_, commit ? 1 : 0));
}

// False means that the server reported a running transaction and this call started none; with
// raiseWhenActive set that case throws too.
bool DbDescMap::BeginTransactionOrThrow(const std::string& name, bool raiseWhenActive) {
  int32_t status = BeginTransaction(name);
  if (status == 0) return true;
  if (status == SrvErrTransActive && !raiseWhenActive) return false;
  throw DbDescError(status, QEL_LOCATION, StrVector());
}

void DbDescMap::EndTransactionOrThrow(bool commit) {
  int32_t status = EndTransaction(commit);
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector());
}

// The parameters belong to the connection; a description of no database
// carries its handle.
void DbDescMap::GetServerParam(const std::string& name, std::string& value) {
  DbDesc connection;
  connection.SetHandle(handle_);
  connection.GetServerParam(name, value);
}

void DbDescMap::SetServerParam(const std::string& name, const std::string& value) {
  DbDesc connection;
  connection.SetHandle(handle_);
  connection.SetServerParam(name, value);
}

// Every name is resolved before the single server call, so an unknown or ambiguous table throws
// before any lock is requested.
void DbDescMap::LockRecords(const std::vector<std::pair<std::string, std::string>>& tables) {
  auto* lock = RequireSlot(ServerFunctionTable.pfLockRecords, "pfLockRecords", QEL_LOCATION);
  std::vector<uint8_t> requests(tables.size() * kLockRequestSize);
  for (size_t i = 0; i < tables.size(); ++i) {
    int32_t number = -1;
    int32_t recordType = -1;
    ResolveName(tables[i].first, number, recordType);
    // Requests are packed without padding, which is why the fields are written with memcpy: with
    // two tables the buffer has 18 bytes, and the second request has its database at 9, its record
    // type at 13 and its mode at 17.
    uint8_t* request = requests.data() + i * kLockRequestSize;
    std::memcpy(request, &number, 4);
    std::memcpy(request + 4, &recordType, 4);
    // The first character goes out unchanged, with its case kept; an empty mode text is sent as 0.
    request[8] = tables[i].second.empty() ? 0 : static_cast<uint8_t>(tables[i].second[0]);
  }
  uint32_t status = lock(handle_, static_cast<uint32_t>(requests.size()), requests.data());
  if (status != 0) throw StatusError(status, QEL_LOCATION);
}

// --- Options of every table ---------------------------------------------------------------

void DbDescMap::AddOptionAllTables(int32_t code) {
  // This and the four methods below reach only the databases stored at the time of the call.
  for (auto& [name, desc] : descs_) desc.AddOptionAllTables(code);
}

void DbDescMap::RemoveOptionAllTables(int32_t code) {
  for (auto& [name, desc] : descs_) desc.RemoveOptionAllTables(code);
}

void DbDescMap::AddOptionsAllTables(const TableOptions& codes) {
  for (auto& [name, desc] : descs_) desc.AddOptionsAllTables(codes);
}

void DbDescMap::RemoveOptionsAllTables(const TableOptions& codes) {
  for (auto& [name, desc] : descs_) desc.RemoveOptionsAllTables(codes);
}

void DbDescMap::SetOptionsAllTables(const TableOptions& codes) {
  for (auto& [name, desc] : descs_) desc.SetOptionsAllTables(codes);
}
