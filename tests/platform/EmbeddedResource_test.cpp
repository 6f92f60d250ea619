// Files of resources/ are compiled in byte for byte, and the generator keeps
// any bytes whole.
#include "platform/EmbeddedResource.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestPaths.h"

extern char** environ;

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build leaves out the folder's notes (README, *.md).
bool IsEmbedded(const std::string& name) {
  return name.find("README") == std::string::npos && !name.ends_with(".md");
}

TEST(EmbeddedResource, EveryResourceFileIsEmbeddedByteForByte) {
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(qeltest::SourceDir()) / "resources")) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !IsEmbedded(name)) continue;
    ++files;
    SCOPED_TRACE(name);
    const EmbeddedResource* resource = FindEmbeddedResource(name);
    ASSERT_NE(resource, nullptr);
    std::string bytes = ReadFile(entry.path());
    ASSERT_EQ(resource->size, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource->data), resource->size), bytes);
  }
  size_t entries = 0;
  for (const EmbeddedResource* r = kEmbeddedResources; r->name != nullptr; ++r) ++entries;
  EXPECT_EQ(entries, files);
}

TEST(EmbeddedResource, MissingNameGivesNull) {
  for (const char* name : {"README.md", "no-such-file.dbd", ""}) EXPECT_EQ(FindEmbeddedResource(name), nullptr) << name;
}

int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads the generated source back: name -> the bytes of its array.
std::map<std::string, std::string> ParseGenerated(const std::string& source) {
  std::map<std::string, std::string> arrays;
  std::regex array(R"(const unsigned char (kData\d+)\[\] = \{([^}]*)\};)");
  for (std::sregex_iterator it(source.begin(), source.end(), array), end; it != end; ++it) {
    std::string bytes;
    std::istringstream values((*it)[2].str());
    for (std::string value; std::getline(values, value, ',');) {
      bytes.push_back(static_cast<char>(std::stoi(value, nullptr, 0)));
    }
    arrays[(*it)[1].str()] = bytes;
  }
  std::map<std::string, std::string> files;
  std::regex row(R"x(\{"([^"]+)", (kData\d+), (\d+)\})x");
  for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
    files[(*it)[1].str()] = arrays[(*it)[2].str()].substr(0, std::stoul((*it)[3].str()));
  }
  return files;
}

TEST(EmbeddedResource, GeneratorKeepsEveryByteValue) {
  std::string dir = qeltest::MakeScratchDir();
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  }
  const std::map<std::string, std::string> fixtures = {
      {"all-bytes.bin", all + "tail"},  // not a multiple of the 16 per line
      {"empty.dat", ""},
      {"text.ctb", std::string("line\r\n\0after nul", 16)},
  };
  std::string fileList;
  for (const auto& [name, bytes] : fixtures) {
    std::ofstream(dir + name, std::ios::binary) << bytes;
    fileList += (fileList.empty() ? "" : ";") + dir + name;
  }
  std::string out = dir + "generated.cpp";
  ASSERT_EQ(RunProgram({"cmake", "-DOUT=" + out, "-DFILES=" + fileList, "-P",
                 std::string(qeltest::SourceDir()) + "/cmake/EmbedResources.cmake"}),
            0);
  EXPECT_EQ(ParseGenerated(ReadFile(out)), fixtures);
}

}  // namespace
}  // namespace qel
