// The exception of the date and time routines: codes 650-663 with their
// Hungarian messages (Windows-1250). Codes outside the range (the date
// classes also raise the base code 18) fall back to the base texts.
#pragma once

#include <cstdint>

#include "QelUtils/QelExcept.h"

namespace qelDate {

// Stored in logs and returned to callers: never renumber.
enum DateTimeErrorCode : int32_t {
  DateTimeInvalidDateTime = 650,
  DateTimeInvalidDate = 651,
  DateTimeInvalidTime = 652,
  DateTimeInvalidYear = 653,
  DateTimeInvalidMonth = 654,
  DateTimeInvalidDay = 655,
  DateTimeInvalidHour = 656,
  DateTimeInvalidMinute = 657,
  DateTimeInvalidSecond = 658,
  DateTimeInvalidMask = 659,
  DateTimeMaskAlignment = 660,
  DateTimeMaskTooLong = 661,
  DateTimeStoreReadError = 662,
  DateTimeStoreWriteError = 663,
};

class QelExceptDateTime : public QelExceptBaseArg {
 public:
  QelExceptDateTime(int32_t code, const StrVector& args);
  QelExceptDateTime(int32_t code, const SourceLocation& location, const StrVector& args);
  QelExceptDateTime(const QelExceptDateTime&) = default;
  ~QelExceptDateTime() override;

  // The table text of codes 650-663; null for any other code.
  const char* GetMessageText() const override;
};

// The Windows-1250 text of a date and time code, or null outside 650-663.
const char* DateTimeMessageText(int32_t code);

}  // namespace qelDate
