// The engine work of a log-on: what a filled user slot gets so that it is in
// use (its engine object, blob stores, plug-in manager, cursor and bookmark
// maps, and the attachment to its database's service session), and its
// release. Called under the API mutex.
#pragma once

#include <cstdint>

namespace qel {

// Builds the per-connection objects of a filled slot: 0 and the slot is in
// use, else a status (the caller then frees the slot). Until the engine
// object exists no session can be opened: 10007.
uint32_t OpenUserSession(uint32_t user);

// Releases what OpenUserSession built, before the slot is emptied.
void CloseUserSession(uint32_t user);

}  // namespace qel
