/*
 * Keeps a date-time in step with the text of a table field. Bind takes the field's identity and
 * first value; after that Load pulls the field's text into the base-class value and Store formats
 * it back, both finding the field through desc_ and fieldNumber_. The storing_ flag is shared by
 * the two directions and keeps one from setting off the other. The free operators work on detached
 * or plain copies, so their results are written to no field.
 */
#include "QelCliStl/tables/RdmDateTimeFld.h"

#include <cstdlib>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/ServerBlock.h"
#include "dictionary/DbDescError.h"

using qelDate::QelDateTime;

namespace {

// How a table field keeps a date-time: its UTC value as 14 digits.
constexpr char kFieldMask[] = "%Y%m%d%H%M%S";

}  // namespace

RdmDateTimeFld::RdmDateTimeFld() = default;

RdmDateTimeFld::RdmDateTimeFld(DbDesc* desc, double yyyymmddhhmmss, bool toUtc)
    : QelDateTime(yyyymmddhhmmss, toUtc), desc_(desc) {}

RdmDateTimeFld::RdmDateTimeFld(DbDesc* desc, time_t t, bool toUtc) : QelDateTime(t, toUtc), desc_(desc) {}

RdmDateTimeFld::RdmDateTimeFld(DbDesc* desc, int year, int month, int day, int hour, int minute, int second,
                               bool toUtc)
    : QelDateTime(year, month, day, hour, minute, second, toUtc), desc_(desc) {}

// Bind copies the field's own detached state, so the requested one has to be set after it.
RdmDateTimeFld::RdmDateTimeFld(const RdmFld& field, bool detached) {
  Bind(field);
  detached_ = detached;
}

RdmDateTimeFld::RdmDateTimeFld(RdmTable& table, const std::string& field, bool detached)
    : RdmDateTimeFld(table.FieldByName(field), detached) {}

// The temporary field is bound whatever the caller asks for: a detached one would hold an empty
// text, which reads as 0 instead of the current value.
RdmDateTimeFld::RdmDateTimeFld(DbDesc* desc, const std::string& table, const std::string& field,
                               bool detached)
    : RdmDateTimeFld(RdmFld(desc, table, field, false), detached) {}

RdmDateTimeFld::RdmDateTimeFld(const RdmDateTimeFld& other)
    : QelDateTime(),
      desc_(other.desc_),
      tableName_(other.tableName_),
      fieldName_(other.fieldName_),
      fieldNumber_(other.fieldNumber_),
      detached_(other.detached_) {
  // Comes last so that a value stored by the base assignment goes to the binding set above.
  QelDateTime::operator=(other);
}

// Assignment rebinds as well: after a = b, a refers to b's field and no longer to its former one.
// storing_ is left out because it marks a call under way in one object.
RdmDateTimeFld& RdmDateTimeFld::operator=(const RdmDateTimeFld& other) {
  if (this == &other) return *this;
  desc_ = other.desc_;
  tableName_ = other.tableName_;
  fieldName_ = other.fieldName_;
  fieldNumber_ = other.fieldNumber_;
  detached_ = other.detached_;
  QelDateTime::operator=(other);
  return *this;
}

RdmDateTimeFld::~RdmDateTimeFld() = default;

void RdmDateTimeFld::Bind(const RdmFld& field) {
  desc_ = field.GetDesc();
  tableName_ = field.GetTableName();
  fieldName_ = field.GetName();
  fieldNumber_ = field.GetFieldNumber();
  detached_ = field.IsDetached();
  // Through the text, as Load reads it: a number read of a text field is
  // refused.
  SetFromField(std::strtod(field.GetString().c_str(), nullptr));
}

// Sets the base value while storing_ turns Store into a no-op. The const_cast lets the const Load
// refresh the value.
void RdmDateTimeFld::SetFromField(double yyyymmddhhmmss) const {
  // Setting a null value stores on its own; the field already holds it.
  storing_ = true;
  try {
    const_cast<RdmDateTimeFld*>(this)->SetDoubleEx(yyyymmddhhmmss, false, false, true);
  } catch (...) {
    // Left set after a throw, the flag would make every later Store and Load return true without
    // doing anything.
    storing_ = false;
    throw;
  }
  storing_ = false;
}

bool RdmDateTimeFld::Store() {
  if (detached_ || storing_) return true;
  if (desc_ == nullptr) return false;
  // While storing, Load keeps the value that is being formatted.
  storing_ = true;
  try {
    std::string text = Format(kFieldMask, false);
    desc_->SetFieldText(text, fieldNumber_);
  } catch (...) {
    storing_ = false;
    throw;
  }
  storing_ = false;
  return true;
}

// The text "20240131123045" becomes the number 20240131123045, which is below 2^53 and so exact in
// a double. An empty text gives 0.
bool RdmDateTimeFld::Load() const {
  if (detached_ || storing_) return true;
  if (desc_ == nullptr) return false;
  SetFromField(std::strtod(desc_->GetFieldText(fieldNumber_).c_str(), nullptr));
  return true;
}

// --- Server clock ------------------------------------------------------------------------

void RdmDateTimeFld::SetServerTimeByHandle(uint32_t handle) {
  auto* serverTime =
      qel::RequireSlot(qel::ServerFunctionTable.pfGetServerTime, "pfGetServerTime", QEL_LOCATION);
  int64_t now = 0;
  uint32_t status = serverTime(handle, &now);
  // Thrown before the value is touched, so a refused call leaves the old date-time in place.
  if (status != 0) throw DbDescError(static_cast<int32_t>(status), QEL_LOCATION, StrVector());
  SetTimeT(static_cast<time_t>(now));
}

void RdmDateTimeFld::SetServerTime(DbDesc* desc) {
  if (desc == nullptr) desc = desc_;
  if (desc == nullptr) {
    SetNow();
    return;
  }
  SetServerTimeByHandle(desc->GetHandle());
}

void RdmDateTimeFld::SetServerTime(DbDescMap* map) {
  if (map == nullptr) {
    // The cast picks the DbDesc overload; a bare nullptr would fit both pointer overloads and not
    // compile.
    SetServerTime(static_cast<DbDesc*>(nullptr));
    return;
  }
  SetServerTimeByHandle(map->GetHandle());
}

void RdmDateTimeFld::SetServerTime() { SetServerTime(desc_); }

// --- Arithmetic and comparison --------------------------------------------------------------

RdmDateTimeFld& RdmDateTimeFld::operator+=(const QelDateTime& span) {
  AddSpan(span);
  return *this;
}

RdmDateTimeFld& RdmDateTimeFld::operator-=(const QelDateTime& span) {
  SubtractSpan(span);
  return *this;
}

// The default-constructed copy is detached, and the qualified base assignment moves the value
// alone. The class's own operator= would bring the binding along, and the sum would then be
// written into the field.
RdmDateTimeFld RdmDateTimeFld::DetachedCopy() const {
  RdmDateTimeFld copy;
  copy.desc_ = desc_;
  copy.QelDateTime::operator=(*this);
  return copy;
}

RdmDateTimeFld operator+(const RdmDateTimeFld& a, const RdmDateTimeFld& span) {
  RdmDateTimeFld result = a.DetachedCopy();
  result += span;
  return result;
}

RdmDateTimeFld operator-(const RdmDateTimeFld& a, const RdmDateTimeFld& span) {
  RdmDateTimeFld result = a.DetachedCopy();
  result -= span;
  return result;
}

namespace {

// Both values loaded into plain copies.
int Compare(const RdmDateTimeFld& a, const RdmDateTimeFld& b) {
  // Copying to the base type drops the binding, so both values stay fixed while they are compared
  // twice below.
  QelDateTime left(a);
  QelDateTime right(b);
  return left < right ? -1 : right < left ? 1 : 0;
}

}  // namespace

bool operator==(const RdmDateTimeFld& a, const RdmDateTimeFld& b) { return Compare(a, b) == 0; }
bool operator!=(const RdmDateTimeFld& a, const RdmDateTimeFld& b) { return !(a == b); }
bool operator<(const RdmDateTimeFld& a, const RdmDateTimeFld& b) { return Compare(a, b) < 0; }
// Built on the opposite test, so it agrees with Compare, where two values count as equal when
// neither is less.
bool operator<=(const RdmDateTimeFld& a, const RdmDateTimeFld& b) { return !(a > b); }
bool operator>(const RdmDateTimeFld& a, const RdmDateTimeFld& b) { return Compare(a, b) > 0; }
bool operator>=(const RdmDateTimeFld& a, const RdmDateTimeFld& b) { return !(a < b); }
