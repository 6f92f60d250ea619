/*
 * Opens a server-side extension package, runs its functions and holds the last output in a block
 * of its own. Each call goes through a slot of ServerFunctionTable, with the connection handle and
 * package name given at construction. CallExtFnc copies the server's output into memory from
 * ReserveResult, which the destructor frees.
 */
#include "QelCliStl/tables/RdmExtPackage.h"

#include <cstdlib>
#include <cstring>

#include "QelCliStl/tables/ServerBlock.h"
#include "dictionary/DbDescError.h"

using qel::RequireSlot;
using qel::ServerFunctionTable;

// The two public references alias the private members, so they follow each new result. If opening
// fails the destructor does not run, and no close is sent for a package that was not opened.
RdmExtPackage::RdmExtPackage(uint32_t handle, const std::string& packageName)
    : Result(result_), ResultLength(resultLength_), handle_(handle), packageName_(packageName) {
  auto* open = RequireSlot(ServerFunctionTable.pfOpenExtPackage, "pfOpenExtPackage", QEL_LOCATION);
  uint32_t status = open(handle_, packageName_.c_str());
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
}

RdmExtPackage::~RdmExtPackage() {
  // Without the close function the package stays open until the
  // connection ends; nothing may be thrown from here.
  if (ServerFunctionTable.pfCloseExtPackage != nullptr) {
    ServerFunctionTable.pfCloseExtPackage(handle_, packageName_.c_str());
  }
  std::free(result_);
}

// The new block is obtained before the old one is freed; the other order would lose the previous
// result when memory runs out.
void RdmExtPackage::ReserveResult(uint32_t length) {
  void* block = nullptr;
  if (length != 0) {
    block = std::calloc(length, 1);
    if (block == nullptr) throw DbDescError(SrvErrNoMemory, QEL_LOCATION, StrVector());
  }
  std::free(result_);
  result_ = block;
  resultLength_ = length;
}

int32_t RdmExtPackage::CallExtFnc(const std::string& function, const void* input, uint32_t inputLength) {
  if (input != nullptr && inputLength == 0) {
    throw DbDescError(SrvErrBadPointer, QEL_LOCATION, StrVector("RdmExtPackage::CallExtFnc"));
  }
  auto* call = RequireSlot(ServerFunctionTable.pfCallExtFnc, "pfCallExtFnc", QEL_LOCATION);
  void* output = nullptr;
  // Goes in as the input's length and is read back as the output's.
  uint32_t length = inputLength;
  uint32_t status = call(handle_, packageName_.c_str(), function.c_str(), input, &output, &length);
  // On failure the output is not handed back: neither read nor released.
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());

  // Takes the output before ReserveResult, which can throw, and releases it after the copy.
  qel::ServerBlock block;
  *block.Out() = output;
  ReserveResult(length);
  if (output != nullptr && length != 0) std::memcpy(result_, output, length);
  block.Release(QEL_LOCATION);
  return 0;
}
