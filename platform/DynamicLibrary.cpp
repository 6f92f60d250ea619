/*
 * Turns a stored library name into a local one, opens it through dlopen and keeps the handle, the
 * name used and the last error text together. A load first drops the old library, then resolves
 * the name, then opens it. A null handle means empty, and lookup, unloading and moves all rely on
 * that.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <optional>
#include <utility>

#include "platform/PathName.h"
#include "platform/ProcessInfo.h"

namespace qel {
namespace {

bool EndsWithDll(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view end = name.substr(name.size() - 4);
  // Setting bit 0x20 folds ASCII capitals: 'D' (0x44) becomes 'd' (0x64).
  return end[0] == '.' && (end[1] | 0x20) == 'd' && (end[2] | 0x20) == 'l' && (end[3] | 0x20) == 'l';
}

// dlerror forgets its message once read, so it is fetched once and copied.
std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      loadedName_(std::move(other.loadedName_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    loadedName_ = std::move(other.loadedName_);
    error_ = std::move(other.error_);
  }
  return *this;
}

std::string DynamicLibrary::LocalName(std::string_view storedName) {
  std::string name = PathName::ToSlashes(storedName);
  if (EndsWithDll(name)) name.replace(name.size() - 4, 4, ".so");
  return name;
}

std::string DynamicLibrary::LoaderName(std::string_view storedName) {
  std::string name = LocalName(storedName);
  // dlopen takes a C string and would stop at an embedded NUL, loading a different name.
  if (name.empty() || name.find('\0') != std::string::npos) return std::string();
  if (name[0] == '/') return PathName::MatchCase(name);
  // A copy in the home folder wins, as the application folder did.
  std::string home = ProcessInfo::HomeFolder();
  if (!home.empty()) {
    if (std::optional<std::string> local = PathName::FindExisting(home + name)) return *local;
  }
  return name;
}

bool DynamicLibrary::Load(std::string_view storedName) {
  // Comes before the clearing of error_, because a refused unload writes its message there.
  Unload();
  error_.clear();
  std::string name = LoaderName(storedName);
  if (name.empty()) {
    error_ = "invalid library name";
    return false;
  }
  return Open(name);
}

bool DynamicLibrary::Open(const std::string& name) {
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = LoaderError();
    return false;
  }
  loadedName_ = name;
  return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

bool DynamicLibrary::Unload() {
  if (handle_ == nullptr) return false;
  // Emptied before dlclose, so even a refused close leaves nothing for the destructor to close
  // twice.
  void* handle = std::exchange(handle_, nullptr);
  loadedName_.clear();
  if (dlclose(handle) != 0) {
    error_ = LoaderError();
    return false;
  }
  return true;
}

}  // namespace qel
