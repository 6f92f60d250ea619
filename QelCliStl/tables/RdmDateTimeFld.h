// RdmDateTimeFld: a date-time value that can be bound to a field of a table,
// where it lives as the 14-digit text of its UTC value (YYYYMMDDHHMMSS).
// A bound value reads the field before every use and writes it after every
// change; a detached one keeps the value itself. It can also take the
// server's clock. The description is not owned. One thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "QelUtils/QelDateTime.h"

class DbDesc;
class DbDescMap;
class RdmFld;
class RdmTable;

class RdmDateTimeFld : public qelDate::QelDateTime {
 public:
  // Null, detached, bound to nothing.
  RdmDateTimeFld();
  // Detached values; the description serves only the server clock.
  RdmDateTimeFld(DbDesc* desc, double yyyymmddhhmmss, bool toUtc);
  RdmDateTimeFld(DbDesc* desc, time_t t, bool toUtc);
  RdmDateTimeFld(DbDesc* desc, int year, int month, int day, int hour, int minute, int second, bool toUtc);
  // Bound to the field (2003 when the table has no such field), then
  // detached as asked.
  RdmDateTimeFld(const RdmFld& field, bool detached);
  RdmDateTimeFld(RdmTable& table, const std::string& field, bool detached);
  RdmDateTimeFld(DbDesc* desc, const std::string& table, const std::string& field, bool detached);
  // Takes the binding, then the value (a bound target writes it).
  RdmDateTimeFld(const RdmDateTimeFld& other);
  RdmDateTimeFld& operator=(const RdmDateTimeFld& other);
  ~RdmDateTimeFld() override;

  // Writes the value into the bound field; true when detached, false when
  // bound without a description.
  bool Store() override;
  // Reads the bound field's value; false when bound without a description.
  bool Load() const override;

  // Takes the field's binding and its current value (not stored).
  void Bind(const RdmFld& field);
  void SetDetached(bool detached) { detached_ = detached; }
  bool IsDetached() const { return detached_; }
  DbDesc* GetDesc() const { return desc_; }
  int32_t GetFieldNumber() const { return fieldNumber_; }

  // The server's clock through the connection (10038 without the server
  // function, the server's status otherwise); the value is stored.
  void SetServerTimeByHandle(uint32_t handle);
  // With null: through this object's description, or the local clock when
  // it has none.
  void SetServerTime(DbDesc* desc);
  void SetServerTime(DbDescMap* map);
  void SetServerTime();

  RdmDateTimeFld& operator+=(const QelDateTime& span);
  RdmDateTimeFld& operator-=(const QelDateTime& span);

 private:
  // The value from a field's YYYYMMDDHHMMSS number, written nowhere.
  void SetFromField(double yyyymmddhhmmss) const;
  // A detached copy of the value with this object's description.
  RdmDateTimeFld DetachedCopy() const;
  friend RdmDateTimeFld operator+(const RdmDateTimeFld& a, const RdmDateTimeFld& span);
  friend RdmDateTimeFld operator-(const RdmDateTimeFld& a, const RdmDateTimeFld& span);

  DbDesc* desc_ = nullptr;
  std::string tableName_;
  std::string fieldName_;
  int32_t fieldNumber_ = -1;
  bool detached_ = true;
  mutable bool storing_ = false;  // set while the value is formatted or read
};

// Detached results: evaluating a + b writes no field.
RdmDateTimeFld operator+(const RdmDateTimeFld& a, const RdmDateTimeFld& span);
RdmDateTimeFld operator-(const RdmDateTimeFld& a, const RdmDateTimeFld& span);
bool operator==(const RdmDateTimeFld& a, const RdmDateTimeFld& b);
bool operator!=(const RdmDateTimeFld& a, const RdmDateTimeFld& b);
bool operator<(const RdmDateTimeFld& a, const RdmDateTimeFld& b);
bool operator<=(const RdmDateTimeFld& a, const RdmDateTimeFld& b);
bool operator>(const RdmDateTimeFld& a, const RdmDateTimeFld& b);
bool operator>=(const RdmDateTimeFld& a, const RdmDateTimeFld& b);
