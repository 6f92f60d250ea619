// The data links of all service sessions, started and closed together: once
// per load of the library by SrvInitDataLinks, closed by SrvCloseDataLinks,
// after every log-off and at unload, but only while no client is connected
// (internal connections do not count). Under the API mutex.
#pragma once

namespace qel {

// Starts the link of every registered session in index order, unless they
// are started already. A failure stops the walk and is logged.
void StartDataLinks();
// Closes the link of every session when they are started and no client is
// connected.
void CloseDataLinks();
bool DataLinksStarted();

}  // namespace qel
