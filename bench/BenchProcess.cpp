/*
 * Runs a second copy of the program and talks to it over two pipes, one bringing report lines up
 * and one taking single bytes down. The constructor spawns the child and keeps the parent's ends;
 * ReadLine cuts the incoming bytes into lines through buffered_. Wait reaps the child once, and
 * the destructor does so if nobody has.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BenchStore.h"

extern char** environ;

namespace bench {
namespace {

void MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw BenchError(std::string("pipe: ") + std::strerror(errno));
}

}  // namespace

BenchProcess::BenchProcess(const std::vector<std::string>& args) {
  int report[2], signal[2];
  MakePipe(report);
  MakePipe(signal);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's copies only.
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  posix_spawn_file_actions_adddup2(&actions, signal[0], STDIN_FILENO);

  std::vector<std::string> argv = {"qeldb_bench"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int error = ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, pointers.data(), environ);
  // The parent gives up the child's ends whether or not the spawn worked: while it held report[1],
  // ReadLine would never see the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  ::close(signal[0]);
  reportFd_ = report[0];
  signalFd_ = signal[1];
  // posix_spawn returns its error number instead of setting errno. The destructor does not run for
  // a constructor that throws, so the descriptors are closed here.
  if (error != 0) {
    ::close(reportFd_);
    ::close(signalFd_);
    pid_ = -1;
    throw BenchError(std::string("posix_spawn: ") + std::strerror(error));
  }
}

BenchProcess::~BenchProcess() {
  if (pid_ > 0) Wait();
  if (reportFd_ >= 0) ::close(reportFd_);
  if (signalFd_ >= 0) ::close(signalFd_);
}

std::string BenchProcess::ReadLine() {
  for (;;) {
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[512];
    ssize_t got = ::read(reportFd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // At the end of the stream or on a read error, an unfinished last line is handed out once;
    // later calls give an empty string.
    if (got <= 0) {
      std::string rest;
      rest.swap(buffered_);
      return rest;
    }
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

void BenchProcess::Signal() {
  char go = 'g';
  if (::write(signalFd_, &go, 1) != 1)
    throw BenchError(std::string("signal a child: ") + std::strerror(errno));
}

BenchProcess::Exit BenchProcess::Wait() {
  Exit exit;
  if (pid_ <= 0) return exit;
  struct rusage usage {};
  pid_t done;
  do {
    done = ::wait4(pid_, &exit.status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  // A reaped pid may be reused by the system, so it is forgotten; a second Wait returns the
  // default Exit.
  pid_ = -1;
  if (done > 0) exit.peakRssKiB = usage.ru_maxrss;
  return exit;
}

}  // namespace bench
