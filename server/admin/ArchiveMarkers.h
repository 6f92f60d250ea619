// ArchiveMarkers: the markers a long administration task (archive, restore,
// key rebuild) leaves in "qelsrv.xml" while it runs: archiveprocstate = 1,
// then state = 1. The guard sets them when made and resets them on every
// way out, an exception included: state = 0, then archiveprocstate = 0 (the
// key rebuild resets archiveprocstate first). Failures to write the file are
// not reported; nothing in the server reads the markers.
// Used under the API mutex.
#pragma once

#include <string>

namespace qel {

class ArchiveMarkers {
 public:
  enum class ResetOrder { kStateFirst, kArchiveStateFirst };

  ArchiveMarkers(std::string homeFolder, ResetOrder order = ResetOrder::kStateFirst);
  ~ArchiveMarkers();
  ArchiveMarkers(const ArchiveMarkers&) = delete;
  ArchiveMarkers& operator=(const ArchiveMarkers&) = delete;

 private:
  const std::string home_;
  const ResetOrder order_;
};

}  // namespace qel
