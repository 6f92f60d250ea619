// QelZLibExcept: the failure of packing or unpacking a compressed block
// (codes 850-857). Thrown and caught by value, like the rest of the family.
#pragma once

#include <cstdint>

#include "QelUtils/QelExcept.h"

// Stored codes: never renumber.
enum ZLibErrorCode : int32_t {
  kZLibTooLarge = 850,
  kZLibNoMemory = 851,
  kZLibInitFailed = 852,
  kZLibCompressFailed = 853,
  kZLibEndFailed = 854,
  kZLibDamaged = 855,
  kZLibUncompressFailed = 856,
  kZLibOperationFailed = 857,
};

class QelZLibExcept : public QelExceptBaseArg {
 public:
  QelZLibExcept(int32_t code, const StrVector& args);
  QelZLibExcept(int32_t code, const SourceLocation& location, const StrVector& args);
  QelZLibExcept(const QelZLibExcept&) = default;
  ~QelZLibExcept() override;

  // The Windows-1250 text of codes 850-857; null for any other code.
  const char* GetMessageText() const override;
};
