// Archive volumes: members written as chunks and unpacked again, and volumes
// from outside that are damaged or hostile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QelUtils/CompressedBlock.h"
#include "QelUtils/Unaligned.h"
#include "server/admin/DbArchiver.h"
#include "support/TestPaths.h"

namespace qeltest {
namespace {

using qel::DbArchiver;

// Builds archive volumes, either with DbArchiver or by hand from chunk bytes, and checks what
// lands in the .dcx files and what unpacking them gives. After its header a volume is a run of
// chunks, each a fixed-size name, a 4-byte length and the data, so the tests walk it by adding
// header size and length. A writer is given the archive and source folders, a reader the archive
// and target folders, and SetFolders comes before OpenVolume or RestoreVolume. Where a test reads
// a written volume back, the writer has left its scope first.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders are created first, because the stream does not create them. The temporary
// stream closes at the end of its statement, so the file is complete on return.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same size and seed give the same bytes, since the standard fixes the sequence of mt19937.
// Tests can therefore compare with a second call instead of keeping the data. Such bytes hardly
// compress, so packed sizes stay close to raw sizes.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// One chunk as a volume holds it: header and data.
std::string Chunk(const std::string& name, const std::string& data) {
  // The zero fill gives a short name its ending NUL and pads the rest of the field. A name that
  // fills the field has no end.
  std::string chunk(DbArchiver::kChunkHeaderSize, '\0');
  std::memcpy(chunk.data(), name.data(), std::min<size_t>(name.size(), DbArchiver::kMemberNameSize));
  ::StoreUnaligned<uint32_t>(chunk.data() + DbArchiver::kMemberNameSize, static_cast<uint32_t>(data.size()));
  // The stored length counts the data as passed in, so for packed data it is the packed length,
  // which leads to the next chunk.
  return chunk + data;
}

// CompressBlock allocates the output, which has to be released with free, so the bytes are copied
// into a string first.
std::string Packed(const std::string& raw) {
  void* out = nullptr;
  uint32_t length = 0;
  CompressBlock(out, length, raw.data(), static_cast<uint32_t>(raw.size()), 9);
  std::string packed(static_cast<const char*>(out), length);
  std::free(out);
  return packed;
}

// The first four bytes stay zero, as in the headers the writer makes. A volume that begins
// directly with a chunk has the member name there instead.
std::string Header(uint32_t compressed = 1) {
  std::string header(DbArchiver::kVolumeHeaderSize, '\0');
  ::StoreUnaligned<uint32_t>(header.data() + 4, 2);
  ::StoreUnaligned<uint32_t>(header.data() + 12, compressed);
  return header;
}

// Every test gets its own scratch folder with the three folders below it. The paths end in a slash
// because file names are simply appended to them.
class ArchiveVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    archive_ = root_ + "archive/";
    source_ = root_ + "source/";
    target_ = root_ + "target/";
    for (const std::string& f : {archive_, source_, target_}) std::filesystem::create_directories(f);
  }
  // Unpacks volume 00000000 of the archive folder into the target.
  uint32_t Unpack(const std::string& volume) {
    // Emptied for each volume, so that a file from an earlier call in the same test cannot be
    // taken for output of this one.
    std::filesystem::remove_all(target_);
    std::filesystem::create_directories(target_);
    WriteAll(archive_ + "00000000.dcx", volume);
    // A local reader is destroyed on return, so callers can look at the restored files without
    // calling CloseOutput.
    DbArchiver reader;
    reader.SetFolders(archive_, target_);
    return reader.RestoreVolume("00000000");
  }

  std::string root_, archive_, source_, target_;
};

TEST_F(ArchiveVolumeTest, MembersRoundTripWithTheirFoldersAndChunkBoundaries) {
  struct Case {
    std::string member;
    size_t size;
  };
  // The sizes lie around the chunk boundary: 0 bytes give no chunk, kChunkSize gives one, one byte
  // more gives two and 5000 bytes give one, together the 4 chunks counted below.
  const std::vector<Case> cases = {
      {"empty.dat", 0},
      {"exact.dat", DbArchiver::kChunkSize},
      {"onemore.dat", DbArchiver::kChunkSize + 1},
      {"SysDb\\Events.dat", 5000},
  };
  {
    DbArchiver writer;
    writer.SetFolders(archive_, source_);
    ASSERT_EQ(writer.OpenVolume(), 0u);
    for (const Case& c : cases) {
      // The source is named after its size, for example 5000.src, so the name found in the volume
      // can only come from the second argument of WriteMember.
      const std::string path = source_ + std::to_string(c.size) + ".src";
      WriteAll(path, Noise(c.size, static_cast<uint32_t>(c.size)));
      ASSERT_EQ(writer.WriteMember(path, c.member), 0u) << c.member;
    }
  }
  // 1 MiB is one chunk, one byte more is two.
  const std::string volume = ReadAll(archive_ + "00000000.dcx");
  EXPECT_EQ(::LoadUnaligned<uint32_t>(volume.data()), 0u);
  EXPECT_EQ(::LoadUnaligned<uint32_t>(volume.data() + 12), 1u);
  size_t chunks = 0;
  // Offset 48 is where the length follows the name field. The loop ends only when the chunks reach
  // the end of the file.
  for (size_t at = DbArchiver::kVolumeHeaderSize; at < volume.size();) {
    ++chunks;
    at += DbArchiver::kChunkHeaderSize + ::LoadUnaligned<uint32_t>(volume.data() + at + 48);
  }
  EXPECT_EQ(chunks, 4u);

  DbArchiver reader;
  reader.SetFolders(archive_, target_);
  ASSERT_EQ(reader.RestoreVolume("00000000"), 0u);
  // This reader is still alive during the comparison, so its output has to be closed explicitly
  // before the files are read.
  reader.CloseOutput();
  for (const Case& c : cases) {
    if (c.size == 0) continue;  // a member of 0 bytes has no chunk
    // The backslash in the stored name separates folders on restore, so this member lands in a
    // SysDb subfolder.
    std::string restored =
        c.member == "SysDb\\Events.dat" ? target_ + "SysDb/Events.dat" : target_ + c.member;
    EXPECT_EQ(ReadAll(restored), Noise(c.size, static_cast<uint32_t>(c.size))) << c.member;
  }
}

// With no volume header the data is taken without unpacking. Two chunks in a row with the same
// name are pieces of one member and are appended in order.
TEST_F(ArchiveVolumeTest, AnOldVolumeWithoutHeaderIsCopiedAsStored) {
  ASSERT_EQ(Unpack(Chunk("plain.dat", "stored as is") + Chunk("plain.dat", ", twice")), 0u);
  EXPECT_EQ(ReadAll(target_ + "plain.dat"), "stored as is, twice");
}

// Neighbouring chunks with one name form one member, so "first " and "member" are joined. When the
// name returns after b.dat it is a second copy, even spelled A.DAT, and is skipped while the call
// still returns 0.
TEST_F(ArchiveVolumeTest, ANameArchivedTwiceKeepsItsFirstCopy) {
  const std::string volume = Header() + Chunk("a.dat", Packed("first ")) + Chunk("a.dat", Packed("member")) +
                             Chunk("b.dat", Packed("other")) + Chunk("A.DAT", Packed("second copy"));
  ASSERT_EQ(Unpack(volume), 0u);
  EXPECT_EQ(ReadAll(target_ + "a.dat"), "first member");
  EXPECT_EQ(ReadAll(target_ + "b.dat"), "other");
  EXPECT_FALSE(std::filesystem::exists(target_ + "A.DAT"));
}

TEST_F(ArchiveVolumeTest, DamagedOrHostileVolumesAreRefused) {
  std::string noNul = Chunk("x.dat", Packed("data"));
  // Fills the whole name field, terminator included, so that no NUL comes before the length.
  std::memset(noNul.data(), 'n', DbArchiver::kMemberNameSize);
  std::string tooLong = Chunk("x.dat", Packed("data"));
  ::StoreUnaligned<uint32_t>(tooLong.data() + 48, 0x7FFFFFFF);
  // The raw length sits inside the packed block at offset 2. The chunk's own length stays correct,
  // so the chunk can be found and only its unpacking has to be refused.
  std::string rawTooLarge = Packed("data");
  ::StoreUnaligned<uint32_t>(rawTooLarge.data() + 2, 0x7FFFFFFF);
  // Literals with embedded NULs are given an explicit length, since the string would otherwise
  // stop at the first one.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"name without its end", noNul},
      {"name that climbs out", Chunk("../outside.dat", Packed("data"))},
      {"name inside that climbs out", Chunk("sub\\..\\..\\outside.dat", Packed("data"))},
      {"absolute name", Chunk("/tmp/outside.dat", Packed("data"))},
      {"drive name", Chunk("C:\\outside.dat", Packed("data"))},
      {"length past the volume", tooLong},
      {"raw length past the cap", Chunk("x.dat", rawTooLarge)},
      {"damaged stream", Chunk("x.dat", std::string("KQ\x04\0\0\0garbage", 13))},
      {"truncated chunk header", std::string("x.dat\0\0", 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unpack(Header() + c.body), 10011u) << c.name;
    // Both climbing names lead here: from target, "../outside.dat" goes up once, and
    // "sub\..\..\outside.dat" goes down into sub and up twice.
    EXPECT_FALSE(std::filesystem::exists(root_ + "outside.dat")) << c.name;
  }
  EXPECT_EQ(Unpack(std::string(16, '\0')), 10011u) << "short header";
}

TEST_F(ArchiveVolumeTest, AMemberNameTooLongForTheHeaderIsRefused) {
  WriteAll(source_ + "f", "data");
  DbArchiver writer;
  writer.SetFolders(archive_, source_);
  ASSERT_EQ(writer.OpenVolume(), 0u);
  // The name field has 48 bytes including the NUL, so 47 characters are the longest name that fits
  // and 48 are refused.
  EXPECT_EQ(writer.WriteMember(source_ + "f", std::string(47, 'a')), 0u);
  EXPECT_EQ(writer.WriteMember(source_ + "f", std::string(48, 'a')), 10049u);
  EXPECT_EQ(writer.WriteMember(source_ + "missing", "m.dat"), 10011u);
}

// A volume grown (sparse) to within some bytes of its limit before a member
// of 100 bytes comes: with no more room than one chunk header the member
// goes whole into a new volume, whose header is written first; with one byte
// more, that byte stays in the old volume.
TEST_F(ArchiveVolumeTest, AVolumeWithNoMoreRoomThanAChunkHeaderIsFollowedByANewOne) {
  const struct {
    uint64_t room;
    size_t firstPiece;  // raw bytes the member leaves in volume 0
  } cases[] = {{0, 0}, {DbArchiver::kChunkHeaderSize, 0}, {DbArchiver::kChunkHeaderSize + 1, 1}};
  const std::string data = Noise(100, 3);
  WriteAll(source_ + "m.src", data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    // An empty archive folder makes the writer begin again with volume 00000000 for each case.
    std::filesystem::remove_all(archive_);
    std::filesystem::create_directories(archive_);
    const uint64_t filled = DbArchiver::kVolumeLimit - c.room;
    {
      DbArchiver writer;
      writer.SetFolders(archive_, source_);
      ASSERT_EQ(writer.OpenVolume(), 0u);
      // The volume is grown after the writer has opened it, so the next chunk must go to the
      // file's present end. The tail is later read from exactly that offset.
      std::filesystem::resize_file(archive_ + "00000000.dcx", filled);
      ASSERT_EQ(writer.WriteMember(source_ + "m.src", "m.dat"), 0u);
    }
    std::string tail;
    {
      std::ifstream in(archive_ + "00000000.dcx", std::ios::binary);
      in.seekg(static_cast<std::streamoff>(filled));
      tail.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string next = ReadAll(archive_ + "00000001.dcx");
    // Asserted before the fixed offsets below are used, which would otherwise read past the end of
    // a short file.
    ASSERT_GE(next.size(), DbArchiver::kVolumeHeaderSize + DbArchiver::kChunkHeaderSize);
    EXPECT_EQ(::LoadUnaligned<uint32_t>(next.data()), 0u) << "the new volume starts with its header";
    // Building the string from a pointer stops at the NUL in the name field, leaving just the
    // name.
    EXPECT_EQ(std::string(next.data() + DbArchiver::kVolumeHeaderSize), "m.dat");
    if (c.firstPiece == 0) {
      EXPECT_TRUE(tail.empty());
    } else {
      // Room is counted in raw bytes. With one byte beyond the chunk header, one raw byte is
      // stored although its packed block is longer, so the volume ends slightly past its limit.
      ASSERT_GT(tail.size(), DbArchiver::kChunkHeaderSize);
      void* raw = nullptr;
      uint32_t length = 0;
      UncompressBlock(raw, length, tail.data() + DbArchiver::kChunkHeaderSize,
                      ::LoadUnaligned<uint32_t>(tail.data() + DbArchiver::kMemberNameSize));
      EXPECT_EQ(std::string(static_cast<const char*>(raw), length), data.substr(0, c.firstPiece));
      std::free(raw);
    }
    EXPECT_FALSE(std::filesystem::exists(archive_ + "00000002.dcx"));
  }
}

// Pieces are read and compressed ahead at full length; where the end of a
// volume cuts one short, the layout is still the one piece after the other
// gives: each piece as long as the room the volume has left allows.
TEST_F(ArchiveVolumeTest, PiecesPackedAheadAreCutWhereTheVolumeEnds) {
  const uint64_t mib = DbArchiver::kChunkSize;
  const std::string data = Noise(6 * mib + 100, 11);
  WriteAll(source_ + "m.src", data);
  // The rooms put the volume's end at different pieces. With mib / 3 the very first piece is cut,
  // to mib / 3 less a chunk header; with two and a half MiB a full piece goes in before any cut.
  for (const uint64_t room : {2 * mib + mib / 2, mib + DbArchiver::kChunkHeaderSize + 10, mib / 3}) {
    SCOPED_TRACE(room);
    std::filesystem::remove_all(archive_);
    std::filesystem::create_directories(archive_);
    const uint64_t filled = DbArchiver::kVolumeLimit - room;
    {
      DbArchiver writer;
      writer.SetFolders(archive_, source_);
      ASSERT_EQ(writer.OpenVolume(), 0u);
      std::filesystem::resize_file(archive_ + "00000000.dcx", filled);
      ASSERT_EQ(writer.WriteMember(source_ + "m.src", "m.dat"), 0u);
    }
    std::string first;
    {
      std::ifstream in(archive_ + "00000000.dcx", std::ios::binary);
      in.seekg(static_cast<std::streamoff>(filled));
      first.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string second = ReadAll(archive_ + "00000001.dcx");
    std::string restored;
    // Start is the file offset of the first byte in bytes, and from skips a volume header if there
    // is one. A failing ASSERT_LE leaves only this lambda, not the test.
    auto walk = [&](const std::string& bytes, uint64_t start, size_t from) {
      for (size_t at = from; at < bytes.size();) {
        ASSERT_LE(at + DbArchiver::kChunkHeaderSize, bytes.size());
        const uint64_t left = DbArchiver::kVolumeLimit - (start + at);
        const uint32_t length = ::LoadUnaligned<uint32_t>(bytes.data() + at + DbArchiver::kMemberNameSize);
        void* raw = nullptr;
        uint32_t rawLength = 0;
        UncompressBlock(raw, rawLength, bytes.data() + at + DbArchiver::kChunkHeaderSize, length);
        // A piece is the smallest of three lengths: what the member still has, one chunk, and the
        // room behind the chunk header. The inner min keeps the unsigned subtraction from wrapping
        // when less than a header is left.
        const uint64_t expected =
            std::min<uint64_t>({data.size() - restored.size(), mib,
                                left - std::min<uint64_t>(left, DbArchiver::kChunkHeaderSize)});
        EXPECT_EQ(rawLength, expected) << "chunk at " << start + at;
        restored.append(static_cast<const char*>(raw), rawLength);
        std::free(raw);
        at += DbArchiver::kChunkHeaderSize + length;
      }
    };
    walk(first, filled, 0);
    EXPECT_LT(restored.size(), data.size()) << "the volume's end was reached";
    // Both walks append to restored, so the volumes must be walked in order for the remaining
    // length and the final comparison to be right.
    walk(second, 0, DbArchiver::kVolumeHeaderSize);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of noise.
    EXPECT_TRUE(restored == data);
    EXPECT_FALSE(std::filesystem::exists(archive_ + "00000002.dcx"));
  }
}

TEST_F(ArchiveVolumeTest, EveryCopyStatusHasItsLogLine) {
  const struct {
    uint32_t status;
    const char* line;
  } cases[] = {
      {0, "      File: SysDb\\Events.dat\r\n"},       {10002, "      File not found: SysDb\\Events.dat\r\n"},
      {10006, "      Cannot write destination.\r\n"}, {10011, "      Cannot read source.\r\n"},
      {10000, "      Cannot lock file.\r\n"},         {10049, "      Unknown error.\r\n"},
  };
  for (const auto& c : cases) {
    // Each status gets a log of its own, because the check compares the whole file with one line.
    const std::string log = root_ + "copy" + std::to_string(c.status) + ".log";
    {
      DbArchiver archiver;
      ASSERT_EQ(archiver.OpenLogFile(log), 0u);
      archiver.LogCopyError("SysDb\\Events.dat", c.status);
    }
    // The archiver has been destroyed by now, so its log is read after it is finished. Status
    // 10049 gets the general text.
    EXPECT_EQ(ReadAll(log), c.line) << c.status;
  }
}

// A data file past 4 GiB, sparse so that the test writes almost nothing: its
// chunks follow one another through the whole file, and the bytes beyond
// 4 GiB land in the chunk that covers them. QEL_BIG_MEMBER_RESTORE=1 also
// restores it and compares (that writes the whole size: by hand only).
TEST_F(ArchiveVolumeTest, AMemberPastFourGibIsArchivedWhole) {
  constexpr uint64_t kFourGib = uint64_t{1} << 32;
  constexpr uint64_t kSize = kFourGib + DbArchiver::kChunkSize + 777;
  const std::string mark = "past four GiB";
  // A position cut to 32 bits would turn 4 GiB + 5 into 5 and place the mark in the first chunk,
  // over "first bytes".
  constexpr uint64_t kMarkAt = kFourGib + 5;
  const std::string path = source_ + "big.dat";
  {
    std::ofstream out(path, std::ios::binary);
    out << "first bytes";
    // Seeking past the end before writing leaves a hole that reads as zeros.
    out.seekp(static_cast<std::streamoff>(kMarkAt));
    out << mark;
  }
  std::filesystem::resize_file(path, kSize);
  {
    DbArchiver writer;
    writer.SetFolders(archive_, source_);
    ASSERT_EQ(writer.OpenVolume(), 0u);
    ASSERT_EQ(writer.WriteMember(path, "big.dat"), 0u);
  }
  std::filesystem::remove(path);
  // The long runs of zeros pack to very little, which is why the whole volume can be held in one
  // string.
  const std::string volume = ReadAll(archive_ + "00000000.dcx");
  auto unpack = [&](size_t at) {
    void* raw = nullptr;
    uint32_t length = 0;
    UncompressBlock(raw, length, volume.data() + at + DbArchiver::kChunkHeaderSize,
                    ::LoadUnaligned<uint32_t>(volume.data() + at + DbArchiver::kMemberNameSize));
    std::string bytes(static_cast<const char*>(raw), length);
    std::free(raw);
    return bytes;
  };
  std::vector<size_t> chunks;
  for (size_t at = DbArchiver::kVolumeHeaderSize; at < volume.size();
       at += DbArchiver::kChunkHeaderSize + ::LoadUnaligned<uint32_t>(volume.data() + at + 48)) {
    ASSERT_EQ(std::string(volume.data() + at), "big.dat");
    chunks.push_back(at);
  }
  // With chunks of 1 MiB the mark lies in chunk 4096 at offset 5. The member has 4098 chunks: 4096
  // for the first 4 GiB, one full chunk and a last one of 777 bytes.
  const uint64_t markChunk = kMarkAt / DbArchiver::kChunkSize;
  ASSERT_EQ(chunks.size(), (kSize + DbArchiver::kChunkSize - 1) / DbArchiver::kChunkSize);
  EXPECT_EQ(unpack(chunks.front()).substr(0, 11), "first bytes");
  EXPECT_EQ(unpack(chunks[markChunk]).substr(kMarkAt % DbArchiver::kChunkSize, mark.size()), mark);
  EXPECT_EQ(unpack(chunks.back()).size(), 777u);

  if (std::getenv("QEL_BIG_MEMBER_RESTORE") == nullptr) return;
  DbArchiver reader;
  reader.SetFolders(archive_, target_);
  ASSERT_EQ(reader.RestoreVolume("00000000"), 0u);
  reader.CloseOutput();
  EXPECT_EQ(std::filesystem::file_size(target_ + "big.dat"), kSize);
  std::ifstream in(target_ + "big.dat", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kMarkAt));
  std::string read(mark.size(), '\0');
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  EXPECT_EQ(read, mark);
  // Closed before the removal, since Windows does not normally delete a file that is still open.
  in.close();
  std::filesystem::remove(target_ + "big.dat");
}

// A member larger than one volume goes on in the next volume and comes back
// whole from both. QEL_VOLUME_CROSSING=1 runs it (about 700 MiB of
// incompressible data in each of source, volumes and target: by hand only).
TEST_F(ArchiveVolumeTest, AMemberLargerThanAVolumeCrossesIntoTheNext) {
  if (std::getenv("QEL_VOLUME_CROSSING") == nullptr) GTEST_SKIP() << "set QEL_VOLUME_CROSSING=1";
  // Noise does not shrink, so a member 50 chunks longer than the limit must spill into volume 1,
  // yet is far too short to need volume 2.
  const size_t size = DbArchiver::kVolumeLimit + 50 * DbArchiver::kChunkSize + 13;
  const std::string path = source_ + "large.dat";
  {
    std::ofstream out(path, std::ios::binary);
    // Written a chunk at a time to keep the member out of memory; the last piece is only as long
    // as what remains.
    for (size_t done = 0; done < size; done += DbArchiver::kChunkSize) {
      const std::string piece = Noise(std::min<size_t>(DbArchiver::kChunkSize, size - done), 7);
      out << piece;
    }
  }
  {
    DbArchiver writer;
    writer.SetFolders(archive_, source_);
    ASSERT_EQ(writer.OpenVolume(), 0u);
    ASSERT_EQ(writer.WriteMember(path, "large.dat"), 0u);
  }
  ASSERT_TRUE(std::filesystem::exists(archive_ + "00000001.dcx"));
  EXPECT_FALSE(std::filesystem::exists(archive_ + "00000002.dcx"));
  // The limit is applied to raw lengths, so packing overhead may carry the file beyond it; one
  // chunk is allowed for that.
  EXPECT_LE(std::filesystem::file_size(archive_ + "00000000.dcx"),
            DbArchiver::kVolumeLimit + DbArchiver::kChunkSize);
  DbArchiver reader;
  reader.SetFolders(archive_, target_);
  ASSERT_EQ(reader.RestoreVolume("00000000"), 0u);
  // The same reader takes the volumes in order, with CloseOutput only after the second, so that
  // the second continues the member begun in the first.
  ASSERT_EQ(reader.RestoreVolume("00000001"), 0u);
  reader.CloseOutput();
  ASSERT_EQ(std::filesystem::file_size(target_ + "large.dat"), size);
  std::ifstream a(path, std::ios::binary), b(target_ + "large.dat", std::ios::binary);
  std::string x(DbArchiver::kChunkSize, '\0'), y(DbArchiver::kChunkSize, '\0');
  bool same = true;
  // A short last read sets the fail state but still reports its bytes in gcount. Testing gcount
  // therefore compares the partial block too, and the read after it returns 0 and ends the loop.
  while (same && a.read(x.data(), static_cast<std::streamsize>(x.size())).gcount() > 0) {
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    same = a.gcount() == b.gcount() && std::memcmp(x.data(), y.data(), static_cast<size_t>(a.gcount())) == 0;
  }
  EXPECT_TRUE(same);
  for (const std::string& f : {path, target_ + "large.dat"}) std::filesystem::remove(f);
  std::filesystem::remove_all(archive_);
}

}  // namespace
}  // namespace qeltest
