// Archive, restore and key rebuild through the loaded library.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "AdminHost.h"
#include "QelUtils/CompressedBlock.h"
#include "QelUtils/Unaligned.h"
#include "dictionary/DbStruct.h"
#include "platform/PathName.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing log fails the later search
// for its text instead of raising an error here.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a client and the disk show of a database at one moment. The defaulted comparison covers all
// four members, so two snapshots are equal only if records, their natural order, the blob and the
// file all agree.
struct Contents {
  std::vector<std::string> customers, orders;
  std::string blob, fileBlob;
  bool operator==(const Contents&) const = default;
};

// Each test gets a fixture object of its own, hence a fresh scratch home, a freshly loaded library
// and the same starting data: 50 customers with one order each, one blob and one loose file.
class ArchiveLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = host_.Client("ANNA");
    // The customer is stored before its order is composed, because the order takes c.id from the
    // record after that call. For i = 3 the order is 1003 with the value 21.
    for (int i = 0; i < 50; ++i) {
      Customer c = MakeCustomer(0, ("CUSTOMER " + std::to_string(i)).c_str(), static_cast<int16_t>(i));
      void* p = &c;
      ASSERT_EQ(host_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
      Order o{1000 + i, c.id, i * 7};
      p = &o;
      ASSERT_EQ(host_.SrvNewRec(user_, kDb, kOrders, kOrderSize, &p), 0u);
    }
    const std::string blob(300000, 'b');
    ASSERT_EQ(host_.SrvNewBlob(user_, &blobId_, static_cast<uint32_t>(blob.size()), blob.data()), 0u);
    // This file is written straight into the database folder, not through the library, so it shows
    // whether files beside the tables are archived too.
    std::ofstream(host_.Road() + "photo.dat", std::ios::binary) << std::string(5000, 'p');
  }

  // The records and the blob come through the client, but photo.dat is read from disk, so the
  // caller must pass the folder that belongs to the database the client has open in kDb.
  Contents Read(uint32_t user, const std::string& folder) {
    Contents c;
    c.customers = host_.Records(user, kDb, kCustomer, kCustomerSize);
    c.orders = host_.Records(user, kDb, kOrders, kOrderSize);
    uint32_t length = 0;
    void* data = nullptr;
    // A failed lookup leaves the blob empty. On success the bytes are copied by length before the
    // library's buffer is given back with SrvFreePtr.
    if (host_.SrvFindBlob(user, blobId_, &length, &data) == 0) {
      c.blob.assign(static_cast<const char*>(data), length);
      host_.SrvFreePtr(data);
    }
    c.fileBlob = ReadAll(folder + "photo.dat");
    return c;
  }

  // A customer found by its unique key.
  uint32_t FindByName(uint32_t user, const char* name) {
    // Only the name matters for the search; the id and the number stay 0. The key has to be chosen
    // before SrvFindRec, and the status is returned as it is: 0 when found, 10002 when not.
    Customer c = MakeCustomer(0, name, 0);
    EXPECT_EQ(host_.SrvDefineKey(user, kDb, kCustomer, kCustName), 0u);
    void* p = &c;
    return host_.SrvFindRec(user, kDb, kCustomer, kCustomerSize, &p);
  }

  // Archives ROAD: its id. Without a service session the custom file blobs
  // cannot be listed: 10002 after everything else is written.
  std::string ArchiveRoad() {
    EXPECT_EQ(host_.SrvArchiveDb(user_), 10002u);
    std::vector<std::string> ids = host_.Archives();
    // A fatal assertion needs a function returning void, so an empty list is reported here and the
    // return below guards the call to back().
    EXPECT_FALSE(ids.empty());
    return ids.empty() ? "" : ids.back();
  }

  AdminHost host_;
  uint32_t user_ = 0;
  int32_t blobId_ = 0;
};

TEST_F(ArchiveLibraryTest, ARestoreIntoPlaceGivesBackEveryRecordBlobAndKey) {
  const Contents before = Read(user_, host_.Road());
  // Guards the comparisons below, which two empty snapshots would also pass.
  ASSERT_EQ(before.customers.size(), 50u);
  const std::string id = ArchiveRoad();
  const std::string log = ReadAll(host_.ArchiveFolder() + id + "/archive.log");
  EXPECT_NE(log.find("Archive created from ROAD"), std::string::npos) << log;
  EXPECT_NE(log.find("      File: photo.dat"), std::string::npos) << log;
  EXPECT_NE(log.find("      File not found: vista.ctb"), std::string::npos) << log;
  EXPECT_NE(log.find("Error service session not found."), std::string::npos) << log;

  // Changes after the archive are undone by the restore.
  Customer late = MakeCustomer(0, "LATE", 1);
  void* p = &late;
  ASSERT_EQ(host_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  std::ofstream(host_.Road() + "photo.dat", std::ios::binary) << "overwritten";

  // A second client has ROAD open during the restore, so the checks below cover a session other
  // than the one that asked for it.
  uint32_t bob = host_.Client("BOB");
  // The files come back and the keys are rebuilt; without a service session
  // nothing restamps them.
  EXPECT_EQ(host_.SrvRestoreArchive(user_, id.c_str()), 10039u);
  EXPECT_EQ(Read(user_, host_.Road()), before);
  EXPECT_EQ(Read(bob, host_.Road()), before);
  EXPECT_EQ(FindByName(user_, "CUSTOMER 17"), 0u);
  EXPECT_EQ(FindByName(user_, "LATE"), 10002u);
  const std::string restoreLog = ReadAll(host_.Road() + "restore.log");
  EXPECT_NE(restoreLog.find("Data restored from archive."), std::string::npos) << restoreLog;
  EXPECT_NE(restoreLog.find("   Indexes built in ROAD."), std::string::npos) << restoreLog;
  EXPECT_TRUE(fs::is_directory(host_.Road() + "TRLOG"));
  // Both keep working on the restored files.
  Customer after = MakeCustomer(0, "AFTER", 2);
  p = &after;
  EXPECT_EQ(host_.SrvNewRec(bob, kDb, kCustomer, kCustomerSize, &p), 0u);
  EXPECT_EQ(FindByName(user_, "AFTER"), 0u);
}

// The members of a volume, in the order written.
std::vector<std::string> Members(const std::string& volume) {
  // The first 1024 bytes are the volume's header. Each chunk after it has a 52 byte head, with the
  // name at its start and the packed length at offset 48. A chunk at 1024 with length 100 puts the
  // next head at 1176. Neighbouring chunks of one name count as one member.
  std::vector<std::string> names;
  for (size_t at = 1024; at + 52 <= volume.size();
       at += 52 + LoadUnaligned<uint32_t>(volume.data() + at + 48)) {
    if (names.empty() || names.back() != volume.data() + at) names.emplace_back(volume.data() + at);
  }
  return names;
}

TEST_F(ArchiveLibraryTest, AVolumeNamesItsArchiveAndHoldsNoKeyFile) {
  const std::string id = ArchiveRoad();
  const std::string volume = ReadAll(host_.ArchiveFolder() + id + "/00000000.dcx");
  ASSERT_GT(volume.size(), 1024u);
  EXPECT_EQ(LoadUnaligned<uint32_t>(volume.data() + 8), std::stoul(id));
  const std::string text = "[ROAD].[ANNA].[IDBU_" + std::to_string(user_) + "].[" + id + "]";
  EXPECT_EQ(std::string(volume.data() + 16), text);
  // The text field runs from offset 16 to 1024, which is 1008 bytes, and whatever the text leaves
  // over must be zero. A text of 30 characters leaves 978 zero bytes.
  EXPECT_EQ(volume.substr(16 + text.size(), 1008 - text.size()), std::string(1008 - text.size(), '\0'));

  // Every file of every dictionary's table is a member, but its key files.
  std::vector<std::string> keys, data;
  for (const auto& entry : fs::directory_iterator(host_.Road())) {
    if (entry.path().extension() != ".dbd") continue;
    DbStruct dict;
    ASSERT_EQ(dict.LoadFile(entry.path().c_str(), entry.path().stem().c_str(), -1), 0) << entry.path();
    for (const DbFileEntry& file : dict.Files()) (file.kind == 'k' ? keys : data).push_back(file.Name());
  }
  // Without a key file in the list the loop below would pass without checking anything.
  ASSERT_FALSE(keys.empty());
  const std::vector<std::string> members = Members(volume);
  for (const std::string& key : keys) {
    EXPECT_EQ(std::count(members.begin(), members.end(), key), 0) << key;
  }
  for (const std::string& file : data) {
    // The dictionary's spelling of a name is what the volume holds; only the look on disk needs it
    // turned to slashes. Files the dictionary names but the folder lacks are passed over.
    if (fs::exists(host_.Road() + qel::PathName::ToSlashes(file))) {
      EXPECT_EQ(std::count(members.begin(), members.end(), file), 1) << file;
    }
  }
}

TEST_F(ArchiveLibraryTest, VolumesAreRestoredInTheOrderOfTheirNumbers) {
  const std::string id = ArchiveRoad();
  const std::string folder = host_.ArchiveFolder() + id + "/";
  // One member in pieces, one piece a volume, the volumes named so that no
  // order of their names but that of their numbers is right.
  const std::vector<std::string> numbers = {"20", "3", "11", "1", "10", "2"};
  for (const std::string& number : numbers) {
    std::string volume(1024, '\0');
    StoreUnaligned<uint32_t>(volume.data() + 12, 1);
    void* packed = nullptr;
    uint32_t length = 0;
    const std::string piece = "<" + number + ">";
    CompressBlock(packed, length, piece.data(), static_cast<uint32_t>(piece.size()), 9);
    std::string chunk(52, '\0');
    // The rest of the 48 byte name stays zero and so ends the string.
    std::memcpy(chunk.data(), "order.bin", 9);
    // The length is that of the packed bytes, not of the piece, since it is what leads to the next
    // chunk.
    StoreUnaligned<uint32_t>(chunk.data() + 48, length);
    volume += chunk + std::string(static_cast<const char*>(packed), length);
    std::free(packed);
    std::ofstream(folder + number + ".dcx", std::ios::binary) << volume;
  }
  EXPECT_EQ(host_.SrvRestoreArchive(user_, id.c_str()), 10039u);
  // Chunks of one name in different volumes are joined into one file, so its content shows the
  // order in which the volumes were read.
  EXPECT_EQ(ReadAll(host_.Road() + "order.bin"), "<1><2><3><10><11><20>");
  const std::string log = ReadAll(host_.Road() + "restore.log");
  size_t at = 0;
  for (const char* volume : {"00000000", "1", "2", "3", "10", "11", "20"}) {
    // Each search starts where the last one matched, so a line found out of order fails even
    // though it is in the log.
    at = log.find("Restore data from: " + std::string(volume) + ".dcx\r\n", at);
    EXPECT_NE(at, std::string::npos) << volume << "\n" << log;
  }
  // No session to register it with: the files are restored all the same.
  const std::string end =
      "Register database...\r\nCould not register database! (Service session not found.)\r\n";
  // The smaller of the two sizes keeps the subtraction from wrapping when the log is shorter than
  // the expected ending.
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), end.size())), end) << log;
}

TEST_F(ArchiveLibraryTest, ARestoreIntoAnEmptyFolderMakesTheSameDatabase) {
  const Contents before = Read(user_, host_.Road());
  const std::string id = ArchiveRoad();
  // COPY's folder holds no database yet, so the client logs on without opening one and opens ROAD
  // only after the restore has put it there.
  uint32_t copier = host_.Client("CARL", "COPY", false);
  EXPECT_EQ(host_.SrvRestoreArchive(copier, id.c_str()), 10039u);
  ASSERT_EQ(host_.SrvOpenDbExA(copier, kDb, "ROAD", 1), 0u);
  EXPECT_EQ(Read(copier, host_.Copy()).customers, before.customers);
  EXPECT_EQ(Read(copier, host_.Copy()).orders, before.orders);
  EXPECT_EQ(Read(copier, host_.Copy()).fileBlob, before.fileBlob);
  EXPECT_EQ(FindByName(copier, "CUSTOMER 3"), 0u);
}

TEST_F(ArchiveLibraryTest, ADamagedVolumeLeavesTheDatabaseAsItWasWithItsUsersResumed) {
  const Contents before = Read(user_, host_.Road());
  const std::string id = ArchiveRoad();
  // A copy of the archive under a later id, its volume cut short.
  const std::string damaged = std::to_string(std::stoul(id) + 100);
  fs::copy(host_.ArchiveFolder() + id, host_.ArchiveFolder() + damaged);
  const std::string volume = host_.ArchiveFolder() + damaged + "/00000000.dcx";
  fs::resize_file(volume, fs::file_size(volume) - 100);
  Customer late = MakeCustomer(0, "LATE", 1);
  void* p = &late;
  ASSERT_EQ(host_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  // Taken after LATE is added, because a failed restore must keep the current state, not return to
  // that of the archive.
  const Contents changed = Read(user_, host_.Road());

  EXPECT_EQ(host_.SrvRestoreArchive(user_, damaged.c_str()), 10011u);
  EXPECT_EQ(Read(user_, host_.Road()), changed);
  EXPECT_EQ(FindByName(user_, "LATE"), 0u);
  EXPECT_NE(ReadAll(host_.Road() + "restore.log").find("Restore failed:"), std::string::npos);
  // Dropping the trailing slash gives the name of a sibling of the database folder, which must not
  // be left behind.
  EXPECT_FALSE(fs::exists(host_.Road().substr(0, host_.Road().size() - 1) + ".restoring"));
  (void)before;
}

TEST_F(ArchiveLibraryTest, ArchiveIdsThatAreNotNumbersOrHaveNoVolumesChangeNothing) {
  const Contents before = Read(user_, host_.Road());
  // In turn: a path that leads to an existing folder, digits followed by a letter, nothing at all,
  // and a proper number without an archive.
  for (const char* id : {"../road", "12a", "", "99999"}) {
    EXPECT_EQ(host_.SrvRestoreArchive(user_, id), 10002u) << id;
  }
  EXPECT_EQ(Read(user_, host_.Road()), before);
}

TEST_F(ArchiveLibraryTest, TwoArchivesInOneSecondGetFoldersOfTheirOwn) {
  ArchiveRoad();
  ArchiveRoad();
  ArchiveRoad();
  const std::vector<std::string> ids = host_.Archives();
  ASSERT_EQ(ids.size(), 3u);
  for (const std::string& id : ids) {
    const std::string log = ReadAll(host_.ArchiveFolder() + id + "/archive.log");
    // The first and last match coincide only if the line does not occur twice, so no two archives
    // wrote into the same folder.
    EXPECT_EQ(log.find("Archive created from"), log.rfind("Archive created from")) << id;
  }
}

TEST_F(ArchiveLibraryTest, AUserInsideATransactionStopsTheArchive) {
  uint32_t bob = host_.ServiceClient("BOB");
  ASSERT_EQ(host_.SrvBeginTransaction(bob, "T", 0, nullptr), 0u);
  EXPECT_EQ(host_.SrvArchiveDb(user_), 10064u);
  // No archive has been made in this test, so this is the status of an unknown id.
  EXPECT_EQ(host_.SrvRestoreArchive(user_, "1"), 10002u);
  EXPECT_EQ(host_.SrvReindex(user_, static_cast<uint32_t>(kDb)), 10023u);
  EXPECT_EQ(host_.SrvEndTransaction(bob, 1), 0u);
  EXPECT_EQ(FindByName(bob, "CUSTOMER 1"), 0u);
}

TEST_F(ArchiveLibraryTest, ReindexRebuildsKeysThatWereDeleted) {
  // With the library unloaded nothing holds ROAD: its key files go (every
  // file of its sub-folder but the data file).
  host_.Load();
  std::vector<std::string> removed;
  for (const auto& entry : fs::directory_iterator(host_.Road() + "ROAD")) {
    if (entry.path().filename() != "cust.dat") {
      removed.push_back(entry.path().filename().string());
      fs::remove(entry.path());
    }
  }
  ASSERT_FALSE(removed.empty());
  // The reload ended the earlier session, so a new client is needed before any further call.
  user_ = host_.Client("ANNA");
  EXPECT_EQ(FindByName(user_, "CUSTOMER 9"), 10002u);
  EXPECT_EQ(host_.SrvReindex(user_, static_cast<uint32_t>(kDb)), 0u);
  EXPECT_EQ(FindByName(user_, "CUSTOMER 9"), 0u);
  EXPECT_EQ(host_.SrvReindex(user_, UINT32_MAX), 0u);
  EXPECT_EQ(FindByName(user_, "CUSTOMER 9"), 0u);
  // A free slot rebuilds nothing.
  EXPECT_EQ(host_.SrvReindex(user_, 42), 0u);
}

TEST_F(ArchiveLibraryTest, AnArchiveWhileAnotherProcessHasTheDatabaseOpenIsRefused) {
  // Two pipes made before the fork: the child reports on one that it has ROAD open, then waits on
  // the other until it may let go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process with ROAD open, as a writer of its own would have it.
    RdmTask task{};
    int ok = RdmOpenTask(&task) == 0;
    RdmSetDictPath(host_.Road().c_str(), &task);
    RdmSetDataPath(host_.Road().c_str(), &task);
    ok = ok && RdmOpenDb("ROAD", "s", &task) == 0;
    char byte = ok ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    RdmCloseTask(&task);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried to open ROAD; without this wait the archive could run before
  // the database is in use.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_EQ(host_.SrvArchiveDb(user_), 10041u);
  // The users are back.
  EXPECT_EQ(FindByName(user_, "CUSTOMER 2"), 0u);
  (void)!::write(release[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been waited for, so its hold on ROAD is gone and the archive runs through to its
  // usual status without a service session.
  EXPECT_EQ(host_.SrvArchiveDb(user_), 10002u);
}

}  // namespace
}  // namespace qeltest
