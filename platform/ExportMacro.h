// Marks a function as part of libqeldb.so's exported C interface. Everything
// else in the library is hidden (-fvisibility=hidden).
#pragma once

#ifndef QELDB_API
#define QELDB_API extern "C" __attribute__((visibility("default")))
#endif
