// The system database: every connection keeps it open under this name and
// number, and the server finds its own tables (users, grants, sequences,
// events, links, tablespaces) there.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr const char* kSystemDbName = "SYSDB";
inline constexpr int32_t kSystemDbNumber = 19;

}  // namespace qel
