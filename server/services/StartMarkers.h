// The start markers of a served database, checked at every start of its
// session: "dbstart" holds the time of the last start, which every data file
// carries as its stamp, and "dbstartcheck" records whether the restamping of
// that start ran to its end:
//   positions 0, 2, .., 18  the ten digits of the start time
//   positions 1, 3, .., 19  the ten digits of the writer (its process id)
//   position 20             '0' while the restamping runs, '1' once it ended
// A start that finds a file not carrying the last start's stamp (a file put
// back from an older state) refuses outside clients until the database is
// restamped; a start that finds the last restamping interrupted completes it
// first.
//
// A service session runs the check in its Init, before its internal
// connection exists: what goes wrong is written to the general server log.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class StartMarkers {
 public:
  // The recovery of a restamping that a stop interrupted, then the marking
  // of this start. database: the name the session was started for;
  // registered: the session's own name of it, whose parameter element the
  // marking reads. 0, or 10065 when the marking failed; never throws.
  static uint32_t CheckAndRecover(const std::string& database, const std::string& registered);

 private:
  // Check mode only looks for missing files; mark mode restamps every data
  // file after checking it still holds the last start's stamp. Throws
  // DbDescError (10059, 2011, 10006, 10065).
  static void MarkStart(const std::string& name, bool check);
  // Completes the restamping of a start that stopped in its middle.
  static void RecoverAfterCrash(const std::string& database);
};

}  // namespace qel
