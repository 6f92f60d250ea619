// The system database's dictionary carried in the library: its header, file,
// record and field tables against the table of the system database, and its
// round trip through the dictionary class.
//
// The resource is made from the tables below by the dictionary builder; run
// this program with --gtest_also_run_disabled_tests
// --gtest_filter=*WriteResource to write it again after a change.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "dictionary/DbStruct.h"
#include "platform/EmbeddedResource.h"
#include "support/TestPaths.h"

namespace {

// The name serves twice: the tests find the embedded resource by it, and the writing test at the
// end uses it as the file name under resources.
constexpr const char* kResourceName = "sysdb.dbd";
// SetUp and the writing test both stop on a different size, so a table change that alters the
// image's size needs a new number here first.
constexpr size_t kImageSize = 4882;

// Only name and kind go into the builder. Slot size and slots per page are results that the file
// test expects from the finished dictionary.
struct FileRow {
  const char* name;
  char kind;
  int16_t slotSize, slotsPerPage;
};

// The row number is the file number that the other tables use: 0 to 10 are data files, 11 to 29
// key files. In these rows a data slot is the longest record data in the file plus 6 bytes,
// rounded up to an even number: 59 + 6 = 65 gives 66. A key slot adds 10 to the file's longest key
// in the same way: 33 + 10 = 43 gives 44. A longer field can thus change both numbers of a row.
const FileRow kFiles[] = {
    {"SysDb\\DbSys01.dat", 'd', 66, 15},  {"SysDb\\DbSys02.dat", 'd', 170, 6},
    {"SysDb\\DbSys03.dat", 'd', 60, 17},  {"SysDb\\Events.dat", 'd', 48, 21},
    {"SysDb\\DbUser01.dat", 'd', 44, 23}, {"SysDb\\DbUser03.dat", 'd', 16, 63},
    {"SysDb\\DbUser02.dat", 'd', 84, 12}, {"SysDb\\ExtLib01.dat", 'd', 60, 17},
    {"SysDb\\Extib02.dat", 'd', 20, 51},  {"SysDb\\DbLink01.dat", 'd', 104, 9},
    {"SysDb\\FBlob01.dat", 'd', 92, 11},  {"SysDb\\DbSys.k02", 'k', 14, 72},
    {"SysDb\\DbSys.k01", 'k', 44, 23},    {"SysDb\\DbSys.k03", 'k', 16, 63},
    {"SysDb\\DbSys.k04", 'k', 20, 50},    {"SysDb\\DbSys.k05", 'k', 42, 24},
    {"SysDb\\Events.k01", 'k', 26, 39},   {"SysDb\\Events.k02", 'k', 30, 33},
    {"SysDb\\DbUser.k01", 'k', 14, 72},   {"SysDb\\DbUser.k03", 'k', 26, 39},
    {"SysDb\\DbUser.k02", 'k', 18, 56},   {"SysDb\\DbUser.k04", 'k', 86, 11},
    {"SysDb\\ExtLib.k01", 'k', 14, 72},   {"SysDb\\ExtLib.k02", 'k', 44, 23},
    {"SysDb\\ExtLib.k03", 'k', 48, 21},   {"SysDb\\ExtLib.k04", 'k', 24, 42},
    {"SysDb\\DbLink.k02", 'k', 14, 72},   {"SysDb\\DbLink.k01", 'k', 42, 24},
    {"SysDb\\FBlob.k01", 'k', 14, 72},    {"SysDb\\FBlob.k02", 'k', 60, 16},
};

// dataFile is a row number in kFiles, and records may share a file. dataLength leaves out the slot
// header.
struct RecordRow {
  const char* name;
  int16_t dataFile, dataLength;
};

// The row order fixes the record type, 10000 plus the row number, so inserting a record shifts the
// types after it. Compound keys add no data: TABLES ends with PROPERTY, 4 bytes at offset 41,
// which makes 45 in spite of its key IDTABID.
const RecordRow kRecords[] = {
    {"TABLESPACE", 0, 59},   {"TABLES", 0, 45},        {"FIELDS", 1, 164},    {"SEQUENCIES", 2, 53},
    {"EVENTS", 3, 41},       {"DBUSER", 4, 36},        {"USERLINK", 5, 10},   {"SYSPRIVILEGDICT", 4, 37},
    {"SYSPRIVILEGS", 6, 77}, {"EXTDLL", 7, 53},        {"EXTFUNC", 7, 41},    {"TRIGGERLIST", 8, 14},
    {"DATABASELINK", 9, 98}, {"TABLEDATALINK", 9, 75}, {"FILEBLOBS", 10, 85},
};

// One row per field: its type text for the builder (i16 "s", i32 "l", u32
// "ul", char "c", char[n] "cN", compound key "k"), its length, its offset in
// the record's data (-1 for a compound key), key kind, key file and key
// number, and a compound key's components.
struct FieldRow {
  const char* table;
  int pos;
  const char* name;
  const char* type;
  int16_t length, offset;
  char key;
  // Both are 0 for a field without a key. As 0 is also a real file number and key number, the key
  // kind has to be looked at first.
  int16_t keyFile, keyNumber;
  std::vector<std::string> components;
};

// Rows of one table must stand in pos order, because DescribeSysDb adds them as it meets them. Key
// numbers run on through the whole table, 0 to 40, so a key added in the middle shifts those after
// it. A compound key's length is the sum of its components: ID 2, TABLEID 4 and FLDID 4 make the
// 10 of DBTABFLD.
const FieldRow kFields[] = {
    {"TABLESPACE", 0, "NAME", "c33", 33, 0, 'u', 12, 0, {}},
    {"TABLESPACE", 1, "DBID", "s", 2, 33, 'u', 11, 1, {}},
    {"TABLESPACE", 2, "VERMAJOR", "s", 2, 35, 'n', 0, 0, {}},
    {"TABLESPACE", 3, "VERMINOR", "s", 2, 37, 'n', 0, 0, {}},
    {"TABLESPACE", 4, "VERSUB", "s", 2, 39, 'n', 0, 0, {}},
    {"TABLESPACE", 5, "VERBUILD", "s", 2, 41, 'n', 0, 0, {}},
    {"TABLESPACE", 6, "CREATEDATE", "l", 4, 43, 'n', 0, 0, {}},
    {"TABLESPACE", 7, "CREATETIME", "l", 4, 47, 'n', 0, 0, {}},
    {"TABLESPACE", 8, "UPDATEDATE", "l", 4, 51, 'n', 0, 0, {}},
    {"TABLESPACE", 9, "UPDATETIME", "l", 4, 55, 'n', 0, 0, {}},
    {"TABLES", 0, "TABLEID", "l", 4, 0, 'u', 11, 2, {}},
    {"TABLES", 1, "ID", "s", 2, 4, 'd', 11, 3, {}},
    {"TABLES", 2, "TABID", "s", 2, 6, 'n', 0, 0, {}},
    {"TABLES", 3, "TABNAME", "c33", 33, 8, 'n', 0, 0, {}},
    {"TABLES", 4, "PROPERTY", "ul", 4, 41, 'n', 0, 0, {}},
    {"TABLES", 5, "IDTABID", "k", 4, -1, 'u', 13, 4, {"ID", "TABID"}},
    {"FIELDS", 0, "ID", "s", 2, 0, 'd', 11, 5, {}},
    {"FIELDS", 1, "TABLEID", "l", 4, 2, 'd', 11, 6, {}},
    {"FIELDS", 2, "FLDNAME", "c33", 33, 6, 'n', 0, 0, {}},
    {"FIELDS", 3, "FLDID", "l", 4, 39, 'n', 0, 0, {}},
    {"FIELDS", 4, "FOREINGTSP", "l", 4, 43, 'n', 0, 0, {}},
    {"FIELDS", 5, "FOREINGTAB", "l", 4, 47, 'n', 0, 0, {}},
    {"FIELDS", 6, "FOREINGFLD", "l", 4, 51, 'n', 0, 0, {}},
    {"FIELDS", 7, "SQLTYPE", "l", 4, 55, 'n', 0, 0, {}},
    {"FIELDS", 8, "LENGTH", "s", 2, 59, 'n', 0, 0, {}},
    {"FIELDS", 9, "PRECISION", "s", 2, 61, 'n', 0, 0, {}},
    {"FIELDS", 10, "COMMENT", "c101", 101, 63, 'n', 0, 0, {}},
    {"FIELDS", 11, "DBTABFLD", "k", 10, -1, 'u', 14, 7, {"ID", "TABLEID", "FLDID"}},
    {"FIELDS", 12, "IDTABID", "k", 6, -1, 'd', 13, 8, {"ID", "TABLEID"}},
    {"SEQUENCIES", 0, "SEQ_NAME", "c31", 31, 0, 'u', 15, 9, {}},
    {"SEQUENCIES", 1, "SEQ_MIN", "l", 4, 31, 'n', 0, 0, {}},
    {"SEQUENCIES", 2, "SEQ_MAX", "l", 4, 35, 'n', 0, 0, {}},
    {"SEQUENCIES", 3, "SEQ_ID", "l", 4, 39, 'n', 0, 0, {}},
    {"SEQUENCIES", 4, "SEQ_STEP", "l", 4, 43, 'n', 0, 0, {}},
    {"SEQUENCIES", 5, "SEQ_CHACE", "l", 4, 47, 'n', 0, 0, {}},
    {"SEQUENCIES", 6, "SEQ_RECYCLE", "s", 2, 51, 'n', 0, 0, {}},
    {"EVENTS", 0, "EVENTID", "l", 4, 0, 'u', 16, 10, {}},
    {"EVENTS", 1, "DBID", "s", 2, 4, 'd', 16, 11, {}},
    {"EVENTS", 2, "TABID", "s", 2, 6, 'n', 0, 0, {}},
    {"EVENTS", 3, "FLDID", "l", 4, 8, 'n', 0, 0, {}},
    {"EVENTS", 4, "FUNCTIONID", "s", 2, 12, 'd', 16, 12, {}},
    {"EVENTS", 5, "EVENTCODE", "l", 4, 14, 'n', 0, 0, {}},
    {"EVENTS", 6, "USERID", "c15", 15, 18, 'd', 16, 13, {}},
    {"EVENTS", 7, "DATE", "l", 4, 33, 'd', 16, 14, {}},
    {"EVENTS", 8, "TIME", "l", 4, 37, 'n', 0, 0, {}},
    {"EVENTS", 9, "USEREVENT", "k", 19, -1, 'd', 17, 15, {"USERID", "EVENTCODE"}},
    {"DBUSER", 0, "USERID", "l", 4, 0, 'u', 18, 16, {}},
    {"DBUSER", 1, "NAME", "c15", 15, 4, 'u', 19, 17, {}},
    {"DBUSER", 2, "PSW", "c15", 15, 19, 'n', 0, 0, {}},
    {"DBUSER", 3, "TYPE", "c", 1, 34, 'n', 0, 0, {}},
    {"DBUSER", 4, "ENABLED", "c", 1, 35, 'n', 0, 0, {}},
    {"USERLINK", 0, "USERID", "l", 4, 0, 'd', 18, 18, {}},
    {"USERLINK", 1, "ROLEID", "l", 4, 4, 'd', 18, 19, {}},
    {"USERLINK", 2, "GRANTOPTION", "s", 2, 8, 'n', 0, 0, {}},
    {"USERLINK", 3, "USERLINKKEY", "k", 8, -1, 'u', 20, 20, {"USERID", "ROLEID"}},
    {"SYSPRIVILEGDICT", 0, "SPID", "l", 4, 0, 'u', 18, 21, {}},
    {"SYSPRIVILEGDICT", 1, "SPNAME", "c33", 33, 4, 'n', 0, 0, {}},
    {"SYSPRIVILEGS", 0, "DBUSERID", "l", 4, 0, 'd', 18, 22, {}},
    {"SYSPRIVILEGS", 1, "SPID", "l", 4, 4, 'd', 18, 23, {}},
    {"SYSPRIVILEGS", 2, "SP_OBJECT", "c67", 67, 8, 'n', 0, 0, {}},
    {"SYSPRIVILEGS", 3, "GRANTOPTION", "s", 2, 75, 'n', 0, 0, {}},
    {"SYSPRIVILEGS", 4, "UID_SP_OBJ", "k", 75, -1, 'u', 21, 24, {"DBUSERID", "SPID", "SP_OBJECT"}},
    {"SYSPRIVILEGS", 5, "SPKEY", "k", 8, -1, 'd', 20, 25, {"DBUSERID", "SPID"}},
    {"EXTDLL", 0, "DLLID", "l", 4, 0, 'u', 22, 26, {}},
    {"EXTDLL", 1, "NAME", "c33", 33, 4, 'u', 23, 27, {}},
    {"EXTDLL", 2, "VERMAJOR", "l", 4, 37, 'n', 0, 0, {}},
    {"EXTDLL", 3, "VERMINOR", "l", 4, 41, 'n', 0, 0, {}},
    {"EXTDLL", 4, "VERSUB", "l", 4, 45, 'n', 0, 0, {}},
    {"EXTDLL", 5, "VERBUILD", "l", 4, 49, 'n', 0, 0, {}},
    {"EXTFUNC", 0, "FNCID", "l", 4, 0, 'u', 22, 28, {}},
    {"EXTFUNC", 1, "DLLID", "l", 4, 4, 'd', 22, 29, {}},
    {"EXTFUNC", 2, "NAME", "c33", 33, 8, 'd', 23, 30, {}},
    {"EXTFUNC", 3, "IDNAME", "k", 37, -1, 'u', 24, 31, {"DLLID", "NAME"}},
    {"TRIGGERLIST", 0, "TABLEID", "l", 4, 0, 'd', 22, 32, {}},
    {"TRIGGERLIST", 1, "MODE", "c", 1, 4, 'n', 0, 0, {}},
    {"TRIGGERLIST", 2, "DLLID", "l", 4, 5, 'n', 0, 0, {}},
    {"TRIGGERLIST", 3, "FNCID", "l", 4, 9, 'n', 0, 0, {}},
    {"TRIGGERLIST", 4, "ENABLED", "c", 1, 13, 'n', 0, 0, {}},
    {"TRIGGERLIST", 5, "TABLEMODEDLLFUNC", "k", 13, -1, 'u', 25, 33, {"TABLEID", "MODE", "DLLID", "FNCID"}},
    {"DATABASELINK", 0, "DBL_ID", "l", 4, 0, 'u', 26, 34, {}},
    {"DATABASELINK", 1, "DBL_NAME", "c31", 31, 4, 'u', 27, 35, {}},
    {"DATABASELINK", 2, "DBL_SERVICE", "c31", 31, 35, 'n', 0, 0, {}},
    {"DATABASELINK", 3, "DBL_USER", "c15", 15, 66, 'n', 0, 0, {}},
    {"DATABASELINK", 4, "DBL_PSW", "c15", 15, 81, 'n', 0, 0, {}},
    {"DATABASELINK", 5, "DBL_ENABLED", "s", 2, 96, 'n', 0, 0, {}},
    {"TABLEDATALINK", 0, "TBL_ID", "l", 4, 0, 'u', 26, 36, {}},
    {"TABLEDATALINK", 1, "DBL_ID", "l", 4, 4, 'd', 26, 37, {}},
    {"TABLEDATALINK", 2, "TBL_NAME", "c67", 67, 8, 'n', 0, 0, {}},
    {"FILEBLOBS", 0, "FB_ID", "l", 4, 0, 'u', 28, 38, {}},
    {"FILEBLOBS", 1, "FB_ALIAS", "c31", 31, 4, 'u', 29, 39, {}},
    {"FILEBLOBS", 2, "FB_FILENAME", "c50", 50, 35, 'u', 29, 40, {}},
};

// Offsets in kFields leave these bytes out and the stored field offsets include them, so
// TABLESPACE.DBID is 33 in its row and 39 in the dictionary.
constexpr int16_t kSlotHeader = 6;

// The system dictionary from the tables above.
void DescribeSysDb(DictionaryBuilder& b) {
  // Files go in first and in row order, because the record and key calls below refer to them by
  // number.
  for (const FileRow& f : kFiles) f.kind == 'd' ? b.DataFile(f.name) : b.KeyFile(f.name);
  for (const RecordRow& r : kRecords) {
    DictionaryBuilder::RecordBuilder& rec = b.Record(r.name, r.dataFile);
    for (const FieldRow& f : kFields) {
      if (std::strcmp(f.table, r.name) != 0) continue;
      // The values of KeyKind are the characters in the rows, so a cast is enough.
      const auto key = static_cast<KeyKind>(f.key);
      if (f.components.empty()) {
        // A keyless row's 0 cannot be passed on, since 0 is the first data file. The builder gets
        // -1 instead, and the dictionary still stores 0, as the field test expects.
        rec.Field(f.name, f.type, key, key == KeyNone ? -1 : f.keyFile);
      } else {
        rec.Key(f.name, f.components, key, f.keyFile);
      }
    }
  }
}

std::vector<uint8_t> ResourceImage() {
  const qel::EmbeddedResource* r = qel::FindEmbeddedResource(kResourceName);
  // A missing resource gives an empty image, so SetUp fails on the size and nothing reads through
  // the null pointer.
  if (r == nullptr) return {};
  return std::vector<uint8_t>(r->data, r->data + r->size);
}

class SysDbDictionary : public testing::Test {
 protected:
  void SetUp() override {
    image = ResourceImage();
    // A failed ASSERT in SetUp keeps the test body from running on an unloaded dictionary.
    ASSERT_EQ(image.size(), kImageSize);
    ASSERT_EQ(dict.SetDescription(image.data(), image.size(), "SYSDB", 19), 0);
  }
  std::vector<uint8_t> image;
  DbStruct dict;
};

TEST_F(SysDbDictionary, Header) {
  const DbStructHeader& h = dict.Header();
  EXPECT_EQ(std::memcmp(h.version, "V3.00\x1A", 6), 0);
  EXPECT_EQ(h.pageSize, 1024);
  EXPECT_EQ(h.fileCount, 30);
  EXPECT_EQ(h.recordCount, 15);
  EXPECT_EQ(h.fieldCount, 91);
  EXPECT_EQ(h.setCount, 0);
  EXPECT_EQ(h.memberCount, 0);
  EXPECT_EQ(h.sortCount, 0);
  // This counts the components of the compound keys, not the 41 key fields: the nine keys have
  // 2+3+2+2+2+3+2+2+4 = 22.
  EXPECT_EQ(h.keyCount, 22);
  EXPECT_EQ(dict.RecordTypeByName("TABLESPACE"), 10000);
  EXPECT_EQ(dict.RecordName(10000), "TABLESPACE");
}

TEST_F(SysDbDictionary, FileTable) {
  // The sizes must agree before the loop, which uses the expected rows' numbers as file numbers.
  ASSERT_EQ(dict.Files().size(), std::size(kFiles));
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    SCOPED_TRACE(kFiles[i].name);
    const DbFileEntry f = dict.FileEntry(static_cast<int32_t>(i));
    EXPECT_EQ(f.Name(), kFiles[i].name);
    EXPECT_EQ(f.kind, kFiles[i].kind);
    EXPECT_EQ(f.status, 'c');
    EXPECT_EQ(f.engineValue, 0);
    EXPECT_EQ(f.slotSize, kFiles[i].slotSize);
    EXPECT_EQ(f.slotsPerPage, kFiles[i].slotsPerPage);
    EXPECT_EQ(f.pageSize, 1024);
    EXPECT_EQ(f.flags, 0);
  }
}

TEST_F(SysDbDictionary, RecordTable) {
  ASSERT_EQ(dict.Records().size(), std::size(kRecords));
  for (size_t i = 0; i < std::size(kRecords); ++i) {
    SCOPED_TRACE(kRecords[i].name);
    EXPECT_EQ(dict.RecordTypeByName(kRecords[i].name), 10000 + static_cast<int32_t>(i));
    const DbRecordEntry r = dict.RecordEntryByName(kRecords[i].name);
    EXPECT_EQ(r.fileIndex, kRecords[i].dataFile);
    EXPECT_EQ(r.dataOffset, kSlotHeader);
    EXPECT_EQ(r.DataLength(), kRecords[i].dataLength);
    EXPECT_EQ(dict.RecordDataLength(kRecords[i].name), kRecords[i].dataLength);
  }
}

TEST_F(SysDbDictionary, FieldTable) {
  ASSERT_EQ(dict.Fields().size(), std::size(kFields));
  int compoundKeys = 0;
  for (const FieldRow& f : kFields) {
    SCOPED_TRACE(std::string(f.table) + "." + f.name);
    // Each record has a block of 1000 field numbers: TABLES has type 10001, so TABNAME at position
    // 3 is field 1003, and 1003 / 1000 gives back record index 1.
    const int32_t number = (dict.RecordTypeByName(f.table) - 10000) * 1000 + f.pos;
    EXPECT_EQ(dict.FieldNumberByName(f.table, f.name), number);
    EXPECT_EQ(dict.FieldName(number), f.name);
    const DbFieldEntry e = dict.FieldEntry(number);
    EXPECT_EQ(e.length, f.length);
    EXPECT_EQ(e.keyKind, f.key);
    EXPECT_EQ(e.keyFile, f.keyFile);
    EXPECT_EQ(e.keyNumber, f.keyNumber);
    EXPECT_EQ(e.recordIndex, number / 1000);
    const std::string type = f.type;
    // The type letter is the first character, or the second after a u: "c33" gives 'c' and "ul"
    // gives 'l'.
    EXPECT_EQ(e.type, type.back() == 'k' ? 'k' : type[type[0] == 'u' ? 1 : 0]);
    EXPECT_EQ(e.IsUnsigned(), type[0] == 'u');
    if (f.components.empty()) {
      EXPECT_EQ(e.offset, f.offset + kSlotHeader);
    } else {
      // A compound key has no bytes of its own in the record, so its offset is not checked. Its
      // component names are compared in order, because the first component that differs decides
      // how keys sort.
      ++compoundKeys;
      StrVector names;
      dict.CompoundKeyFieldNames(f.table, f.name, names);
      EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), f.components);
    }
  }
  EXPECT_EQ(compoundKeys, 9);
  // File 8 keeps its historical name, which existing databases hold.
  EXPECT_EQ(dict.FileEntry(8).Name(), "SysDb\\Extib02.dat");
}

TEST_F(SysDbDictionary, RoundTripsAndMatchesItsDescription) {
  EXPECT_EQ(dict.Serialize(), image);
  DictionaryBuilder b("SYSDB");
  DescribeSysDb(b);
  // The tables above and the carried resource must agree byte for byte, so an edit that changes
  // the image fails here until the resource is written again and built in.
  EXPECT_EQ(b.Image(), image);

  const std::string dir = qeltest::MakeScratchDir();
  ASSERT_EQ(dict.SaveDbd(dir.c_str()), 0);
  // SaveDbd gets only the folder, and the file bears the name given in SetUp. Binary mode keeps
  // Windows from translating line ends, which would change the bytes compared.
  std::ifstream in(dir + "SYSDB.dbd", std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(saved, image);
}

// This is a plain TEST without the fixture, so it can run even when the carried resource is
// missing or has the old size. GoogleTest skips names that begin with DISABLED_ unless asked,
// which keeps ordinary runs from writing into the source tree.
TEST(SysDbDictionaryResource, DISABLED_WriteResource) {
  DictionaryBuilder b("SYSDB");
  DescribeSysDb(b);
  const std::vector<uint8_t> image = b.Image();
  // The size is checked before the stream opens, since opening empties the existing file.
  ASSERT_EQ(image.size(), kImageSize);
  std::ofstream out(std::string(qeltest::SourceDir()) + "/resources/" + kResourceName, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), image.size());
  ASSERT_TRUE(out.good());
}

}  // namespace
