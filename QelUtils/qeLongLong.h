// qeLongLong: a 64-bit unsigned counter kept as two 32-bit words, used for
// file sizes and free disk space. Its arithmetic never wraps: an addition or
// subtraction that would leave 0 .. 2^64-1 throws QelExceptBaseArg with base
// code 12 instead. A value is not shared between threads.
#pragma once

#include <cstdint>

class qeLongLong {
 public:
  qeLongLong() = default;
  qeLongLong(uint32_t low, uint32_t high) : low(low), high(high) {}
  qeLongLong(uint32_t v) { SetU32(v); }
  qeLongLong(int32_t v) { SetI32(v); }

  // The value of a 64-bit number (for sizes that the system reports whole).
  static qeLongLong FromU64(uint64_t v) {
    return qeLongLong(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
  }
  uint64_t ToU64() const { return (static_cast<uint64_t>(high) << 32) | low; }

  void SetU32(uint32_t v);
  // Throws code 12 (arguments: high word, v) for a negative v.
  void SetI32(int32_t v);
  // Throw code 12 when the value does not fit.
  uint32_t ToU32() const;
  int32_t ToI32() const;

  uint32_t Low() const { return low; }
  uint32_t High() const { return high; }

  // On an error the value is left as it was: a step is stored only when it
  // succeeded whole. The error's arguments of a failed carry or
  // borrow name the high word as the step had already moved it.
  qeLongLong& operator+=(const qeLongLong& b);
  qeLongLong& operator-=(const qeLongLong& b);
  qeLongLong& operator+=(uint32_t n);
  qeLongLong& operator-=(uint32_t n);
  qeLongLong& operator+=(int32_t n);
  qeLongLong& operator-=(int32_t n);

  friend bool operator==(const qeLongLong& a, const qeLongLong& b) {
    return a.high == b.high && a.low == b.low;
  }
  friend bool operator<(const qeLongLong& a, const qeLongLong& b) {
    return a.high < b.high || (a.high == b.high && a.low < b.low);
  }
  friend bool operator!=(const qeLongLong& a, const qeLongLong& b) { return !(a == b); }
  friend bool operator>(const qeLongLong& a, const qeLongLong& b) { return b < a; }
  friend bool operator<=(const qeLongLong& a, const qeLongLong& b) { return !(b < a); }
  friend bool operator>=(const qeLongLong& a, const qeLongLong& b) { return !(a < b); }

  friend bool operator==(const qeLongLong& a, uint32_t n) { return a.high == 0 && a.low == n; }
  friend bool operator<(const qeLongLong& a, uint32_t n) { return a.high == 0 && a.low < n; }
  friend bool operator>(const qeLongLong& a, uint32_t n) { return a.high != 0 || a.low > n; }
  friend bool operator!=(const qeLongLong& a, uint32_t n) { return !(a == n); }
  friend bool operator<=(const qeLongLong& a, uint32_t n) { return !(a > n); }
  friend bool operator>=(const qeLongLong& a, uint32_t n) { return !(a < n); }
  friend bool operator==(uint32_t n, const qeLongLong& a) { return a == n; }
  friend bool operator<(uint32_t n, const qeLongLong& a) { return a > n; }
  friend bool operator>(uint32_t n, const qeLongLong& a) { return a < n; }
  friend bool operator!=(uint32_t n, const qeLongLong& a) { return !(a == n); }
  friend bool operator<=(uint32_t n, const qeLongLong& a) { return !(a < n); }
  friend bool operator>=(uint32_t n, const qeLongLong& a) { return !(a > n); }

 private:
  uint32_t low = 0;
  uint32_t high = 0;
  // The limits of one word; the arithmetic is written against them.
  uint32_t minimum = 0;
  uint32_t maximum = 0xFFFFFFFFu;
};

qeLongLong operator+(const qeLongLong& a, const qeLongLong& b);
qeLongLong operator+(const qeLongLong& a, uint32_t n);
qeLongLong operator+(const qeLongLong& a, int32_t n);
qeLongLong operator-(const qeLongLong& a, const qeLongLong& b);
qeLongLong operator-(const qeLongLong& a, uint32_t n);
qeLongLong operator-(const qeLongLong& a, int32_t n);
