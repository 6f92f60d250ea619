// The server with every layer, as the library's load starts it (and the
// tests that run a server in their own process).
#pragma once

namespace qel {

// Binds the table classes' server-function table to the exports and the
// administration's hooks to the service sessions, then starts the server
// with the sessions' part of a log-on and of the server's stop. Never
// throws; Server::ShutDown stops it.
void StartServer() noexcept;

}  // namespace qel
