// Paths the tests need: the built library, the source tree, and a fresh
// scratch folder per test.
#pragma once

#include <string>

namespace qeltest {

// Absolute path of the built libqeldb.so.
inline const char* LibraryPath() { return QELDB_LIBRARY_PATH; }
// The same library with its TEST_* hooks exported (tests/hooks/).
inline const char* HooksLibraryPath() { return QELDB_HOOKS_LIBRARY_PATH; }
inline const char* SourceDir() { return QELDB_SOURCE_DIR; }
// Folder of the built host programs and tools.
inline const char* ToolsDir() { return QELDB_TOOLS_DIR; }

// A new empty folder for the running test, removed by nothing: it lives under
// the build tree (or $TMPDIR) and is named after the test and the process.
// The returned path ends with '/'.
std::string MakeScratchDir();

// The bytes of a whole file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

}  // namespace qeltest
