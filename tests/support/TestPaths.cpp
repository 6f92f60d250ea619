/*
 * Gives each call a scratch folder of its own, named after the running test, the process and a
 * running count, and reads whole files as raw bytes.
 */
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qeltest {

std::string MakeScratchDir() {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("QELDB_TEST_TMP");
  std::filesystem::path root =
      base != nullptr ? base : std::filesystem::temp_directory_path() / "qeldb-tests";
  std::string name = "scratch";
  if (const auto* info = testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      // Parameterized tests carry '/' in their names, which would split the folder into nested
      // levels.
      if (c == '/') c = '_';
    }
  }
  std::filesystem::path dir =
      root / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Process ids come round again, so a folder of the same name may be left from an earlier run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qeltest
