/*
 * Rotates the bytes of a buffer in place by counts taken from the digits of a repeating key, right
 * to scramble and left to unscramble, so the same key restores the data. A process-wide default
 * key, guarded by a mutex, is copied into default-constructed objects; changing it later does not
 * affect them.
 */
#include "QelUtils/DigitKeyScrambler.h"

#include <array>
#include <cstring>
#include <mutex>

#include "include/qeldb.h"

namespace qel {
namespace {

// The ninth byte stays zero and ends the text for DefaultKey.
constexpr std::array<char, 9> MakeKeyBuffer(std::string_view key) {
  std::array<char, 9> buffer{};
  for (size_t i = 0; i < 8 && i < key.size(); ++i) buffer[i] = key[i];
  return buffer;
}

std::mutex g_defaultKeyMu;
// Guarded by g_defaultKeyMu. A fixed buffer keeps the library free of globals
// with destructors (hosts load and unload it).
std::array<char, 9> g_defaultKey = MakeKeyBuffer(DigitKeyScrambler::kCompiledDefaultKey);

}  // namespace

DigitKeyScrambler::DigitKeyScrambler() : key_(DefaultKey()) {}

DigitKeyScrambler::DigitKeyScrambler(uint16_t length, const char* key) {
  SetKey(static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length), key);
}

// A key shorter than length is padded with zero bytes, which rotate nothing but still count in the
// repeat. After a failure the key is empty and Rotate leaves data unchanged.
uint32_t DigitKeyScrambler::SetKey(int16_t length, const char* key) {
  key_.clear();
  if (length < 0) return SrvErrBadRecSize;
  try {
    key_.assign(static_cast<size_t>(length), '\0');
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  if (key != nullptr) {
    std::memcpy(key_.data(), key, strnlen(key, static_cast<size_t>(length)));
  }
  return 0;
}

void DigitKeyScrambler::Scramble(uint32_t length, uint8_t* data) const { Rotate(length, data, true); }

void DigitKeyScrambler::Unscramble(uint32_t length, uint8_t* data) const { Rotate(length, data, false); }

void DigitKeyScrambler::Rotate(uint32_t length, uint8_t* data, bool right) const {
  if (key_.empty() || data == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) {
    // Zero bytes and characters below '0' give a negative count: no rotation.
    int count = static_cast<unsigned char>(key_[i % key_.size()]) - '0';
    if (count <= 0) continue;
    // A full turn of 8 changes nothing, so 9 acts as 1.
    count %= 8;
    if (count == 0) continue;
    unsigned b = data[i];
    // Bits pushed out at one end return at the other: 0x01 right by 1 becomes 0x80.
    b = right ? (b >> count) | (b << (8 - count)) : (b << count) | (b >> (8 - count));
    data[i] = static_cast<uint8_t>(b);
  }
}

std::string DigitKeyScrambler::DefaultKey() {
  // The returned copy is made while the lock is held.
  std::lock_guard<std::mutex> lock(g_defaultKeyMu);
  return g_defaultKey.data();
}

bool DigitKeyScrambler::SetDefaultKey(std::string_view key) {
  if (key.size() != 8) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  std::lock_guard<std::mutex> lock(g_defaultKeyMu);
  g_defaultKey = MakeKeyBuffer(key);
  return true;
}

void DigitKeyScrambler::ResetDefaultKey() { SetDefaultKey(kCompiledDefaultKey); }

}  // namespace qel
