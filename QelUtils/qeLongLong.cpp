#include "QelUtils/qeLongLong.h"

#include "QelUtils/QelExcept.h"

namespace {


[[noreturn]] void ThrowNotAllowed(int line, const StrVector& args) {
  throw QelExceptBaseArg(BaseValueNotAllowed, SourceLocation(__FILE__, "NULL", line), args);
}

StrVector Args(uint32_t a, uint32_t b) {
  StrVector args(a);
  args.Append(b);
  return args;
}

// The magnitude of a negative i32 as a u32 (also for INT32_MIN).
uint32_t Magnitude(int32_t n) { return 0u - static_cast<uint32_t>(n); }

}  // namespace

void qeLongLong::SetU32(uint32_t v) {
  high = 0;
  low = v;
}

void qeLongLong::SetI32(int32_t v) {
  if (v < static_cast<int32_t>(minimum)) {
    StrVector args(high);
    args.Append(v);
    ThrowNotAllowed(__LINE__, args);
  }
  SetU32(static_cast<uint32_t>(v));
}

uint32_t qeLongLong::ToU32() const {
  if (high != 0) ThrowNotAllowed(__LINE__, StrVector(high));
  return low;
}

int32_t qeLongLong::ToI32() const {
  if (high != 0 || low > 2147483647u) ThrowNotAllowed(__LINE__, Args(high, low));
  return static_cast<int32_t>(low);
}

qeLongLong& qeLongLong::operator+=(const qeLongLong& b) {
  if (maximum - high < b.high) ThrowNotAllowed(__LINE__, Args(high, b.high));
  high += b.high;
  if (maximum - low >= b.low) {
    low += b.low;
  } else {
    if (high == maximum) ThrowNotAllowed(__LINE__, Args(high, b.high));
    high += 1;
    low = b.low - (maximum - low) - 1;
  }
  return *this;
}

qeLongLong& qeLongLong::operator-=(const qeLongLong& b) {
  if (high - minimum < b.high) ThrowNotAllowed(__LINE__, Args(high, b.high));
  high -= b.high;
  if (low - minimum >= b.low) {
    low -= b.low;
  } else {
    if (high == minimum) ThrowNotAllowed(__LINE__, Args(high, b.high));
    high -= 1;
    low = maximum - (b.low - (low - minimum)) + 1;
  }
  return *this;
}

qeLongLong& qeLongLong::operator+=(uint32_t n) {
  if (maximum - low >= n) {
    low += n;
  } else {
    if (high == maximum) ThrowNotAllowed(__LINE__, Args(high, n));
    high += 1;
    low = n - (maximum - low) - 1;
  }
  return *this;
}

qeLongLong& qeLongLong::operator-=(uint32_t n) {
  if (low - minimum >= n) {
    low -= n;
  } else {
    if (high == minimum) ThrowNotAllowed(__LINE__, Args(high, n));
    high -= 1;
    low = maximum - (n - (low - minimum)) + 1;
  }
  return *this;
}

qeLongLong& qeLongLong::operator+=(int32_t n) {
  return n >= 0 ? *this += static_cast<uint32_t>(n) : *this -= Magnitude(n);
}

qeLongLong& qeLongLong::operator-=(int32_t n) {
  return n >= 0 ? *this -= static_cast<uint32_t>(n) : *this += Magnitude(n);
}

qeLongLong operator+(const qeLongLong& a, const qeLongLong& b) { return qeLongLong(a) += b; }
qeLongLong operator+(const qeLongLong& a, uint32_t n) { return qeLongLong(a) += n; }
qeLongLong operator+(const qeLongLong& a, int32_t n) { return qeLongLong(a) += n; }
qeLongLong operator-(const qeLongLong& a, const qeLongLong& b) { return qeLongLong(a) -= b; }
qeLongLong operator-(const qeLongLong& a, uint32_t n) { return qeLongLong(a) -= n; }
qeLongLong operator-(const qeLongLong& a, int32_t n) { return qeLongLong(a) -= n; }
