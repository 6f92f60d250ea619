#include "server/engine/BlobStore.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelUtils/Unaligned.h"
#include "dictionary/DbDescError.h"
#include "platform/PathName.h"
#include "server/core/Server.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmApi.h"

namespace qel {
namespace {

// Field numbers: record index * 1000 + field index.
constexpr uint32_t kHeaderKey = 1000;
constexpr uint32_t kIndexKey = 2004;  // the compound key (blob id, sequence)

constexpr uint32_t kHeaderLength = 8;
constexpr uint32_t kIndexLength = 12;
constexpr uint32_t kChunkIdLength = 4;
// Sequence numbers are 16 bits wide.
constexpr uint32_t kMaxChunks = 65536;

// Longest name of a blob database that opening creates.
constexpr size_t kMaxCreatedName = 36;

// First ids the counters hand out: 0 stays free to mean "no blob".
constexpr uint32_t kFirstId = 1;

uint32_t KeyOfChunk(int32_t chunkType) { return static_cast<uint32_t>(chunkType - 10000) * 1000; }

// A plain file name: no folder part, so the database stays in the user's folder.
bool IsPlainName(const char* name) {
  return name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

struct Malloced {
  uint8_t* data = nullptr;
  ~Malloced() { std::free(data); }
  uint8_t* Release() { return std::exchange(data, nullptr); }
};

}  // namespace

BlobStore::BlobStore(std::shared_ptr<DbEngine> engine, int32_t database, const char* name)
    : engine_(std::move(engine)), database_(database) {
  for (int32_t type = kHeaderType; type <= kLastChunkType; ++type) {
    buffers_[static_cast<size_t>(type - kHeaderType)].assign(DataLength(type), 0);
  }
  if (name == nullptr) {
    openStatus_ = SrvErrBadPointer;
  } else if (std::strlen(name) >= kNameSize) {
    openStatus_ = SrvErrNameTooLong;
  } else {
    std::memcpy(name_.data(), name, std::strlen(name) + 1);
    openStatus_ = CreateMissingDefault();
    if (openStatus_ == 0) openStatus_ = engine_->OpenDatabase(database_, name_.data(), 1);
  }
  // A store that did not open leaves the slot as it found it.
  if (openStatus_ != 0) engine_.reset();
}

BlobStore::~BlobStore() {
  if (engine_ != nullptr) engine_->CloseDatabase(database_);
}

uint32_t BlobStore::DataLength(int32_t recordType) {
  if (recordType == kHeaderType) return kHeaderLength;
  if (recordType == kIndexType) return kIndexLength;
  return kChunkIdLength + ChunkDataSize(recordType);
}

int32_t BlobStore::ChunkClass(uint32_t remaining) {
  for (int32_t type = kLastChunkType; type > kFirstChunkType; --type) {
    if (ChunkDataSize(type) < remaining) return type;
  }
  return kFirstChunkType;
}

void BlobStore::AddLockRequests(std::vector<LockRequest>& list, uint8_t mode) const {
  for (int32_t type = kCounterType; type <= kLastChunkType; ++type) {
    list.push_back(LockRequest{static_cast<uint32_t>(database_), static_cast<uint32_t>(type), mode});
  }
}

void BlobStore::BlobDictionary(DictionaryBuilder& b) {
  // Each blob database keeps its files in a sub-folder of its own name, so
  // that blob databases of one folder keep apart.
  int32_t index = 0;
  auto record = [&](const std::string& name, bool keyed) -> DictionaryBuilder::RecordBuilder& {
    const std::string file = b.FileFolder() + (index < 10 ? "0" : "") + std::to_string(index);
    ++index;
    DictionaryBuilder::RecordBuilder& r = b.Record(name, b.DataFile(file + ".dat"));
    return keyed ? r.KeyFile(b.KeyFile(file + ".key")) : r;
  };
  record("BLOBCOUNTER", false).Field("NEXTBLOB", "l").Field("NEXTCHUNK", "l").DboFlags(4);
  record("BLOBHEADER", true)
      .Field("BLOBID", "l", KeyUnique)
      .Field("TOTALSIZE", "ul")
      .AutoId("BLOBID", "BLOBCOUNTER", "NEXTBLOB");
  record("BLOBINDEX", true)
      .Field("BLOBID", "l")
      .Field("SEQUENCE", "us")
      .Field("CHUNKCLASS", "us")
      .Field("CHUNKID", "l")
      .Key("BLOBSEQ", {"BLOBID", "SEQUENCE"}, KeyUnique);
  for (int32_t type = kFirstChunkType; type <= kLastChunkType; ++type) {
    const std::string size = std::to_string(ChunkDataSize(type));
    record("BLOBCHUNK" + size, true)
        .Field("CHUNKID", "l", KeyUnique)
        .Field("CHUNKDATA", "uc" + size)
        .AutoId("CHUNKID", "BLOBCOUNTER", "NEXTCHUNK");
  }
}

// Only the conventional blob database is ours to make: any other name
// without a dictionary is a name the client got wrong, and opening it then
// fails as any missing database does.
uint32_t BlobStore::CreateMissingDefault() const {
  if (strcasecmp(name_.data(), kDefaultName) != 0) return 0;
  return CreateDatabase(engine_->Folder(), name_.data());
}

// Callers hold the API mutex, which every process shares, so no two make a
// database at once.
uint32_t BlobStore::CreateDatabase(const std::string& folder, const char* name) {
  if (name == nullptr) return SrvErrBadPointer;
  if (!IsPlainName(name)) return SrvErrFileRead;
  std::optional<std::string> path = PathName::ResolveInside(folder, std::string(name) + ".dbd");
  if (!path) return SrvErrFileRead;
  if (PathName::FindExisting(*path)) return 0;
  // Its file names ("<name>\nn.dat") must fit the dictionary's file table.
  if (std::strlen(name) > kMaxCreatedName) return SrvErrNameTooLong;
  try {
    DictionaryBuilder builder(name);
    BlobDictionary(builder);
    if (builder.WriteDbd(folder) != 0 || builder.WriteDbo(folder) != 0) return SrvErrFileWrite;
  } catch (const DbDescError&) {
    return SrvErrFileWrite;
  }
  RdmTask task{};
  if (RdmOpenTask(&task) != 0) return SrvErrTaskCreate;
  RdmSetDictPath(folder.c_str(), &task);
  RdmSetDataPath(folder.c_str(), &task);
  RdmSetLogPath((folder + "TRLOG/").c_str(), &task);
  int32_t status = RdmOpenDb(name, "x", &task);
  if (status == 0) {
    uint8_t counters[8];
    StoreUnaligned<uint32_t>(counters, kFirstId);
    StoreUnaligned<uint32_t>(counters + 4, kFirstId);
    status = RdmFillNew(kCounterType, counters, &task, 0);
  }
  RdmCloseTask(&task);
  if (status == 0) return 0;
  // Without its counter record the database could store nothing: the next
  // open makes it again.
  std::remove(path->c_str());
  return SrvErrFileWrite;
}

uint32_t BlobStore::DefineKeys() {
  if (uint32_t status = engine_->DefineKey(database_, kHeaderType, kHeaderKey)) return status;
  if (uint32_t status = engine_->DefineKey(database_, kIndexType, kIndexKey)) return status;
  for (int32_t type = kFirstChunkType; type <= kLastChunkType; ++type) {
    if (uint32_t status = engine_->DefineKey(database_, type, KeyOfChunk(type))) return status;
  }
  return 0;
}

template <class Work>
uint32_t BlobStore::InOwnTransaction(const char* idText, uint8_t lockMode, uint32_t failure, Work&& work) {
  const bool own = engine_->TransactionState() != DbEngine::kTransactionActive &&
                   !engine_->GetOpenMode().empty() && engine_->GetOpenMode()[0] == 's';
  if (own) {
    std::vector<LockRequest> locks;
    AddLockRequests(locks, lockMode);
    if (engine_->BeginTransaction(idText, locks) != 0) return failure;
  }
  uint32_t status = work();
  if (own) {
    // A read changes nothing: its transaction only held the locks.
    uint32_t end = engine_->EndTransaction(status == 0 && lockMode == 'w');
    if (status == 0) status = end;
  }
  return status;
}

uint32_t BlobStore::Write(uint32_t* blobId, uint32_t length, const uint8_t* data) {
  if (engine_ == nullptr) return openStatus_ != 0 ? openStatus_ : static_cast<uint32_t>(SrvErrDbClosed);
  if (blobId == nullptr || (data == nullptr && length != 0)) return SrvErrBadPointer;
  // Counts the chunks as the loop below cuts them.
  uint32_t chunks = 0;
  for (uint64_t left = length; left > 0 && chunks <= kMaxChunks; ++chunks) {
    const uint32_t size = ChunkDataSize(ChunkClass(static_cast<uint32_t>(left)));
    left = size >= left ? 0 : left - size;
  }
  if (chunks > kMaxChunks) return SrvErrBadRecSize;

  return InOwnTransaction("Save blob", 'w', SrvErrTransBegin, [&]() -> uint32_t {
    uint8_t* header = Buffer(kHeaderType);
    StoreUnaligned<uint32_t>(header + 4, length);
    if (uint32_t status = engine_->NewRec(database_, kHeaderType, kHeaderLength, header)) return status;
    const uint32_t id = LoadUnaligned<uint32_t>(header);
    *blobId = id;
    uint8_t* index = Buffer(kIndexType);
    StoreUnaligned<uint32_t>(index, id);
    uint32_t offset = 0;
    for (uint16_t sequence = 0; offset < length; ++sequence) {
      const int32_t type = ChunkClass(length - offset);
      const uint32_t size = ChunkDataSize(type);
      const uint32_t part = std::min(size, length - offset);
      uint8_t* chunk = Buffer(type);
      std::memcpy(chunk + kChunkIdLength, data + offset, part);
      // The tail of the last chunk must not carry bytes of an earlier blob.
      std::memset(chunk + kChunkIdLength + part, 0, size - part);
      if (uint32_t status = engine_->NewRec(database_, type, kChunkIdLength + size, chunk)) return status;
      StoreUnaligned<uint16_t>(index + 4, sequence);
      StoreUnaligned<uint16_t>(index + 6, static_cast<uint16_t>(type - kIndexType));
      std::memcpy(index + 8, chunk, kChunkIdLength);
      if (uint32_t status = engine_->NewRec(database_, kIndexType, kIndexLength, index)) return status;
      offset += part;
    }
    return 0;
  });
}

uint32_t BlobStore::FindIndex(uint32_t blobId, uint16_t sequence, uint16_t& chunkClass, uint32_t& chunkId) {
  uint8_t* index = Buffer(kIndexType);
  std::memset(index, 0, kIndexLength);
  StoreUnaligned<uint32_t>(index, blobId);
  StoreUnaligned<uint16_t>(index + 4, sequence);
  if (uint32_t status = engine_->FindRec(database_, kIndexType, kIndexLength, index)) return status;
  chunkClass = LoadUnaligned<uint16_t>(index + 6);
  chunkId = LoadUnaligned<uint32_t>(index + 8);
  return 0;
}

template <class Visit>
uint32_t BlobStore::ForEachChunk(uint32_t blobId, Visit&& visit) {
  for (uint32_t sequence = 0; sequence < kMaxChunks; ++sequence) {
    uint16_t chunkClass = 0;
    uint32_t chunkId = 0;
    uint32_t status = FindIndex(blobId, static_cast<uint16_t>(sequence), chunkClass, chunkId);
    if (status == SrvErrNotFound) break;
    if (status != 0) return status;
    if (uint32_t failed = visit(chunkClass, chunkId)) return failed;
  }
  return 0;
}

uint32_t BlobStore::Read(uint32_t blobId, uint32_t* size, uint8_t** buffer) {
  if (size == nullptr || buffer == nullptr) return SrvErrBadPointer;
  *size = 0;
  *buffer = nullptr;
  if (engine_ == nullptr) return openStatus_ != 0 ? openStatus_ : static_cast<uint32_t>(SrvErrDbClosed);
  if (uint32_t status = DefineKeys()) return status;
  // The whole walk runs under read locks of every blob record type, so that
  // no other connection deletes or rewrites the blob half-way through.
  return InOwnTransaction("Read blob", 'r', SrvErrLock, [&]() -> uint32_t {
    uint8_t* header = Buffer(kHeaderType);
    StoreUnaligned<uint32_t>(header, blobId);
    if (uint32_t status = engine_->FindRec(database_, kHeaderType, kHeaderLength, header)) return status;
    const uint32_t total = LoadUnaligned<uint32_t>(header + 4);
    // Zero-filled, so that no byte of it is left over from the heap.
    Malloced data{static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(total, 1), 1))};
    if (data.data == nullptr) return SrvErrNoMemory;
    uint64_t offset = 0;
    const uint32_t walked = ForEachChunk(blobId, [&](uint16_t chunkClass, uint32_t chunkId) -> uint32_t {
      if (chunkClass < 1 || chunkClass > kClassCount) return SrvErrDbDamaged;
      const int32_t type = kIndexType + chunkClass;
      uint8_t* chunk = Buffer(type);
      StoreUnaligned<uint32_t>(chunk, chunkId);
      const uint32_t status = engine_->FindRec(database_, type, DataLength(type), chunk);
      if (status == SrvErrNotFound) return SrvErrDbDamaged;
      if (status != 0) return status;
      const uint32_t chunkSize = ChunkDataSize(type);
      if (offset < total) {
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, total - offset));
        std::memcpy(data.data + offset, chunk + kChunkIdLength, part);
      }
      offset += chunkSize;
      return 0;
    });
    if (walked != 0) return walked;
    // A chunk that is missing leaves part of the blob unread: that is no blob.
    if (offset < total) return SrvErrDbDamaged;
    *size = total;
    *buffer = data.Release();
    return 0;
  });
}

uint32_t BlobStore::Delete(uint32_t blobId) {
  if (engine_ == nullptr) return openStatus_ != 0 ? openStatus_ : static_cast<uint32_t>(SrvErrDbClosed);
  return InOwnTransaction("Del blob", 'w', SrvErrTransBegin, [&]() -> uint32_t {
    if (uint32_t status = DefineKeys()) return status;
    uint8_t* header = Buffer(kHeaderType);
    StoreUnaligned<uint32_t>(header, blobId);
    if (uint32_t status = engine_->DelRec(database_, kHeaderType, kHeaderLength, header)) return status;
    return ForEachChunk(blobId, [&](uint16_t chunkClass, uint32_t chunkId) -> uint32_t {
      if (chunkClass >= 1 && chunkClass <= kClassCount) {
        const int32_t type = kIndexType + chunkClass;
        uint8_t* chunk = Buffer(type);
        StoreUnaligned<uint32_t>(chunk, chunkId);
        const uint32_t status = engine_->DelRec(database_, type, DataLength(type), chunk);
        // A chunk already gone leaves its index record to be removed all the same.
        if (status != 0 && status != SrvErrNotFound) return status;
      }
      return engine_->DelRec(database_, kIndexType, kIndexLength, Buffer(kIndexType));
    });
  });
}

BlobStore* FindUserBlobStore(Connection& connection, int32_t database) {
  for (const std::unique_ptr<BlobStore>& store : connection.blobStores) {
    if (store->Database() == database) return store.get();
  }
  return nullptr;
}

uint32_t OpenUserBlobStore(Connection& connection, int32_t database, const char* name) {
  if (name == nullptr) return SrvErrBadPointer;
  DbEngine& engine = *connection.engine;
  const bool open = engine.IsSlotFree(database) == 0;
  // A slot that holds another database must not receive blob records.
  if (open && strcasecmp(engine.Slot(database).name.c_str(), name) != 0) return SrvErrDbAlreadyOpen;
  auto known =
      std::find_if(connection.blobStores.begin(), connection.blobStores.end(),
                   [&](const std::unique_ptr<BlobStore>& store) { return store->Database() == database; });
  if (known != connection.blobStores.end()) {
    if (open) return 0;
    // The client closed the store's database itself: the store is stale.
    (*known)->Detach();
    connection.blobStores.erase(known);
  }
  auto store = std::make_unique<BlobStore>(connection.engine, database, name);
  if (uint32_t status = store->OpenStatus()) return status;
  connection.blobStores.push_back(std::move(store));
  return 0;
}

void CloseUserBlobStores(Connection& connection, bool jobRunning) {
  // A worker that still scans this engine must not see a database closed
  // under it; the engine closes the slot itself when the last user lets go.
  for (std::unique_ptr<BlobStore>& store : connection.blobStores) {
    if (jobRunning) store->Detach();
  }
  connection.blobStores.clear();
}

bool UserBlobStoreLocks(uint32_t user, uint32_t database, uint8_t mode, std::vector<LockRequest>& out) {
  Connection* connection = FindConnection(user);
  if (connection == nullptr || database >= static_cast<uint32_t>(DbEngine::kSlotCount)) return false;
  BlobStore* store = FindUserBlobStore(*connection, static_cast<int32_t>(database));
  if (store == nullptr) return false;
  store->AddLockRequests(out, mode);
  return true;
}

}  // namespace qel
