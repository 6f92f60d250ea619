#include "server/admin/ArchiveMarkers.h"

#include <utility>

#include "server/core/ServerParamFile.h"

namespace qel {

ArchiveMarkers::ArchiveMarkers(std::string homeFolder, ResetOrder order)
    : home_(std::move(homeFolder)), order_(order) {
  ServerParamFile params(home_);
  params.SetArchiveProcState(1);
  params.SetState(1);
}

ArchiveMarkers::~ArchiveMarkers() {
  try {
    ServerParamFile params(home_);
    if (order_ == ResetOrder::kArchiveStateFirst) {
      params.SetArchiveProcState(0);
      params.SetState(0);
    } else {
      params.SetState(0);
      params.SetArchiveProcState(0);
    }
  } catch (...) {
    // A destructor that runs while an exception passes must not throw.
  }
}

}  // namespace qel
