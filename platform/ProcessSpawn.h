// ProcessSpawn: runs a program of our own as a separate process and waits
// for it: posix_spawn with an argument vector (never a shell), in a chosen
// working folder, with this process's environment; then waitpid without a
// time limit. Safe from any thread; the caller's thread blocks meanwhile.
#pragma once

#include <string>
#include <vector>

namespace qel {

struct ProcessOutcome {
  enum class Step { kDone, kStart, kWait, kExit };
  Step failed = Step::kDone;  // the step that failed, kDone when none
  int error = 0;              // errno of the failed start or wait
  int exitCode = 0;           // when kDone: the program's exit code
};

class ProcessSpawn {
 public:
  // `arguments` are argv[1..]; argv[0] is the program path. kExit when the
  // program ended by a signal.
  static ProcessOutcome Run(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& folder);
  // The folder (ending in '/') of the shared object or program that holds
  // `address`, or empty.
  static std::string ModuleFolder(const void* address);
};

}  // namespace qel
