// Dictionaries from outside opened by the storage engine itself: the input
// becomes FZ.dbd of an empty folder, which is opened exclusively; then every
// record type gets a record, is walked, and is searched by every key, and
// the files are checked. Whatever the dictionary says, the open and every
// call answer with a status, and no file lands outside the folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "dictionary/DbStruct.h"
#include "storage/RdmApi.h"
#include "storage/Schema.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kMaxTypes = 8;
constexpr uint32_t kMaxRecord = 1 << 16;

// Empties the folder but for nothing: the input's files never pile up.
const std::string& Folder() {
  static const std::string& folder = *new std::string(qelfuzz::ScratchFolder() + "db/");
  return folder;
}

void Exercise(RdmTask* task, const qel::storage::Schema& schema) {
  std::vector<uint8_t> record, key;
  for (size_t r = 0; r < schema.records.size() && r < kMaxTypes; ++r) {
    const int32_t rt = static_cast<int32_t>(10000 + r);
    const uint32_t length = schema.records[r].data_length;
    if (length > kMaxRecord) continue;
    record.assign(length, 0);
    for (uint32_t i = 0; i < length; ++i) record[i] = static_cast<uint8_t>('a' + (i * 7 + r) % 26);
    (void)RdmFillNew(rt, record.data(), task, 0);
    (void)RdmFillNew(rt, record.data(), task, 0);
    for (int st = RdmFirstRecord(rt, task, 0), n = 0; st == 0 && n < 4; st = RdmNextRecord(task, 0), ++n) {
      (void)RdmReadCurrentData(record.data(), length, rt, task, 0);
    }
  }
  for (size_t k = 0; k < schema.keys.size() && k < kMaxTypes; ++k) {
    const qel::storage::SchemaKey& sk = schema.keys[k];
    key.assign(sk.length, 'a');
    (void)RdmKeyFind(sk.field, key.data(), task, 0);
    for (int st = RdmKeyFirst(sk.field, task, 0), n = 0; st == 0 && n < 4;
         st = RdmKeyNext(sk.field, task, 0), ++n) {
    }
    (void)RdmKeyLast(sk.field, task, 0);
  }
  (void)TEST_RdmCheck(task, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  DbStruct dict;
  if (dict.Parse(data, static_cast<uint32_t>(size)) != 0) return 0;
  qel::storage::Schema schema;
  if (schema.Load(dict) != 0) return 0;
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  std::filesystem::create_directories(Folder());
  const std::string parent = qelfuzz::ScratchFolder();
  qelfuzz::WriteScratchFile("db/FZ.dbd", data, size);
  RdmTask task{};
  if (RdmOpenTask(&task) != 0) abort();
  RdmSetDictPath(Folder().c_str(), &task);
  RdmSetDataPath(Folder().c_str(), &task);
  RdmSetLogPath((Folder() + "TRLOG/").c_str(), &task);
  RdmSetUserId("FUZZ", &task);
  if (RdmOpenDb("FZ", "x", &task) == 0) Exercise(&task, schema);
  RdmCloseTask(&task);
  // Nothing but the folder itself may appear beside it.
  for (const auto& entry : std::filesystem::directory_iterator(parent))
    if (entry.path().filename() != "db") abort();
  return 0;
}
