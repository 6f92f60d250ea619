/*
 * Runs a child program to its end and reports the outcome by the step that failed, and finds the
 * folder where a loaded module's file really lies.
 */
#include "platform/ProcessSpawn.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace qel {

ProcessOutcome ProcessSpawn::Run(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& folder) {
  ProcessOutcome outcome;
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes folder before the exec, so a relative program path is looked up from there.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (started != 0) {
    outcome.failed = ProcessOutcome::Step::kStart;
    outcome.error = started;
    return outcome;
  }
  int status = 0;
  pid_t waited;
  // A signal handler can interrupt the wait; stopping then would leave the child unreaped.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    outcome.failed = ProcessOutcome::Step::kWait;
    outcome.error = errno;
  } else if (!WIFEXITED(status)) {
    outcome.failed = ProcessOutcome::Step::kExit;
  } else {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

std::string ProcessSpawn::ModuleFolder(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return "";
  std::string path = resolved;
  // The final slash stays: /a/b/c.so gives /a/b/.
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace qel
