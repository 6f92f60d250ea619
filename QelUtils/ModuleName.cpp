#include "QelUtils/ModuleName.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/DynamicLibrary.h"
#include "platform/ProcessInfo.h"

bool IsWindowsNT() { return true; }

std::string ModuleFileName(void* module) {
  if (module == nullptr) return qel::ProcessInfo::ExecutablePath();
  link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return std::string();
  // The loader names the main program with an empty text.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return qel::ProcessInfo::ExecutablePath();
  return map->l_name;
}

void* ModuleHandle(const std::string& name) {
  // A stored Windows name finds the library that DynamicLibrary loaded for it.
  const std::string local = name.empty() ? std::string() : qel::DynamicLibrary::LoaderName(name);
  if (!name.empty() && local.empty()) return nullptr;
  void* handle = ::dlopen(local.empty() ? nullptr : local.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // NOLOAD still counts a reference; the module stays loaded by its owner.
  if (handle != nullptr) ::dlclose(handle);
  return handle;
}
