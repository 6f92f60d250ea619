// Service sessions of the server inside the test program, with stand-ins
// behind its seams: a power loss that keeps only what was made durable, cut
// at every step of a session's start and of a restamping; and a storage that
// fails the commit of a sequence block.
//
// QEL_POWER_LOSS_ROUNDS (default 1) sets the size of the power-loss sweep:
// every round after the first goes on from an image of the one before, where
// each write not synced survives or not at random.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DataFiles.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"
#include "SysDbRows.h"
#include "server/core/LockedFile.h"
#include "server/core/ServerParamFile.h"
#include "server/exports/ServerStart.h"
#include "support/FailingEnv.h"
#include "support/InProcessServer.h"
#include "support/ServiceUsers.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// What a power loss leaves of the writes made since it began to watch: a
// file replaced as a whole stays replaced, a positioned write stays once its
// file was synced. Each step taken is a moment at which the power may go: an
// image of that moment is kept.
class PowerLossModel final : public qel::FileWriteProbe {
 public:
  struct Write {
    std::string file;  // below the folder
    uint64_t offset;
    std::string bytes;
  };
  struct Image {
    std::map<std::string, std::string> replaced;  // file -> contents
    std::vector<Write> writes;                    // in their order
  };

  // unsynced: the chance that a write not synced survives all the same.
  PowerLossModel(std::string folder, double unsynced, uint32_t seed)
      : folder_(std::move(folder)), unsynced_(unsynced), random_(seed) {}

  void Written(const std::string& path, uint64_t offset, const void* data, uint32_t length) override {
    pending_.push_back({Relative(path), offset, std::string(static_cast<const char*>(data), length)});
    Step();
  }
  void Synced(const std::string& path) override {
    const std::string file = Relative(path);
    std::vector<Write> still;
    for (Write& w : pending_) (w.file == file ? durable_.writes : still).push_back(std::move(w));
    pending_ = std::move(still);
    Step();
  }
  void Replaced(const std::string& path) override {
    durable_.replaced[Relative(path)] = ServerHost::ReadFile(path);
    Step();
  }

  const std::vector<Image>& Images() const { return images_; }

 private:
  std::string Relative(const std::string& path) const {
    const std::string normal = fs::path(path).lexically_normal().string();
    EXPECT_EQ(normal.compare(0, folder_.size(), folder_), 0) << normal;
    return normal.substr(std::min(folder_.size(), normal.size()));
  }
  void Step() {
    Image image = durable_;
    std::bernoulli_distribution survives(unsynced_);
    for (const Write& w : pending_) {
      if (survives(random_)) image.writes.push_back(w);
    }
    images_.push_back(std::move(image));
  }

  std::string folder_;
  double unsynced_;
  std::mt19937 random_;
  Image durable_;
  std::vector<Write> pending_;
  std::vector<Image> images_;
};

class ServiceDurability : public InProcessServer {
 protected:
  void SetUp() override {
    qel::storage::TEST_SetEnv(&env_);
    InProcessServer::SetUp();
    WriteSystemDictionary(folder_);
    std::ofstream(folder_ + "qelsrv.xml") << RoadParams(folder_);
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    SysDbRows rows(writer.GetDescRef("sysdb"));
    rows.User(10, "olga", "secret");
    rows.Sequence("SYSDB_EVENT", 1);
    rows.Sequence("ORDERS", 100, 1, 20);
    rows.Tablespace("SYSDB", kSystemDb);
    rows.Tablespace("ROAD", kDb);
  }
  void TearDown() override {
    qel::LockedFile::TEST_SetProbe(nullptr);
    env_.FailWrites(false);
    InProcessServer::TearDown();
    qel::storage::TEST_SetEnv(nullptr);
  }

  // An outside client's log-on to ROAD: its status; the slot in `user`.
  uint32_t LogOnOlga(uint32_t& user) {
    user = 99;
    if (uint32_t status = SrvCreateDbHandler(&user)) return status;
    std::vector<uint8_t> record = ServiceLogonRecord("ROAD", "olga", "secret");
    return SrvInitUserEx(user, record.data());
  }

  void Stop() {
    qel::SetRecordSessionFinder(nullptr);
    qel::Server::ShutDown();
  }
  void Start() { qel::StartServer(); }

  std::string Attribute(const std::string& name) {
    std::string value;
    qel::ServerParamFile(folder_, "databases/road").GetAttribute(name, value);
    return value;
  }

  // The folder as it is now, to put images of a power loss upon.
  std::string Snapshot(const std::string& name) {
    const std::string copy = fs::path(folder_).parent_path().string() + "." + name;
    fs::remove_all(copy);
    fs::copy(folder_, copy, fs::copy_options::recursive);
    return copy;
  }
  // The folder as a power loss left it: the snapshot with the image upon it.
  void PutBack(const std::string& snapshot, const PowerLossModel::Image& image) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    fs::copy(snapshot, folder_, fs::copy_options::recursive);
    for (const auto& [file, contents] : image.replaced) {
      std::ofstream(folder_ + file, std::ios::binary | std::ios::trunc) << contents;
    }
    for (const PowerLossModel::Write& w : image.writes) {
      std::fstream out(folder_ + w.file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(w.offset));
      out.write(w.bytes.data(), static_cast<std::streamsize>(w.bytes.size()));
    }
  }

  // Runs `work` (the server started) under a model of a power loss and
  // gives its images, each upon the returned snapshot.
  template <class Work>
  std::vector<PowerLossModel::Image> Record(const std::string& snapshot, double unsynced, uint32_t seed,
                                            Work&& work) {
    PowerLossModel model(folder_, unsynced, seed);
    qel::LockedFile::TEST_SetProbe(&model);
    work();
    qel::LockedFile::TEST_SetProbe(nullptr);
    EXPECT_FALSE(model.Images().empty()) << snapshot;
    return model.Images();
  }

  // Every image starts: an outside client logs on, and every data file
  // carries the stamp of that start.
  void ExpectEveryImageStarts(const std::string& what, const std::string& snapshot,
                              const std::vector<PowerLossModel::Image>& images) {
    for (size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(what + ", power lost after step " + std::to_string(i + 1) + " of " +
                   std::to_string(images.size()));
      PutBack(snapshot, images[i]);
      Start();
      uint32_t user = 99;
      EXPECT_EQ(LogOnOlga(user), 0u);
      const uint32_t stamp = static_cast<uint32_t>(std::stoul(Attribute("dbstart")));
      for (const DataFile& f : Files(folder_)) {
        if (f.exists && f.data) {
          EXPECT_EQ(StampOf(f.path), stamp) << f.path;
        }
      }
      EXPECT_EQ(Attribute("dbstartcheck").back(), '1');
      SrvLogoffUser(user);
      Stop();
    }
  }

  // A start of the session from the folder as it is (server stopped).
  std::vector<PowerLossModel::Image> RecordStart(const std::string& snapshot, double unsynced,
                                                 uint32_t seed) {
    Start();
    uint32_t user = 99;
    std::vector<PowerLossModel::Image> images =
        Record(snapshot, unsynced, seed, [&] { EXPECT_EQ(LogOnOlga(user), 0u); });
    SrvLogoffUser(user);
    Stop();
    return images;
  }

  // A restamping of the started database (server stopped before and after).
  std::vector<PowerLossModel::Image> RecordRestamp(std::string& snapshot, double unsynced, uint32_t seed) {
    Start();
    uint32_t user = 99;
    EXPECT_EQ(LogOnOlga(user), 0u);
    snapshot = Snapshot("restamp");
    std::vector<PowerLossModel::Image> images = Record(
        snapshot, unsynced, seed, [&] { EXPECT_EQ(SrvRestoreTimestamps(user, "ROAD", "olga", 0), 0u); });
    SrvLogoffUser(user);
    Stop();
    return images;
  }

  FailingEnv env_;
};

TEST_F(ServiceDurability, EveryPowerLossDuringAStartOrARestampingLeavesADatabaseThatStarts) {
  const char* knob = std::getenv("QEL_POWER_LOSS_ROUNDS");
  const int rounds = knob != nullptr ? std::max(1, std::atoi(knob)) : 1;
  Stop();
  size_t steps = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    const double unsynced = round == 0 ? 0.0 : 0.5;
    const auto seed = static_cast<uint32_t>(round);
    // Every later second starts with other stamps than the last start's.
    std::string snapshot = Snapshot("start");
    std::vector<PowerLossModel::Image> images = RecordStart(snapshot, unsynced, seed);
    ExpectEveryImageStarts("start", snapshot, images);
    steps += images.size();

    // A start that recovers from a start cut in its middle.
    PutBack(snapshot, images[images.size() / 2]);
    const std::string interrupted = Snapshot("interrupted");
    std::vector<PowerLossModel::Image> recovering = RecordStart(interrupted, unsynced, seed + 1000);
    ExpectEveryImageStarts("recovering start", interrupted, recovering);
    steps += recovering.size();

    std::vector<PowerLossModel::Image> restamped = RecordRestamp(snapshot, unsynced, seed + 2000);
    ExpectEveryImageStarts("restamping", snapshot, restamped);
    steps += restamped.size();

    // The next round goes on from one of the moments of this one.
    std::mt19937 pick(seed);
    PutBack(snapshot, restamped[pick() % restamped.size()]);
  }
  RecordProperty("PowerLossSteps", static_cast<int>(steps));
  std::printf("power-loss sweep: %d round(s), %zu images started, each one clean\n", rounds, steps);
  Start();
}

TEST_F(ServiceDurability, AFailedCommitOfASequenceBlockReservesNothing) {
  uint32_t olga = 99;
  ASSERT_EQ(LogOnOlga(olga), 0u);
  uint32_t value = 0;
  env_.FailWrites(true);
  EXPECT_NE(SrvGetNextId(olga, "ORDERS", &value), 0u) << "handed out " << value;
  SrvLogoffUser(olga);
  Stop();
  env_.FailWrites(false);
  // The block was never reserved: a later server hands out its first value
  // once, and reserves the block then.
  Start();
  ASSERT_EQ(LogOnOlga(olga), 0u);
  ASSERT_EQ(SrvGetNextId(olga, "ORDERS", &value), 0u);
  EXPECT_EQ(value, 100u);
  DbDescMap reader;
  reader.SetHandle(olga);
  ASSERT_TRUE(reader.OpenDb("SYSDB", kSystemDb, 0, false));
  RdmTable row(&reader.GetDescRef("sysdb"), "SEQUENCIES");
  row.FieldByName("SEQ_NAME").SetString("ORDERS");
  ASSERT_TRUE(row.FindRecByKey("SEQ_NAME"));
  EXPECT_EQ(row.FieldByName("SEQ_ID").AsLong(), 121);
  SrvLogoffUser(olga);
}

TEST_F(ServiceDurability, TheStartRemovesWhatKilledWritersOfTheParameterFileLeft) {
  Stop();
  const auto age = [&](const std::string& name, int seconds) {
    std::ofstream(folder_ + name) << "<serverparams>";
    fs::last_write_time(folder_ + name, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  age("qelsrv.xml.Ab12Cd", 60);  // a killed writer's
  age("qelsrv.xml.young1", 0);   // perhaps a writer's that has not locked it yet
  age("qelsrv.xml.held99", 60);  // a writer's that still works on it
  age("qelsrv.xml.bak", 60);     // not a temporary file at all
  age("other.xml.Ab12Cd", 60);
  const int held = ::open((folder_ + "qelsrv.xml.held99").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Start();
  ::close(held);
  EXPECT_FALSE(fs::exists(folder_ + "qelsrv.xml.Ab12Cd"));
  for (const char* kept : {"qelsrv.xml.young1", "qelsrv.xml.held99", "qelsrv.xml.bak", "other.xml.Ab12Cd"}) {
    EXPECT_TRUE(fs::exists(folder_ + kept)) << kept;
  }
  // The parameter file itself is in use as ever.
  uint32_t olga = 99;
  EXPECT_EQ(LogOnOlga(olga), 0u);
  SrvLogoffUser(olga);
}

// A stand-in that takes the parameter file away once the last stamp of a
// start is synced: the save that marks the end of the restamping fails.
class ParameterFileVanishes final : public qel::FileWriteProbe {
 public:
  ParameterFileVanishes(std::string file, size_t syncs) : file_(std::move(file)), left_(syncs) {}
  void Written(const std::string&, uint64_t, const void*, uint32_t) override {}
  void Synced(const std::string&) override {
    if (left_ == 0 || --left_ != 0) return;
    fs::rename(file_, file_ + ".aside");
    fs::create_directory(file_);
  }
  void Replaced(const std::string&) override {}
  void PutBack() {
    fs::remove(file_);
    fs::rename(file_ + ".aside", file_);
  }

 private:
  std::string file_;
  size_t left_;
};

TEST_F(ServiceDurability, AnEndOfRestampingThatCannotBeMarkedIsLoggedAndCompletedLater) {
  size_t stamped = 0;
  for (const DataFile& f : Files(folder_)) stamped += f.exists && f.data ? 1 : 0;
  ASSERT_GT(stamped, 0u);
  ParameterFileVanishes probe(folder_ + "qelsrv.xml", stamped);
  qel::LockedFile::TEST_SetProbe(&probe);
  uint32_t olga = 99;
  EXPECT_NE(LogOnOlga(olga), 0u) << "the session cannot start without its parameters";
  qel::LockedFile::TEST_SetProbe(nullptr);
  probe.PutBack();
  const std::string log = ServerHost::ReadFile(folder_ + "qedbsrv.rdm");
  EXPECT_NE(log.find("Cannot mark the end of the start of ROAD"), std::string::npos) << log;
  // The marker still says the restamping runs: the next start completes it.
  EXPECT_EQ(Attribute("dbstartcheck").back(), '0');
  ASSERT_EQ(LogOnOlga(olga), 0u);
  EXPECT_EQ(Attribute("dbstartcheck").back(), '1');
  SrvLogoffUser(olga);
}

}  // namespace
}  // namespace qeltest
