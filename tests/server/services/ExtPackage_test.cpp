// Plug-in libraries through the loaded library: registered libraries opened
// from the home folder, called on a worker and through the synchronous
// wrapper, closed; unregistered ones never loaded; versions and InitDll
// failures refused and unloaded; a log-off during a running call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "include/qeldb.h"
#include "support/LibraryHost.h"
#include "tests/server/services/plugin/QelExtPluginCounts.h"

namespace qeltest {
namespace {

// Drives the server's plug-in calls from outside and checks both sides of each: the status and
// output the caller sees, and the counters and load state of the plug-in itself. The fixture puts
// library files in place and registers them in SYSDB; a test then opens a library, calls it and
// closes it through exported functions looked up by name. A worker call leaves its results in a
// block that may be read only after the thread has been waited for. The dynamic loader is the
// shared state: a leftover handle would keep a library loaded and spoil later checks.
constexpr size_t kCallStatusWord = 4;
// The block is indexed as an array of uintptr_t, so with 8-byte pointers word 22 starts at byte
// 176. These indexes must follow the server's layout of the block; the compiler cannot check them.
constexpr size_t kCallLengthWord = 22;
constexpr size_t kCallOutputWord = 24;

class ExtPackageTest : public LibraryHost {
 protected:
  void SetUp() override {
    LibraryHost::SetUp();
    const std::string tools = ToolsDir();
    namespace fs = std::filesystem;
    fs::create_directories(road_.Home() + "plugins");
    // Real copies, not links: the loader recognises a library by its file, so two names for one
    // file would count as one library and Loaded() could not tell them apart. The file ends in .so
    // although it is registered as .dll below.
    fs::copy_file(tools + "/QelExtPlugin.so", road_.Home() + "QelExtPlugin.so");
    fs::copy_file(tools + "/QelExtPluginInit3.so", road_.Home() + "plugins/QelExtPluginInit3.so");
    fs::copy_file(tools + "/QelExtPlugin.so", road_.Home() + "QelWrongVersion.so");
    fs::copy_file(tools + "/QelExtPlugin.so", road_.Home() + "QelUnregistered.so");
    fs::copy_file(tools + "/QelExtPluginNoVersion.so", road_.Home() + "QelNoVersion.so");
    fs::copy_file(tools + "/QelExtPluginNoVersion.so", road_.Home() + "QelNoVersionZero.so");
    // Outside the home folder: registered, but never loaded from there.
    // (A short absolute name, to fit EXTDLL.NAME.)
    outside_ = "/tmp/qelout" + std::to_string(::getpid()) + ".so";
    // copy_file throws when the target exists, so a leftover of a killed run with the same process
    // id has to go first.
    fs::remove(outside_);
    fs::copy_file(tools + "/QelExtPlugin.so", outside_);

    DbDescMap writer;
    writer.SetHandle(user_);
    // A fatal failure here ends SetUp and gtest skips the test body, but TearDown still runs and
    // removes the outside copy.
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    RdmTable dll(&writer.GetDescRef("sysdb"), "EXTDLL");
    // The same binary stands behind ids 1, 3 and 4. Id 3 differs from 1 only in the last part, 5
    // against 4, so its refusal shows that the build number is compared too.
    const struct {
      int32_t id;
      std::string name;
      int32_t version[4];
    } libraries[] = {
        {1, "QelExtPlugin.dll", {1, 2, 3, 4}},
        {2, "plugins\\QelExtPluginInit3.so", {1, 2, 3, 4}},
        {3, "QelWrongVersion.so", {1, 2, 3, 5}},
        {4, outside_, {1, 2, 3, 4}},
        {5, "../QelEscape.so", {1, 2, 3, 4}},
        // A library without a version reads as -1.-1.-1.-1.
        {6, "QelNoVersion.so", {-1, -1, -1, -1}},
        {7, "QelNoVersionZero.so", {0, 0, 0, 0}},
    };
    for (const auto& l : libraries) {
      dll.ClearRecord();
      dll.FieldByName("DLLID").SetLong(l.id);
      dll.FieldByName("NAME").SetString(l.name.c_str());
      const char* fields[] = {"VERMAJOR", "VERMINOR", "VERSUB", "VERBUILD"};
      for (int i = 0; i < 4; ++i) dll.FieldByName(fields[i]).SetLong(l.version[i]);
      dll.NewRec();
    }
    RdmTable functions(&writer.GetDescRef("sysdb"), "EXTFUNC");
    // All of these belong to library 1 and get the ids 10 to 16. NotExported has a row here but no
    // function in the library, while the tests also ask for names that have no row at all.
    const char* names[] = {"Reverse", "FailWithOutput", "Nothing",    "Throw",
                           "Slow",    "NotExported",    "EmptyOutput"};
    int32_t id = 10;
    for (const char* name : names) {
      functions.ClearRecord();
      functions.FieldByName("FNCID").SetLong(id++);
      functions.FieldByName("DLLID").SetLong(1);
      functions.FieldByName("NAME").SetString(name);
      functions.NewRec();
    }
  }

  // F is a function type, taken with decltype from the declaration in the header. Nothing checks
  // that it belongs to the name, so both must be changed together.
  template <class F>
  F* Export(const char* name) {
    return LoadedSymbol<F>(name);
  }
  uint32_t Open(const char* name) {
    return Export<decltype(SrvOpenExtPackage)>("SrvOpenExtPackage")(user_, name);
  }
  uint32_t Close(const char* name) {
    return Export<decltype(SrvCloseExtPackage)>("SrvCloseExtPackage")(user_, name);
  }

  // The plug-in's own counters, read from the copy the server loaded.
  QelTestCounts Counts(const std::string& file = "QelExtPlugin.so") {
    void* library = ::dlopen((road_.Home() + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return QelTestCounts{};
    auto* get = reinterpret_cast<QelTestCounts (*)()>(::dlsym(library, "QelTestGetCounts"));
    QelTestCounts counts = get();
    ::dlclose(library);
    return counts;
  }
  // Asks without loading. The reference gained by a successful probe is dropped at once, or the
  // probe itself would keep the library in memory.
  bool Loaded(const std::string& path) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) ::dlclose(library);
    return library != nullptr;
  }

  struct CallResult {
    // 99 is a status no test expects, so a result that was never filled in cannot pass for a
    // success.
    uint32_t status = 99;
    std::string output;
    uint32_t length = 0;
  };
  // SrvCallExtFnc on a worker, waited for.
  CallResult CallOnWorker(const char* library, const char* function, const std::string& input) {
    void* block = nullptr;
    uint32_t length = static_cast<uint32_t>(input.size());
    QelThread* thread = nullptr;
    uint32_t request = 0;
    CallResult r;
    r.status = Export<decltype(SrvCallExtFnc)>("SrvCallExtFnc")(user_, library, function, input.data(),
                                                                &block, &length, &thread, &request);
    // Refused before a worker ran: there is no block to read, and the length stays 0. A refusal
    // with the input's length therefore came from the worker.
    if (r.status != 0) return r;
    EXPECT_EQ(Export<decltype(QelWaitThread)>("QelWaitThread")(thread, 0xFFFFFFFF), 0u);
    Export<decltype(QelCloseThread)>("QelCloseThread")(thread);
    const auto* words = static_cast<const uintptr_t*>(block);
    r.status = static_cast<uint32_t>(words[kCallStatusWord]);
    r.length = static_cast<uint32_t>(words[kCallLengthWord]);
    // The output is an allocation apart from the block. Its address is taken and its bytes copied
    // before either is freed.
    void* output = reinterpret_cast<void*>(words[kCallOutputWord]);
    if (output != nullptr) r.output.assign(static_cast<const char*>(output), r.length);
    auto* freePtr = Export<decltype(SrvFreePtr)>("SrvFreePtr");
    freePtr(output);
    freePtr(block);
    return r;
  }

  void TearDown() override {
    std::filesystem::remove(outside_);
    LibraryHost::TearDown();
  }

  std::string ServerLogOf() const { return ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm"); }

  std::string outside_;
};

TEST_F(ExtPackageTest, RegisteredLibraryIsOpenedCalledAndClosed) {
  ASSERT_EQ(Open("QelExtPlugin.dll"), 0u);
  QelTestCounts counts = Counts();
  EXPECT_EQ(counts.inits, 1);
  EXPECT_EQ(counts.lastUser, user_);
  EXPECT_NE(counts.lastHost, 0u);
  // Once per manager, whatever the letter case.
  EXPECT_EQ(Open("qelextplugin.DLL"), 10020u);

  CallResult r = CallOnWorker("QelExtPlugin.dll", "Reverse", "abcde");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.output, "edcba");
  // The plug-in got its own buffer back once, although the caller frees an output as well: what
  // the caller receives is the server's copy.
  EXPECT_EQ(Counts().deletes, 1);

  // The synchronous wrapper of the table classes runs the same job.
  void* output = nullptr;
  // In and out: the input's length going in, the output's coming back. The lower-case "reverse"
  // also shows that function names ignore case.
  uint32_t length = 3;
  EXPECT_EQ(
      qel::ServerFunctionTable.pfCallExtFnc(user_, "QelExtPlugin.dll", "reverse", "xyz", &output, &length),
      0u);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(output), length), "zyx");
  qel::ServerFunctionTable.pfFreePtr(output);

  EXPECT_EQ(Close("QELEXTPLUGIN.dll"), 0u);
  EXPECT_FALSE(Loaded(road_.Home() + "QelExtPlugin.so"));
  EXPECT_EQ(Close("QelExtPlugin.dll"), 10002u);
  EXPECT_EQ(CallOnWorker("QelExtPlugin.dll", "Reverse", "ab").status, 10002u);
}

TEST_F(ExtPackageTest, FunctionOutcomesReachTheCaller) {
  ASSERT_EQ(Open("QelExtPlugin.dll"), 0u);
  struct Case {
    const char* function;
    uint32_t status;
    const char* output;
    uint32_t length;
    int deletes;  // ExtDelete calls after the call
  };
  // The order matters, because the plug-in's counter runs on from case to case: the first case
  // raises deletes to 1 and no later one adds to it. The input "1234" is why an untouched length
  // reads 4. The last two names have 31 and 32 characters: the first fits and is merely not found,
  // the second is too long.
  const Case cases[] = {
      // A failing function's buffer still goes back; the caller gets nothing.
      {"FailWithOutput", 7, "", 0, 1},
      // No output: the input length comes back as it was.
      {"Nothing", 0, "", 4, 1},
      // An output of length 0 is none: nothing to copy, nothing to release.
      {"EmptyOutput", 0, "", 0, 1},
      {"Throw", 10016, "", 0, 1},
      // Not found: nothing is called, the length stays.
      {"NotExported", 10002, "", 4, 1},
      {"NoSuchFunction", 10002, "", 4, 1},
      // Names that the block cannot hold are refused by the worker.
      {"AFunctionNameOfThirtyOneLetters", 10002, "", 4, 1},
      {"AFunctionNameOfThirtyOneLetters!", 10049, "", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    CallResult r = CallOnWorker("QelExtPlugin.dll", c.function, "1234");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(Counts().deletes, c.deletes);
  }
  EXPECT_NE(ServerLogOf().find("Plugin: QelExtPlugin.dll.Throw exec stopped errorcode = 10016."),
            std::string::npos);
}

// The files behind the first two names are copies of the library that opens elsewhere, so only
// registration and place can explain the refusals.
TEST_F(ExtPackageTest, UnregisteredOrMisplacedLibrariesAreNeverLoaded) {
  EXPECT_EQ(Open("QelUnregistered.so"), 10002u);
  EXPECT_FALSE(Loaded(road_.Home() + "QelUnregistered.so"));
  // Registered, but outside the home folder: refused before any load.
  EXPECT_EQ(Open(outside_.c_str()), 10002u);
  EXPECT_FALSE(Loaded(outside_));
  EXPECT_EQ(Open("../QelEscape.so"), 10002u);
  EXPECT_NE(ServerLogOf().find("Can not load plugin: " + outside_ + "."), std::string::npos);
}

TEST_F(ExtPackageTest, ALibraryWithoutAVersionIsTheOneRegisteredWithout) {
  EXPECT_EQ(Open("QelNoVersion.so"), 0u);
  EXPECT_EQ(Open("QelNoVersionZero.so"), 10043u);
  EXPECT_FALSE(Loaded(road_.Home() + "QelNoVersionZero.so"));
  EXPECT_EQ(Close("QelNoVersion.so"), 0u);
}

TEST_F(ExtPackageTest, AClientWithoutASystemDatabaseIsToldWhyNoLibraryOpens) {
  const std::string dictionary = road_.Folder() + "SYSDB.dbd";
  // The dictionary is missing only while this client logs on. It is back before the open, so 10004
  // shows that the session keeps the outcome of its log-on and does not try SYSDB again.
  std::filesystem::rename(dictionary, dictionary + ".away");
  const uint32_t user = road_.InternalClient("NOSYS");
  std::filesystem::rename(dictionary + ".away", dictionary);
  EXPECT_NE(ServerLogOf().find("Plugins: cannot open SYSDB ("), std::string::npos) << ServerLogOf();
  EXPECT_EQ(Export<decltype(SrvOpenExtPackage)>("SrvOpenExtPackage")(user, "QelExtPlugin.dll"), 10004u);
  road_.SrvLogoffUser(user);
}

TEST_F(ExtPackageTest, RefusedLibrariesAreUnloaded) {
  EXPECT_EQ(Open("QelWrongVersion.so"), 10043u);
  EXPECT_FALSE(Loaded(road_.Home() + "QelWrongVersion.so"));
  // 3 is the plug-in's own InitDll result, handed through unchanged. The log names the library as
  // registered, backslash included, not by its path on disk.
  EXPECT_EQ(Open("plugins\\QelExtPluginInit3.so"), 3u);
  EXPECT_FALSE(Loaded(road_.Home() + "plugins/QelExtPluginInit3.so"));
  const std::string log = ServerLogOf();
  EXPECT_NE(log.find("Plugin: QelWrongVersion.so inititalizitaion stopped errorcode = 10043."),
            std::string::npos);
  EXPECT_NE(log.find("Plugin: plugins\\QelExtPluginInit3.so inititalizitaion stopped errorcode = 3."),
            std::string::npos);
  // Opening again starts from nothing: no second copy stays behind.
  EXPECT_EQ(Open("QelWrongVersion.so"), 10043u);
  EXPECT_FALSE(Loaded(road_.Home() + "QelWrongVersion.so"));
}

// Holds a call inside the plug-in, logs its user off, then lets the call finish. Waiting for
// slowEntered makes sure that the close and the log-off meet a function that is really running.
TEST_F(ExtPackageTest, LogoffDuringARunningCallUnloadsNothingUnderIt) {
  ASSERT_EQ(Open("QelExtPlugin.dll"), 0u);
  void* block = nullptr;
  uint32_t length = 0;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  ASSERT_EQ(Export<decltype(SrvCallExtFnc)>("SrvCallExtFnc")(user_, "QelExtPlugin.dll", "Slow", nullptr,
                                                             &block, &length, &thread, &request),
            0u);
  while (!Counts().slowEntered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The user is busy with its call: the close is refused (10000).
  EXPECT_EQ(Close("QelExtPlugin.dll"), 10000u);
  EXPECT_EQ(road_.SrvLogoffUser(user_), 0u);
  EXPECT_EQ(Counts().deinits, 0);
  void* release = nullptr;
  {
    void* library = ::dlopen((road_.Home() + "QelExtPlugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // This proves the library is still loaded; the deinits check above would also read 0 if it
    // were gone.
    ASSERT_NE(library, nullptr);
    release = ::dlsym(library, "QelTestReleaseSlow");
    // Slow returns only after this. The handle is closed within this scope, so that the test holds
    // no reference when it later waits for the unload.
    reinterpret_cast<void (*)()>(release)();
    ::dlclose(library);
  }
  ASSERT_EQ(Export<decltype(QelWaitThread)>("QelWaitThread")(thread, 0xFFFFFFFF), 0u);
  Export<decltype(QelCloseThread)>("QelCloseThread")(thread);
  // The block and its output outlive the log-off; the caller still reads and frees them.
  const auto* words = static_cast<const uintptr_t*>(block);
  EXPECT_EQ(words[kCallStatusWord], 0u);
  void* output = reinterpret_cast<void*>(words[kCallOutputWord]);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(output), 5), "alive");
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(output);
  Export<decltype(SrvFreePtr)>("SrvFreePtr")(block);
  // The worker was the last holder: the library goes once it has let go.
  for (int i = 0; i < 2000 && Loaded(road_.Home() + "QelExtPlugin.so"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(Loaded(road_.Home() + "QelExtPlugin.so"));
  // The old user_ was logged off above, so the fixture gets a live one before TearDown.
  user_ = road_.Client("AGAIN");
}

}  // namespace
}  // namespace qeltest
