#include "platform/ProcessInfo.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/PathName.h"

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

}  // namespace qel
