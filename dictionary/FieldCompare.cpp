/*
 * Compares field values held as raw, possibly unaligned bytes, and cuts key values out of record
 * buffers. Two sign conventions meet here: CompareFieldValues and CompareKeys give a negative
 * result when a is smaller, while CompareField and the search tests built on it give 1 in that
 * case. A FieldAccess needs a successful Prepare first, which copies the dictionary entries and
 * works out the offsets. Extract and the comparisons then rely on those copies and do not consult
 * the dictionary again.
 */
#include "dictionary/FieldCompare.h"

#include <cmath>
#include <cstring>

#include "QelUtils/Unaligned.h"

namespace {

template <class T>
int32_t Order(T a, T b) {
  // Two tests instead of a subtraction, which could overflow: for INT32_MIN and 1 this gives 0 - 1
  // = -1.
  return (a > b) - (a < b);
}

// NaN sorts after every number and equals another NaN, so that key order
// stays a total order.
template <class T>
int32_t FloatOrder(T a, T b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  // Compares the flags, not the values: a NaN against 3.0 is Order(1, 0) = 1. Without this, a NaN
  // would come out equal to every number, since both tests in Order are false for it.
  if (nanA || nanB) return Order<int>(nanA, nanB);
  return Order(a, b);
}

// strncmp and memcmp promise only a sign, but Greater and Less test for exactly 1 and -1.
int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

bool IsText(const DbFieldEntry& e) { return e.type == FieldChar && !e.IsUnsigned() && e.length > 1; }

size_t TextLength(const uint8_t* p, const DbFieldEntry& e) {
  return strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(e.length));
}

int32_t TextCompare(const uint8_t* a, size_t la, const uint8_t* b, size_t lb, uint32_t count,
                    const CharTable* table) {
  if (table != nullptr) return table->Compare(a, la, b, lb, count);
  static const CharTable bytes;
  return bytes.Compare(a, la, b, lb, count);
}

}  // namespace

int32_t CompareFieldValues(const DbFieldEntry& e, const uint8_t* a, const uint8_t* b,
                           const CharTable* table) {
  switch (e.type) {
    case FieldDouble:
      return FloatOrder(LoadUnaligned<double>(a), LoadUnaligned<double>(b));
    case FieldFloat:
      return FloatOrder(LoadUnaligned<float>(a), LoadUnaligned<float>(b));
    case FieldDbAddress:
      return Order(LoadUnaligned<uint32_t>(a), LoadUnaligned<uint32_t>(b));
    case FieldInt:
    case FieldLong:
      return e.IsUnsigned() ? Order(LoadUnaligned<uint32_t>(a), LoadUnaligned<uint32_t>(b))
                            : Order(LoadUnaligned<int32_t>(a), LoadUnaligned<int32_t>(b));
    case FieldShort:
      return e.IsUnsigned() ? Order(LoadUnaligned<uint16_t>(a), LoadUnaligned<uint16_t>(b))
                            : Order(LoadUnaligned<int16_t>(a), LoadUnaligned<int16_t>(b));
    case FieldChar:
      if (IsText(e)) {
        // Without a collation the byte order is strncmp's: one pass that
        // stops at the first zero, with no length measured beforehand.
        if (table == nullptr || !table->HasTable()) {
          return Sign(std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                                   static_cast<size_t>(e.length)));
        }
        // The count is the full field length, so the whole texts decide; CompareField passes b's
        // length instead to get its prefix rule.
        return Sign(
            TextCompare(a, TextLength(a, e), b, TextLength(b, e), static_cast<uint32_t>(e.length), table));
      }
      // A signed single character is ordered as a number, so -1 sorts before 1. An unsigned one
      // falls through to memcmp, where byte 0xFF sorts last.
      if (!e.IsUnsigned()) return Order(LoadUnaligned<int8_t>(a), LoadUnaligned<int8_t>(b));
      [[fallthrough]];
    default:
      return Sign(std::memcmp(a, b, static_cast<size_t>(e.length)));
  }
}

int32_t CompareField(const DbFieldEntry& e, const uint8_t* a, const uint8_t* b, int16_t mode,
                     const CharTable* table) {
  if (IsText(e)) {
    const size_t la = TextLength(a, e);
    const size_t lb = TextLength(b, e);
    // An empty b must be settled here, because a count of 0 would leave the comparison below
    // nothing to compare.
    if (lb == 0) return la == 0 ? 0 : -1;
    // Unequal lengths settle equality without collating, so the sign tells only which text is
    // longer.
    if (mode == CompareEqual && la != lb) return la > lb ? -1 : 1;
    return -Sign(TextCompare(a, la, b, lb, static_cast<uint32_t>(lb), table));
  }
  switch (e.type) {
    case FieldDouble:
    case FieldFloat:
    case FieldDbAddress:
    case FieldInt:
    case FieldLong:
    case FieldShort:
    case FieldChar:
      // The minus turns key order into search order: for 3 and 5, CompareFieldValues gives -1 and
      // this returns 1.
      return -CompareFieldValues(e, a, b, table);
    default:
      return 0;
  }
}

// Starts from a blank object, so it can be called again for another field. prepared_ is set last:
// a compound key without component rows returns false with field_ already filled, so rely on the
// result or IsPrepared.
bool FieldAccess::Prepare(const DbStruct& dict, int32_t fieldNumber) {
  *this = FieldAccess();
  const DbFieldEntry* field = dict.FindFieldEntry(fieldNumber);
  if (field == nullptr) return false;
  fieldNumber_ = fieldNumber;
  recordType_ = kFirstRecordType + fieldNumber / kFieldsPerRecord;
  record_ = *dict.FindRecordEntry(recordType_);
  field_ = *field;
  if (field_.IsCompoundKey()) {
    std::vector<DbKeyEntry> rows;
    dict.KeyEntries(fieldNumber, rows);
    if (rows.empty()) return false;
    for (const DbKeyEntry& row : rows) {
      const DbFieldEntry part = dict.Fields()[row.componentField];
      // Dictionary offsets count from the record's start, buffers from its data: offset 20 with
      // data offset 8 gives 12. The order of the rows becomes the order of significance in
      // comparisons.
      components_.push_back(Component{part, static_cast<uint32_t>(part.offset - record_.dataOffset),
                                      static_cast<uint32_t>(row.offset)});
    }
  } else {
    dataOffset_ = static_cast<uint32_t>(field_.offset - record_.dataOffset);
  }
  prepared_ = true;
  return true;
}

void FieldAccess::Extract(const uint8_t* record, uint8_t* value) const {
  if (!IsCompound()) {
    std::memcpy(value, record + dataOffset_, ValueLength());
    return;
  }
  // Bytes of the key that no component covers are left unwritten; CompareKeys does not look at
  // them either.
  for (const Component& c : components_) {
    std::memcpy(value + c.keyOffset, record + c.recordOffset, static_cast<size_t>(c.field.length));
  }
}

// A plain field as CompareField gives it; a compound key lexicographically:
// equal components go on, the first that differs decides. Within a text
// component the prefix rule of the mode holds.
int32_t FieldAccess::SearchCompare(const uint8_t* a, const uint8_t* b, int16_t mode,
                                   const CharTable* table) const {
  if (!IsCompound()) return CompareField(field_, a + dataOffset_, b + dataOffset_, mode, table);
  for (const Component& c : components_) {
    const int32_t r = CompareField(c.field, a + c.recordOffset, b + c.recordOffset, mode, table);
    if (r != 0) return r;
  }
  return 0;
}

int32_t FieldAccess::Equals(const uint8_t* a, const uint8_t* b, const CharTable* table) const {
  return SearchCompare(a, b, CompareEqual, table);
}

int32_t FieldAccess::Greater(const uint8_t* a, const uint8_t* b, const CharTable* table) const {
  const int32_t r = SearchCompare(a, b, CompareGreater, table);
  // For numbers and compound keys only "a is smaller" fails the test: 5 against 3 gives r = -1,
  // which becomes 0.
  if (IsCompound() || !IsText(field_)) return r == 1 ? 1 : 0;
  return r;
}

int32_t FieldAccess::Less(const uint8_t* a, const uint8_t* b, const CharTable* table) const {
  const int32_t r = SearchCompare(a, b, CompareLess, table);
  if (IsCompound() || !IsText(field_)) return r == -1 ? -1 : 0;
  return r;
}

int32_t FieldAccess::CompareKeys(const uint8_t* a, const uint8_t* b, const CharTable* table) const {
  // Key values start at the field itself, so no dataOffset_ is added here, unlike in
  // SearchCompare.
  if (!IsCompound()) return CompareFieldValues(field_, a, b, table);
  for (const Component& c : components_) {
    const int32_t r = CompareFieldValues(c.field, a + c.keyOffset, b + c.keyOffset, table);
    if (r != 0) return r;
  }
  return 0;
}

int32_t CompareKeyValues(const DbStruct& dict, int32_t keyField, const uint8_t* a, const uint8_t* b,
                         const CharTable* table) {
  FieldAccess access;
  // A 0 does not prove equal keys: it also results when a compound key has no component rows.
  return access.Prepare(dict, keyField) ? access.CompareKeys(a, b, table) : 0;
}
