/*
 * Builds lists of texts out of mixed values: each Append overload converts its value and ends in
 * the std::string overload, which adds the element. The constructors go the same way, except the
 * std::string one, which uses Assign.
 */
#include "QelUtils/StrVector.h"

#include "QelUtils/NumberText.h"

StrVector::StrVector(const char* s) { Append(s); }
StrVector::StrVector(const std::string& s) { Assign(s); }
StrVector::StrVector(int32_t v) { Append(v); }
StrVector::StrVector(uint32_t v) { Append(v); }
StrVector::StrVector(int64_t v) { Append(v); }
StrVector::StrVector(uint64_t v) { Append(v); }
StrVector::StrVector(double v) { Append(v); }
StrVector::~StrVector() = default;

// The list is cleared before s is copied, so s must not refer to one of its own elements.
void StrVector::Assign(const std::string& s) {
  clear();
  push_back(s);
}

StrVector& StrVector::Append(char c) { return Append(std::string(1, c)); }

// A std::string must not be built from a null pointer.
StrVector& StrVector::Append(const char* s) { return Append(std::string(s ? s : "")); }

StrVector& StrVector::Append(const std::string& s) {
  push_back(s);
  return *this;
}

StrVector& StrVector::Append(short v) { return Append(static_cast<int>(v)); }
StrVector& StrVector::Append(unsigned short v) { return Append(static_cast<unsigned int>(v)); }
StrVector& StrVector::Append(int v) { return Append(IntToText(v)); }
StrVector& StrVector::Append(unsigned int v) { return Append(ULongToText(v)); }
StrVector& StrVector::Append(long v) { return Append(Int64ToText(v)); }
StrVector& StrVector::Append(unsigned long v) { return Append(UInt64ToText(v)); }
StrVector& StrVector::Append(long long v) { return Append(Int64ToText(v)); }
StrVector& StrVector::Append(unsigned long long v) { return Append(UInt64ToText(v)); }
StrVector& StrVector::Append(double v) { return Append(DoubleToText(v, -1)); }
// Widening keeps the float's exact value, so 0.1f is formatted from about 0.10000000149.
StrVector& StrVector::Append(float v) { return Append(static_cast<double>(v)); }
