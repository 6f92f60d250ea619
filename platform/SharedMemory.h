// A POSIX shared-memory segment that every process of the machine maps by
// name, built once: the first opener fills it in while every other opener
// waits, so no one sees it half-built. The segment outlasts the processes that
// map it, as a file does; Remove deletes its name, and RemoveIfLast deletes
// it when no other opener (of any process) has it open, ordered with the
// openers so that no two of them ever map two segments of one name.
//
// Open hands back an object the caller owns; destroying it unmaps this view.
// The bytes are shared with other processes: what guards them is the caller's
// business (a process-shared mutex inside them, see InitProcessMutex).
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace qel {

class SharedMemory {
 public:
  // Brings a mapped segment to a usable state, called while no other opener
  // can look at it: a new segment is all zeros. Returns 0 or an errno (EPROTO
  // for a segment of another layout); on failure Open fails with it.
  using Prepare = int (*)(void* base, size_t size);

  // Whether $QELDB_IPC_PREFIX goes before the name: it keeps the segments of
  // parallel test processes apart, which suits what each process may have
  // alone (a mutex of its own), never what processes must share to stay
  // correct (the locks of one database folder).
  enum class Naming { kPrefixed, kMachineWide };

  // Maps the segment "/" + $QELDB_IPC_PREFIX + name of size bytes, creating
  // it zero-filled when no process has, and runs prepare on it. Null on
  // failure, with *error (when given) set: EINVAL for a name that is empty,
  // too long or holds '/', EPROTO for a segment shorter than size, or the errno
  // of the system call.
  // (kMachineWide: "/" + name)
  static std::unique_ptr<SharedMemory> Open(std::string_view name, size_t size, Prepare prepare,
                                            int* error = nullptr, Naming naming = Naming::kPrefixed);
  // Deletes the segment of that name; processes that map it keep using it.
  // Returns 0 or errno (ENOENT when there is none).
  static int Remove(std::string_view name, Naming naming = Naming::kPrefixed);
  // The system name Open uses for name; empty when it is invalid.
  static std::string SystemName(std::string_view name, Naming naming = Naming::kPrefixed);

  // Deletes the segment's name when this is its only opener, under the gate
  // that orders openers: a later opener makes a new segment. True when it
  // was deleted. An opener that died counts no more; one that is still
  // opening has the segment already or finds the name gone.
  bool RemoveIfLast();

  // A robust, process-shared mutex in shared memory (recursive when asked):
  // an owner that dies holding it hands it on with EOWNERDEAD. 0 or errno.
  static int InitProcessMutex(pthread_mutex_t* mutex, bool recursive);

  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  void* data() const { return base_; }
  size_t size() const { return size_; }

 private:
  SharedMemory(void* base, size_t size, UniqueFd fd, std::string name)
      : base_(base), size_(size), fd_(std::move(fd)), name_(std::move(name)), opener_(::getpid()) {}
  void* base_;  // fixed after construction
  size_t size_;
  UniqueFd fd_;       // holds this opener's use of the segment (a byte lock)
  std::string name_;  // the system name
  pid_t opener_;      // the process that opened it
};

}  // namespace qel
