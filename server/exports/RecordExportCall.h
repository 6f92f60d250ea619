// The frame of the record exports: the common export frame with the
// user-and-database check (10035 for a user not in use, 10004 for a database
// slot not open) before the work.
#pragma once

#include <cstdint>

#include "server/core/ExportFrame.h"
#include "server/engine/RecordDispatcher.h"

namespace qel {

inline ExportCall RecordCall(const char* name, int16_t operationCode, uint32_t user, int32_t database,
                             int32_t table) {
  ExportCall call(name, operationCode, FrameCheck::kNone, user);
  call.database = static_cast<uint32_t>(database);
  call.table = static_cast<uint32_t>(table);
  return call;
}

template <class Work>
uint32_t RunRecordExport(const ExportCall& call, Work&& work) noexcept {
  return RunExport(call, [&]() -> uint32_t {
    if (uint32_t status = CheckUserAndDb(call.user, static_cast<int32_t>(call.database))) return status;
    return work();
  });
}

}  // namespace qel
