// Dates and times as text from outside (field texts, import files, user
// masks): parse any text by any mask into the parts, into a date and into a
// date-time; translate masks both ways; format parts by any mask; and check
// that a valid date-time written by the stored mask reads back the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "QelUtils/DateTimeMask.h"
#include "QelUtils/QelDate.h"
#include "QelUtils/QelDateTime.h"
#include "QelUtils/QelExceptBase.h"

namespace {

constexpr const char* kStoredMask = "%Y%m%d%H%M%S";

template <class F>
void Ask(F&& call) {
  try {
    call();
  } catch (const QelExceptBase&) {
  }
}

void ParseEverywhere(const std::string& text, const std::string& mask, bool throwErrors) {
  uint16_t y = 1, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  Ask([&] { qelDate::ParseByMask(text.c_str(), mask.c_str(), &y, &mo, &d, &h, &mi, &s, throwErrors); });
  Ask([&] {
    qelDate::ParseByMask(text.c_str(), mask.c_str(), nullptr, &mo, nullptr, &h, nullptr, nullptr,
                         throwErrors);
  });
  Ask([&] { qelDate::ParseDateByMask(text.c_str(), mask.c_str(), &y, &mo, &d, throwErrors); });
  qelDate::QelDate date(20000101);
  Ask([&] { date.Parse(text.c_str(), mask.c_str(), throwErrors); });
  Ask([&] { (void)date.Format(mask); });
  qelDate::QelDateTime dateTime(2000, 1, 1, 12, 0, 0, false);
  Ask([&] { dateTime.Parse(text.c_str(), mask.c_str(), false, throwErrors); });
  Ask([&] { dateTime.Parse(text.c_str(), mask.c_str(), true, throwErrors); });
  Ask([&] { (void)dateTime.Format(mask, false); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool throwErrors = input.ConsumeBool();
  const int32_t parts[6] = {
      input.ConsumeIntegralInRange<int32_t>(-1, 10000), input.ConsumeIntegralInRange<int32_t>(-1, 13),
      input.ConsumeIntegralInRange<int32_t>(-1, 32),    input.ConsumeIntegralInRange<int32_t>(-1, 24),
      input.ConsumeIntegralInRange<int32_t>(-1, 60),    input.ConsumeIntegralInRange<int32_t>(-1, 60)};
  const std::string mask = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();

  ParseEverywhere(text, mask, throwErrors);
  ParseEverywhere(text, qelDate::MaskToFormat(mask), throwErrors);
  (void)qelDate::FormatToMask(mask);
  uint16_t digits = 0;
  (void)qelDate::ReadDigitField(text.c_str(), static_cast<uint32_t>(mask.size() % 11), &digits);

  if (qelDate::FormatParts(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], mask).size() >
      qelDate::kMaxFormattedText)
    abort();
  (void)qelDate::FormatDateParts(parts[0], parts[1], parts[2], mask);

  // A valid date-time in the stored form reads back as itself.
  if (qelDate::CheckDate(parts[0], parts[1], parts[2], false) &&
      qelDate::CheckTime(parts[3], parts[4], parts[5], false) && parts[0] >= 1) {
    const qelDate::QelDateTime value(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], false);
    const std::string stored = value.Format(kStoredMask, false);
    qelDate::QelDateTime back;
    if (stored.size() != 14 || !back.Parse(stored.c_str(), kStoredMask, false, false) ||
        back.Format(kStoredMask, false) != stored)
      abort();
  }
  return 0;
}
