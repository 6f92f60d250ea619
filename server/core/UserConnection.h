// UserConnection: what a log-on builds above its user slot (the engine and
// the objects that live with it). The layer above the core defines it
// (Connection); the user table keeps it, takes a slot with one for a slot in
// use, and leases it to a slot's jobs. The core asks of it only what these
// calls answer.
#pragma once

#include <cstdint>

class DbDesc;

namespace qel {

class UserConnection {
 public:
  virtual ~UserConnection() = default;

  // Whether the log-off asked the connection's jobs to stop.
  virtual bool IsCancelled() const = 0;
  // 10004 when no database is open in slot `database`; else *out becomes a
  // copy of its description (for the names of the debug trace).
  virtual uint32_t GetDbDesc(int32_t database, DbDesc* out) const = 0;
};

}  // namespace qel
