/*
 * Takes a storage task through its life: Open sets it up, OpenExclusive adds databases to it one
 * at a time, and CloseDatabases takes them off again from the front. The count of open databases
 * ties these together, as it decides how the next one is opened and how many closes are due.
 */
#include "server/admin/AdminTask.h"

#include "dictionary/ErrorCodes.h"
#include "server/core/LockedFile.h"

namespace qel {

namespace {

constexpr uint32_t kAdminOptions = 0x20508;
constexpr int32_t kAdminLockComm = 3;

}  // namespace

AdminTask::~AdminTask() {
  if (!open_) return;
  CloseDatabases();
  RdmCloseTask(&task_);
}

uint32_t AdminTask::Open(const std::string& folder, const std::string& lockManager) {
  if (RdmOpenTask(&task_) != 0) return SrvErrTaskCreate;
  // Set before the calls below, so that the destructor closes the task from here on.
  open_ = true;
  const std::string logFolder = folder + "TRLOG/";
  LockedFile::CreatePath(logFolder.c_str());
  RdmSetTaskPath(folder.c_str(), &task_);
  RdmSetDictPath(folder.c_str(), &task_);
  RdmSetDataPath(folder.c_str(), &task_);
  RdmSetLogPath(logFolder.c_str(), &task_);
  RdmSetUserId("init", &task_);
  RdmSetOptions(kAdminOptions, &task_);
  RdmSetLockComm(kAdminLockComm, &task_);
  if (!lockManager.empty()) RdmSetLockMgr(lockManager.c_str(), &task_);
  return 0;
}

int32_t AdminTask::OpenExclusive(const std::string& name) {
  const int32_t status =
      count_ == 0 ? RdmOpenDb(name.c_str(), "x", &task_) : RdmOpenDbAdd(name.c_str(), &task_);
  if (status == 0) ++count_;
  return status;
}

int32_t AdminTask::CloseDatabases() {
  int32_t first = 0;
  // Closing database 0 numbers the others down.
  while (count_ > 0) {
    const int32_t status = RdmCloseDb(&task_, 0);
    if (first == 0) first = status;
    // Counted down after a failed close too; otherwise the loop would not end.
    --count_;
  }
  return first;
}

}  // namespace qel
