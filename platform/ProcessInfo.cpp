#include "platform/ProcessInfo.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/PathName.h"
#include "platform/UniqueFd.h"

namespace qel {

std::string ProcessInfo::HomeFolder() {
  const char* home = std::getenv("QELDB_HOME");
  if (home != nullptr && *home != '\0') return PathName::WithSeparator(home);
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return exe.substr(0, slash + 1);
}

std::string ProcessInfo::ExecutablePath() {
  // readlink does not say whether it cut the name short: grow until it fits.
  for (std::vector<char> buffer(PATH_MAX);; buffer.resize(buffer.size() * 2)) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
  }
}

std::string ProcessInfo::ComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  std::string name(buffer);
  if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

uint32_t ProcessInfo::ProcessId() { return static_cast<uint32_t>(::getpid()); }

uint64_t ProcessInfo::StartTime(uint32_t pid) {
  if (pid == 0) return 0;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  // /proc may hide other users' processes: then only whether it runs is known.
  if (!fd) return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH ? 0 : kUnknownStart;
  char buffer[1024];
  ssize_t n = ::read(fd.Get(), buffer, sizeof buffer - 1);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  // "pid (name) state ..." where the name may hold anything, ')' too: the
  // fields start after the last ')'. The state is field 3, the start field 22.
  char* at = std::strrchr(buffer, ')');
  if (at == nullptr || at[1] != ' ') return kUnknownStart;
  at += 2;
  if (*at == 'Z' || *at == 'X' || *at == 'x') return 0;
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return kUnknownStart;
    ++at;
  }
  uint64_t start = std::strtoull(at, nullptr, 10);
  return start == 0 ? kUnknownStart : start;
}

}  // namespace qel
