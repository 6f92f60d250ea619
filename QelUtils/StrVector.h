// StrVector: a list of texts; the argument list of the exception family and
// a general list of names. Same thread rules as std::vector.
#pragma once

#include <cstdint>
#include <string>

#include "QelUtils/QeVector.h"

class StrVector : public QeVector<std::string> {
 public:
  StrVector() = default;
  StrVector(const char* s);
  StrVector(const std::string& s);
  StrVector(int32_t v);   // one element, the signed decimal text
  StrVector(uint32_t v);  // one element, the unsigned decimal text
  StrVector(int64_t v);
  StrVector(uint64_t v);
  StrVector(double v);  // one element, as Append (double) writes it
  StrVector(const StrVector&) = default;
  StrVector(StrVector&&) = default;
  StrVector& operator=(const StrVector&) = default;
  StrVector& operator=(StrVector&&) = default;
  virtual ~StrVector();

  // The list becomes the one element s.
  void Assign(const std::string& s);

  // Each appends the text of one value and returns the list, so calls chain.
  // Integers are written in decimal, doubles and floats by DoubleToText with
  // the default number of digits.
  StrVector& Append(char c);
  StrVector& Append(const char* s);  // null appends an empty text
  StrVector& Append(const std::string& s);
  StrVector& Append(short v);
  StrVector& Append(unsigned short v);
  StrVector& Append(int v);
  StrVector& Append(unsigned int v);
  StrVector& Append(long v);
  StrVector& Append(unsigned long v);
  StrVector& Append(long long v);
  StrVector& Append(unsigned long long v);
  StrVector& Append(double v);
  StrVector& Append(float v);
  StrVector& Add(const char* s) { return Append(s); }
};
