// The operation codes that more than one layer names. An export's frame and
// its rights check use them, and the audit rows of SYSDB's EVENTS keep them
// as their event code.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr int16_t kLogoffOperation = 18;
// No export has it: the audit row of a user whose connection to its service
// session opens.
inline constexpr int16_t kSessionOpenOperation = 60;
inline constexpr int16_t kArchiveOperation = 69;
inline constexpr int16_t kRestoreOperation = 70;
inline constexpr int16_t kRestampOperation = 101;

}  // namespace qel
