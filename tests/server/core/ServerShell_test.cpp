// The server as a host sees it: load and unload, the frame of the exports,
// the logs and the parameter exports, through the real libqeldb.so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "HeldApiMutex.h"
#include "hooks/TestHooks.h"
#include "platform/CodePage.h"
#include "support/ServerHost.h"

namespace {

using qeltest::ServerHost;

// Matches the level, date and time in front of a message, up to and including the blank after the
// dash, so the message text can be appended directly.
const std::string kStamp = R"(\[M\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} - )";
// The round brackets matter: with braces this would be a string of two characters, the one with
// code 67 and a dash.
const std::string kDashes(67, '-');

// The attributes are pasted in as they stand, so callers supply the quotes themselves. The two
// databases with a comment between them are what the service name test expects to find.
std::string Params(const std::string& qelsrvAttributes) {
  return "<serverparams><qelsrv " + qelsrvAttributes +
         "/><databases><main regdbpath=\"/x/main/\"/><!-- c --><sysdb/></databases></serverparams>";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ServerShell, LogsStartAndStopLines) {
  ServerHost host;
  // regex_match has to cover the whole log, so a single extra line at the start would fail the
  // test.
  EXPECT_TRUE(
      std::regex_match(host.ServerLog(), std::regex(kDashes + "\r\n" + kStamp + "Server started\\.\r\n")))
      << host.ServerLog();
  host.Unload();
  // The unload adds its lines to the same file; the dashes frame the run at both ends.
  EXPECT_TRUE(
      std::regex_match(host.ServerLog(), std::regex(kDashes + "\r\n" + kStamp + "Server started\\.\r\n" +
                                                    kStamp + "Server stopped\\.\r\n" + kDashes + "\r\n")))
      << host.ServerLog();
}

TEST(ServerShell, ExceptionInAnExportGives10064AndOneErrorLine) {
  struct Case {
    uint32_t kind;
    std::string line;
  };
  // Kind 1 is a standard exception, whose own text follows on a second line. Kind 2 is something
  // else, for which no text is known.
  const Case cases[] = {
      {1, "STL exception in TEST_ThrowInExport function.\r\n,   (thrown on purpose)"},
      {2, "Unhandled exception in TEST_ThrowInExport function.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ServerHost host("", "", qeltest::HooksLibraryPath());
    auto* thrower = QELDB_EXPORT(host, TEST_ThrowInExport);
    EXPECT_EQ(thrower(c.kind), 10064u);
    std::string log = host.ServerLog();
    EXPECT_EQ(Count(log, "[E] "), 1u) << log;
    // The expected line is plain text, so its dots and brackets get a backslash before it becomes
    // a regex: "(thrown" turns into "\(thrown". In the replacement, $& stands for the character
    // found.
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(\[E\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} - )" +
                                          std::regex_replace(c.line, std::regex(R"([.()])"), R"(\$&)"))))
        << log;
    // The mutex was released: the next call runs at once.
    EXPECT_EQ(QELDB_EXPORT(host, SrvisFalse)(3), 0u);
    // Kind 0 throws nothing, so the same export can also succeed after its own failure.
    EXPECT_EQ(thrower(0), 0u);
  }
}

TEST(ServerShell, ProgramExceptionIsReportedWithCodeAndLocation) {
  ServerHost host("", "", qeltest::HooksLibraryPath());
  EXPECT_EQ(QELDB_EXPORT(host, TEST_ThrowInExport)(3), 10064u);
  std::string log = host.ServerLog();
  EXPECT_EQ(Count(log, "[E] "), 1u) << log;
  // This source holds the Hungarian text as UTF-8 while the log is in code page 1250, so it is
  // converted before the search.
  std::string details = qel::Utf8ToCp1250(
      "\n-------------------------------------------------\nKiegészítő információk:\nHibakód:\t5\nModul:\t");
  EXPECT_NE(log.find(details), std::string::npos) << log;
  // Each dot in the second label stands for an accented letter, which is one byte in the log. The
  // line number is matched only as digits, so the hook may move within its source.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\nModul:\tTestHookExports\nElj.r.s:\tNULL\nSor:\t\d+)")))
      << log;
}

TEST(ServerShell, ApiMutexHeldByAnotherProcessTimesOut) {
  // The short timeout keeps the test quick, and debuglog 1 turns tracing on, without which the
  // empty debug log below would prove nothing.
  ServerHost host(Params("synctimeout=\"300\" debuglog=\"1\""));
  qeltest::HeldApiMutex holder;
  ASSERT_TRUE(holder.held);
  std::string logBefore = host.ServerLog();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QELDB_EXPORT(host, SrvisFalse)(0), 10054u);
  uint32_t user = 0;
  EXPECT_EQ(QELDB_EXPORT(host, SrvCreateDbHandler)(&user), 10054u);
  auto waited = std::chrono::steady_clock::now() - start;
  // The two calls wait one after the other, 300 ms each. The limit is 600 less 20 for timer
  // inaccuracy, so 580 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(2 * 300 - 20));
  EXPECT_EQ(host.ServerLog(), logBefore);  // nothing logged
  EXPECT_EQ(host.DebugLog(), "");          // nothing traced
  holder.Release();
  EXPECT_EQ(QELDB_EXPORT(host, SrvisFalse)(0), 0u);
  // Once the mutex is free the same export is traced, so its silence before came from the timeout.
  EXPECT_NE(host.DebugLog(), "");
}

TEST(ServerShell, WithoutASharedMutexCallsStaySerialisedInTheProcess) {
  ServerHost host("", "no/such/prefix",
                  qeltest::HooksLibraryPath());  // a prefix no shared segment can be named by
  std::string log = host.ServerLog();
  // The missing shared mutex is only a warning matter: the server starts and its exports still
  // answer.
  EXPECT_EQ(Count(log, "[W] "), 2u) << log;
  EXPECT_NE(log.find("The shared mutex qelbdsrv cannot be made"), std::string::npos) << log;
  EXPECT_EQ(QELDB_EXPORT(host, SrvisFalse)(0), 0u);
  EXPECT_EQ(QELDB_EXPORT(host, TEST_ThrowInExport)(1), 10064u);
  // The throwing call in between must give up the lock too, or this one could not run.
  EXPECT_EQ(QELDB_EXPORT(host, SrvisFalse)(0), 0u);
}

// A null pointer a call cannot do without is the caller's fault: 10050,
// with no error line, framed or not.
TEST(ServerShell, NullArgumentsGiveBadPointer) {
  ServerHost host;
  EXPECT_EQ(QELDB_EXPORT(host, SrvCreateDbHandler)(nullptr), 10050u);
  EXPECT_EQ(host.ServerLog().find("Unhandled exception"), std::string::npos);
  // 10014 is no slot number, yet the call gets as far as the pointer check with it.
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServiceNames)(10014, nullptr, nullptr, nullptr), 10050u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLog)(nullptr, 0), 10050u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogA)(10014, nullptr), 10050u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogGen)(nullptr), 10050u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServerTime)(0, nullptr), 10050u);
  EXPECT_EQ(host.ServerLog().find("[E]"), std::string::npos);
}

TEST(ServerShell, ReservesAtMostThirtyTwoSlots) {
  ServerHost host;
  auto* create = QELDB_EXPORT(host, SrvCreateDbHandler);
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetMaxuserLimit)(), 32u);
  for (uint32_t expected = 0; expected < 32; ++expected) {
    // The filler lies outside the slot numbers, so an output left unwritten cannot pass for a
    // slot.
    uint32_t user = 99;
    ASSERT_EQ(create(&user), 0u);
    EXPECT_EQ(user, expected);
  }
  uint32_t user = 99;
  EXPECT_EQ(create(&user), 10008u);
  // With the table full, the status is put into the output as well, so a caller must not take that
  // value for a slot.
  EXPECT_EQ(user, 10008u);
  // The limit itself is accepted and one more is refused, even though all 32 slots are reserved at
  // this point.
  EXPECT_EQ(QELDB_EXPORT(host, SrvInitUserTable)(33), 10008u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvInitUserTable)(32), 0u);
}

TEST(ServerShell, StubsAndSmallExports) {
  ServerHost host;
  // The numbers in this run of calls only fill the parameter lists; the answer expected from each
  // is the same 10038.
  EXPECT_EQ(QELDB_EXPORT(host, SrvRefreshUser)(1), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvInitQueryList)(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetQueryList)(1, 2, 3, 4, 5, 6, 7), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvSortQueryList)(1, 2, 3, 4, 5, 6, 7, 8), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvDestroyQueryList)(1, 2, 3), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvConnect)(1, 2), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetEventPtr)(1, 2), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetEventCookie)(1, 2), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetStatuses)(1, 2, 3), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvRemoteParams)(1, 2, 3, 4, 5), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvUserLogon)(1, 2), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetOpenMode)(1, 2, 3, 4, 5), 10038u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvInitUser)(1, 2, 3, 4), 10038u);
  // The first slot, the last slot and a number outside the table all get the same answer.
  for (uint32_t user : {0u, 31u, 10014u}) EXPECT_EQ(QELDB_EXPORT(host, SrvisFalse)(user), 0u);
  int64_t now = 0;
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServerTime)(10014, &now), 0u);
  // Two seconds leave room for the clock to tick between the export's reading and this one.
  EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 2);
  EXPECT_EQ(QELDB_EXPORT(host, SrvFreePtr)(nullptr), 0u);
  // SrvFreePtr takes a block from malloc, and null does no harm.
  EXPECT_EQ(QELDB_EXPORT(host, SrvFreePtr)(std::malloc(10)), 0u);
  EXPECT_EQ(host.DebugLog(), "");  // debuglog is 0 without a parameter file
}

TEST(ServerShell, LogExportsRouteByUser) {
  ServerHost host;
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogA)(10014, "general line\r\n"), 0u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogA)(5, "free slot line\r\n"),
            0u);  // a free slot logs to the general log
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLog)("no user line\r\n", 0), 0u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogGen)("raw "), 0u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogGen)("text\n"), 0u);
  std::string log = host.ServerLog();
  for (const char* line : {"general line\r\n", "free slot line\r\n", "no user line\r\n"}) {
    EXPECT_TRUE(std::regex_search(log, std::regex(kStamp + line))) << line;
  }
  // SrvServerLogGen adds neither stamp nor line end: the two calls join into "raw text\n", and the
  // line break in front belongs to the entry before.
  EXPECT_NE(log.find("\r\nraw text\n"), std::string::npos);
}

TEST(ServerShell, AServerLogPastTwoGiBTakesMoreLines) {
  ServerHost host;
  const std::string path = host.Home() + "qedbsrv.rdm";
  // 2 GiB plus 200 MiB is 2357198848 bytes, beyond the 2147483647 that a signed 32-bit offset can
  // hold.
  const off_t size = (2LL << 30) + (200LL << 20);
  // A sparse file: no disk space is taken.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  EXPECT_EQ(QELDB_EXPORT(host, SrvServerLogA)(10014, "past the mark\r\n"), 0u);
  std::ifstream in(path, std::ios::binary);
  // Reading starts at the old end, so only what the export appended is loaded. The full match
  // below then shows that it was one line at exactly that place.
  in.seekg(size);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_match(tail, std::regex(kStamp + "past the mark\r\n"))) << tail;
  // Emptied again, so that a later read of the log does not have to take in more than 2 GiB.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
}

TEST(ServerShell, ServiceNamesListTheDatabasesUpperCase) {
  ServerHost host(Params(""));
  auto* names = QELDB_EXPORT(host, SrvGetServiceNames);
  char* block = nullptr;
  uint32_t size = 0, count = 0;
  ASSERT_EQ(names(10014, &block, &size, &count), 0u);
  // Each name counts with its closing zero: 5 bytes for MAIN and 6 for SYSDB.
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(count, 2u);
  // The explicit lengths are needed because both texts contain zeros, at which a plain C string
  // would end.
  EXPECT_EQ(std::string(block, size), std::string("MAIN\0SYSDB\0", 11));
  // The block belongs to the caller and goes back through the library's own SrvFreePtr.
  QELDB_EXPORT(host, SrvFreePtr)(block);
  // A user handle in the table asks for the right; a slot without a session has none.
  EXPECT_EQ(names(0, &block, &size, &count), 10066u);
}

TEST(ServerShell, ServiceNamesWithoutParameterFile) {
  ServerHost host;
  // All three outputs start with values that are not zero, so the checks show that the failed call
  // resets them. This pointer must not be followed.
  char* block = reinterpret_cast<char*>(1);
  uint32_t size = 5, count = 5;
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServiceNames)(10014, &block, &size, &count), 10059u);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);
}

TEST(ServerShell, ParameterExportsNeedAUserInUse) {
  ServerHost host(Params("dbhome=\"/db/\""));
  char* value = nullptr;
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServerParam)(10014, "dbhome", &value), 10014u);
  // Slot 3 exists but nobody is logged on to it, which gives 10035; a number outside the table
  // gives 10014.
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServerParam)(3, "dbhome", &value), 10035u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetServerParam)(3, "dbhome", "/other/"), 10035u);
  // The refused write must not have reached the file.
  EXPECT_NE(ServerHost::ReadFile(host.Home() + "qelsrv.xml").find("/db/"), std::string::npos);
}

// The call line and the timing line of the debug log.
std::regex CallLine(const std::string& user, const std::string& function, const std::string& names,
                    const std::string& numbers) {
  char padded[128];
  // The blanks that fill the names up to 40 characters stand inside the brackets. Longer texts
  // would be cut at 127 characters in all, and dots in the arguments match any character.
  std::snprintf(padded, sizeof padded, " %-16s : %-25s \\[%-40s\\]\\[%s\\]\r\n", user.c_str(),
                function.c_str(), names.c_str(), numbers.c_str());
  return std::regex("\r\n" + kStamp + padded);
}

std::regex TimingLine(const std::string& function, uint32_t result) {
  char padded[128];
  // The single blank is widened to 42, which places the function name in column 43. The time has
  // one digit before the point, so a call of ten seconds or more would not match.
  std::snprintf(padded, sizeof padded, "%42s%-25s returned with %u in \\d\\.\\d{4} sec\r\n", " ",
                function.c_str(), result);
  return std::regex(padded);
}

TEST(ServerShell, DebugLogBitsSelectTheTracedCalls) {
  struct Case {
    const char* debuglog;
    bool createTraced;   // operation 97: connections (8)
    bool namesTraced;    // operation 86: information (32)
    bool isFalseTraced;  // operation 32: no category
  };
  // The values are added bits: 40 is 8 + 32 and traces both categories. 1 traces all three calls,
  // even the one without a category, while 2 and 512 select none of them.
  const Case cases[] = {
      {"0", false, false, false}, {"1", true, true, true},   {"8", true, false, false},
      {"32", false, true, false}, {"40", true, true, false}, {"512", false, false, false},
      {"2", false, false, false},
  };
  for (const Case& c : cases) {
    ServerHost host(Params(std::string("debuglog=\"") + c.debuglog + "\""));
    uint32_t user = 0;
    char* block = nullptr;
    uint32_t size = 0, count = 0;
    ASSERT_EQ(QELDB_EXPORT(host, SrvCreateDbHandler)(&user), 0u);
    ASSERT_EQ(QELDB_EXPORT(host, SrvGetServiceNames)(10014, &block, &size, &count), 0u);
    QELDB_EXPORT(host, SrvFreePtr)(block);
    ASSERT_EQ(QELDB_EXPORT(host, SrvisFalse)(1), 0u);
    std::string log = host.DebugLog();
    // These are the fillers for database, table and field in a call that names none; the matching
    // numbers show as -1.
    const std::string names = "_________._________._________";
    EXPECT_EQ(std::regex_search(log, CallLine("SRV_INIT", "SrvCreateDbHandler", names, "-1.-1.-1")),
              c.createTraced)
        << c.debuglog << "\n"
        << log;
    EXPECT_EQ(std::regex_search(log, TimingLine("SrvCreateDbHandler", 0)), c.createTraced) << c.debuglog;
    EXPECT_EQ(std::regex_search(log, CallLine("SRV_INIT", "SrvGetServiceNames", names, "-1.-1.-1")),
              c.namesTraced)
        << c.debuglog;
    EXPECT_EQ(std::regex_search(log, TimingLine("SrvGetServiceNames", 0)), c.namesTraced) << c.debuglog;
    EXPECT_EQ(log.find("SrvisFalse") != std::string::npos, c.isFalseTraced) << c.debuglog;
    // The flags add up as 0 or 1. With debuglog 1 the sum is 3 although four exports were called,
    // because SrvFreePtr writes no timing line.
    int expected = c.createTraced + c.namesTraced + c.isFalseTraced;
    EXPECT_EQ(static_cast<int>(Count(log, " returned with ")), expected) << c.debuglog;
  }
}

TEST(ServerShell, TraceLineShowsTheExtraTextOfItsCodes) {
  ServerHost host(Params("debuglog=\"1\""));
  char* value = nullptr;
  // A call that fails its check is traced too.
  EXPECT_EQ(QELDB_EXPORT(host, SrvGetServerParam)(10014, "dbhome", &value), 10014u);
  EXPECT_EQ(QELDB_EXPORT(host, SrvSetServerParam)(10014, "dbhome", "/x/"), 10014u);
  std::string log = host.DebugLog();
  // The parameter's name takes the place of the database, table and field, and SRV_INIT stands
  // where a user's name would be, since 10014 is no slot.
  EXPECT_TRUE(std::regex_search(log, CallLine("SRV_INIT", "SrvGetServerParam", "dbhome", "-1.-1.-1"))) << log;
  EXPECT_TRUE(std::regex_search(log, TimingLine("SrvGetServerParam", 10014)));
  // Code 109 keeps its extra text without showing it.
  EXPECT_TRUE(std::regex_search(
      log, CallLine("SRV_INIT", "SrvSetServerParam", "_________._________._________", "-1.-1.-1")))
      << log;
}

}  // namespace
