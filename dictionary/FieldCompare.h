// Field extraction and comparison by field type: the one implementation that
// the storage engine's key order and the engine object's searches share, so
// that the two can never disagree.
//
// A record buffer holds a record's data without its header: a field lies at
// its offset minus the record's data offset. A key value holds a plain
// field's bytes, or for a compound key ('k') each component's bytes at the
// component's offset within the key.
//
// Character fields ('c', length 2 or more) are texts that end at their first
// zero byte or at the field's length, whichever comes first: a value without
// a terminating zero is never read past its field. Texts collate through a
// CharTable; a null table compares bytes.
//
// FieldAccess is the per-call descriptor of one field: a search or a key
// comparator prepares its own (a local object), so two searches on two
// threads never share one. A prepared FieldAccess is immutable, its
// comparisons allocate nothing, and it may be used from several threads.
#pragma once

#include <cstdint>
#include <vector>

#include "dictionary/CharTable.h"
#include "dictionary/DbStruct.h"

// The question a search comparison asks; it matters only for texts.
enum FieldCompareMode : int16_t {
  CompareEqual = 0,    // equality: texts of different lengths differ
  CompareGreater = 1,  // a text equals any text that begins with it
  CompareLess = -1,
};

// One field's values at a and b: 0 equal, 1 when a's value is smaller than
// b's, -1 (low 16 bits 0xFFFF) when greater. For texts of length 2 or more
// the comparison runs over the length of b's text, so outside
// CompareEqual a text equals any text that begins with it, and an empty b
// equals only an empty a. Groups and unknown types compare equal.
int32_t CompareField(const DbFieldEntry& entry, const uint8_t* a, const uint8_t* b, int16_t mode,
                     const CharTable* table);

// The order of two values of one field: < 0, 0 or > 0 as a sorts before,
// with or after b. Numbers in their natural order (signed or unsigned by the
// field's flag; a NaN after every number and equal to another NaN), texts
// by collation over their whole length, raw characters and groups by bytes.
// This is the key order of the storage engine.
int32_t CompareFieldValues(const DbFieldEntry& entry, const uint8_t* a, const uint8_t* b,
                           const CharTable* table);

class FieldAccess {
 public:
  // A component of a compound key.
  struct Component {
    DbFieldEntry field;
    uint32_t recordOffset;  // place in a record buffer
    uint32_t keyOffset;     // place in the key value
  };

  FieldAccess() = default;

  // Describes field number fieldNumber of dict (a plain field, a group or a
  // compound key). False when dict has no such field; the object is then
  // unprepared.
  bool Prepare(const DbStruct& dict, int32_t fieldNumber);

  bool IsPrepared() const { return prepared_; }
  bool IsCompound() const { return field_.IsCompoundKey(); }
  const DbFieldEntry& Field() const { return field_; }
  const DbRecordEntry& Record() const { return record_; }
  int32_t RecordType() const { return recordType_; }
  int32_t FieldNumber() const { return fieldNumber_; }
  // The field's place in a record buffer (0 for a compound key).
  uint32_t DataOffset() const { return dataOffset_; }
  // Bytes of the field's value: the field length, or the key length.
  uint32_t ValueLength() const { return static_cast<uint32_t>(field_.length); }
  // Bytes of a record buffer of the field's record.
  uint32_t RecordLength() const { return static_cast<uint32_t>(record_.DataLength()); }
  const std::vector<Component>& Components() const { return components_; }

  // Copies the field's value (ValueLength bytes) out of a record buffer
  // (RecordLength bytes); a compound key component by component.
  void Extract(const uint8_t* record, uint8_t* value) const;

  // Search comparisons of two record buffers. Each gives 0 when the test
  // passes:
  //   Equals   0 when a and b hold equal values;
  //   Greater  0 when a's value is not smaller than b's;
  //   Less     0 when a's value is not greater than b's;
  // with the text rule of CompareField (mode 0, 1 and -1). Otherwise 1 means
  // a is smaller and -1 that it is greater; for a plain number Greater gives
  // only 1 and Less only -1. A compound key compares lexicographically: the
  // first component that differs decides.
  int32_t Equals(const uint8_t* a, const uint8_t* b, const CharTable* table) const;
  int32_t Greater(const uint8_t* a, const uint8_t* b, const CharTable* table) const;
  int32_t Less(const uint8_t* a, const uint8_t* b, const CharTable* table) const;

  // The key order of two key values (ValueLength bytes each), component by
  // component for a compound key: < 0, 0 or > 0.
  int32_t CompareKeys(const uint8_t* a, const uint8_t* b, const CharTable* table) const;

 private:
  int32_t SearchCompare(const uint8_t* a, const uint8_t* b, int16_t mode, const CharTable* table) const;

  bool prepared_ = false;
  int32_t fieldNumber_ = -1;
  int32_t recordType_ = -1;
  DbRecordEntry record_{};
  DbFieldEntry field_{};
  uint32_t dataOffset_ = 0;
  std::vector<Component> components_;
};

// The key order of two key values of key field keyField of dict (plain or
// compound); 0 also when dict has no such field. A comparator called for
// many keys prepares one FieldAccess instead.
int32_t CompareKeyValues(const DbStruct& dict, int32_t keyField, const uint8_t* a, const uint8_t* b,
                         const CharTable* table);
