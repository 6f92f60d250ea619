// Load and unload hooks of libqeldb.so: the server starts when a host loads the
// library and stops when it unloads it.

namespace {

__attribute__((constructor)) void OnLibraryLoad() {}

__attribute__((destructor)) void OnLibraryUnload() {}

}  // namespace
