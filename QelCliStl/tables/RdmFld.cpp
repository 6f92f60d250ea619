/*
 * Converts between a field's text and typed values, for fields bound to a DbDesc and for detached
 * ones. Reads pass through Value, which refreshes the cached text from the record buffer when
 * bound; writes pass through Store, which updates the buffer and then the cache. The type in
 * entry_ decides which operations are refused and how Compare orders two values.
 */
#include "QelCliStl/tables/RdmFld.h"

#include <cstring>
#include <locale>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelUtils/NumberText.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

namespace {

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

RdmFld::RdmFld() = default;

// The names are set first because Refuse puts them in its error. A negative character length is
// refused like 0.
RdmFld::RdmFld(const std::string& table, const std::string& field, char type, int16_t length, bool isUnsigned)
    : tableName_(table), fieldName_(field) {
  entry_.type = type;
  switch (type) {
    case FieldDouble:
      entry_.length = 8;
      break;
    case FieldDbAddress:
    case FieldFloat:
    case FieldInt:
    case FieldLong:
      entry_.length = 4;
      break;
    case FieldShort:
      entry_.length = 2;
      break;
    case FieldChar:
      if (length <= 0) Refuse();
      entry_.length = length;
      break;
    default:
      Refuse();
  }
  entry_.flags = isUnsigned ? kFieldUnsigned : 0;
}

RdmFld::RdmFld(DbDesc* desc, const std::string& table, const std::string& field, bool detached)
    : desc_(desc), tableName_(table), fieldName_(field), detached_(detached) {
  // A null description becomes -1 and ends in the same error as an unknown field, before desc is
  // dereferenced.
  fieldNumber_ = desc != nullptr ? desc->FieldNumberByName(table, field) : -1;
  if (fieldNumber_ == -1) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(table).Append(field));
  entry_ = desc->FieldEntry(fieldNumber_);
}

// A null table is passed on as a null description, so it too raises the unknown-field error.
RdmFld::RdmFld(RdmTable* table, const std::string& field, bool detached)
    : RdmFld(table != nullptr ? table->GetDescPtr() : nullptr,
             table != nullptr ? ToUpperCopy(table->GetName()) : std::string(), field, detached) {}

bool RdmFld::Save() {
  if (detached_ || desc_ == nullptr) {
    throw DbDescError(DescErrNotSavable, QEL_LOCATION, StrVector(tableName_).Append(fieldName_));
  }
  return desc_->ModRec(tableName_, false);
}

// --- Refusals ------------------------------------------------------------------

void RdmFld::Refuse() const {
  throw DbDescError(DescErrBadFieldOp, QEL_LOCATION, StrVector(tableName_).Append(fieldName_));
}

void RdmFld::RefuseNoValue() const {
  if (entry_.type == FieldGroup || entry_.type == FieldCompoundKey) Refuse();
}

// A single character passes, since it is read as its code, and so does a database address.
void RdmFld::RefuseNonNumeric() const {
  RefuseNoValue();
  if (entry_.type == FieldChar && entry_.length > 1) Refuse();
}

// --- Reading -----------------------------------------------------------------------

const std::string& RdmFld::Value() const {
  // If GetFieldText throws, value_ keeps its earlier text. Once detached, the field goes on
  // returning the last text cached here.
  if (!detached_ && desc_ != nullptr) value_ = desc_->GetFieldText(fieldNumber_);
  return value_;
}

int32_t RdmFld::AsLong() const {
  RefuseNonNumeric();
  const std::string& text = Value();
  // The character's code, not its digit: "5" gives 53, and a byte of 0xE9 gives -23.
  if (entry_.type == FieldChar) return text.empty() ? 0 : static_cast<signed char>(text[0]);
  bool unsignedValue = entry_.IsUnsigned() || entry_.type == FieldDbAddress;
  // Unsigned values keep their bits: 4294967295 comes back as -1, and Compare casts it back.
  return static_cast<int32_t>(DbDesc::TextToIntegerBits(text, unsignedValue));
}

double RdmFld::AsDouble() const {
  RefuseNonNumeric();
  const std::string& text = Value();
  if (entry_.type == FieldChar) return text.empty() ? 0 : static_cast<signed char>(text[0]);
  return ParseDouble(text, false);
}

char RdmFld::AsChar() const {
  RefuseNoValue();
  const std::string& text = Value();
  return text.empty() ? '\0' : text[0];
}

const char* RdmFld::AsString() const {
  RefuseNoValue();
  return Value().c_str();
}

std::string RdmFld::GetString() const {
  RefuseNoValue();
  return Value();
}

// --- Writing -----------------------------------------------------------------------

void RdmFld::Store(const std::string& text) {
  // The buffer is written first, so a refused text leaves value_ as it was. A bound field's next
  // read replaces value_ with the buffer's own form of the text.
  if (!detached_ && desc_ != nullptr) desc_->SetFieldText(text, fieldNumber_);
  value_ = text;
}

void RdmFld::SetLong(int32_t value) { Store(std::to_string(value)); }

void RdmFld::SetFloat(float value) { Store(DoubleToText(value, -1)); }

void RdmFld::SetDouble(double value) { Store(DoubleToText(value, -1)); }

void RdmFld::SetString(const char* text) { Store(text != nullptr ? text : ""); }

// Takes the length as given, so zero bytes inside a std::string are kept in the stored text.
void RdmFld::SetString(const char* text, size_t length) { Store(std::string(text, length)); }

void RdmFld::SetChar(char value) { Store(std::string(1, value)); }

void RdmFld::SetRaw(const void* value) {
  RefuseNoValue();
  if (entry_.type == FieldChar && entry_.IsUnsigned()) Refuse();
  if (entry_.type == FieldChar && entry_.length < 2) {
    SetChar(*static_cast<const char*>(value));
    return;
  }
  // The field's own text form: texts read no further than the field's
  // length, and unsigned values are written unsigned.
  std::string text;
  if (!DbDesc::BytesToText(value, entry_, text)) Refuse();
  Store(text);
}

// --- Other members ---------------------------------------------------------------

std::string RdmFld::GetDbName() const {
  if (detached_ || desc_ == nullptr) return "";
  return desc_->GetDbName();
}

// A detached field has no database name, so its full name starts with the dot, as in
// ".CUSTOMER.ID".
std::string RdmFld::GetFullName() const { return GetDbName() + "." + tableName_ + "." + fieldName_; }

bool RdmFld::IsNull() const {
  return !detached_ && desc_ != nullptr && desc_->GetListPosition(tableName_) == -1;
}

// --- Comparisons -----------------------------------------------------------------

int RdmFld::Compare(const RdmFld& other) const {
  switch (entry_.type) {
    case FieldDouble:
      return Order(AsDouble(), other.AsDouble());
    case FieldFloat:
      // Both sides as float: equal texts give equal values, and the order
      // stays a strict weak ordering.
      return Order(static_cast<float>(AsDouble()), static_cast<float>(other.AsDouble()));
    case FieldChar:
      if (entry_.length == 1) {
        return Order(static_cast<signed char>(AsChar()), static_cast<signed char>(other.AsChar()));
      }
      // The order follows the global C++ locale at the time of the call, so a list sorted under
      // one locale may be out of order under another.
      return CollateCompare(AsString(), other.AsString(), std::locale(), true);
    case FieldInt:
    case FieldLong:
      if (entry_.IsUnsigned()) {
        return Order(static_cast<uint32_t>(AsLong()), static_cast<uint32_t>(other.AsLong()));
      }
      return Order(AsLong(), other.AsLong());
    case FieldShort:
      if (entry_.IsUnsigned()) {
        // AsShort gives 65535 as -1; the cast restores 65535, so it sorts above 1 and not below
        // it.
        return Order(static_cast<uint16_t>(AsShort()), static_cast<uint16_t>(other.AsShort()));
      }
      return Order(AsShort(), other.AsShort());
    default:
      Refuse();
      // Not reached, since Refuse throws, but Refuse is not declared as non-returning.
      return 0;
  }
}

bool RdmFld::operator==(const std::string& text) const {
  RdmFld value(*this);
  // Has to come before the assignment: a bound copy would write the compared text into the record
  // buffer.
  value.Detach();
  value = text;
  return *this == value;
}
