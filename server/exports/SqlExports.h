// The user slot's SQL runner. Under the API mutex.
#pragma once

#include <cstdint>

namespace qel {

// Makes the slot's runner on first use, over every database that SYSDB's
// TABLESPACE lists (opened for the user where not open already): 0 at once
// when it exists; 10016 without memory; DbDescError 10004 when SYSDB cannot
// be opened.
uint32_t CreateSqlRunner(uint32_t user);

}  // namespace qel
