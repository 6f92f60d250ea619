#include "server/engine/RecordSession.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<RecordSessionFinder> sessionFinder{nullptr};
}  // namespace

void SetRecordSessionFinder(RecordSessionFinder finder) { sessionFinder.store(finder); }

RecordSession* FindRecordSession(uint32_t user) {
  RecordSessionFinder finder = sessionFinder.load();
  return finder != nullptr ? finder(user) : nullptr;
}

}  // namespace qel
