// Names and handles of loaded modules (the host executable and the shared
// libraries it loaded), and the operating-system family test. Safe from any
// thread.
#pragma once

#include <string>

// Always true here: the answer of an NT system.
bool IsWindowsNT();

// The full file name of a loaded module (a handle from ModuleHandle or
// dlopen); null gives the host executable. Empty when it cannot be found.
std::string ModuleFileName(void* module);

// The handle of an already loaded module, without keeping a reference of
// its own; an empty name gives the host executable. The name may be a stored
// Windows one ("Ext.dll", '\' separators): it is looked for as
// DynamicLibrary::Load looks for it. Null when it is not loaded.
void* ModuleHandle(const std::string& name);
