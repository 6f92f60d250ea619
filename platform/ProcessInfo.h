// Facts about the running process and its machine: the server's home folder,
// the host executable, the computer name and the process id.
//
// Every call reads the system (or the environment) afresh and returns a value
// the caller owns; all are safe from any thread, as long as nobody changes the
// environment at the same time.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class ProcessInfo {
 public:
  // Computer names are cut to this length, as the Windows names they stand in
  // for were.
  static constexpr size_t kMaxComputerName = 15;

  // QELDB_HOME when it is set and not empty, otherwise the folder of the host
  // executable; either ends in '/'. Empty when neither can be found.
  static std::string HomeFolder();

  // The full path of the host executable (/proc/self/exe); empty on failure.
  static std::string ExecutablePath();

  // The host name, upper case (ASCII letters), cut to kMaxComputerName
  // characters; empty when the system does not give one.
  static std::string ComputerName();

  static uint32_t ProcessId();

  // When process pid started, in clock ticks since boot: with the id it names
  // one process for the machine's uptime, ids being reused. 0 when no such
  // process runs (gone, or ended and not yet reaped); kUnknownStart when it
  // runs but the system does not say when it started.
  static constexpr uint64_t kUnknownStart = UINT64_MAX;
  static uint64_t StartTime(uint32_t pid);
};

}  // namespace qel
