// A scratch folder for fuzz targets that must hand their input over as a
// file: one per process, under $TMPDIR when set, else on /dev/shm when it
// exists (no disk writes for the millions of inputs), removed with its files
// when the process exits normally.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qelfuzz {

inline const std::string& ScratchFolder() {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::string& folder = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? std::string(tmp)
                       : std::filesystem::is_directory("/dev/shm")
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/qelfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return pattern + "/";
  }());
  return folder;
}

// Replaces folder + name with the bytes.
inline void WriteScratchFile(const std::string& name, const void* data, size_t size) {
  const std::string path = ScratchFolder() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) abort();
}

}  // namespace qelfuzz
