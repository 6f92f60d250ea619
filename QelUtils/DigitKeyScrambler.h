// DigitKeyScrambler: the reversible byte rotation, keyed by a text of decimal
// digits, that keeps stored user names, passwords and file blobs scrambled.
// It is a storage convention, not a protection. An object is used by one
// thread at a time; the default key may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

class DigitKeyScrambler {
 public:
  // Keyed with the default key (DefaultKey()).
  DigitKeyScrambler();
  // Keyed with the first `length` positions of `key` (see SetKey).
  DigitKeyScrambler(uint16_t length, const char* key);

  // Replaces the key by `length` positions: the characters of `key` up to
  // its end, then zero bytes (which rotate nothing). A null `key` is an empty
  // text. A negative length clears the key and gives 10036.
  uint32_t SetKey(int16_t length, const char* key);

  // Rotates each byte right (Scramble) or left (Unscramble) by the digit of
  // the key at its position modulo the key length. Without a key nothing
  // changes.
  void Scramble(uint32_t length, uint8_t* data) const;
  void Unscramble(uint32_t length, uint8_t* data) const;

  uint16_t KeyLength() const { return static_cast<uint16_t>(key_.size()); }

  // The default key: 8 decimal digits, the same wherever stored data is
  // shared. The server sets it from its parameter file at start-up; until
  // then it is kCompiledDefaultKey.
  static std::string DefaultKey();
  // Accepts exactly 8 decimal digits; anything else is refused (false) and
  // the key stays as it was.
  static bool SetDefaultKey(std::string_view key);
  static void ResetDefaultKey();
  static constexpr std::string_view kCompiledDefaultKey = "73914628";

 private:
  void Rotate(uint32_t length, uint8_t* data, bool right) const;

  std::string key_;  // exactly the key length; positions past the text are 0
};

}  // namespace qel
