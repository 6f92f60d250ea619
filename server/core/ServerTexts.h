// The server's own Hungarian log texts, in Windows-1250 like all its text
// data. Converted once, on first use; safe from any thread.
#pragma once

#include <string>

namespace qel::texts {

// printf formats of four %s: name, folder, name, folder.
const std::string& LockManagerClash();    // one lock-manager name, two folders
const std::string& LockManagerDiffers();  // two lock-manager names, one folder
// printf format of %i code, %s text.
const std::string& DataLinkNotCreated();

}  // namespace qel::texts
