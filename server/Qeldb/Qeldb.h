// The exported C interface of libqeldb.so. A host loads the library (dlopen or
// link) and calls these functions; each returns 0 or a server error code.
// Memory handed out by the library is released with SrvFreePtr.
#pragma once

#include <cstdint>

#include "platform/ExportMacro.h"
