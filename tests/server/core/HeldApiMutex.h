// Another host process that holds the API mutex: a child takes it, keeps it
// until Release() (or until `holdMilliseconds` have passed, when given) and
// ends. The mutex names come from the environment of the ServerHost.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedMutex.h"

namespace qeltest {

class HeldApiMutex {
 public:
  explicit HeldApiMutex(int holdMilliseconds = -1) {
    if (::pipe(held_) != 0 || ::pipe(release_) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      auto mutex = qel::NamedMutex::Open("qelbdsrv");
      char byte = mutex != nullptr && mutex->Lock(0) == qel::MutexWait::Acquired ? 'y' : 'n';
      ssize_t ignored = ::write(held_[1], &byte, 1);
      (void)ignored;
      pollfd wait{release_[0], POLLIN, 0};
      ::poll(&wait, 1, holdMilliseconds);
      if (mutex != nullptr) mutex->Unlock();
      ::_exit(0);
    }
    char byte = 0;
    held = child_ > 0 && ::read(held_[0], &byte, 1) == 1 && byte == 'y';
  }
  ~HeldApiMutex() {
    Release();
    for (int fd : {held_[0], held_[1], release_[0], release_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  HeldApiMutex(const HeldApiMutex&) = delete;
  HeldApiMutex& operator=(const HeldApiMutex&) = delete;

  // Lets go of the mutex and waits for the child to end.
  void Release() {
    if (child_ <= 0) return;
    EXPECT_EQ(::write(release_[1], "x", 1), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(child_, &status, 0), child_);
    child_ = -1;
  }

  bool held = false;  // the child has the mutex

 private:
  int held_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

}  // namespace qeltest
