// RdmFld: the value of one table field. A bound field names a field of a
// DbDesc: every read takes the current value from that table's record buffer
// and every write converts into it, so the object mirrors the record the table
// last read or is about to write. A detached field holds its value itself; a
// field built from a type letter is detached from the start.
//
// The value is kept as text; the typed getters and setters and the
// comparisons follow the field's type. Errors are DbDescError: 2006 for an
// operation the type cannot serve, 2003 for an unknown field; errors of the
// record buffer (2004, 2040) pass through, and the value text then keeps its
// previous content. One thread at a time, like its DbDesc.
#pragma once

#include <cstdint>
#include <string>

#include "dictionary/DbStruct.h"

class RdmTable;

class DbDesc;

class RdmFld {
 public:
  // Detached, no names, field number -1, empty entry and value.
  RdmFld();
  // A detached value of a type: 'F' 8 bytes; 'd', 'f', 'i', 'l' 4; 's' 2; 'c'
  // the given length, which must not be 0. Other letters ('g', 'k' among
  // them) raise 2006.
  RdmFld(const std::string& table, const std::string& field, char type, int16_t length, bool isUnsigned);
  // The field of a table of desc; 2003 when unknown. The value starts empty.
  RdmFld(DbDesc* desc, const std::string& table, const std::string& field, bool detached);
  // The field of a table object: its description and its upper-case name;
  // 2003 when unknown.
  RdmFld(RdmTable* table, const std::string& field, bool detached);
  RdmFld(const RdmFld&) = default;
  RdmFld(RdmFld&&) = default;
  RdmFld& operator=(const RdmFld&) = default;
  RdmFld& operator=(RdmFld&&) = default;
  ~RdmFld() = default;

  // --- Reading (a bound field first takes the buffer's current value) ------
  // 'c' of length 1: the signed code of its character; else the decimal
  // value of the text (an unsigned field gives the 32 bits of its value).
  // 2006 for 'g', 'k' and longer 'c' fields.
  int32_t AsLong() const;
  int AsInt() const { return AsLong(); }
  int16_t AsShort() const { return static_cast<int16_t>(AsLong()); }
  double AsDouble() const;
  // The first character (0 for an empty text); 2006 for 'g' and 'k'.
  char AsChar() const;
  // Valid until the next change of the object; 2006 for 'g' and 'k'.
  const char* AsString() const;
  std::string GetString() const;
  explicit operator long() const { return AsLong(); }
  explicit operator int() const { return AsInt(); }
  explicit operator short() const { return AsShort(); }
  explicit operator double() const { return AsDouble(); }
  explicit operator char() const { return AsChar(); }

  // --- Writing (a bound field writes through its DbDesc first) ---------------
  void SetLong(int32_t value);
  void SetInt(int value) { SetLong(value); }
  void SetShort(int16_t value) { SetLong(value); }
  void SetFloat(float value);
  void SetDouble(double value);
  void SetString(const char* text);
  void SetChar(char value);
  // A value in the field's own binary form, read within the field's length.
  // 2006 for an unsigned 'c' field and for 'g' and 'k'.
  void SetRaw(const void* value);
  RdmFld& operator=(int32_t value) {
    SetLong(value);
    return *this;
  }
  RdmFld& operator=(int16_t value) {
    SetShort(value);
    return *this;
  }
  RdmFld& operator=(char value) {
    SetChar(value);
    return *this;
  }
  RdmFld& operator=(const std::string& text) {
    SetString(text.c_str(), text.size());
    return *this;
  }

  // --- Other members ---------------------------------------------------------
  // Writes the table's record buffer over its current record (DbDesc::ModRec):
  // false when the record is gone. A detached field has nothing to save: 2010.
  bool Save();
  // There is no way back to bound.
  void Detach() { detached_ = true; }
  bool IsDetached() const { return detached_; }
  DbDesc* GetDesc() const { return desc_; }
  const std::string& GetName() const { return fieldName_; }
  const std::string& GetTableName() const { return tableName_; }
  int32_t GetFieldNumber() const { return fieldNumber_; }
  DbFieldEntry GetFieldEntry() const { return entry_; }
  int16_t GetLength() const { return entry_.length; }
  // "" for a detached field.
  std::string GetDbName() const;
  // "database.table.field".
  std::string GetFullName() const;
  // Bound, and its table has no current record in its list.
  bool IsNull() const;

  // --- Comparisons, by this field's type ------------------------------------
  // 2006 for 'd', 'g' and 'k' fields.
  bool operator<(const RdmFld& other) const { return Compare(other) < 0; }
  bool operator>(const RdmFld& other) const { return Compare(other) > 0; }
  bool operator==(const RdmFld& other) const { return Compare(other) == 0; }
  bool operator!=(const RdmFld& other) const { return !(*this == other); }
  // The text taken as a value of this field's type.
  bool operator==(const std::string& text) const;
  bool operator!=(const std::string& text) const { return !(*this == text); }

 private:
  void SetString(const char* text, size_t length);
  void Store(const std::string& text);
  // The value text, refreshed from the record buffer when bound.
  const std::string& Value() const;
  void Refuse() const;
  void RefuseNoValue() const;
  void RefuseNonNumeric() const;
  int Compare(const RdmFld& other) const;

  DbDesc* desc_ = nullptr;
  std::string tableName_;
  std::string fieldName_;
  int32_t fieldNumber_ = -1;
  DbFieldEntry entry_{};
  mutable std::string value_;  // a bound field's cache of its last read or write
  bool detached_ = true;
};

// A record list entry sorted by one field: the record's value of the field
// and its index in the list.
struct FieldSortEntry {
  RdmFld value;
  uint32_t index = 0;

  bool operator<(const FieldSortEntry& other) const { return value < other.value; }
};
