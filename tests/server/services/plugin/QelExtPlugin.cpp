// A plug-in library for the service tests: extension functions of every
// kind of outcome, a trigger function, and counters that a test reads
// through the same loaded copy (dlopen with RTLD_NOLOAD).
//
// Build knobs: QEL_PLUGIN_VERSION_TEXT (the version it reports; without it
// the library has none) and QEL_PLUGIN_INIT_RESULT (what InitDll answers).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "QelExtPluginCounts.h"
#include "server/engine/PluginInterface.h"
#include "server/engine/RecordSession.h"

#define QEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> loads{0}, inits{0}, deinits{0}, deletes{0}, triggers{0};
std::atomic<uint32_t> lastUser{0}, lastTriggerMode{255}, lastTriggerResult{0};
std::atomic<uintptr_t> lastHost{0};
std::atomic<bool> slowReleased{false}, slowEntered{false};
std::atomic<bool> deinitDuringSlow{false};
std::atomic<bool> slowRunning{false};
// What EmptyOutput hands back: never the server's to release.
char emptyOutput[1];

__attribute__((constructor)) void Loaded() { ++loads; }

void* Copy(const void* data, uint32_t length) {
  void* out = std::malloc(length);
  std::memcpy(out, data, length);
  return out;
}

}  // namespace

#ifdef QEL_PLUGIN_VERSION_TEXT
QEL_PLUGIN_EXPORT const char* QelPluginVersion() { return QEL_PLUGIN_VERSION_TEXT; }
#endif

QEL_PLUGIN_EXPORT int32_t InitDll(uint32_t user, uintptr_t host) {
  ++inits;
  lastUser = user;
  lastHost = host;
  return QEL_PLUGIN_INIT_RESULT;
}

QEL_PLUGIN_EXPORT void DeInitDll() {
  if (slowRunning) deinitDuringSlow = true;
  ++deinits;
}

QEL_PLUGIN_EXPORT void ExtDelete(void* buffer) {
  ++deletes;
  if (buffer != emptyOutput) std::free(buffer);
}

// Returns the input reversed.
QEL_PLUGIN_EXPORT int32_t Reverse(const void* input, void** output, uint32_t* length) {
  const auto* in = static_cast<const char*>(input);
  auto* out = static_cast<char*>(std::malloc(*length));
  for (uint32_t i = 0; i < *length; ++i) out[i] = in[*length - 1 - i];
  *output = out;
  return 0;
}

// Status 7 with a buffer of 5 bytes: the caller gets nothing, the buffer
// still comes back.
QEL_PLUGIN_EXPORT int32_t FailWithOutput(const void*, void** output, uint32_t* length) {
  *output = Copy("fail!", 5);
  *length = 5;
  return 7;
}

// Status 0 with a buffer of length 0.
QEL_PLUGIN_EXPORT int32_t EmptyOutput(const void*, void** output, uint32_t* length) {
  *output = emptyOutput;
  *length = 0;
  return 0;
}

// Status 0, no output, the length untouched.
QEL_PLUGIN_EXPORT int32_t Nothing(const void*, void**, uint32_t*) { return 0; }

QEL_PLUGIN_EXPORT int32_t Throw(const void*, void**, uint32_t*) {
  throw std::runtime_error("plug-in failure");
}

// Runs until QelTestReleaseSlow; tells whether DeInitDll ran meanwhile.
QEL_PLUGIN_EXPORT int32_t Slow(const void*, void** output, uint32_t* length) {
  slowRunning = true;
  slowEntered = true;
  while (!slowReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool early = deinitDuringSlow;
  slowRunning = false;
  *output = Copy(early ? "early" : "alive", 5);
  *length = 5;
  return 0;
}

// A trigger: counts its calls and keeps the mode and the result so far.
// Refuses (status 9) a record that holds an 'X'.
QEL_PLUGIN_EXPORT int32_t OnRecord(const void* input, void**, uint32_t* length) {
  qel::TriggerInput block;
  if (*length < sizeof block) return 8;
  std::memcpy(&block, input, sizeof block);
  ++triggers;
  lastTriggerMode = block.mode;
  lastTriggerResult = block.result;
  lastUser = block.user;
  if (block.record != 0 &&
      std::memchr(reinterpret_cast<const void*>(block.record), 'X', block.length) != nullptr) {
    return 9;
  }
  return 0;
}

QEL_PLUGIN_EXPORT QelTestCounts QelTestGetCounts() {
  return QelTestCounts{loads,    inits,           deinits,           deletes,  triggers,
                       lastUser, lastTriggerMode, lastTriggerResult, lastHost, slowEntered};
}

QEL_PLUGIN_EXPORT void QelTestReleaseSlow() { slowReleased = true; }
