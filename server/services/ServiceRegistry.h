// ServiceRegistry: the service sessions of this process by service index,
// one per served database folder. A session is built in place and started
// there; indexes are never reused (the next is one above the largest ever
// given). The finder of RecordSession reads it. Used under the API mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/services/ServiceSession.h"

namespace qel {

class ServiceRegistry {
 public:
  static ServiceRegistry& Get();
  // Frees the registry, which StopServices emptied (the server's last step).
  static void Release();

  // Registers the database of the parameter file under `index`: adds the
  // name to the session of its folder when there is one, else starts a new
  // session. The index of the session that serves it; 10039 for a database
  // without regdbpath.
  uint32_t RegisterService(uint32_t index, const std::string& database);
  // RegisterService under a new index.
  uint32_t AddService(const std::string& database);
  // The index of the session serving the name, started when there is none.
  // A session whose start failed is ended and started again: what made it
  // fail (every user slot taken, say) may have passed.
  uint32_t StartService(const std::string& database);
  // The index of the first session serving the name, else 10039.
  uint32_t FindServiceByName(const std::string& database) const;
  // The session of an index, or null.
  ServiceSession* FindServiceByIndex(uint32_t index) const;
  // The session of a user's slot, or null.
  ServiceSession* SessionOfUser(uint32_t user) const;
  // Closes the session of an index and removes it.
  void RemoveService(uint32_t index);
  // Closes every session and empties the registry (unload).
  void StopServices();

  size_t Count() const { return sessions_.size(); }
  // Calls visit(session) for every session in index order.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const auto& entry : sessions_) visit(*entry.second);
  }

  // Lets the administration reach the sessions (AdminHooks); at start-up.
  static void InstallAdminHooks();

 private:
  std::map<uint32_t, std::unique_ptr<ServiceSession>> sessions_;
  uint32_t nextIndex_ = 0;
};

}  // namespace qel
