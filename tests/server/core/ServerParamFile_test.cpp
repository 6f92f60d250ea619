/*
 * Checks how the server's XML parameter file is read, changed and saved, using real files in a
 * scratch folder. The tests write a text, open it through an object bound to a folder and an
 * element path, and look at both the status and the output, because a missing parameter may clear
 * the output or leave it alone. Changes are read back through a fresh object or as raw bytes,
 * which proves that they reached the disk and not just the object that made them. The failing save
 * runs in a forked child, so its lowered file-size limit cannot disturb the other tests.
 */
#include "server/core/ServerParamFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dictionary/ErrorCodes.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

// Several tests rely on details of this text: the empty debuglog, the number with a space before
// it and a letter after it, the order of the databases and the comment between them.
const char* const kSample =
    "<?xml version=\"1.0\"?>\n"
    "<serverparams>\n"
    "  <qelsrv synctimeout=\"2500\" debuglog=\"\" dbhome=\"/srv/db/\"/>\n"
    "  <databases>\n"
    "    <main regdbpath=\"/srv/db/main/\" reglmgrname=\"LM1\" regdbpages=\" -42x\"/>\n"
    "    <!-- a comment between databases -->\n"
    "    <sysdb regdbpath=\"/srv/db/sys/\"/>\n"
    "  </databases>\n"
    "</serverparams>\n";

class ServerParamFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qeltest::MakeScratchDir(); }
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before a test opens it.
  void Write(const std::string& text) { std::ofstream(dir_ + "qelsrv.xml", std::ios::binary) << text; }
  // A file that cannot be opened gives an empty string, not an error.
  std::string Read() const {
    std::ifstream in(dir_ + "qelsrv.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ServerParamFileTest, ReadsAttributesWithoutRegardToCase) {
  Write(kSample);
  // The element path ignores case as well as the attribute names do: QELSRV finds qelsrv, and
  // databases/MAIN finds main.
  ServerParamFile qelsrv(dir_, "QELSRV");
  std::string value;
  EXPECT_EQ(qelsrv.GetAttribute("SyncTimeout", value), SrvOk);
  EXPECT_EQ(value, "2500");
  ServerParamFile main(dir_, "databases/MAIN");
  EXPECT_EQ(main.GetAttributeStr("regDbPath", value), SrvOk);
  EXPECT_EQ(value, "/srv/db/main/");
  int32_t pages = 0;
  EXPECT_EQ(main.GetAttributeLong("regdbpages", pages), SrvOk);
  // The stored text is " -42x": the space in front is skipped and the number ends at the x.
  EXPECT_EQ(pages, -42);
}

TEST_F(ServerParamFileTest, MissingOrEmptyValuesAreMissingParameters) {
  Write(kSample);
  ServerParamFile qelsrv(dir_, "qelsrv");
  // The filler shows whether a call touches its output. An empty attribute and an absent one both
  // replace it with an empty string.
  std::string value = "kept";
  EXPECT_EQ(qelsrv.GetAttribute("debuglog", value), SrvErrNoParam);  // present but empty
  EXPECT_EQ(value, "");
  value = "kept";
  EXPECT_EQ(qelsrv.GetAttribute("archivehome", value), SrvErrNoParam);
  EXPECT_EQ(value, "");
  ServerParamFile unknown(dir_, "databases/nosuch");
  value = "kept";
  EXPECT_EQ(unknown.GetAttribute("regdbpath", value), SrvErrNoParam);
  EXPECT_EQ(value, "kept");  // a missing element leaves the output alone
  ServerParamFile other(dir_, "somethingelse");
  EXPECT_EQ(other.GetAttribute("regdbpath", value), SrvErrNoParam);
}

TEST_F(ServerParamFileTest, DamagedFilesGiveMissingParameters) {
  // The last text does hold a synctimeout, yet reading it fails: root, qelsrv and databases must
  // all be there before any attribute is given out.
  const char* const damaged[] = {
      "",                                                          // empty
      "<serverparams><qelsrv/><databases>",                        // cut short
      "<other><qelsrv/><databases/></other>",                      // wrong root
      "<serverparams><databases/></serverparams>",                 // no qelsrv
      "<serverparams><qelsrv synctimeout=\"1\"/></serverparams>",  // no databases
  };
  for (const char* text : damaged) {
    Write(text);
    ServerParamFile file(dir_, "qelsrv");
    std::string value;
    EXPECT_EQ(file.GetAttribute("synctimeout", value), SrvErrNoParam) << text;
    // Writing is refused with the same status.
    EXPECT_EQ(file.SetAttribute("synctimeout", "1"), SrvErrNoParam) << text;
  }
  std::filesystem::remove(dir_ + "qelsrv.xml");
  ServerParamFile missing(dir_, "qelsrv");
  EXPECT_EQ(missing.Load(), SrvErrNoParam);
}

TEST_F(ServerParamFileTest, SetAttributeSavesAtOnceAndKeepsOtherContent) {
  Write(kSample);
  {
    ServerParamFile qelsrv(dir_, "qelsrv");
    EXPECT_EQ(qelsrv.SetAttribute("ArchiveHome", "/srv/arch/\xE1"), SrvOk);
    // A second change through the same object must keep the first one; both are looked up below by
    // a new object.
    EXPECT_EQ(qelsrv.SetAttributeLong("synctimeout", -7), SrvOk);
  }
  ServerParamFile again(dir_, "qelsrv");
  std::string value;
  EXPECT_EQ(again.GetAttribute("archivehome", value), SrvOk);
  EXPECT_EQ(value, "/srv/arch/\xE1");  // single-byte texts pass through
  EXPECT_EQ(again.GetAttribute("synctimeout", value), SrvOk);
  EXPECT_EQ(value, "-7");
  EXPECT_NE(Read().find("a comment between databases"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "qelsrv.xml") << "left behind: " << entry.path();
  }
}

TEST_F(ServerParamFileTest, FailedSaveIsReportedAndLeavesTheFile) {
  Write(kSample);
  // A child whose file-size limit is too small for the new file cannot save,
  // whoever runs the test (root ignores permission bits).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default a write past the limit kills the process with SIGXFSZ. With the signal ignored
    // the write fails instead, and the save gets the chance to report it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    ServerParamFile qelsrv(dir_, "qelsrv");
    // The exit code carries the verdict, since a failed expectation in the child would not reach
    // the parent's test run. _exit skips the exit handlers and the buffers copied from the parent.
    _exit(qelsrv.SetAttribute("dbhome", "/elsewhere/") == SrvErrFileWrite ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(), kSample);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u) << "the temporary file is removed";
}

TEST_F(ServerParamFileTest, AddsListsAndRemovesDatabases) {
  Write(kSample);
  ServerParamFile file(dir_, "databases");
  EXPECT_EQ(file.AddDatabase("Work"), SrvOk);
  std::vector<std::string> names;
  EXPECT_EQ(ServerParamFile(dir_, "databases").ListDatabases(names), SrvOk);
  // The new name is stored in lower case and comes after the existing ones.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "sysdb", "work"}));
  EXPECT_EQ(ServerParamFile(dir_, "databases").RemoveDatabase("MAIN"), SrvOk);
  EXPECT_EQ(ServerParamFile(dir_, "databases").RemoveDatabase("main"), SrvErrNoParam);
  // Emptied so that the check does not depend on whether ListDatabases replaces or extends the
  // list.
  names.clear();
  EXPECT_EQ(ServerParamFile(dir_, "databases").ListDatabases(names), SrvOk);
  EXPECT_EQ(names, (std::vector<std::string>{"sysdb", "work"}));
}

TEST_F(ServerParamFileTest, ArchiveMarkersResetWhenSet) {
  Write(kSample);
  ServerParamFile file(dir_, "qelsrv");
  EXPECT_EQ(file.GetArchiveProcState(), SrvErrNoParam);
  EXPECT_EQ(file.GetState(), "");
  EXPECT_EQ(file.SetArchiveProcState(1), SrvOk);
  EXPECT_EQ(file.SetState(1), SrvOk);
  EXPECT_EQ(ServerParamFile(dir_, "qelsrv").GetArchiveProcState(), SrvOk);
  ServerParamFile after(dir_, "qelsrv");
  // Although 1 was passed to SetState, the state reads back as "0". The other marker's answer is a
  // status: SrvErrNoParam before it is set, SrvOk afterwards.
  EXPECT_EQ(after.GetState(), "0");
  EXPECT_EQ(after.GetArchiveProcState(), 0u);
}

}  // namespace
}  // namespace qel
