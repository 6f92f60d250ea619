// Rows of SYSDB written through the table classes, for the service tests.
#pragma once

#include <string>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelUtils/DigitKeyScrambler.h"

namespace qeltest {

// DBUSER keeps names and passwords scrambled with the built-in key.
inline std::string ScrambledName(std::string text) {
  // Scrambling happens in place in the by-value parameter, so the caller's string stays readable
  // and the result has the same length as the input.
  qel::DigitKeyScrambler().Scramble(static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

// Each method opens its table by name, clears the record, fills the fields it knows and adds the
// row with NewRec. Clearing comes first, so a field that is not set here keeps what ClearRecord
// left in it. Rows refer to each other by plain ids, and nothing here checks that the other row
// exists.
class SysDbRows {
 public:
  explicit SysDbRows(DbDesc& systemDb) : db_(systemDb) {}

  void User(int32_t id, const std::string& name, const std::string& password, char enabled = 1,
            char type = 0) {
    RdmTable t(&db_, "DBUSER");
    t.ClearRecord();
    t.FieldByName("USERID").SetLong(id);
    t.FieldByName("NAME").SetString(ScrambledName(name).c_str());
    t.FieldByName("PSW").SetString(ScrambledName(password).c_str());
    // SetRaw takes the address of the byte, so an argument of 1 means the value 1 and not the
    // character '1'.
    t.FieldByName("TYPE").SetRaw(&type);
    t.FieldByName("ENABLED").SetRaw(&enabled);
    t.NewRec();
  }
  // The maximum comes before the minimum: Sequence("ROUND", 9, 1, 0, 10, 1, 1) starts at 9 with
  // step 1 and no cache, ends at 10 and starts again at 1.
  void Sequence(const std::string& name, int32_t next, int32_t step = 1, int32_t cache = 0, int32_t max = 0,
                int32_t min = 0, int16_t cycle = 0) {
    RdmTable t(&db_, "SEQUENCIES");
    t.ClearRecord();
    t.FieldByName("SEQ_NAME").SetString(name.c_str());
    t.FieldByName("SEQ_ID").SetLong(next);
    t.FieldByName("SEQ_STEP").SetLong(step);
    t.FieldByName("SEQ_CHACE").SetLong(cache);
    t.FieldByName("SEQ_MAX").SetLong(max);
    t.FieldByName("SEQ_MIN").SetLong(min);
    t.FieldByName("SEQ_RECYCLE").SetLong(cycle);
    t.NewRec();
  }
  void Library(int32_t id, const std::string& name, int32_t a, int32_t b, int32_t c, int32_t d) {
    RdmTable t(&db_, "EXTDLL");
    t.ClearRecord();
    t.FieldByName("DLLID").SetLong(id);
    t.FieldByName("NAME").SetString(name.c_str());
    const int32_t version[4] = {a, b, c, d};
    const char* fields[] = {"VERMAJOR", "VERMINOR", "VERSUB", "VERBUILD"};
    // Values and field names are paired by index: 1, 2, 3, 4 gives VERMAJOR 1, VERMINOR 2, VERSUB
    // 3 and VERBUILD 4.
    for (int i = 0; i < 4; ++i) t.FieldByName(fields[i]).SetLong(version[i]);
    t.NewRec();
  }
  // The library argument is the DLLID of a row written by Library.
  void Function(int32_t id, int32_t library, const std::string& name) {
    RdmTable t(&db_, "EXTFUNC");
    t.ClearRecord();
    t.FieldByName("FNCID").SetLong(id);
    t.FieldByName("DLLID").SetLong(library);
    t.FieldByName("NAME").SetString(name.c_str());
    t.NewRec();
  }
  // The library and function arguments are the DLLID and FNCID of rows written by Library and
  // Function. For a trigger on a table, tableId is the TABLEID given to Table.
  void Trigger(int32_t tableId, char mode, int32_t library, int32_t function, char enabled = 1) {
    RdmTable t(&db_, "TRIGGERLIST");
    t.ClearRecord();
    t.FieldByName("TABLEID").SetLong(tableId);
    t.FieldByName("MODE").SetRaw(&mode);
    t.FieldByName("DLLID").SetLong(library);
    t.FieldByName("FNCID").SetLong(function);
    t.FieldByName("ENABLED").SetRaw(&enabled);
    t.NewRec();
  }
  void Table(int32_t tableId, int16_t database, int16_t tabId, const std::string& name) {
    RdmTable t(&db_, "TABLES");
    t.ClearRecord();
    t.FieldByName("TABLEID").SetLong(tableId);
    t.FieldByName("ID").SetShort(database);
    t.FieldByName("TABID").SetShort(tabId);
    t.FieldByName("TABNAME").SetString(name.c_str());
    t.NewRec();
  }
  void Tablespace(const std::string& name, int32_t number) {
    RdmTable t(&db_, "TABLESPACE");
    t.ClearRecord();
    t.FieldByName("NAME").SetString(name.c_str());
    t.FieldByName("DBID").SetLong(number);
    t.NewRec();
  }
  void FileBlob(int32_t id, const std::string& alias, const std::string& file) {
    RdmTable t(&db_, "FILEBLOBS");
    t.ClearRecord();
    t.FieldByName("FB_ID").SetLong(id);
    t.FieldByName("FB_ALIAS").SetString(alias.c_str());
    t.FieldByName("FB_FILENAME").SetString(file.c_str());
    t.NewRec();
  }

 private:
  // Held by reference and not owned: the descriptor has to outlive this object.
  DbDesc& db_;
};

}  // namespace qeltest
