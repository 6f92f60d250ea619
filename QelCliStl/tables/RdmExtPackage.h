// RdmExtPackage: the client object of one extension package (a plug-in
// library of functions that the server loads for a connection). Building it
// opens the package on the server, CallExtFnc runs one of its functions and
// keeps the output here, and destroying it closes the package. Everything
// goes through the server-function table. The object owns its result and is
// not copied; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class RdmExtPackage {
 public:
  // 10038 without pfOpenExtPackage; the server's status when it refuses.
  RdmExtPackage(uint32_t handle, const std::string& packageName);
  // Closes the package; raises nothing.
  ~RdmExtPackage();
  RdmExtPackage(const RdmExtPackage&) = delete;
  RdmExtPackage& operator=(const RdmExtPackage&) = delete;

  // Runs the function with the input block (null with length 0 is none;
  // non-null with length 0 raises 10050) and keeps its output as the result.
  // Every non-zero status raises DbDescError with that code; the previous
  // result then stays. Returns 0.
  int32_t CallExtFnc(const std::string& function, const void* input, uint32_t inputLength);
  // A zero-filled result of length bytes (none for 0). 10016 when there is
  // no memory; the previous result then stays.
  void ReserveResult(uint32_t length);

  // The last result, read through these.
  void*& Result;
  uint32_t& ResultLength;

 private:
  uint32_t handle_;
  std::string packageName_;
  void* result_ = nullptr;
  uint32_t resultLength_ = 0;
};
