/*
 * Builds the index exception from a text fetched once and kept, so its pointer stays valid.
 */
#include "QelUtils/QeVector.h"

#include "QelUtils/MessageTable.h"

namespace {
const char* MissingElementText() {
  static const std::string text = SystemText("Hiányzó elem!");
  return text.c_str();
}
}  // namespace

QeVectorExcept::QeVectorExcept() : QelExceptBase(MissingElementText()) {}

QeVectorExcept::~QeVectorExcept() = default;
