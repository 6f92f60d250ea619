// Lock-request arrays from hosts, through the transaction and lock exports
// of a server running in this process: a client of the service of a small
// database runs up to eight steps (begin, add to, end a
// transaction; lock and unlock record types) with arrays of any bytes, then
// ends what is open; afterwards every record type can be locked again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzServer.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "server/engine/LockRequest.h"
#include "tests/support/ServiceUserRows.h"

namespace {

// LOCKS: ITEM (10000) and STOCK (10001) in one data file, NOTE (10002) in
// another.
constexpr int32_t kDb = 0;
constexpr int32_t kTypes[] = {10000, 10001, 10002};
uint32_t gUser = 0;

void MakeDatabase(const std::string& folder) {
  std::filesystem::create_directories(folder);
  DictionaryBuilder b("LOCKS");
  const int32_t items = b.DataFile("items.dat");
  b.Record("ITEM", items).Field("ID", "l", KeyUnique).Field("NAME", "c21");
  b.Record("STOCK", items).Field("ITEMID", "l", KeyDuplicates).Field("QTY", "l");
  b.Record("NOTE").Field("TEXT", "c64");
  if (b.WriteDbd(folder) != 0 || b.WriteDbo(folder) != 0) abort();
}

// An array as the host hands it over: exactly byteCount bytes, or none.
struct Requests {
  uint32_t byteCount = 0;
  std::unique_ptr<uint8_t[]> bytes;
};

Requests ArrayOf(FuzzedDataProvider& input) {
  Requests r;
  const bool null = input.ConsumeIntegralInRange(0, 15) == 0;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 6);
  // Mostly well-aimed requests (a known slot and type), some of any bytes.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    qel::LockRequest lock{};
    if (input.ConsumeBool()) {
      lock.database =
          input.ConsumeIntegralInRange<uint32_t>(0, 2) == 0 ? input.ConsumeIntegral<uint32_t>() : kDb;
      lock.recordType = input.PickValueInArray(kTypes);
      lock.mode = input.ConsumeBool() ? 'r' : 'w';
    } else {
      const std::vector<uint8_t> raw = input.ConsumeBytes<uint8_t>(sizeof lock);
      if (!raw.empty()) std::memcpy(&lock, raw.data(), raw.size());
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&lock);
    bytes.insert(bytes.end(), p, p + sizeof lock);
  }
  // A partial request at the end.
  bytes.resize(bytes.size() + input.ConsumeIntegralInRange<size_t>(0, 3));
  r.byteCount = static_cast<uint32_t>(bytes.size());
  if (null) return r;
  r.bytes = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), r.bytes.get());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = qelfuzz::ScratchFolder() + "locks/";
  MakeDatabase(folder);
  qelfuzz::StartServer(
      "<serverparams><qelsrv synctimeout=\"5000\" debuglog=\"0\"/><databases><locks regdbpath=\"" + folder +
      "\" reglmgrname=\"LM1\" dbstart=\"0\"/></databases></serverparams>");

  // A client of the database's service: transactions need one.
  const qeltest::ServiceUserExports exports{&SrvCreateDbHandler, &SrvInitUserEx, &SrvOpenDbExA, &SrvNewRec,
                                            &SrvLogoffUser};
  if (qeltest::AddServiceUser(exports, folder, "LOCKS", "FUZZ", "secret", 1, true) != 0) abort();
  // Lock waits of at most a second.
  const std::vector<uint8_t> logon = qeltest::ServiceLogonRecord("LOCKS", "FUZZ", "secret", 1);
  if (SrvCreateDbHandler(&gUser) != 0 || SrvInitUserEx(gUser, logon.data()) != 0 ||
      SrvOpenDbExA(gUser, kDb, "LOCKS", 1) != 0)
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int steps = input.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < steps && input.remaining_bytes() > 0; ++i) {
    uint32_t status = 0;
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: {
        const std::string name = input.ConsumeRandomLengthString(40);
        Requests r = ArrayOf(input);
        status = SrvBeginTransaction(gUser, name.c_str(), r.byteCount, r.bytes.get());
        break;
      }
      case 1: {
        Requests r = ArrayOf(input);
        status = SrvAddToTransaction(gUser, r.byteCount, r.bytes.get());
        break;
      }
      case 2:
        status = SrvEndTransaction(gUser, input.ConsumeBool());
        break;
      case 3: {
        Requests r = ArrayOf(input);
        status = SrvLockRecords(gUser, r.byteCount, r.bytes.get());
        break;
      }
      default:
        status = SrvUnlockRecords(gUser);
        break;
    }
    // An exception stopped at the export is a fault of the reader.
    if (status == SrvErrException) abort();
  }
  if (SrvEndTransaction(gUser, 0) != 0 || SrvUnlockRecords(gUser) != 0) abort();
  // Nothing stays locked or open.
  const qel::LockRequest all[] = {{kDb, kTypes[0], 'w'}, {kDb, kTypes[1], 'w'}, {kDb, kTypes[2], 'w'}};
  if (SrvBeginTransaction(gUser, "check", sizeof all, all) != 0 || SrvEndTransaction(gUser, 1) != 0) abort();
  return 0;
}
