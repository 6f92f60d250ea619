#include "platform/PathName.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qel {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The entry of folder that equals name without regard to case, the smallest
// in byte order so that the choice does not depend on directory order.
std::optional<std::string> FindFolded(const std::string& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (EqualFolded(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  return best;
}

// base (kept as it is, ending in '/' or empty) followed by rest with the case
// of each component matched.
std::string MatchCaseFrom(std::string base, std::string_view rest) {
  std::string result = std::move(base);
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view component = rest.substr(pos, end - pos);
    if (!component.empty() && component != "." && component != ".." &&
        !Exists(result + std::string(component))) {
      std::optional<std::string> found = FindFolded(result, component);
      if (!found) {
        result.append(rest.substr(pos));
        return result;
      }
      result.append(*found);
    } else {
      result.append(component);
    }
    if (end < rest.size()) result.push_back('/');
    pos = end + 1;
  }
  return result;
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool IsWithin(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The components of relative with "." and empty ones dropped and ".." applied;
// nullopt when ".." climbs above the start.
std::optional<std::vector<std::string_view>> Normalize(std::string_view relative) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view component = relative.substr(pos, end - pos);
    if (component == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!component.empty() && component != ".") {
      parts.push_back(component);
    }
    pos = end + 1;
  }
  return parts;
}

bool LooksAbsolute(std::string_view name) {
  if (!name.empty() && name[0] == '/') return true;
  // A drive letter: "C:" names another root on the system the name came from.
  return name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
}

}  // namespace

std::string PathName::ToSlashes(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string PathName::WithSeparator(std::string_view folder) {
  std::string result(folder);
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

std::string PathName::MatchCase(std::string_view path) {
  if (!path.empty() && path[0] == '/') return MatchCaseFrom("/", path.substr(1));
  return MatchCaseFrom(std::string(), path);
}

std::optional<std::string> PathName::FindExisting(std::string_view path) {
  std::string matched = MatchCase(path);
  if (matched.empty() || !Exists(matched)) return std::nullopt;
  return matched;
}

std::string PathName::FromStored(std::string_view stored) { return MatchCase(ToSlashes(stored)); }

bool PathName::HasParentStep(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> PathName::ResolveInside(std::string_view folder, std::string_view relative) {
  if (folder.empty() || relative.empty()) return std::nullopt;
  if (folder.find('\0') != std::string_view::npos || relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string name = ToSlashes(relative);
  if (LooksAbsolute(name)) return std::nullopt;
  std::optional<std::vector<std::string_view>> parts = Normalize(name);
  if (!parts || parts->empty()) return std::nullopt;

  std::optional<std::string> root = RealPath(std::string(folder));
  if (!root) return std::nullopt;
  // Each component is checked to lie inside before the folder it names is
  // listed for the case of the next one: nothing outside is ever read.
  std::string result = WithSeparator(folder);
  for (size_t i = 0; i < parts->size(); ++i) {
    const std::string_view part = (*parts)[i];
    std::string next = result + std::string(part);
    if (!Exists(next)) {
      std::optional<std::string> found = FindFolded(result, part);
      if (!found) {
        // What does not exist yet cannot hold a link: the rest stays as given.
        for (size_t j = i; j < parts->size(); ++j) {
          if (j > i) result.push_back('/');
          result.append((*parts)[j]);
        }
        break;
      }
      next = result + *found;
    }
    std::optional<std::string> real = RealPath(next);
    if (!real || !IsWithin(*real, *root)) return std::nullopt;
    result = std::move(next);
    if (i + 1 < parts->size()) result.push_back('/');
  }
  if (name.back() == '/') result.push_back('/');
  return result;
}

}  // namespace qel
