// BenchProcess: this benchmark program run again as a child process (with
// posix_spawn and an argument vector, no shell), so that each store works in
// a process of its own and its peak memory can be read when it ends.
//
// The child reports on its file descriptor 3 (a pipe that ReadLine reads)
// and may wait for a signal on its standard input (Signal writes one byte).
// One thread uses a BenchProcess.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class BenchProcess {
 public:
  // The descriptor on which a child writes its report lines.
  static constexpr int kReportFd = 3;

  // Starts /proc/self/exe with `args` after the program name. Throws
  // BenchError when it cannot start.
  explicit BenchProcess(const std::vector<std::string>& args);
  // Waits for a child that was not waited for.
  ~BenchProcess();
  BenchProcess(const BenchProcess&) = delete;
  BenchProcess& operator=(const BenchProcess&) = delete;

  // The next report line without its line end; empty when the child closed
  // its end without one.
  std::string ReadLine();
  // Lets a child that waits on its standard input go on.
  void Signal();

  struct Exit {
    int status = -1;      // as waitpid gives it
    long peakRssKiB = 0;  // ru_maxrss of the child
  };
  Exit Wait();

 private:
  pid_t pid_ = -1;
  int reportFd_ = -1;
  int signalFd_ = -1;
  std::string buffered_;
};

}  // namespace bench
