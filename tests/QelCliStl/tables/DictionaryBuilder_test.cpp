// Dictionaries and .dbo files made from a compact description.
#include "QelCliStl/tables/DictionaryBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "QelUtils/Unaligned.h"
#include "dictionary/DbDescError.h"
#include "support/TestPaths.h"
#include "tests/dictionary/ShopDictionary.h"

namespace {

// Builds small dictionaries from a compact description and checks them as parsed objects, as image
// bytes and as files on disk. A builder collects files, records, fields and keys in the order of
// the calls, and that order fixes file indexes, field offsets and key numbers. Build, Image and
// DboImage then turn the description into a result, and some mistakes surface only there. ReadAll
// serves the disk checks by returning a file's raw bytes, or an empty vector if the file cannot be
// opened, so a missing file shows up as a mismatch.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DictionaryBuilder, LaysOutFieldsKeysAndFiles) {
  const DbStruct dict = ShopDictionary();
  EXPECT_STREQ(dict.GetDbName(), "SHOP");
  EXPECT_EQ(dict.GetDbNumber(), -1);
  EXPECT_EQ(std::memcmp(dict.Header().version, "V3.00\x1A", 6), 0);
  EXPECT_EQ(dict.Header().pageSize, 1024);

  // Files in the order they were made: each record's data file, and its key
  // file at its first key.
  std::vector<std::string> files;
  for (const DbFileEntry& f : dict.Files()) files.push_back(f.Name() + ":" + f.kind);
  EXPECT_EQ(files,
            (std::vector<std::string>{"SHOP\\customer.dat:d", "SHOP\\customer.key:k", "SHOP\\orders.dat:d",
                                      "SHOP\\orders.key:k", "SHOP\\counter.dat:d"}));

  const DbRecordEntry customer = dict.RecordEntryByName("CUSTOMER");
  EXPECT_EQ(customer.fileIndex, 0);
  EXPECT_EQ(customer.dataOffset, 6);
  // The sum is 74: a 6-byte offset before the data, then ID, NAME, CITY, AGE and CODE. The
  // compound key is the sixth field but takes no room of its own.
  EXPECT_EQ(customer.length, 6 + 4 + 33 + 21 + 2 + 8);
  EXPECT_EQ(customer.fieldCount, 6);

  // One expected field per row. Key numbers run on across records, so ORDERS starts at 3. The
  // group AMOUNT covers bytes 35 to 50 and so contains TAX at 43, while NAMECITY's length 54 is
  // the sum of NAME's 33 and CITY's 21.
  struct Row {
    const char* table;
    const char* field;
    char type, key;
    int16_t length, offset, keyFile, keyNumber, flags;
  } rows[] = {
      {"CUSTOMER", "ID", 'l', 'u', 4, 6, 1, 0, 0},
      {"CUSTOMER", "NAME", 'c', 'd', 33, 10, 1, 1, 0},
      {"CUSTOMER", "CITY", 'c', 'n', 21, 43, 0, 0, 0},
      {"CUSTOMER", "AGE", 's', 'n', 2, 64, 0, 0, 0},
      {"CUSTOMER", "CODE", 'c', 'n', 8, 66, 0, 0, kFieldUnsigned},
      {"CUSTOMER", "NAMECITY", 'k', 'u', 54, 0, 1, 2, 0},
      {"ORDERS", "ORDERID", 'l', 'u', 4, 6, 3, 3, 0},
      {"ORDERS", "CUSTID", 'l', 'd', 4, 10, 3, 4, 0},
      {"ORDERS", "AMOUNT", 'g', 'n', 16, 35, 0, 0, 0},
      {"ORDERS", "TAX", 'F', 'n', 8, 43, 0, 0, 0},
      {"ORDERS", "NAMEKEY", 'k', 'd', 25, 2, 3, 5, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.table) + "." + r.field);
    const DbFieldEntry e = dict.FieldEntryByName(r.table, r.field);
    EXPECT_EQ(e.type, r.type);
    EXPECT_EQ(e.keyKind, r.key);
    EXPECT_EQ(e.length, r.length);
    EXPECT_EQ(e.offset, r.offset);
    EXPECT_EQ(e.keyFile, r.keyFile);
    EXPECT_EQ(e.keyNumber, r.keyNumber);
    EXPECT_EQ(e.flags, r.flags);
  }
  EXPECT_EQ(dict.FieldEntryByName("CUSTOMER", "NAME").dims[0], 33);

  // Slots: data records rounded up to even, key values with their overhead.
  EXPECT_EQ(dict.Files()[0].slotSize, 74);
  // Whole slots only: 1020 / 74 gives 13.
  EXPECT_EQ(dict.Files()[0].slotsPerPage, (1024 - 4) / 74);
  // The longest key in the file sets the slot size for all of its keys.
  EXPECT_EQ(dict.Files()[1].slotSize, 64);  // NAMECITY 54 + 10
  EXPECT_EQ(dict.Files()[1].slotsPerPage, (1024 - 10) / 64);
}

// Parsing an image and serializing it again must give the same bytes, so nothing in the format may
// be lost or reordered. The file is named after the database in capitals, SHOP.dbd for "shop".
TEST(DictionaryBuilder, ImagesRoundTrip) {
  DictionaryBuilder b("shop");
  DescribeShop(b);
  const std::vector<uint8_t> image = b.Image();
  DbStruct parsed;
  ASSERT_EQ(parsed.Parse(image.data(), image.size()), 0);
  EXPECT_EQ(parsed.Serialize(), image);

  const std::string dir = qeltest::MakeScratchDir();
  ASSERT_EQ(b.WriteDbd(dir), 0);
  EXPECT_EQ(ReadAll(dir + "SHOP.dbd"), image);
}

// Two records share one data file and one key file, so just two files exist. The slot must fit the
// longer record, B with 18 bytes, and not the first one declared.
TEST(DictionaryBuilder, SharedFilesAndOptions) {
  DictionaryBuilder b("x");
  const int32_t data = b.DataFile("Sub\\Both.dat");
  const int32_t keys = b.KeyFile("Sub\\Both.k01");
  // The key file is set for the whole record here, while record B names it on the field itself.
  b.Record("A", data).KeyFile(keys).Field("ID", "ul", KeyUnique).Timestamped().DataOffset(10);
  b.Record("B", data).Field("ID", "d", KeyUnique, keys).Field("V", "f").Field("W", "i");
  const DbStruct dict = b.Build();
  ASSERT_EQ(dict.Files().size(), 2u);
  EXPECT_EQ(dict.Files()[0].Name(), "Sub\\Both.dat");
  EXPECT_EQ(dict.RecordEntry(1).fileIndex, 0);
  EXPECT_EQ(dict.RecordEntry(0).flags & 1, 1);
  EXPECT_EQ(dict.RecordEntry(0).dataOffset, 10);
  EXPECT_EQ(dict.FieldEntry(0).offset, 10);
  EXPECT_TRUE(dict.FieldEntry(0).IsUnsigned());
  // Field number 1000 is the first field of the second record. Its key number is 1 because A's ID
  // already took 0 in the same key file.
  EXPECT_EQ(dict.FieldEntry(1000).keyFile, 1);
  EXPECT_EQ(dict.FieldEntry(1000).keyNumber, 1);
  EXPECT_EQ(dict.Files()[0].slotSize, 18);  // A: 10 + 4 = 14, B: 6 + 12 = 18
}

// Mistakes visible in a single call are raised by that call. Those that need the whole
// description, such as an unknown component or an oversized record, are provoked by going on to
// Build or DboImage.
TEST(DictionaryBuilder, BadDescriptionsThrow) {
  struct Case {
    const char* what;
    std::function<void(DictionaryBuilder&)> describe;
    int32_t code;
  } cases[] = {
      {"unknown type letter", [](auto& b) { b.Record("R").Field("A", "x"); }, SrvErrBadFieldType},
      {"empty type", [](auto& b) { b.Record("R").Field("A", ""); }, SrvErrBadFieldType},
      {"unsigned only", [](auto& b) { b.Record("R").Field("A", "u"); }, SrvErrBadFieldType},
      {"zero-length text", [](auto& b) { b.Record("R").Field("A", "c0"); }, SrvErrBadFieldType},
      {"length on a number", [](auto& b) { b.Record("R").Field("A", "l4"); }, SrvErrBadFieldType},
      {"huge text", [](auto& b) { b.Record("R").Field("A", "c99999999999"); }, SrvErrBadFieldType},
      {"field twice", [](auto& b) { b.Record("R").Field("A", "l").Field("a", "s"); }, DescErrDuplicateField},
      {"record twice", [](auto& b) { b.Record("R"), b.Record("r"); }, DescErrDuplicateField},
      {"empty field name", [](auto& b) { b.Record("R").Field("", "l"); }, DescErrBadObjectName},
      {"line feed in a name", [](auto& b) { b.Record("R\nS"); }, DescErrBadObjectName},
      {"file name too long", [](auto& b) { b.DataFile(std::string(48, 'f')); }, DescErrBadObjectName},
      {"unknown component",
       [](auto& b) {
         // Key accepts the unknown name B at first, so the chain returns to the builder and calls
         // Build to reach the check.
         b.Record("R").Field("A", "l").Key("K", {"A", "B"}, KeyUnique).Builder().Build();
       },
       DescErrNoField},
      {"component declared after the key",
       [](auto& b) { b.Record("R").Key("K", {"A"}, KeyUnique).Field("A", "l").Builder().Build(); },
       DescErrNoField},
      {"key without components", [](auto& b) { b.Record("R").Key("K", {}, KeyUnique); }, DescErrNoField},
      {"bad key kind", [](auto& b) { b.Record("R").Field("A", "l", static_cast<KeyKind>('x')); },
       SrvErrBadKey},
      {"data file that is a key file", [](auto& b) { b.Record("R", b.KeyFile("k")).Builder().Build(); },
       DescErrNoDataFile},
      {"key file out of range",
       [](auto& b) { b.Record("R").Field("A", "l", KeyUnique, 9).Builder().Build(); }, DescErrNoDataFile},
      {"group past the record",
       [](auto& b) { b.Record("R").Group("G", 2).Field("A", "l").Builder().Build(); }, DescErrBadFieldOp},
      {"record too long",
       [](auto& b) { b.Record("R").Field("A", "c30000").Field("B", "c30000").Builder().Build(); },
       DescErrBadFieldSize},
      {"unknown counter record",
       [](auto& b) { b.Record("R").Field("A", "l").AutoId("A", "NONE", "X").Builder().DboImage(); },
       DescErrNoTable},
      {"unknown id field",
       [](auto& b) { b.Record("R").Field("A", "l").AutoId("B", "R", "A").Builder().DboImage(); },
       DescErrNoField},
  };
  for (const Case& c : cases) {
    // A fresh builder for each case, so a half-made description cannot influence the next one.
    DictionaryBuilder b;
    try {
      c.describe(b);
      // Reached only if nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const DbDescError& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.what;
    }
  }
}

TEST(DictionaryBuilder, DboFileHasOneEntryPerRecordAndATrailer) {
  DictionaryBuilder b("shop");
  DescribeShop(b);
  const std::vector<uint8_t> dbo = b.DboImage();
  // Three records and the trailer, each kDboRecordSize long. The fixed positions below rest on a
  // size of 11: entries at 0, 11 and 22, trailer at 33.
  ASSERT_EQ(dbo.size(), 4u * kDboRecordSize);
  // The numbers sit at odd positions such as 1 and 7, so they are loaded through the unaligned
  // helper and not through a cast pointer.
  auto u32 = [&](size_t at) { return LoadUnaligned<uint32_t>(dbo.data() + at); };
  auto u16 = [&](size_t at) { return LoadUnaligned<uint16_t>(dbo.data() + at); };
  // CUSTOMER: ID is numbered from COUNTER.NEXTID.
  EXPECT_EQ(dbo[0], 1);
  EXPECT_EQ(u32(1), 0u);
  // 10002 is the record type of COUNTER, the third record, and 2000 below is the number of its
  // first field, NEXTID.
  EXPECT_EQ(u16(5), 10002);
  EXPECT_EQ(u32(7), 2000u);
  // ORDERS: no automatic identifier.
  EXPECT_EQ(dbo[11], 1);
  EXPECT_EQ(u32(12), 1u);
  // Without an automatic identifier both places hold 1 instead of a record type and a field
  // number.
  EXPECT_EQ(u16(16), 1);
  EXPECT_EQ(u32(18), 1u);
  // COUNTER: protected.
  EXPECT_EQ(dbo[22], 4);
  // Trailer.
  EXPECT_EQ(dbo[33], kDboRecordSize);
  // Equals the number of record entries before the trailer. The six bytes after it must be zero.
  EXPECT_EQ(u32(34), 3u);
  EXPECT_EQ(std::vector<uint8_t>(dbo.begin() + 38, dbo.end()), std::vector<uint8_t>(6, 0));

  const std::string dir = qeltest::MakeScratchDir();
  ASSERT_EQ(b.WriteDbo(dir), 0);
  EXPECT_EQ(ReadAll(dir + "SHOP.dbo"), dbo);
  // The directory does not exist, and the failure is returned as a code, unlike the description
  // errors, which are thrown.
  EXPECT_EQ(b.WriteDbo(dir + "missing/"), SrvErrFileWrite);
}

}  // namespace
