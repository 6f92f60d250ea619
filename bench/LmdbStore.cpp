/*
 * Keeps the benchmark table in two LMDB databases of one environment: items_ maps an id to the
 * packed record, names_ maps a name to the ids that bear it. Create or Open fills env_ and both
 * handles and must come before any read or write. BulkInsert changes both databases in one
 * transaction, while the reads share the handle reader_, which each call renews and resets.
 */
#include "LmdbStore.h"

#include <cstring>

#include "BenchRecord.h"

namespace bench {
namespace {

// Large enough for 10^6 records with both keys several times over; the map
// is sparse, so only what is written takes room.
constexpr size_t kMapSize = size_t{4} << 30;

void Check(int status, const char* what) {
  if (status != MDB_SUCCESS) throw BenchError(std::string("lmdb ") + what + ": " + mdb_strerror(status));
}

// A view, not a copy: the data must outlive the LMDB call. The cast is needed because MDB_val has
// no const pointer.
MDB_val Bytes(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

// Copies the bytes out, since LMDB's pointer is valid only during the transaction and need not be
// aligned.
BenchRecord ToRecord(const MDB_val& value) {
  if (value.mv_size != sizeof(BenchRecord)) throw BenchError("lmdb: a value of the wrong size");
  BenchRecord r;
  std::memcpy(&r, value.mv_data, sizeof r);
  return r;
}

// Aborts the write transaction unless it was committed.
class WriteTxn {
 public:
  explicit WriteTxn(MDB_env* env) { Check(mdb_txn_begin(env, nullptr, 0, &txn_), "begin"); }
  ~WriteTxn() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  MDB_txn* get() const { return txn_; }
  void Commit() {
    // mdb_txn_commit frees the handle even when it fails, so txn_ is cleared first; otherwise the
    // destructor would abort a freed transaction.
    MDB_txn* txn = txn_;
    txn_ = nullptr;
    Check(mdb_txn_commit(txn), "commit");
  }

 private:
  MDB_txn* txn_ = nullptr;
};

// One read transaction on the store's reader handle: renewed at the start,
// reset at the end (cheaper than a new transaction each time).
class ReadTxn {
 public:
  // The reference to the store's pointer lets the first read leave its new handle there for later
  // ones. Only one ReadTxn per store may be live, as a renewal needs a reset handle.
  ReadTxn(MDB_env* env, MDB_txn*& reader) : reader_(reader) {
    if (reader_ == nullptr) {
      Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader_), "begin read");
    } else {
      Check(mdb_txn_renew(reader_), "renew read");
    }
  }
  // Gives up the snapshot, so that writers can reuse old pages, but keeps the handle for renewal.
  ~ReadTxn() { mdb_txn_reset(reader_); }
  MDB_txn* get() const { return reader_; }

 private:
  MDB_txn*& reader_;
};

// Closes a cursor when the scope ends.
class Cursor {
 public:
  Cursor(MDB_txn* txn, MDB_dbi dbi) { Check(mdb_cursor_open(txn, dbi, &cursor_), "cursor"); }
  ~Cursor() { mdb_cursor_close(cursor_); }
  int Get(MDB_val* key, MDB_val* value, MDB_cursor_op op) { return mdb_cursor_get(cursor_, key, value, op); }

 private:
  MDB_cursor* cursor_ = nullptr;
};

}  // namespace

LmdbStore::~LmdbStore() {
  // The reader must end before its environment is closed.
  if (reader_ != nullptr) mdb_txn_abort(reader_);
  if (env_ != nullptr) mdb_env_close(env_);
}

void LmdbStore::OpenEnvironment(const std::string& folder, unsigned dbFlags) {
  Check(mdb_env_create(&env_), "create");
  Check(mdb_env_set_maxdbs(env_, 2), "maxdbs");
  Check(mdb_env_set_mapsize(env_, kMapSize), "mapsize");
  Check(mdb_env_open(env_, folder.c_str(), 0, 0644), "open");
  // Database handles opened in a transaction become usable by later ones only once it commits.
  WriteTxn txn(env_);
  Check(mdb_dbi_open(txn.get(), "item", dbFlags | MDB_INTEGERKEY, &items_), "open item");
  // The ids under one name are sorted as fixed-size integers; the name key itself compares as
  // bytes.
  Check(mdb_dbi_open(txn.get(), "name", dbFlags | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &names_),
        "open name");
  txn.Commit();
}

void LmdbStore::Create(const std::string& folder) { OpenEnvironment(folder, MDB_CREATE); }
void LmdbStore::Open(const std::string& folder) { OpenEnvironment(folder, 0); }

void LmdbStore::BulkInsert(const std::vector<int32_t>& ids) {
  WriteTxn txn(env_);
  for (int32_t id : ids) {
    BenchRecord r = MakeRecord(id);
    uint32_t key = static_cast<uint32_t>(id);
    MDB_val k = Bytes(&key, sizeof key), v = Bytes(&r, sizeof r);
    // A repeated id fails here, and the exception aborts the whole batch.
    Check(mdb_put(txn.get(), items_, &k, &v, MDB_NOOVERWRITE), "put item");
    // The key leaves out the zero padding: id 1007 gives the 13 bytes "customer-0007".
    MDB_val name = Bytes(r.name, std::strlen(r.name));
    Check(mdb_put(txn.get(), names_, &name, &k, 0), "put name");
  }
  txn.Commit();
}

int32_t LmdbStore::Lookup(int32_t id) {
  ReadTxn txn(env_, reader_);
  uint32_t key = static_cast<uint32_t>(id);
  MDB_val k = Bytes(&key, sizeof key), v;
  Check(mdb_get(txn.get(), items_, &k, &v), "lookup");
  return ToRecord(v).amount;
}

uint32_t LmdbStore::RangeList(int32_t low, int32_t high) {
  ReadTxn txn(env_, reader_);
  // Declared after txn, so the cursor closes before the transaction is reset.
  Cursor cursor(txn.get(), items_);
  uint32_t key = static_cast<uint32_t>(low);
  MDB_val k = Bytes(&key, sizeof key), v;
  uint32_t found = 0;
  // Starts at the first key not below low: with ids 1 to 100, a range of 10 to 12 counts three
  // records and stops at 13.
  for (int status = cursor.Get(&k, &v, MDB_SET_RANGE); status == MDB_SUCCESS;
       status = cursor.Get(&k, &v, MDB_NEXT)) {
    if (ToRecord(v).id > high) break;
    ++found;
  }
  return found;
}

uint64_t LmdbStore::Scan() {
  ReadTxn txn(env_, reader_);
  Cursor cursor(txn.get(), items_);
  MDB_val k, v;
  uint64_t seen = 0;
  for (int status = cursor.Get(&k, &v, MDB_FIRST); status == MDB_SUCCESS;
       status = cursor.Get(&k, &v, MDB_NEXT)) {
    // Checks and copies each value, so the scan touches the data and not just the keys; a nonzero
    // id adds 1.
    seen += ToRecord(v).id != 0;
  }
  return seen;
}

void LmdbStore::DurableInsert(int32_t) { throw BenchUnsupported("not an LMDB workload"); }
uint64_t LmdbStore::Count() { throw BenchUnsupported("not an LMDB workload"); }
void LmdbStore::Modify(int32_t, int32_t) { throw BenchUnsupported("not an LMDB workload"); }

}  // namespace bench
