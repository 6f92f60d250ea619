/*
 * Ties QeMap's missing-key exception to the base class's missing-object code.
 */
#include "QelUtils/QeMap.h"

QeMapExcept::QeMapExcept() : QelExceptBase(BaseMissingObject) {}

QeMapExcept::~QeMapExcept() = default;
