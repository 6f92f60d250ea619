/*
 * Maps a kind and variant to a file in one database folder, and reads or appends scrambled blobs
 * there. Load binds the user and the folder; it and Reload both fill entries_ through ReadRows,
 * which also creates registered files that do not exist yet. Read and Write resolve their file
 * through PathFor and take the scrambler from the user of the current call, not from the bound
 * user. Write hands back the position that a later Read of the same blob needs.
 */
#include "server/services/FileBlobHandler.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"
#include "dictionary/DbDescError.h"
#include "dictionary/ErrorCodes.h"
#include "platform/PathName.h"
#include "server/core/LockedFile.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"

namespace qel {

namespace {

// Built-in file of a kind, by variant (1, 0), as a position in BuiltInNames;
// -1 refused.
constexpr int32_t kBuiltIn[7][2] = {{0, 1}, {-1, -1}, {8, 8}, {2, 3}, {6, 7}, {4, 5}, {9, 9}};

// The scrambler of the user whose call is being served.
const DigitKeyScrambler* CallerScrambler() {
  // The pointer belongs to the user's slot. It is null without a server, a slot or a scrambler,
  // and Read and Write then fail instead of passing raw bytes.
  Server* server = Server::Get();
  const UserSlot* slot = server != nullptr ? server->Users().Find(CurrentTrace().user) : nullptr;
  return slot != nullptr ? slot->scrambler.get() : nullptr;
}

// How far a read may reach past the end of its file; the bytes there read as
// 0. A longer request would cost the server its whole length for nothing.
constexpr uint64_t kMaxReadPastEnd = 64 * 1024;

}  // namespace

const std::vector<std::string>& FileBlobHandler::BuiltInNames() {
  // kBuiltIn refers to these names by position, so inserting or reordering one means changing that
  // table too.
  static const std::vector<std::string> names = {
      "DocFirst.dat",   "DocSecond.dat", "ImgFirst.dat",   "ImgSecond.dat", "FormFirst.dat",
      "FormSecond.dat", "NoteFirst.dat", "NoteSecond.dat", "Attach.dat",    "Archive.dat"};
  return names;
}

void FileBlobHandler::Log(const std::string& text) const {
  if (Server* server = Server::Get()) server->LogForUser(user_, text, kLogMessage);
}

uint32_t FileBlobHandler::Load(uint32_t user) {
  // The old entries go and the new user is set before the engine check, so a failed Load leaves no
  // custom files but keeps the earlier folder_.
  entries_.clear();
  user_ = user;
  Server* server = Server::Get();
  const UserSlot* slot = server != nullptr ? server->Users().Find(user) : nullptr;
  if (EngineOf(slot) == nullptr) return SrvErrNoTask;
  folder_ = slot->dbFolder;
  return ReadRows(user);
}

uint32_t FileBlobHandler::Reload(uint32_t reader) {
  // user_ and folder_ stay as they are, so names still resolve in the bound folder and messages
  // still go to the bound user, whoever reads the rows.
  entries_.clear();
  return ReadRows(reader);
}

uint32_t FileBlobHandler::ReadRows(uint32_t reader) {
  const Connection* connection = FindConnection(reader);
  const DbEngine* engine = connection != nullptr ? connection->engine.get() : nullptr;
  if (engine == nullptr) return SrvErrNoTask;
  const int32_t sysdb = engine->FindSlotByName("sysdb");
  if (sysdb < 0) return SrvErrDbClosed;
  DbDesc desc;
  if (uint32_t status = engine->GetDbDesc(sysdb, &desc)) return status;
  std::unique_ptr<RdmTable> blobs;
  // The table is opened in a try block of its own, so that a database without FILEBLOBS is logged
  // differently from a row that fails to load.
  try {
    blobs = std::make_unique<RdmTable>(&desc, "FILEBLOBS");
  } catch (const QelExceptBase& e) {
    Log(FormatString("Custom file blobs not supported. (Code: %i - %s)\n", e.GetCode(), e.what()));
    return static_cast<uint32_t>(e.GetCode());
  }
  // Declared outside the try block so that the handler can name the last alias read; it is empty
  // when the failure comes before the first row.
  std::string alias;
  try {
    blobs->FindList("", DbDesc::kBeforeFirst);
    while (blobs->FetchNext()) {
      alias = blobs->FieldByName("FB_ALIAS").AsString();
      const std::string name = blobs->FieldByName("FB_FILENAME").AsString();
      // Any user may write FILEBLOBS: its names stay inside the folder.
      std::optional<std::string> path;
      // With an empty folder_ every name is refused.
      if (!folder_.empty() && !PathName::HasParentStep(name)) path = PathName::ResolveInside(folder_, name);
      if (!path) {
        Log(FormatString("Blob file name refused: %s (%s)\n", name.c_str(), alias.c_str()));
        continue;
      }
      // emplace keeps the first row of a repeated FB_ID. The entry is registered before its file
      // is looked for, so it stays listed even when the file cannot be created.
      entries_.emplace(blobs->FieldByName("FB_ID").AsLong(), Entry{alias, *path});
      if (PathName::FindExisting(*path)) continue;
      LockedFile file;
      if (file.Open(path->c_str(), 'w') == 0) {
        Log(FormatString("Blob file %s not found, created.\n", path->c_str()));
      } else {
        Log(FormatString("Cannot create or open blob file %s\n", path->c_str()));
      }
    }
  } catch (const QelExceptBase& e) {
    Log(FormatString("Cannot load blob file %s (%i - %s) \n", alias.c_str(), e.GetCode(), e.what()));
    return static_cast<uint32_t>(e.GetCode());
  }
  return 0;
}

std::string FileBlobHandler::FilePath(uint32_t kind, uint8_t variant) const {
  if (variant <= 1) {
    // Variant 1 selects column 0 and variant 0 column 1: kind 3 with variant 1 gives position 2,
    // ImgFirst.dat, and with variant 0 position 3, ImgSecond.dat. Kind 1 and kinds from 7 up give
    // -1.
    const int32_t index = kind < 7 ? kBuiltIn[kind][variant == 1 ? 0 : 1] : -1;
    if (index < 0) throw DbDescError(DescErrNoTablespace, QEL_LOCATION);
    // The name is appended directly, so folder_ has to end with a separator.
    return folder_ + BuiltInNames()[static_cast<size_t>(index)];
  }
  auto it = entries_.find(static_cast<int32_t>(kind));
  if (it == entries_.end()) throw DbDescError(DescErrNoDataFile, QEL_LOCATION);
  return it->second.path;
}

// Turns both exceptions of FilePath into an empty result, so Read and Write answer one code for a
// refused kind and an unknown id; only the log tells them apart.
std::optional<std::string> FileBlobHandler::PathFor(uint32_t kind, uint8_t variant) const {
  try {
    return FilePath(kind, variant);
  } catch (const QelExceptBase& e) {
    Log(FormatString("No blob file of kind %u, variant %u (%i - %s)\n", kind, variant, e.GetCode(),
                     e.what()));
    return std::nullopt;
  }
}

uint32_t FileBlobHandler::Read(void** output, uint32_t length, uint32_t position, uint32_t kind,
                               uint8_t variant) const {
  if (output == nullptr) return SrvErrBadPointer;
  *output = nullptr;
  std::optional<std::string> path = PathFor(kind, variant);
  if (!path) return DescErrNoDataFile;
  // A range beyond what a file offset can hold reads nothing.
  if (static_cast<uint64_t>(position) + length > UINT32_MAX) return SrvErrFileRead;
  LockedFile file;
  if (file.Open(path->c_str(), 'r') != 0) return SrvErrFileRead;
  // Checked before the allocation: with a file of 100 bytes, a range may end at 65636 at most.
  if (static_cast<uint64_t>(position) + length > file.Size64() + kMaxReadPastEnd) return SrvErrFileRead;
  const DigitKeyScrambler* scrambler = CallerScrambler();
  if (scrambler == nullptr) return SrvErrFileRead;
  // malloc(0) may return null, which would look like a lack of memory, so an empty read still gets
  // one byte. On success the caller owns the block and releases it with free.
  auto* block = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
  if (block == nullptr) return SrvErrNoMemory;
  if (file.ReadAt(block, length, position) != 0) {
    std::free(block);
    return SrvErrFileRead;
  }
  scrambler->Unscramble(length, block);
  *output = block;
  return 0;
}

uint32_t FileBlobHandler::Write(uint32_t length, uint8_t* data, uint32_t* position, uint32_t kind,
                                uint8_t variant) const {
  if ((data == nullptr && length > 0) || position == nullptr) return SrvErrBadPointer;
  std::optional<std::string> path = PathFor(kind, variant);
  if (!path) return DescErrNoDataFile;
  const DigitKeyScrambler* scrambler = CallerScrambler();
  if (scrambler == nullptr) return SrvErrFileWrite;
  // The caller's buffer is scrambled from here on, even when a later step fails.
  scrambler->Scramble(length, data);
  if (LockedFile::CreatePath(path->c_str()) != 0) return SrvErrNoFolder;
  LockedFile file;
  if (file.Open(path->c_str(), 'w') != 0) return SrvErrFileRead;
  // A negative result means failure; otherwise it is the offset at which the blob starts.
  const int32_t at = file.Append(data, length);
  if (at < 0) return SrvErrFileWrite;
  *position = static_cast<uint32_t>(at);
  return 0;
}

void FileBlobHandler::ListFiles(std::vector<std::string>& out) const {
  out.clear();
  for (const auto& [id, entry] : entries_) out.push_back(entry.path);
}

uint32_t FileBlobHandler::GetFileSize(const std::string& alias, std::string& size) const {
  for (const auto& [id, entry] : entries_) {
    // When several entries share an alias, the lowest id decides, even if its file cannot be
    // opened.
    if (!EqualsNoCase(entry.alias, alias)) continue;
    LockedFile file;
    if (file.Open(entry.path.c_str(), 'r') != 0) return SrvErrFileRead;
    size = std::to_string(file.Size());
    return 0;
  }
  return SrvErrNotFound;
}

}  // namespace qel
