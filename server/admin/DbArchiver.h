// DbArchiver: the administration work on the files of one served database:
// archiving it into volumes, restoring it from them, rebuilding its keys, and
// the suspension of its users that all of these (and the restamping,
// restructure and truncation) need while they read or replace files.
//
// Built on the stack by the call that needs it and used by that one thread
// under the API mutex; it owns its files, its buffer and the saved slots.
//
// An archive is a folder <archivepath><id>/ of volumes 00000000.dcx,
// 00000001.dcx, ... and "archive.log". Every number is little-endian.
//
// VolumeHeader (1024 bytes, at offset 0 of every volume):
//   offset  size   content
//   0       u32    0: the volume has a header (else: an old volume, below)
//   4       u32    2 (not read back)
//   8       u32    archive id: start time, seconds since 1970
//   12      u32    1: chunk data is compressed, 0: stored as is
//   16      1008   "[alias].[user].[connection].[id]", zero-filled
// ChunkHeader (52 bytes), followed at once by its data; chunks lie back to
// back from offset 1024 to the end of the volume:
//   0       char[48]  member name: path relative to the database folder,
//                     zero-terminated (at most 47 characters)
//   48      u32       length of the chunk data
// Chunk data: one compressed block (CompressedBlock.h) of at most 1 MiB of
// the member. A member is its chunks in order, possibly across volumes; a
// member of 0 bytes has none. A volume whose first u32 is not 0 is an old
// one: chunks from offset 0, data stored as is.
//
// Volumes come from outside: the reader checks every length against the
// volume and its caps, and every name against the folder it is unpacked into
// (10011 otherwise, logged).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/LockedFile.h"
#include "server/engine/DbSlot.h"

namespace qel {

class ChunkPacker;

class DbArchiver {
 public:
  static constexpr uint32_t kVolumeHeaderSize = 1024;
  static constexpr uint32_t kChunkHeaderSize = 52;
  static constexpr uint32_t kMemberNameSize = 48;
  static constexpr uint32_t kChunkSize = 1048576;
  static constexpr uint32_t kVolumeLimit = 671088640;
  // A compressed piece of 1 MiB that does not shrink grows by a few bytes
  // only; anything far above is damage, not data.
  static constexpr uint32_t kMaxChunkData = 16u << 20;
  static constexpr const char* kVolumeExtension = ".dcx";

  DbArchiver();
  ~DbArchiver();
  DbArchiver(const DbArchiver&) = delete;
  DbArchiver& operator=(const DbArchiver&) = delete;

  // ---- Whole operations (the exports' work)
  // Archives every file of database `name` for `user`: 0 when complete;
  // 10059 without archivepath or regdbpath; 10041 when another process has
  // one of its tablespaces open; 10023 (raised) when a user of it is inside a
  // transaction; 10049 for a member name over 47 characters; 10002 when the
  // database has no service session (everything else is written); else the
  // first failure's status.
  uint32_t Archive(const std::string& name, uint32_t user);
  // Replaces the files of database `name` by archive `idText` (decimal
  // digits only, else 10002), rebuilding its keys. The archive is unpacked and
  // its keys rebuilt in a staging folder beside the database folder, which
  // then takes the database folder's place; on any failure before that the
  // database stays as it was and its users are resumed. 0; 10011 without the
  // parameters, for a damaged volume or a failed swap; 10002 without
  // volumes; 10058 when another database's folder, or an archive folder,
  // lies inside the database folder (nothing changed); 10041 another
  // process has the database open; the key rebuild's
  // status; 10039 without a service session (the files are restored).
  uint32_t Restore(const std::string& name, const std::string& idText, uint32_t user);
  // Rebuilds the keys of the database in slot `handle` of the user's engine,
  // or of every dictionary of the user's folder for -1: 0, or the first
  // rebuild's failure (after the users are resumed).
  uint32_t Reindex(uint32_t user, int32_t handle);

  // ---- Users of the database. Both raise DbDescError.
  // Saves and closes every open slot of every user of the same database as
  // `user` (the same database folder or alias), `user`
  // included. 10023 before anything changed when one of them is inside a
  // transaction or has a search running.
  void SuspendUsers(uint32_t user);
  // Reopens each saved slot by its database name in the same slot; when the
  // dictionary is byte-equal to the saved one, the record types' positions,
  // keys and relation groups come back (the rest is the fresh open's). A
  // dictionary that no longer exists (10011) leaves the slot closed; another
  // reopen failure is raised after every slot was tried.
  void ResumeUsers();
  // step's status, run with the users suspended; they are resumed however
  // step ends. What SuspendUsers, step or ResumeUsers raises passes on.
  template <class Step>
  uint32_t WhileSuspended(uint32_t user, Step&& step) {
    SuspendUsers(user);
    uint32_t status = 0;
    try {
      status = step();
    } catch (...) {
      ResumeUsers();
      throw;
    }
    ResumeUsers();
    return status;
  }

  // ---- Volumes
  // Sets the folders the volumes go to and members come from (or, when
  // restoring, are unpacked into); each ends in '/'.
  void SetFolders(const std::string& archiveFolder, const std::string& databaseFolder);
  // Closes the current volume and starts the next: 0, 10011 or 10006.
  uint32_t OpenVolume();
  // Appends the whole file as chunks of `member`: 0; 10011 unreadable;
  // 10000 a range that cannot be locked; 10006 a failed append; 10049 a
  // member name that does not fit the chunk header (logged).
  uint32_t WriteMember(const std::string& source, const std::string& member);
  // Unpacks volume `volume` (no folder, no extension) of the archive folder
  // into the database folder: 0, or the first failure (logged). A member
  // whose target already exists when its first chunk comes is a duplicate:
  // logged and skipped.
  uint32_t RestoreVolume(const std::string& volume);
  // Closes the file being restored; the next chunk starts a new member.
  void CloseOutput();

  // ---- Log
  // Opens `path` (appending) as the log of the steps below; the archive and
  // the restore open their own.
  uint32_t OpenLogFile(const std::string& path);
  void LogCopyError(const std::string& name, uint32_t status);
  void Log(const std::string& text);

  // Called at each step of a restore's folder swap (1 before it, 2 after
  // it); null but in the crash tests, which stop the process there.
  static void (*swapStepHook)(int step);

 private:
  uint32_t OpenLog();
  uint32_t WriteTablespace(const std::string& name);
  uint32_t WriteFile(const std::string& extension, const std::string& title, const std::string& logName);
  uint32_t WriteCustomFileBlobs();
  uint32_t WriteEvent(uint32_t code);
  // WriteMember and its log line, once per member name.
  uint32_t WriteLoggedMember(const std::string& source, const std::string& member);
  uint32_t RebuildAllIndexes(const std::string& folder, bool log);
  uint32_t RebuildIndexes(const std::string& folder, const std::string& name, bool log);
  uint32_t RestoreStaged(const std::string& name, const std::string& idText,
                         const std::vector<std::string>& volumes);
  static void SwapStep(int step);
  // Puts back a database folder that an interrupted swap of an earlier
  // version left as "<folder>.replaced" with no folder in its place.
  static void RecoverSwap(const std::string& folder);
  // Reads the database's archivepath and regdbpath: 0 or 10059.
  uint32_t ReadFolders(const std::string& name, std::string& archivePath, std::string& dbPath);

  std::string archiveFolder_;
  std::string databaseFolder_;
  LockedFile log_;
  LockedFile output_;
  std::string outputMember_;  // the member output_ is filling; empty: none
  bool skipping_ = false;     // the chunks of outputMember_ are a duplicate's
  DbStruct eventDict_;
  DbDesc description_;
  uint32_t startTime_ = 0;
  uint32_t restoreId_ = 0;
  uint32_t user_ = 0;
  LockedFile volume_;
  uint32_t volumeNumber_ = 0;
  std::vector<uint8_t> buffer_;
  // Compresses the members' chunks; made by the first member written.
  std::unique_ptr<ChunkPacker> packer_;
  // Member names written so far, upper-cased: each is archived once.
  std::vector<std::string> written_;
  // Per suspended user handle, its open slots by slot number.
  std::map<uint32_t, std::map<int32_t, DbSlot>> suspended_;
};

}  // namespace qel
