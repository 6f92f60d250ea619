// DbDesc: where a field lives in a record, its raw bytes, and its text form.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QelCliStl/tables/DbDesc.h"
#include "QelUtils/NumberText.h"
#include "QelUtils/TextUtils.h"
#include "QelUtils/Unaligned.h"
#include "dictionary/DbDescError.h"

namespace {

// Turns a field number into a place in a record and copies or converts the bytes there. The number
// divided by 1000 gives the record, and the offsets in the dictionary give a range that is checked
// against the block at hand. Raw calls work on a record passed by the caller, text calls on the
// buffers in buffers_, with BytesToText and TextToField converting. Types 'g' and 'k' hold no
// value: raw access throws, reading text gives an empty string and setting text returns false.
bool HasNoValue(const DbFieldEntry& field) { return field.type == 'g' || field.type == 'k'; }

// Decimal text as strtoll reads it: leading blanks, a sign, the digits up to
// the first other character, 0 when there are none.
int64_t ParseInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Clamps before narrowing, so a number out of range sticks at the limit instead of wrapping:
// 3000000000 becomes 2147483647 in a signed field and is kept in an unsigned one. The lower limit
// is INT32_MIN for both, so -1 in an unsigned field is stored as 4294967295.
uint32_t DbDesc::TextToIntegerBits(const std::string& text, bool unsignedField) {
  int64_t high = unsignedField ? int64_t{UINT32_MAX} : int64_t{INT32_MAX};
  return static_cast<uint32_t>(std::clamp<int64_t>(ParseInteger(text), INT32_MIN, high));
}

// --- Placement -------------------------------------------------------------------

std::pair<uint32_t, uint32_t> DbDesc::FieldSpan(int32_t fieldNumber, uint32_t blockSize) const {
  // Dictionary offsets are not counted from the start of the record data, so dataOffset is taken
  // off: offset 120 with dataOffset 100 gives start 20.
  DbFieldEntry field = FieldEntry(fieldNumber);
  DbRecordEntry record = RecordEntry(static_cast<uint16_t>(fieldNumber / 1000));
  int32_t start = field.offset - record.dataOffset;
  // Negative values are caught before the casts would turn them into huge ones. A field may end
  // exactly at blockSize: start 20 and length 4 fit 24 bytes.
  if (start < 0 || field.length < 0 || static_cast<uint32_t>(start) + field.length > blockSize) {
    throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector());
  }
  return {static_cast<uint32_t>(start), static_cast<uint32_t>(field.length)};
}

// --- Raw bytes -------------------------------------------------------------------

void DbDesc::GetField(const void* record, void* destination, int32_t fieldNumber) const {
  // The record must hold DictionaryDataLength bytes and destination the field's length. Bytes are
  // copied as stored, so text gets no added terminator.
  if (HasNoValue(FieldEntry(fieldNumber))) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector());
  auto [start, length] = FieldSpan(fieldNumber, DictionaryDataLength(fieldNumber / 1000));
  std::memcpy(destination, static_cast<const uint8_t*>(record) + start, length);
}

void DbDesc::PutField(void* record, const void* source, int32_t fieldNumber) const {
  if (HasNoValue(FieldEntry(fieldNumber))) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector());
  auto [start, length] = FieldSpan(fieldNumber, DictionaryDataLength(fieldNumber / 1000));
  std::memcpy(static_cast<uint8_t*>(record) + start, source, length);
}

void DbDesc::GetFieldByName(const void* record, void* destination, const std::string& table,
                            const std::string& field) const {
  GetField(record, destination, FieldNumberOrThrow(table, field, QEL_LOCATION));
}

void DbDesc::PutFieldByName(void* record, const void* source, const std::string& table,
                            const std::string& field) const {
  PutField(record, source, FieldNumberOrThrow(table, field, QEL_LOCATION));
}

// --- Text of the record buffer -------------------------------------------------

std::string DbDesc::GetFieldText(int32_t fieldNumber) const {
  DbFieldEntry field = FieldEntry(fieldNumber);
  uint32_t recordIndex = static_cast<uint32_t>(fieldNumber / 1000);
  RecordEntry(static_cast<uint16_t>(recordIndex));
  // A record without a buffer throws here, as does a buffer too short for the field; SetFieldText
  // returns false for both.
  if (recordIndex >= buffers_.size()) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector());
  std::string text;
  if (HasNoValue(field)) return text;
  const std::vector<uint8_t>& buffer = buffers_[recordIndex];
  auto [start, length] = FieldSpan(fieldNumber, static_cast<uint32_t>(buffer.size()));
  FieldToText(buffer.data() + start, text, fieldNumber);
  return text;
}

std::string DbDesc::GetFieldTextByName(const std::string& table, const std::string& field) const {
  return GetFieldText(FieldNumberOrThrow(table, field, QEL_LOCATION));
}

// On false the buffer is unchanged. Character text that is too long or is no valid byte value does
// not return false but throws from TextToField.
bool DbDesc::SetFieldText(const std::string& text, int32_t fieldNumber) {
  DbFieldEntry field = FieldEntry(fieldNumber);
  uint32_t recordIndex = static_cast<uint32_t>(fieldNumber / 1000);
  RecordEntry(static_cast<uint16_t>(recordIndex));
  if (recordIndex >= buffers_.size() || HasNoValue(field)) return false;
  std::vector<uint8_t>& buffer = buffers_[recordIndex];
  int32_t start = field.offset - RecordEntry(static_cast<uint16_t>(recordIndex)).dataOffset;
  // A buffer made for an earlier load of a shared dictionary may be too short.
  if (start < 0 || field.length < 0 || static_cast<size_t>(start) + field.length > buffer.size())
    return false;
  return TextToField(buffer.data() + start, text, fieldNumber);
}

bool DbDesc::SetFieldTextByName(const std::string& text, const std::string& table, const std::string& field) {
  return SetFieldText(text, FieldNumberOrThrow(table, field, QEL_LOCATION));
}

// --- Conversions -----------------------------------------------------------------

bool DbDesc::FieldToText(const void* bytes, std::string& text, int32_t fieldNumber) const {
  return BytesToText(bytes, FieldEntry(fieldNumber), text);
}

// Works on any copy of a field, aligned or not. For a type without a conversion it returns false
// and leaves text empty.
bool DbDesc::BytesToText(const void* bytes, const DbFieldEntry& field, std::string& text) {
  text.clear();
  switch (field.type) {
    case 'F':
      text = DoubleToText(LoadUnaligned<double>(bytes), -1);
      return true;
    case 'f':
      text = DoubleToText(static_cast<double>(LoadUnaligned<float>(bytes)), -1);
      return true;
    case 'i':
      text = std::to_string(LoadUnaligned<int32_t>(bytes));
      return true;
    case 'l':
      text = field.IsUnsigned() ? std::to_string(LoadUnaligned<uint32_t>(bytes))
                                : std::to_string(LoadUnaligned<int32_t>(bytes));
      return true;
    case 's':
      text = field.IsUnsigned() ? std::to_string(LoadUnaligned<uint16_t>(bytes))
                                : std::to_string(LoadUnaligned<int16_t>(bytes));
      return true;
    case 'd':
      text = std::to_string(LoadUnaligned<uint32_t>(bytes));
      return true;
    case 'c': {
      const char* chars = static_cast<const char*>(bytes);
      if (field.length == 1) {
        // A zero byte means no text in a signed field, but in an unsigned one it is data and gives
        // a string of one NUL character.
        if (field.IsUnsigned() || chars[0] != '\0') text.assign(1, chars[0]);
        return true;
      }
      size_t length = field.length > 0 ? static_cast<size_t>(field.length) : 0;
      // Text may fill the field to its last byte without a terminator, so the scan stops at the
      // field's length.
      text.assign(chars, strnlen(chars, length));
      return true;
    }
    default:
      return false;
  }
}

bool DbDesc::TextToField(void* bytes, const std::string& text, int32_t fieldNumber) const {
  DbFieldEntry field = FieldEntry(fieldNumber);
  switch (field.type) {
    case 'F':
      StoreUnaligned(bytes, ParseDouble(text, true));
      return true;
    case 'f':
      StoreUnaligned(bytes, static_cast<float>(ParseDouble(text, true)));
      return true;
    case 'i':
      StoreUnaligned(bytes, TextToIntegerBits(text, false));
      return true;
    case 'l':
      StoreUnaligned(bytes, TextToIntegerBits(text, field.IsUnsigned()));
      return true;
    case 'd':
      StoreUnaligned(bytes, TextToIntegerBits(text, true));
      return true;
    case 's':
      // Keeps the low 16 bits and does not clamp as the 32-bit types do: 70000 is stored as 4464,
      // and -1 reads back as 65535 from an unsigned field.
      StoreUnaligned(bytes, static_cast<uint16_t>(static_cast<uint64_t>(ParseInteger(text))));
      return true;
    case 'c': {
      std::string table;
      if (field.length == 1) {
        uint8_t byte = 0;
        try {
          byte = HexToBytes(text);
        } catch (const DbDescError& e) {
          // HexToBytes does not know the field, so its error is thrown again with the table and
          // field names; other errors pass unchanged.
          if (e.GetCode() != DescErrBadFieldValue) throw;
          std::string name = FieldName(fieldNumber, &table);
          throw DbDescError(DescErrBadFieldValue, QEL_LOCATION, StrVector(table).Append(name));
        }
        StoreUnaligned(bytes, byte);
        return true;
      }
      // One byte is kept for the terminator: a field of length 10 takes 9 characters. Longer text
      // throws and is not cut.
      if (field.length < 1 || text.size() > static_cast<size_t>(field.length - 1)) {
        std::string name = FieldName(fieldNumber, &table);
        throw DbDescError(DescErrBadFieldSize, QEL_LOCATION, StrVector(table).Append(name));
      }
      std::memcpy(bytes, text.c_str(), text.size() + 1);
      return true;
    }
    default:
      return false;
  }
}

// The length decides the reading: empty gives 0, one character gives its own code, two are hex
// digits, four must be 0x and two digits, and other lengths throw. So 41 and 0x41 give 4 * 16 + 1
// = 65, while a lone 4 gives 52.
uint8_t DbDesc::HexToBytes(const std::string& text) {
  if (text.empty()) return 0;
  if (text.size() == 1) return static_cast<uint8_t>(text[0]);
  std::string digits = ToUpperCopy(text);
  if (digits.size() == 4) {
    if (digits.compare(0, 2, "0X") != 0) throw DbDescError(DescErrBadFieldValue, QEL_LOCATION, StrVector());
    digits = digits.substr(2);
  }
  if (digits.size() != 2) throw DbDescError(DescErrBadFieldValue, QEL_LOCATION, StrVector());
  int high = HexDigit(digits[0]);
  int low = HexDigit(digits[1]);
  if (high < 0 || low < 0) throw DbDescError(DescErrBadFieldValue, QEL_LOCATION, StrVector());
  return static_cast<uint8_t>(high * 16 + low);
}

std::string DbDesc::BytesToHex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}
