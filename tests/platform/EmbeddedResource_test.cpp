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
#include <sstream>
#include <string>
#include <vector>

#include "support/TestPaths.h"

// Compares the compiled-in resource table with the files of the source folder, then runs the CMake
// generator on awkward inputs and reads its output back. The first part looks files up by name and
// counts both sides. For the second, RunProgram starts cmake with this process's environment, and
// ParseGenerated uses Between to rebuild a map from file name to bytes, which must equal the
// fixtures.
extern char** environ;

namespace qel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty.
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
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(qeltest::SourceDir()) / "resources")) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !IsEmbedded(name)) continue;
    ++files;
    SCOPED_TRACE(name);
    const EmbeddedResource* resource = FindEmbeddedResource(name);
    ASSERT_NE(resource, nullptr);
    std::string bytes = ReadFile(entry.path());
    ASSERT_EQ(resource->size, bytes.size());
    // The length is passed explicitly, so zero bytes inside a resource are compared as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource->data), resource->size), bytes);
  }
  size_t entries = 0;
  // The table ends at a null name. Equal counts rule out entries left over from files that are
  // gone, which the lookups above would not notice.
  for (const EmbeddedResource* r = kEmbeddedResources; r->name != nullptr; ++r) ++entries;
  EXPECT_EQ(entries, files);
}

TEST(EmbeddedResource, MissingNameGivesNull) {
  for (const char* name : {"README.md", "no-such-file.dbd", ""})
    EXPECT_EQ(FindEmbeddedResource(name), nullptr) << name;
}

// Gives the exit code, or -1 when the program could not be started or did not exit normally. The
// argv pointers refer into args, which must stay unchanged until the spawn.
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

// The text between open and close that follows from in source, moving from
// past it; empty when there is none.
std::string Between(const std::string& source, size_t& from, const std::string& open,
                    const std::string& close) {
  size_t begin = source.find(open, from);
  // Callers recognise the end by from being npos, since an empty result can also be a valid text.
  // With "a{b}c" and braces as marks, the result is "b" and from becomes 4.
  if (begin == std::string::npos) return from = std::string::npos, std::string();
  begin += open.size();
  size_t end = source.find(close, begin);
  if (end == std::string::npos) return from = std::string::npos, std::string();
  from = end + close.size();
  return source.substr(begin, end - begin);
}

// Reads the generated source back: file name -> the bytes of its array.
std::map<std::string, std::string> ParseGenerated(const std::string& source) {
  std::map<std::string, std::string> arrays;
  for (size_t at = 0; at != std::string::npos;) {
    std::string name = Between(source, at, "const unsigned char ", "[]");
    if (at == std::string::npos) break;
    std::string bytes;
    std::istringstream values(Between(source, at, "{", "}"));
    for (std::string value; std::getline(values, value, ',');) {
      // Base 0 lets stoi take hexadecimal with its 0x prefix as well as decimal, and it skips
      // leading line breaks.
      bytes.push_back(static_cast<char>(std::stoi(value, nullptr, 0)));
    }
    arrays[name] = bytes;
  }
  std::map<std::string, std::string> files;
  // Starts at the table, past the arrays, so their braces are not taken for rows.
  size_t at = source.find("kEmbeddedResources[]");
  while (at != std::string::npos) {
    std::string row = Between(source, at, "{\"", "},");  // {"name", kDataN, size},
    if (at == std::string::npos) break;
    size_t quote = row.find('"');
    // For the row text a.bin", kData0, 3 the quote is at 5, rest becomes "kData0, 3", and the
    // number after the comma is the size.
    std::string rest = row.substr(quote + 3);  // past '", '
    size_t comma = rest.find(", ");
    // Cut to the size in the row, so an entry of size 0 gives an empty file whatever its array
    // holds.
    files[row.substr(0, quote)] = arrays[rest.substr(0, comma)].substr(0, std::stoul(rest.substr(comma + 2)));
  }
  return files;
}

TEST(EmbeddedResource, GeneratorKeepsEveryByteValue) {
  std::string dir = qeltest::MakeScratchDir();
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  }
  // The text fixture needs its length, 4 + 2 + 1 + 9 = 16, because a plain C string would end at
  // the zero byte.
  const std::map<std::string, std::string> fixtures = {
      {"all-bytes.bin", all + "tail"},  // not a multiple of the 16 per line
      {"empty.dat", ""},
      {"text.ctb", std::string("line\r\n\0after nul", 16)},
  };
  std::string fileList;
  for (const auto& [name, bytes] : fixtures) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // cmake reads it.
    std::ofstream(dir + name, std::ios::binary) << bytes;
    fileList += (fileList.empty() ? "" : ";") + dir + name;
  }
  std::string out = dir + "generated.cpp";
  // CMake wants the -D definitions before -P. FILES is a CMake list, hence the semicolons.
  ASSERT_EQ(RunProgram({"cmake", "-DOUT=" + out, "-DFILES=" + fileList, "-P",
                        std::string(qeltest::SourceDir()) + "/cmake/EmbedResources.cmake"}),
            0);
  EXPECT_EQ(ParseGenerated(ReadFile(out)), fixtures);
}

}  // namespace
}  // namespace qel
