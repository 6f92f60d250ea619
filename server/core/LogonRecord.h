// LogonRecord: a read-only view of the 251-byte block a host passes to
// SrvInitUserEx, laid out as the public header's QeldbLogonRecord (the checks
// below hold the two together). The server's own sessions send client level 3.
//
// Texts are read bounded by their field: one without a terminating zero is
// returned whole (32 characters), which every length check refuses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QelUtils/Unaligned.h"
#include "include/qeldb.h"

namespace qel {

// The values of a record that a host composes (Compose below).
struct LogonFields {
  uint32_t clientLevel = 1;
  std::string userName, clientComputer, secondName, databaseName, rotationCode, openMode, password;
  uint8_t openBlobDb = 0, flagA = 0, flagC = 0;
  uint32_t processId = 0;
  uint32_t taskSetting = 10;
  uint32_t dbPages = 20;
  uint32_t overflowPages = 5;
};

class LogonRecord {
 public:
  static constexpr uint32_t kSize = QELDB_LOGON_RECORD_SIZE;
  static constexpr size_t kTextWidth = QELDB_LOGON_TEXT_SIZE;

  enum Text : size_t {
    kUserName = offsetof(QeldbLogonRecord, userName),
    kClientComputer = offsetof(QeldbLogonRecord, computer),
    kSecondName = offsetof(QeldbLogonRecord, secondName),
    kDatabaseName = offsetof(QeldbLogonRecord, databaseName),
    kRotationCode = offsetof(QeldbLogonRecord, rotationCode),
    kOpenMode = offsetof(QeldbLogonRecord, openMode),
    kPassword = offsetof(QeldbLogonRecord, password),
  };

  // A record of kSize bytes; each text is cut to its 32 bytes (a text of 32
  // characters or more has no terminating zero).
  static std::vector<uint8_t> Compose(const LogonFields& f) {
    std::vector<uint8_t> bytes(kSize, 0);
    auto word = [&](size_t at, uint32_t value) { StoreUnaligned(bytes.data() + at, value); };
    auto text = [&](Text at, const std::string& value) {
      std::memcpy(bytes.data() + at, value.data(), std::min(value.size(), kTextWidth));
    };
    word(0, kSize);
    word(4, f.clientLevel);
    text(kUserName, f.userName);
    text(kClientComputer, f.clientComputer);
    text(kSecondName, f.secondName);
    text(kDatabaseName, f.databaseName);
    text(kRotationCode, f.rotationCode);
    text(kOpenMode, f.openMode);
    bytes[200] = f.openBlobDb;
    bytes[201] = f.flagA;
    bytes[202] = f.flagC;
    word(203, f.processId);
    word(207, f.taskSetting);
    text(kPassword, f.password);
    word(243, f.dbPages);
    word(247, f.overflowPages);
    return bytes;
  }

  // `bytes` must point to at least kSize bytes; the caller checks null and
  // reads RecordSize() before anything else.
  explicit LogonRecord(const uint8_t* bytes) : bytes_(bytes) {}

  // The size field alone (the first 4 bytes).
  uint32_t RecordSize() const { return Word(0); }
  uint32_t ClientLevel() const { return Word(4); }
  uint8_t OpenBlobDb() const { return bytes_[200]; }
  uint8_t FlagA() const { return bytes_[201]; }
  uint8_t FlagC() const { return bytes_[202]; }
  uint32_t ClientProcessId() const { return Word(203); }
  uint32_t TaskSetting() const { return Word(207); }
  uint32_t DbPages() const { return Word(243); }
  uint32_t OverflowPages() const { return Word(247); }

  std::string GetText(Text field) const {
    const char* text = reinterpret_cast<const char*>(bytes_ + field);
    return std::string(text, strnlen(text, kTextWidth));
  }
  // Whether the text ends inside its field.
  bool IsTerminated(Text field) const { return std::memchr(bytes_ + field, 0, kTextWidth) != nullptr; }

 private:
  uint32_t Word(size_t offset) const { return LoadUnaligned<uint32_t>(bytes_ + offset); }

  const uint8_t* bytes_;
};

// The offsets the words and flags are read at.
static_assert(sizeof(QeldbLogonRecord) == LogonRecord::kSize);
static_assert(offsetof(QeldbLogonRecord, clientLevel) == 4);
static_assert(offsetof(QeldbLogonRecord, userName) == 8 && offsetof(QeldbLogonRecord, password) == 211);
static_assert(offsetof(QeldbLogonRecord, openBlobDb) == 200 && offsetof(QeldbLogonRecord, flagA) == 201 &&
              offsetof(QeldbLogonRecord, flagC) == 202);
static_assert(offsetof(QeldbLogonRecord, processId) == 203 && offsetof(QeldbLogonRecord, taskSetting) == 207);
static_assert(offsetof(QeldbLogonRecord, dbPages) == 243 && offsetof(QeldbLogonRecord, overflowPages) == 247);

}  // namespace qel
