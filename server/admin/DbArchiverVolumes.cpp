// DbArchiver: writing and reading archive volumes (the format is in
// DbArchiver.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "QelUtils/CompressedBlock.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/Unaligned.h"
#include "platform/PathName.h"
#include "server/admin/ChunkPacker.h"
#include "server/admin/DbArchiver.h"
#include "server/core/Server.h"
#include "server/core/ServerText.h"

namespace qel {

namespace {

// Writes the files of a database into numbered archive volumes and unpacks such volumes below a
// database folder. A member is a run of chunks under one name, each a fixed header with the name
// and the data length, then the data; where a volume fills up, the member goes on in the next one.
// Writing keeps the current volume, its number and the packer between members. Reading keeps the
// open output file and its member name between volumes, so the volumes have to be restored in the
// order they were written.
constexpr uint32_t kHasHeader = 0;
constexpr uint32_t kHeaderVersion = 2;
constexpr uint32_t kCompressed = 1;
// Four 32-bit fields fill bytes 0 to 15 of the header; the text takes the rest.
constexpr uint32_t kHeaderTextOffset = 16;
constexpr int kArchiveLevel = 9;

// Blocks from UncompressBlock are released with std::free, so a plain unique_ptr, which would use
// delete, does not fit them.
struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

// Whether a member name of a volume may be unpacked below a folder: a
// relative path without ".." and without a drive. Outside input.
bool IsSafeMemberName(const std::string& name) {
  // Both slash styles are refused at the start, because the name is brought to forward slashes
  // only after this check.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  return !PathName::HasParentStep(name);
}

}  // namespace

// Closes the current volume and starts the next: number 7 gives the name 00000007 plus the
// extension. The number moves on only once the header is written, so a failed attempt leaves it as
// it was.
uint32_t DbArchiver::OpenVolume() {
  volume_.Close();
  char shortName[32];
  std::snprintf(shortName, sizeof shortName, "%08u%s", volumeNumber_, kVolumeExtension);
  const std::string path = archiveFolder_ + shortName;
  if (uint32_t status = volume_.Open(path.c_str(), 'w')) return status;
  uint8_t header[kVolumeHeaderSize] = {};
  StoreUnaligned<uint32_t>(header, kHasHeader);
  StoreUnaligned<uint32_t>(header + 4, kHeaderVersion);
  StoreUnaligned<uint32_t>(header + 8, startTime_);
  StoreUnaligned<uint32_t>(header + 12, kCompressed);
  // The text is optional: without a server or a user slot it stays zero. RestoreVolume reads only
  // the first field and the compression field.
  const UserSlot* slot = Server::Get() != nullptr ? Server::Get()->Users().Find(user_) : nullptr;
  if (slot != nullptr) {
    std::snprintf(reinterpret_cast<char*>(header + kHeaderTextOffset), kVolumeHeaderSize - kHeaderTextOffset,
                  "[%s].[%s].[%s].[%u]", slot->alias, slot->userName, slot->connectionId, startTime_);
  }
  if (volume_.Append64(header, kVolumeHeaderSize) < 0) return SrvErrFileWrite;
  Log(std::string("Opening archive: ") + shortName + "\r\n");
  ++volumeNumber_;
  return 0;
}

// Appends one file as chunks, opening further volumes as they fill. The size is taken once, before
// the loop; a file of size zero writes no chunk.
uint32_t DbArchiver::WriteMember(const std::string& source, const std::string& member) {
  // A name of exactly kMemberNameSize is refused too: the field needs a terminating zero, which
  // RestoreVolume looks for.
  if (member.size() >= kMemberNameSize) {
    Log("      Name too long for the archive: " + member + "\r\n");
    return SrvErrNameTooLong;
  }
  LockedFile file;
  if (file.Open(source.c_str(), 'r') != 0) return SrvErrFileRead;
  if (!packer_) packer_ = std::make_unique<ChunkPacker>(ChunkPacker::DefaultThreads(), kArchiveLevel);
  ChunkPacker& packer = *packer_;
  // Whatever this member leaves behind is not the next one's.
  struct Cleared {
    ChunkPacker& packer;
    ~Cleared() { packer.Clear(); }
  } cleared{packer};
  // Data files pass 4 GiB: sizes and offsets of a member are 64-bit.
  const uint64_t size = file.Size64();
  uint64_t position = 0;
  // Pieces are read ahead at full length; where the volume's end cuts one
  // short, the pieces read ahead start again after the short one.
  uint64_t ahead = 0;
  auto readAhead = [&](uint32_t length) {
    std::unique_ptr<ChunkPacker::Piece> piece = packer.NewPiece();
    piece->position = ahead;
    piece->length = length;
    piece->raw.resize(length);
    // A read error is only noted in the piece and reported when that piece is taken, since pieces
    // read ahead may still be thrown away.
    piece->readStatus = file.ReadAt(piece->raw.data(), length, ahead);
    packer.Put(std::move(piece));
    ahead += length;
  };
  uint8_t chunk[kChunkHeaderSize] = {};
  std::memcpy(chunk, member.data(), member.size());
  while (position < size) {
    while (!packer.full() && ahead < size)
      readAhead(static_cast<uint32_t>(std::min<uint64_t>(size - ahead, kChunkSize)));
    uint64_t used = volume_.Size64();
    // The comparison comes first because the unsigned subtraction would wrap once the volume has
    // passed its limit.
    uint64_t room = used < kVolumeLimit ? kVolumeLimit - used : 0;
    // Room for the header alone is not enough: a chunk must carry at least one byte of data.
    if (room <= kChunkHeaderSize) {
      // A volume that cannot be made shows as the failed append below.
      OpenVolume();
      used = volume_.Size64();
      room = used < kVolumeLimit ? kVolumeLimit - used : 0;
    }
    // The smallest of what is left of the file, a full chunk and the room after the header. With
    // 5000 bytes left and room for the header plus 1000, the piece is 1000 (if kChunkSize is no
    // smaller). Raw bytes are counted here, though packed ones are written.
    const auto piece = static_cast<uint32_t>(
        std::min<uint64_t>({size - position, kChunkSize, room - std::min<uint64_t>(room, kChunkHeaderSize)}));
    // Data is still left at this point, so zero means there is no room even after OpenVolume;
    // going on would loop forever.
    if (piece == 0) return SrvErrFileWrite;
    // The front piece fits only if it has this very start and length. In the example above, a
    // piece read ahead with 5000 bytes is dropped, 1000 are read anew, and reading ahead continues
    // from the end of those 1000.
    if (packer.pending() == 0 || packer.front().position != position || packer.front().length != piece) {
      packer.Clear();
      ahead = position;
      readAhead(piece);
    }
    std::unique_ptr<ChunkPacker::Piece> packed = packer.Take();
    if (packed->readStatus != 0) return packed->readStatus;
    // An exception caught while packing is raised again here, on the thread that called
    // WriteMember.
    if (packed->failure) std::rethrow_exception(packed->failure);
    // Only the length changes from chunk to chunk; the name was copied into the zeroed header
    // once.
    StoreUnaligned<uint32_t>(chunk + kMemberNameSize, packed->packedLength);
    if (volume_.Append64(chunk, kChunkHeaderSize) < 0 ||
        volume_.Append64(packed->packed, packed->packedLength) < 0) {
      return SrvErrFileWrite;
    }
    packer.Recycle(std::move(packed));
    position += piece;
  }
  return 0;
}

// Unpacks one volume chunk by chunk. The output file stays open on return, because the next volume
// may begin with the rest of the same member. An error stops at once and leaves what was already
// written.
uint32_t DbArchiver::RestoreVolume(const std::string& volumeName) {
  const std::string shortName = volumeName + kVolumeExtension;
  LockedFile volume;
  if (uint32_t status = volume.Open((archiveFolder_ + shortName).c_str(), 'r')) {
    LogCopyError(shortName, status);
    return status;
  }
  const uint64_t size = volume.Size64();
  uint8_t header[kVolumeHeaderSize];
  uint32_t got = 0;
  if (uint32_t status = volume.ReadAt(header, kVolumeHeaderSize, 0, &got)) {
    LogCopyError(shortName, status);
    return status;
  }
  uint64_t position = 0;
  bool compressed = false;
  // A first field of zero marks a header. Without one the volume starts directly with a chunk,
  // whose name cannot begin with a zero byte because empty names are refused; its data is then
  // taken as uncompressed.
  if (got >= 4 && LoadUnaligned<uint32_t>(header) == kHasHeader) {
    if (got < kVolumeHeaderSize) {
      Log("      Damaged volume header: " + shortName + "\r\n");
      return SrvErrFileRead;
    }
    position = kVolumeHeaderSize;
    compressed = LoadUnaligned<uint32_t>(header + 12) != 0;
  }
  std::vector<uint8_t> data;
  while (position < size) {
    uint8_t chunk[kChunkHeaderSize];
    if (size - position < kChunkHeaderSize) {
      Log("      Truncated chunk in " + shortName + "\r\n");
      return SrvErrFileRead;
    }
    if (uint32_t status = volume.ReadAt(chunk, kChunkHeaderSize, position)) {
      LogCopyError(shortName, status);
      return status;
    }
    position += kChunkHeaderSize;
    // The terminator has to be found inside the field before the name is read as a C string, or
    // the read would run on past it.
    const void* end = std::memchr(chunk, '\0', kMemberNameSize);
    const uint32_t length = LoadUnaligned<uint32_t>(chunk + kMemberNameSize);
    if (end == nullptr) {
      Log("      Damaged member name in " + shortName + "\r\n");
      return SrvErrFileRead;
    }
    const std::string member(reinterpret_cast<const char*>(chunk));
    if (!IsSafeMemberName(member)) {
      Log("      Member outside the database folder: " + member + "\r\n");
      return SrvErrFileRead;
    }
    // Comparing with what remains avoids an overflow of position + length: with 100 bytes left, a
    // length of 101 is refused. The second limit bounds the buffer allocated below.
    if (length > size - position || length > kMaxChunkData) {
      Log("      Damaged chunk of " + member + "\r\n");
      return SrvErrFileRead;
    }
    // The same name as before, ignoring case, continues the open member, even across volumes.
    if (!EqualsNoCase(member, outputMember_)) {
      // A new member. Its target existing already means the archive holds
      // the name twice: the first copy stays.
      CloseOutput();
      outputMember_ = member;
      const std::string relative = PathName::ToSlashes(member);
      const size_t slash = relative.rfind('/');
      // For sub/a.dat the slash is at 3, so the first four characters, sub/, are the folder to
      // create.
      if (slash != std::string::npos) {
        const std::string folder = databaseFolder_ + relative.substr(0, slash + 1);
        if (uint32_t status = LockedFile::CreatePath(folder.c_str())) {
          LogCopyError(member, status);
          return status;
        }
      }
      std::optional<std::string> target = PathName::ResolveInside(databaseFolder_, relative);
      if (!target) {
        Log("      Member outside the database folder: " + member + "\r\n");
        return SrvErrFileRead;
      }
      if (PathName::FindExisting(*target)) {
        Log("      Duplicate member skipped: " + member + "\r\n");
        skipping_ = true;
      } else if (uint32_t status = output_.Open(target->c_str(), 'w')) {
        LogCopyError(member, status);
        return status;
      }
    }
    // The data is stepped over, not read. The flag outlives this chunk, so later chunks of the
    // same member are skipped as well.
    if (skipping_) {
      position += length;
      continue;
    }
    if (compressed) {
      data.resize(length);
      if (uint32_t status = volume.ReadAt(data.data(), length, position)) {
        LogCopyError(member, status);
        return status;
      }
      void* raw = nullptr;
      uint32_t rawLength = 0;
      try {
        UncompressBlock(raw, rawLength, data.data(), length);
      } catch (const QelExceptBase& e) {
        // A damaged block is a damaged volume like any other.
        Log("      Damaged chunk of " + member + " (" + std::to_string(e.GetCode()) + ")\r\n");
        return SrvErrFileRead;
      }
      // From here the block is freed on every way out, including the failed append.
      Block owned(raw);
      if (rawLength != 0 && output_.Append64(raw, rawLength) < 0) {
        LogCopyError(member, SrvErrFileWrite);
        return SrvErrFileWrite;
      }
      LogCopyError(member, 0);
    } else {
      // Uncompressed data passes through the fixed buffer in steps of at most kChunkSize; a length
      // of two and a half chunks takes three appends.
      for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kChunkSize);
        if (uint32_t status = volume.ReadAt(buffer_.data(), piece, position + done)) {
          LogCopyError(member, status);
          return status;
        }
        if (output_.Append64(buffer_.data(), piece) < 0) {
          LogCopyError(member, SrvErrFileWrite);
          return SrvErrFileWrite;
        }
        LogCopyError(member, 0);
        done += piece;
      }
    }
    position += length;
  }
  return 0;
}

}  // namespace qel
