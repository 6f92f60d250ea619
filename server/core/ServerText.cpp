/*
 * Compares names by upper-casing both sides character by character, and formats by handing the
 * variable arguments on as a va_list.
 */
#include "server/core/ServerText.h"

#include <algorithm>
#include <cstdarg>

#include "QelUtils/NumberText.h"
#include "QelUtils/TextUtils.h"

namespace qel {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // With both ends given, std::equal answers false for texts of different length instead of
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return UpperChar(x, nullptr) == UpperChar(y, nullptr); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = PrintfClassicV(format, args);
  va_end(args);
  return out;
}

}  // namespace qel
