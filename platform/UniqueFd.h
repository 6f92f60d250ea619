// Sole owner of one POSIX file descriptor: closes it when destroyed or reset.
// Move-only. An object is used by one thread at a time; the descriptor itself
// may be used from any thread as POSIX allows.
#pragma once

namespace qel {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  bool IsOpen() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return IsOpen(); }

  // Gives the descriptor up without closing it; the caller owns it.
  int Release() noexcept;

  // Closes the held descriptor (if any) and takes fd. Returns 0, or the errno
  // of a failed close (the descriptor is gone either way, as on Linux).
  int Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace qel
