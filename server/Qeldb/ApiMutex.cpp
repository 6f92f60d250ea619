#include "server/Qeldb/ApiMutex.h"

#include <chrono>

#include "server/Qeldb/ServerStatus.h"

namespace qel {

ApiMutex::ApiMutex(std::string name) : name_(std::move(name)) {}

ApiMutex::~ApiMutex() = default;

uint32_t ApiMutex::Lock(uint32_t timeoutMs) {
  return local_.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? srv::kOk : srv::kErrTimeout;
}

void ApiMutex::Unlock() { local_.unlock(); }

}  // namespace qel
