// The named mutex across real processes: time-out while another process holds
// it, hand-over when the holder dies, recursion, and the shared segment's
// checks.
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A forked child that runs one function and exits with its result; the two
// pipes let parent and child wait for each other's steps.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) std::abort();
    pid_ = ::fork();
    // Each side keeps only its own ends, so a side that has gone reads as EOF.
    if (pid_ == 0) {
      CloseEnd(toParent_[0]);
      CloseEnd(toChild_[1]);
      ::_exit(body(*this));
    }
    CloseEnd(toParent_[1]);
    CloseEnd(toChild_[0]);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    CloseEnd(toParent_[0]);
    CloseEnd(toChild_[1]);
  }

  void TellParent() { Send(toParent_[1]); }
  bool HearFromParent() { return Receive(toChild_[0]); }
  void TellChild() { Send(toChild_[1]); }
  bool HearFromChild() { return Receive(toParent_[0]); }

  void Kill() { ::kill(pid_, SIGKILL); }
  // The exit code, or -signal when a signal ended it.
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1000;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  static void CloseEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  static void Send(int fd) { (void)!::write(fd, "x", 1); }
  static bool Receive(int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
  }
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class NamedMutexTest : public testing::Test {
 protected:
  void SetUp() override {
    // Parallel test processes must not meet in one mutex.
    std::string prefix = "qeltest-" + std::to_string(::getpid()) + "-";
    ::setenv("QELDB_IPC_PREFIX", prefix.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"qelbdsrv", "qelbdsrvA"}) NamedMutex::Remove(name);
    ::unsetenv("QELDB_IPC_PREFIX");
  }

  static std::unique_ptr<NamedMutex> MustOpen(const char* name) {
    int err = -1;
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open(name, &err);
    EXPECT_NE(mutex, nullptr) << "errno " << err;
    EXPECT_EQ(err, 0);
    return mutex;
  }
};

TEST_F(NamedMutexTest, TimesOutWhileAnotherProcessHoldsIt) {
  Child holder([](Child& self) {
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open("qelbdsrv");
    if (!mutex || mutex->Lock(NamedMutex::kInfinite) != MutexWait::Acquired) return 1;
    self.TellParent();
    self.HearFromParent();
    return mutex->Unlock() == 0 ? 0 : 2;
  });
  ASSERT_TRUE(holder.HearFromChild());

  std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrv");
  ASSERT_NE(mutex, nullptr);
  steady_clock::time_point start = steady_clock::now();
  EXPECT_EQ(mutex->Lock(200), MutexWait::TimedOut);
  EXPECT_GE(steady_clock::now() - start, milliseconds(190));
  EXPECT_EQ(mutex->Lock(0), MutexWait::TimedOut);

  holder.TellChild();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(mutex->Lock(5000), MutexWait::Acquired);
  EXPECT_EQ(mutex->Unlock(), 0);
}

TEST_F(NamedMutexTest, WaiterGetsTheMutexWhenTheHolderDies) {
  Child holder([](Child& self) {
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open("qelbdsrv");
    // Held twice over: the death must release every hold.
    if (!mutex || mutex->Lock(1000) != MutexWait::Acquired || mutex->Lock(1000) != MutexWait::Acquired)
      return 1;
    self.TellParent();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holder.HearFromChild());

  std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrv");
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(mutex->Lock(0), MutexWait::TimedOut);
  // The waiter is already blocked when the holder is killed.
  std::thread killer([&holder] {
    std::this_thread::sleep_for(milliseconds(100));
    holder.Kill();
  });
  MutexWait got = mutex->Lock(30000);
  killer.join();
  EXPECT_EQ(holder.Wait(), -SIGKILL);
  ASSERT_EQ(got, MutexWait::Abandoned);
  EXPECT_EQ(mutex->Unlock(), 0);

  // Consistent again: an ordinary lock for this process and for the next one.
  EXPECT_EQ(mutex->Lock(0), MutexWait::Acquired);
  EXPECT_EQ(mutex->Unlock(), 0);
  Child next([](Child&) {
    std::unique_ptr<NamedMutex> again = NamedMutex::Open("qelbdsrv");
    if (!again || again->Lock(1000) != MutexWait::Acquired) return 1;
    return again->Unlock();
  });
  EXPECT_EQ(next.Wait(), 0);
}

TEST_F(NamedMutexTest, ThreadThatEndsHoldingItAbandonsIt) {
  std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrvA");
  ASSERT_NE(mutex, nullptr);
  std::thread([&mutex] { EXPECT_EQ(mutex->Lock(1000), MutexWait::Acquired); }).join();
  EXPECT_EQ(mutex->Lock(1000), MutexWait::Abandoned);
  EXPECT_EQ(mutex->Unlock(), 0);
}

TEST_F(NamedMutexTest, RecursiveForItsHolderOnly) {
  std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrv");
  std::unique_ptr<NamedMutex> second = MustOpen("qelbdsrv");  // a second handle of the same mutex
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(mutex->Lock(0), MutexWait::Acquired);
  ASSERT_EQ(second->Lock(0), MutexWait::Acquired);
  MutexWait otherThread = MutexWait::Failed;
  std::thread([&] { otherThread = mutex->Lock(50); }).join();
  EXPECT_EQ(otherThread, MutexWait::TimedOut);

  EXPECT_EQ(mutex->Unlock(), 0);
  Child stillHeld([](Child&) {
    std::unique_ptr<NamedMutex> m = NamedMutex::Open("qelbdsrv");
    return m && m->Lock(0) == MutexWait::TimedOut ? 0 : 1;
  });
  EXPECT_EQ(stillHeld.Wait(), 0);
  EXPECT_EQ(second->Unlock(), 0);
  EXPECT_EQ(second->Unlock(), EPERM);  // no hold left
  Child nowFree([](Child&) {
    std::unique_ptr<NamedMutex> m = NamedMutex::Open("qelbdsrv");
    return m && m->Lock(0) == MutexWait::Acquired ? 0 : 1;
  });
  EXPECT_EQ(nowFree.Wait(), 0);
}

TEST_F(NamedMutexTest, NamesAreKeptApartByThePrefix) {
  EXPECT_EQ(NamedMutex::SegmentName("qelbdsrv"), "/qeltest-" + std::to_string(::getpid()) + "-qelbdsrv");
  std::unique_ptr<NamedMutex> api = MustOpen("qelbdsrv");
  std::unique_ptr<NamedMutex> link = MustOpen("qelbdsrvA");
  ASSERT_EQ(api->Lock(0), MutexWait::Acquired);
  Child other([](Child&) {
    std::unique_ptr<NamedMutex> sameName = NamedMutex::Open("qelbdsrv");
    std::unique_ptr<NamedMutex> otherName = NamedMutex::Open("qelbdsrvA");
    if (!sameName || sameName->Lock(0) != MutexWait::TimedOut) return 1;
    if (!otherName || otherName->Lock(0) != MutexWait::Acquired) return 2;
    ::setenv("QELDB_IPC_PREFIX", "qeltest-elsewhere-", 1);
    std::unique_ptr<NamedMutex> otherPrefix = NamedMutex::Open("qelbdsrv");
    int rc = otherPrefix && otherPrefix->Lock(0) == MutexWait::Acquired ? 0 : 3;
    NamedMutex::Remove("qelbdsrv");
    return rc;
  });
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(api->Unlock(), 0);
}

TEST_F(NamedMutexTest, BadNamesAreRefused) {
  const std::string tooLong(300, 'n');
  for (const std::string& name : {std::string(), std::string("a/b"), tooLong, std::string("a\0b", 3)}) {
    int err = 0;
    EXPECT_EQ(NamedMutex::Open(name, &err), nullptr);
    EXPECT_EQ(err, EINVAL);
  }
  ::setenv("QELDB_IPC_PREFIX", "../", 1);
  int err = 0;
  EXPECT_EQ(NamedMutex::Open("qelbdsrv", &err), nullptr);
  EXPECT_EQ(err, EINVAL);
}

// Writes a segment by hand, as another program or an older build might have.
void WriteSegment(const std::string& shmName, const void* bytes, size_t size, size_t length) {
  int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  ASSERT_EQ(::write(fd, bytes, size), static_cast<ssize_t>(size));
  ::close(fd);
}

TEST_F(NamedMutexTest, ForeignSegmentsAreRefusedAndUnfinishedOnesRebuilt) {
  const std::string shmName = NamedMutex::SegmentName("qelbdsrv");
  struct Case {
    const char* name;
    uint64_t header[2];
    size_t length;
    int expected;
  };
  const Case cases[] = {
      {"unfinished: zero-filled", {0, 0}, 4096, 0},
      {"another program's data", {0x1234, 0}, 4096, EPROTO},
      {"our magic, another layout", {0x5845'5455'4d4c'4551, 0x1}, 4096, EPROTO},
      {"too short", {0, 0}, 16, EPROTO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSegment(shmName, c.header, sizeof c.header, c.length);
    int err = -1;
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open("qelbdsrv", &err);
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(mutex != nullptr, c.expected == 0);
    if (mutex) {
      EXPECT_EQ(mutex->Lock(0), MutexWait::Acquired);
      EXPECT_EQ(mutex->Unlock(), 0);
    }
    NamedMutex::Remove("qelbdsrv");
  }
}

TEST_F(NamedMutexTest, UnrecoverableMutexFailsWithoutWaiting) {
  std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrv");
  // Another program left the mutex unrepaired after its owner died: it took
  // the hand-over and released it without marking it consistent.
  int fd = ::shm_open(NamedMutex::SegmentName("qelbdsrv").c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  auto* raw = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(map) + 16);
  Child dies([raw](Child&) {
    pthread_mutex_lock(raw);
    return 0;  // exits holding it
  });
  dies.Wait();
  ASSERT_EQ(pthread_mutex_lock(raw), EOWNERDEAD);
  ASSERT_EQ(pthread_mutex_unlock(raw), 0);
  ::munmap(map, 4096);

  EXPECT_EQ(mutex->Lock(NamedMutex::kInfinite), MutexWait::Failed);
  EXPECT_EQ(mutex->Lock(10), MutexWait::Failed);
}

// A holder that keeps the mutex all but a moment, taking it again as soon
// as it lets it go, in another thread or process: a waiter still gets it,
// every time, well within its time-out.
TEST_F(NamedMutexTest, AWaiterGetsATurnBesideAHolderThatTakesItAgainAndAgain) {
  auto* stop = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(stop, MAP_FAILED);
  auto greedy = [stop] {
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open("qelbdsrv");
    if (!mutex) return 1;
    while (stop->load() == 0) {
      if (mutex->Lock(NamedMutex::kInfinite) != MutexWait::Acquired) return 2;
      const steady_clock::time_point held = steady_clock::now();
      while (steady_clock::now() - held < std::chrono::microseconds(500)) {
      }
      if (mutex->Unlock() != 0) return 3;
    }
    return 0;
  };
  for (const bool inProcess : {true, false}) {
    SCOPED_TRACE(inProcess ? "a thread" : "a process");
    stop->store(0);
    int threadResult = -1;
    std::thread thread;
    std::unique_ptr<Child> child;
    if (inProcess) {
      thread = std::thread([&] { threadResult = greedy(); });
    } else {
      child = std::make_unique<Child>([&](Child&) { return greedy(); });
    }
    std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrv");
    ASSERT_NE(mutex, nullptr);
    std::this_thread::sleep_for(milliseconds(20));  // the holder is at work
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(mutex->Lock(5000), MutexWait::Acquired) << "wait " << i;
      EXPECT_EQ(mutex->Unlock(), 0);
    }
    stop->store(1);
    if (inProcess) {
      thread.join();
      EXPECT_EQ(threadResult, 0);
    } else {
      EXPECT_EQ(child->Wait(), 0);
    }
  }
  ::munmap(stop, sizeof(std::atomic<int>));
}

// A waiter that claimed the next turn and was then killed holds nobody
// back once the mutex is free; while it waited, the holder's nested call
// went on at once.
TEST_F(NamedMutexTest, AClaimLeftByAKilledWaiterRunsOut) {
  std::unique_ptr<NamedMutex> mutex = MustOpen("qelbdsrv");
  ASSERT_EQ(mutex->Lock(0), MutexWait::Acquired);
  Child waiter([](Child&) {
    std::unique_ptr<NamedMutex> m = NamedMutex::Open("qelbdsrv");
    return m && m->Lock(NamedMutex::kInfinite) == MutexWait::Acquired ? 0 : 1;
  });
  // The claim is the thread id in the word after the mutex and the bell.
  int fd = ::shm_open(NamedMutex::SegmentName("qelbdsrv").c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const auto* turn = reinterpret_cast<const std::atomic<uint32_t>*>(static_cast<char*>(map) + 16 +
                                                                    sizeof(pthread_mutex_t) + 4);
  const steady_clock::time_point start = steady_clock::now();
  while (turn->load() == 0 && steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_NE(turn->load(), 0u) << "the waiter never claimed its turn";
  // The claim holds back new callers, never the holder's nested call.
  ASSERT_EQ(mutex->Lock(1000), MutexWait::Acquired);
  EXPECT_EQ(mutex->Unlock(), 0);
  waiter.Kill();
  EXPECT_EQ(waiter.Wait(), -SIGKILL);
  EXPECT_EQ(mutex->Unlock(), 0);
  ::munmap(map, 4096);

  std::unique_ptr<NamedMutex> other = MustOpen("qelbdsrv");
  MutexWait got = MutexWait::Failed;
  int unlocked = -1;
  std::thread([&] {
    got = other->Lock(2000);
    unlocked = other->Unlock();
  }).join();
  EXPECT_EQ(got, MutexWait::Acquired);
  EXPECT_EQ(unlocked, 0);
}

// Processes that each add 1 to a shared counter `rounds` times under the
// mutex (read, yield, write: only the mutex keeps it whole), all starting
// together on a segment nobody made yet; reopen: each round opens the mutex
// and closes it again. The counter at the end.
// Size knob: QELDB_TEST_ROUNDS (default 200 rounds per process).
int CountInProcesses(int processes, bool reopen) {
  const char* knob = std::getenv("QELDB_TEST_ROUNDS");
  const int rounds = knob != nullptr ? std::atoi(knob) : 200;
  auto* counter = static_cast<volatile int*>(
      ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (counter == MAP_FAILED) return -1;
  *counter = 0;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < processes; ++i) {
    children.push_back(std::make_unique<Child>([counter, rounds, reopen](Child& self) {
      self.HearFromParent();
      std::unique_ptr<NamedMutex> mutex;
      for (int r = 0; r < rounds; ++r) {
        if (!mutex || reopen) mutex = NamedMutex::Open("qelbdsrv");
        if (!mutex) return 1;
        if (mutex->Lock(NamedMutex::kInfinite) != MutexWait::Acquired) return 2;
        int seen = *counter;
        sched_yield();
        *counter = seen + 1;
        if (mutex->Unlock() != 0) return 3;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->TellChild();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  const int total = *counter;
  ::munmap(const_cast<int*>(counter), sizeof(int));
  return total == processes * rounds ? 0 : processes * rounds - total;
}

TEST_F(NamedMutexTest, ProcessesThatOpenAtOnceShareOneMutex) {
  EXPECT_EQ(0, CountInProcesses(6, false)) << "increments lost";
}

// Each round opens the mutex, counts one, and closes it again, so the
// segment is removed and made anew all the time: an opener must never work
// with a segment whose name a closer has just taken away.
TEST_F(NamedMutexTest, ProcessesThatOpenAndCloseInALoopShareOneMutex) {
  EXPECT_EQ(0, CountInProcesses(2, true)) << "increments lost";
  // Their last close left nothing behind; a close beside another opener keeps it.
  EXPECT_EQ(NamedMutex::Remove("qelbdsrv"), ENOENT);
  Child dies([](Child& self) {
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open("qelbdsrv");
    self.TellParent();
    self.HearFromParent();
    return mutex ? 0 : 1;
  });
  ASSERT_TRUE(dies.HearFromChild());
  { std::unique_ptr<NamedMutex> other = MustOpen("qelbdsrv"); }
  EXPECT_EQ(::shm_unlink(NamedMutex::SegmentName("qelbdsrv").c_str()) == 0 ? 0 : errno, 0)
      << "removed while another process had it open";
  dies.Kill();
  dies.Wait();
}

}  // namespace
}  // namespace qel
