// Numbers as text from outside (field texts, SQL values, import files): read
// any text as a double and as integers, expand and write exponent notation,
// pad decimals, and check that a number written by DoubleToText reads back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <string>

#include "QelUtils/NumberText.h"
#include "QelUtils/QelExceptBase.h"

namespace {

template <class F>
void Ask(F&& call) {
  try {
    call();
  } catch (const QelExceptBase&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int digits = input.ConsumeIntegralInRange(-1, 16);
  const char decimalChar = input.ConsumeBool() ? '.' : ',';
  const uint16_t radix = input.ConsumeIntegralInRange<uint16_t>(0, 40);
  const std::string text = input.ConsumeRemainingBytesAsString();

  Ask([&] { (void)ToFixedText(text, decimalChar); });
  Ask([&] { (void)ToScientificText(text, decimalChar); });
  Ask([&] { (void)ToFixedTextLocale(text, std::locale::classic(), false); });
  (void)PadDecimals(text, digits, decimalChar);
  const int32_t asLong = TextToLong(text);
  (void)TextToInt(text);
  (void)LongToText(asLong, radix);
  (void)ULongToText(static_cast<uint32_t>(asLong), radix);
  if (LongToText(asLong, 10) != std::to_string(asLong)) abort();

  const double value = ParseDoubleText(text, std::string(1, decimalChar));
  (void)ParseDouble(text, input.ConsumeBool());
  std::string written;
  try {
    written = DoubleToText(value, digits);
  } catch (const QelExceptBase&) {
    return 0;  // infinities, NaN and more than 15 significant digits
  }
  Ask([&] { (void)FormatDouble(value, digits, std::locale::classic(), true); });
  // Fifteen significant digits are kept.
  const double back = ParseDoubleText(written, "");
  if (digits == -1 && std::fabs(value) >= 2.2250738585072014e-308 &&
      std::fabs(back - value) > std::fabs(value) * 1e-14)
    abort();
  Ask([&] { (void)ToScientificText(written, '.'); });
  return 0;
}
