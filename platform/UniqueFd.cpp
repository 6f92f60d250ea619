#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace qel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::Reset(int fd) noexcept {
  int err = 0;
  // Never retry close on EINTR: Linux has already released the number.
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) err = errno;
  fd_ = fd;
  return err;
}

}  // namespace qel
