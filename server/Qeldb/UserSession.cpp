#include "server/Qeldb/UserSession.h"

namespace qel {

uint32_t OpenUserSession(uint32_t /*user*/) { return 10007; }

void CloseUserSession(uint32_t /*user*/) {}

}  // namespace qel
