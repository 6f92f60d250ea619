/*
 * Carries and borrows between the two words are worked out by hand: a step compares the operand
 * with the room left in a word before it adds or subtracts, so one that does not fit is refused
 * through ThrowNotAllowed. The signed forms reduce to the unsigned ones through Magnitude, and the
 * binary operators run the compound form on a copy of their left operand.
 */
#include "QelUtils/qeLongLong.h"

#include "QelUtils/QelExcept.h"

namespace {

// line is the caller's __LINE__, so the exception names the check that refused and not this
// helper.
[[noreturn]] void ThrowNotAllowed(int line, const StrVector& args) {
  throw QelExceptBaseArg(BaseValueNotAllowed, SourceLocation::InModule(__FILE__, line), args);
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
  // minimum is 0, so this catches a negative v; the high word reported is still the one from
  // before the call.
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

// Both forms work on copies of the words and store them only when the whole
// step succeeds: a failed step leaves the value as it was. A carry or borrow
// error names the high word as the step had already moved it.
qeLongLong& qeLongLong::operator+=(const qeLongLong& b) {
  if (maximum - high < b.high) ThrowNotAllowed(__LINE__, Args(high, b.high));
  uint32_t sumHigh = high + b.high;
  uint32_t sumLow;
  if (maximum - low >= b.low) {
    sumLow = low + b.low;
  } else {
    if (sumHigh == maximum) ThrowNotAllowed(__LINE__, Args(sumHigh, b.high));
    sumHigh += 1;
    // With low 0xFFFFFFFE and b.low 5 the room is 1, so the low word becomes 5 - 1 - 1 = 3 and one
    // carry goes up.
    sumLow = b.low - (maximum - low) - 1;
  }
  high = sumHigh;
  low = sumLow;
  return *this;
}

qeLongLong& qeLongLong::operator-=(const qeLongLong& b) {
  if (high - minimum < b.high) ThrowNotAllowed(__LINE__, Args(high, b.high));
  uint32_t restHigh = high - b.high;
  uint32_t restLow;
  if (low - minimum >= b.low) {
    restLow = low - b.low;
  } else {
    if (restHigh == minimum) ThrowNotAllowed(__LINE__, Args(restHigh, b.high));
    restHigh -= 1;
    // 2 - 5 in the low word gives 0xFFFFFFFF - 3 + 1 = 0xFFFFFFFD after one is borrowed from the
    // high word.
    restLow = maximum - (b.low - (low - minimum)) + 1;
  }
  high = restHigh;
  low = restLow;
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
  // The unsigned argument selects the uint32_t overload, so this does not recurse; adding -1 to 0
  // throws there as a failed borrow.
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
