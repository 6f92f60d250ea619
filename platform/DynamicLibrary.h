// Plug-in and other dynamic libraries, loaded by the names the system stores.
//
// A stored name may be a Windows one: '\' separators and a ".dll" ending (any
// case), which is looked for as the same name ending in ".so". A name without
// a folder is looked for in the home folder first (ProcessInfo::HomeFolder,
// without regard to case), then on the loader's search path; a relative name
// with a folder is looked for below the home folder first, then as given.
//
// A DynamicLibrary owns one reference to the loaded library and drops it when
// destroyed or unloaded; each Load of the same name holds a reference of its
// own. Symbol addresses are valid while some reference is held. An object is
// used by one thread at a time; different objects may be used at once.
#pragma once

#include <string>
#include <string_view>

namespace qel {

class DynamicLibrary {
 public:
  DynamicLibrary() noexcept = default;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { Unload(); }

  // The local form of a stored name: '\' as '/', ".dll" (any case) as ".so".
  static std::string LocalName(std::string_view storedName);

  // What Load hands to the loader for storedName: the home folder's copy when
  // there is one, else the local name (an absolute one with its case
  // matched). Empty for a name the loader cannot take (empty, or with a NUL).
  static std::string LoaderName(std::string_view storedName);

  // Unloads what the object held, then loads the library of storedName with
  // every symbol bound at once. False when it cannot be found or loaded;
  // ErrorText then says why.
  bool Load(std::string_view storedName);

  // The address of an exported symbol; null when it is missing or nothing is
  // loaded.
  void* Symbol(const char* name) const;

  // Drops the reference. False when nothing was loaded or the loader refused.
  bool Unload();

  bool IsLoaded() const noexcept { return handle_ != nullptr; }

  // What was handed to the loader by the last successful Load.
  const std::string& LoadedName() const noexcept { return loadedName_; }

  // The loader's message for the last failed Load or Unload.
  const std::string& ErrorText() const noexcept { return error_; }

 private:
  bool Open(const std::string& name);

  void* handle_ = nullptr;
  std::string loadedName_;
  std::string error_;
};

}  // namespace qel
