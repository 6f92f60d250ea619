// The user slot's SQL runner. Under the API mutex.
#pragma once

#include <cstdint>

namespace qel {

// Makes the slot's runner on first use, over every database that SYSDB's
// TABLESPACE lists (opened for the user where not open already): 0 at once
// when it exists; 10016 without memory; DbDescError 10004 when SYSDB cannot
// be opened.
uint32_t CreateSqlRunner(uint32_t user);

struct UserSlot;
// Before a log-off closes the user's engine: a kind-W line in the user's
// server log when the transaction it rolls back is one that the user's SQL
// opened and left open.
void NoteSqlTransactionAtLogoff(uint32_t user, const UserSlot& slot);

}  // namespace qel
