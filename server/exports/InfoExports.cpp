// Exports of information about the library, a user's databases and the
// dictionary files of a served database.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "platform/PathName.h"
#include "server/core/ExportFrame.h"
#include "server/core/LockedFile.h"
#include "server/core/Server.h"
#include "server/core/ServerParamFile.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/services/ServiceRegistry.h"
#include "storage/RdmApi.h"

using namespace qel;

namespace {

constexpr int16_t kVersionOperation = 83;
constexpr int16_t kDescriptionOperation = 65;
constexpr int16_t kCompanyFileOperation = 67;
constexpr int16_t kFileInfoOperation = 102;
constexpr int16_t kBinaryDescriptorOperation = 103;

// The version block: major, minor, build and revision, u32 each.
constexpr uint32_t kVersionBlockSize = 16;
// Where every data file keeps the server's start stamp.
constexpr uint32_t kStampOffset = 12;
// Per file of the dictionary-file block: its name field and its length.
constexpr size_t kDescriptorName = 260;
constexpr size_t kDescriptorHead = kDescriptorName + 4;

Server& RunningServer() { return Required(Server::Get()); }

struct MallocBlock {
  uint8_t* data = nullptr;
  ~MallocBlock() { std::free(data); }
  uint8_t* Release() { return std::exchange(data, nullptr); }
};

// The database folder of a served database, ending in '/': 0, or 10059
// when its element or its regdbpath is missing.
uint32_t DatabaseFolder(ServerParamFile& element, std::string& folder) {
  if (uint32_t status = element.GetAttribute("regdbpath", folder)) return status;
  folder = PathName::FromStored(folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return 0;
}

// Reads exactly `length` bytes at `offset` of an open file: 0, or 10011 for
// a read that fails or ends early.
uint32_t ReadExactly(LockedFile& file, void* buffer, uint32_t length, uint32_t offset) {
  uint32_t read = 0;
  if (uint32_t status = file.ReadAt(buffer, length, offset, &read)) return status;
  return read == length ? 0 : static_cast<uint32_t>(SrvErrFileRead);
}

}  // namespace

QELDB_API uint32_t SrvGetQelVersion(uint32_t* flag, uint32_t size, void* buffer) {
  return RunExport(ExportCall("SrvGetQelVersion", kVersionOperation), [&]() -> uint32_t {
    if (size != kVersionBlockSize) return SrvErrBadRecSize;
    if (flag == nullptr || buffer == nullptr) return SrvErrBadPointer;
    const uint32_t version[4] = {QELDB_VERSION_MAJOR, QELDB_VERSION_MINOR, QELDB_VERSION_PATCH, 0};
    *flag = 1;
    std::memcpy(buffer, version, sizeof version);
    return 0;
  });
}

QELDB_API uint32_t SrvGetDbDescription(uint32_t user, int32_t database, void** image, uint32_t* length) {
  ExportCall call("SrvGetDbDescription", kDescriptionOperation, FrameCheck::kUserSlot, user);
  call.database = static_cast<uint32_t>(database);
  return RunExport(call, [&]() -> uint32_t {
    void*& outImage = Required(image);
    uint32_t& outLength = Required(length);
    DbDesc desc;
    if (uint32_t status = RequiredConnection(user).engine->GetDbDesc(database, &desc)) return status;
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (int32_t status = desc.Serialize(&block, &size)) return static_cast<uint32_t>(status);
    outImage = block;
    outLength = size;
    return 0;
  });
}

QELDB_API uint32_t SrvGetCompanyDataFile(uint32_t user, void** data, uint32_t* size) {
  ExportCall call("SrvGetCompanyDataFile", kCompanyFileOperation, FrameCheck::kUserIndex, user);
  return RunExport(call, [&]() -> uint32_t {
    void*& outData = Required(data);
    uint32_t& outSize = Required(size);
    const UserSlot* slot = RunningServer().Users().Find(user);
    if (slot == nullptr) return SrvErrNoTask;
    // The name comes from the parameter file, which a client may set: it
    // names a file of the database folder and nothing else.
    const std::string folder(slot->dbFolder, strnlen(slot->dbFolder, sizeof slot->dbFolder));
    const std::string path(slot->companyDataFile,
                           strnlen(slot->companyDataFile, sizeof slot->companyDataFile));
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return SrvErrFileRead;
    std::optional<std::string> inside =
        PathName::ResolveInside(folder, std::string_view(path).substr(folder.size()));
    if (!inside) return SrvErrFileRead;
    LockedFile file;
    if (file.Open(inside->c_str(), 'r') != 0) return SrvErrFileRead;
    // The size travels as a u32: a larger file cannot be handed out.
    const uint64_t wholeLength = file.Size64();
    if (wholeLength >= UINT32_MAX) return SrvErrNoMemory;
    const uint32_t length = static_cast<uint32_t>(wholeLength);
    MallocBlock block{static_cast<uint8_t*>(std::malloc(length != 0 ? length : 1))};
    if (block.data == nullptr) {
      outSize = 0;
      return SrvErrNoMemory;
    }
    uint32_t read = 0;
    if (uint32_t status = file.ReadAt(block.data, length, 0, &read)) return status;
    // A file that shrank since it was measured hands out what it still holds.
    outSize = read;
    outData = block.Release();
    return 0;
  });
}

QELDB_API uint32_t SrvGetV3FileInfo(uint32_t /*unused*/, const char* databaseName, const char* fileName,
                                    uint32_t* startMarker, uint32_t* fileSize, uint32_t* stamp) {
  return RunExport(ExportCall("SrvGetV3FileInfo", kFileInfoOperation), [&]() -> uint32_t {
    std::string database(RequiredText(databaseName));
    std::string name(RequiredText(fileName));
    uint32_t& marker = Required(startMarker);
    uint32_t& outSize = Required(fileSize);
    uint32_t& outStamp = Required(stamp);
    marker = SrvErrDbDamaged;
    outSize = 0;
    Server& server = RunningServer();
    ServerParamFile element(server.HomeFolder(), "databases/" + database);
    marker = 0;
    // The journals of this process's connections to the database's service
    // are emptied first, so that the file holds what they committed. An
    // engine that a worker still scans is left alone: its task is the
    // worker's.
    const uint32_t service = ServiceRegistry::Get().FindServiceByName(database);
    if (service == SrvErrNoService) return SrvErrNoService;
    for (uint32_t user = 0; user < UserTable::kSlotCount; ++user) {
      UserSlot* slot = server.Users().Find(user);
      if (slot == nullptr || slot->state != SlotState::kInUse || EngineOf(slot) == nullptr ||
          server.Users().CheckUserIdle(user) != 0)
        continue;
      if (slot->serviceIndex != service) continue;
      if (RdmTask* task = ConnectionOf(slot)->engine->GetTask()) RdmOrd134(task);
    }
    int32_t start = 0;
    if (uint32_t status = element.GetAttributeLong("dbstart", start)) return status;
    std::string folder;
    if (uint32_t status = DatabaseFolder(element, folder)) return status;
    // The file name comes from the caller: it must name a file of the folder.
    std::optional<std::string> path = PathName::ResolveInside(folder, name);
    if (!path) return SrvErrFileRead;
    LockedFile file;
    if (file.Open(path->c_str(), 'r') != 0) return SrvErrFileRead;
    outSize = file.Size();
    uint32_t value = 0;
    if (uint32_t status = ReadExactly(file, &value, sizeof value, kStampOffset)) return status;
    outStamp = value;
    marker = static_cast<uint32_t>(start);
    return 0;
  });
}

QELDB_API uint32_t SrvGetAllBinaryDescriptor(uint32_t /*unused*/, const char* databaseName, void** block,
                                             uint32_t* size) {
  return RunExport(ExportCall("GetAllBinaryDescriptor", kBinaryDescriptorOperation), [&]() -> uint32_t {
    std::string database(RequiredText(databaseName));
    void*& outBlock = Required(block);
    uint32_t& outSize = Required(size);
    ServerParamFile element(RunningServer().HomeFolder(), "databases/" + database);
    std::string folder;
    if (uint32_t status = DatabaseFolder(element, folder)) return status;
    std::vector<std::string> names;
    LockedFile::ListFiles((folder + "*.dbd").c_str(), names);

    // Every file is measured once; its place in the block is fixed by that
    // length, whatever the file does afterwards.
    std::vector<std::unique_ptr<LockedFile>> files;
    std::vector<uint32_t> lengths;
    uint64_t total = 4;
    for (const std::string& name : names) {
      auto file = std::make_unique<LockedFile>();
      if (file->Open((folder + name + ".dbd").c_str(), 'r') != 0) return SrvErrFileRead;
      lengths.push_back(file->Size());
      total += kDescriptorHead + lengths.back();
      files.push_back(std::move(file));
    }
    if (total > UINT32_MAX) return SrvErrNoMemory;
    MallocBlock result{static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1))};
    if (result.data == nullptr) return SrvErrNoMemory;
    const uint32_t count = static_cast<uint32_t>(names.size());
    std::memcpy(result.data, &count, 4);
    size_t at = 4;
    for (size_t i = 0; i < names.size(); ++i) {
      std::memcpy(result.data + at, names[i].data(), std::min(names[i].size(), kDescriptorName - 1));
      std::memcpy(result.data + at + kDescriptorName, &lengths[i], 4);
      at += kDescriptorHead;
      if (uint32_t status = ReadExactly(*files[i], result.data + at, lengths[i], 0)) return status;
      at += lengths[i];
    }
    outBlock = result.Release();
    outSize = static_cast<uint32_t>(total);
    return 0;
  });
}
