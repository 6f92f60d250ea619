// BlobStore: record-held blobs of one user in one blob database (by
// convention "BLOBDB" in slot 13 of the user's engine). A blob is one header
// record, a sequence of chunk records of twelve size classes and one index
// record per chunk that ties the chunk to its blob and its place:
//
//   record type  data bytes     fields                                  key field
//   10000        8              next blob id, next chunk id (counters)  -
//   10001        8              blob id, total size                     1000
//   10002        12             blob id, u16 sequence, u16 class 1..12,  2004 (blob id,
//                               chunk id                                 sequence)
//   10002 + c    4 + 10*2^(c-1) chunk id, data                          (c + 2) * 1000
//
// Record 10000 is a protected single-record table; the engine's inserts draw
// the blob and chunk ids from it. When the dictionary of BLOBDB is missing
// from the user's folder, opening its store creates the database with this
// layout (BlobDictionary); a store of any other name needs its dictionary.
//
// Statuses are server codes; nothing throws but memory exhaustion. A store
// belongs to its user's slot and is used under the API mutex only; it shares
// the engine with the slot, so no order of log-on and log-off calls can
// leave it on a destroyed engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/engine/LockRequest.h"

class DictionaryBuilder;

namespace qel {

class DbEngine;
struct Connection;

class BlobStore {
 public:
  static constexpr int32_t kDefaultSlot = 13;
  static constexpr const char* kDefaultName = "BLOBDB";
  // The name field holds 99 characters and its zero.
  static constexpr size_t kNameSize = 100;

  static constexpr int32_t kCounterType = 10000;
  static constexpr int32_t kHeaderType = 10001;
  static constexpr int32_t kIndexType = 10002;
  static constexpr int32_t kFirstChunkType = 10003;
  static constexpr int32_t kLastChunkType = 10014;
  static constexpr uint32_t kClassCount = 12;

  // Opens `name` into slot `database` of the engine, creating BLOBDB first
  // when its dictionary is missing (any other missing name: 10011, nothing
  // made). OpenStatus(): 0; 10049
  // for a name of 100 characters or more (nothing opened), or, when BLOBDB
  // must be made, one over 36 characters; 10050 a null name; else the status
  // of the open (10011 for a name without its dictionary, 10004, ...).
  BlobStore(std::shared_ptr<DbEngine> engine, int32_t database, const char* name);
  // Closes the slot unless the store was detached.
  ~BlobStore();
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  uint32_t OpenStatus() const { return openStatus_; }
  int32_t Database() const { return database_; }
  const char* Name() const { return name_.data(); }
  // Forgets the engine without closing the slot: for an engine that a
  // worker still uses, whose own destruction closes its databases later.
  void Detach() { engine_.reset(); }

  // Stores `length` bytes as a new blob; *blobId receives its id. 10001
  // when its own transaction cannot begin; 10050 no data for a nonzero
  // length; 10036 a blob too long for its sequence numbers; else the first
  // failing insert's status (in shared mode outside a transaction nothing is
  // left behind).
  uint32_t Write(uint32_t* blobId, uint32_t length, const uint8_t* data);
  // Reads a whole blob into a new malloc'ed buffer (the caller's). 0 with
  // *size and *buffer; 10002 for an unknown id; 10065 when its chunks are
  // missing or do not cover its size; 10000 when the read locks cannot be
  // had; 10016 no memory. On failure *size is 0 and *buffer null.
  uint32_t Read(uint32_t blobId, uint32_t* size, uint8_t** buffer);
  // Deletes the blob with its chunks and index records: 0; 10002 unknown id;
  // 10001; else the failing delete's status.
  uint32_t Delete(uint32_t blobId);

  // The chunk record type for `remaining` bytes: the largest class whose
  // data size is strictly below it, within classes 1 to 12.
  static int32_t ChunkClass(uint32_t remaining);
  static uint32_t ChunkDataSize(int32_t chunkType) { return 10u << (chunkType - kFirstChunkType); }
  // One request per record type 10000 to 10014, in that order.
  void AddLockRequests(std::vector<LockRequest>& list, uint8_t mode) const;
  // Adds the blob database's records to the builder, which names it.
  static void BlobDictionary(DictionaryBuilder& builder);
  // Makes the blob database `name` in `folder` (its dictionary, .dbo and
  // counter record) unless its dictionary is there: 0; 10011 for a name that
  // is no plain file name, 10049 for one over 36 characters, 10006 when its
  // files cannot be written.
  static uint32_t CreateDatabase(const std::string& folder, const char* name);

 private:
  uint32_t DefineKeys();
  // Runs `work` in a transaction of its own when the engine is shared and
  // none is active; committed on 0, aborted otherwise.
  template <class Work>
  uint32_t InOwnTransaction(const char* idText, uint8_t lockMode, uint32_t failure, Work&& work);
  // Makes BLOBDB when its dictionary is missing; nothing for another name.
  uint32_t CreateMissingDefault() const;
  uint32_t FindIndex(uint32_t blobId, uint16_t sequence, uint16_t& chunkClass, uint32_t& chunkId);
  // Calls visit(chunkClass, chunkId) for each index record of the blob in
  // sequence order, with that record in the index buffer: 0 after the last,
  // else the first failure of the lookup or of visit.
  template <class Visit>
  uint32_t ForEachChunk(uint32_t blobId, Visit&& visit);
  uint8_t* Buffer(int32_t recordType) {
    return buffers_[static_cast<size_t>(recordType - kHeaderType)].data();
  }
  static uint32_t DataLength(int32_t recordType);

  std::array<char, kNameSize> name_{};
  uint32_t openStatus_ = 0;
  std::shared_ptr<DbEngine> engine_;
  // One record buffer per record type 10001 to 10014, of its exact size.
  std::array<std::vector<uint8_t>, 14> buffers_;
  int32_t database_;
};

// The stores of a connection.
using BlobStoreList = std::vector<std::unique_ptr<BlobStore>>;

// The connection's store of that database slot, or null.
BlobStore* FindUserBlobStore(Connection& connection, int32_t database);
// Opens a store for the connection's engine and adds it to its list: 0 (also
// when the store is open already), or the store's open status (the store is
// gone again). 10020 when the slot holds another database.
uint32_t OpenUserBlobStore(Connection& connection, int32_t database, const char* name);
// Releases the connection's stores before its engine goes: each closes its
// database unless a job still runs on the engine (`jobRunning`), whose
// release then closes the engine with its databases.
void CloseUserBlobStores(Connection& connection, bool jobRunning);
// For the lock-request rewriting of the transaction exports: the requests
// covering every record type of the user's store in `database`; false when
// the user has no store there.
bool UserBlobStoreLocks(uint32_t user, uint32_t database, uint8_t mode, std::vector<LockRequest>& out);

}  // namespace qel
