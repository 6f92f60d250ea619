// Replacing a whole file so that a crash or a failed write never leaves a
// half-written file: readers see the old contents or the new ones. Safe from
// any thread; two writers of one path at once leave one of their versions.
#pragma once

#include <cstddef>
#include <string>

// Replaces path with the bytes: a temporary file in the same folder (path
// followed by '.' and six characters, locked by its writer while it exists),
// synced, then renamed over path, and the folder synced. On failure the
// temporary file is removed and the old file kept. A new file gets mode 0644,
// an existing one keeps its mode. True on success.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

// Removes the temporary files of path that a killed writer left: those no
// writer holds and that are older than a few seconds. The number removed.
int RemoveStaleTemporaries(const std::string& path);
