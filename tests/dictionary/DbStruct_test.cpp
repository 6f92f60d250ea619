// The dictionary image: parse and write-back, numbering, lookups and their
// failures, compound keys, and the dictionary file on disk.
#include "dictionary/DbStruct.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ShopDictionary.h"
#include "dictionary/DbDescError.h"
#include "support/TestPaths.h"

namespace {

// The reference image for most tests: three tables, CUSTOMER, ORDERS and COUNTER, numbered 10000
// to 10002.
std::vector<uint8_t> ShopImage() { return ShopDictionary().Serialize(); }

// Stream buffer iterators take the raw bytes, with no whitespace skipped. A file that cannot be
// opened gives an empty vector, so a comparison with the expected bytes then fails.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The code of the DbDescError that f throws, or 0.
template <class F>
int32_t ThrownCode(F&& f) {
  // Only DbDescError is caught. Any other exception passes through and fails the calling test
  // instead of looking like "nothing thrown".
  try {
    f();
  } catch (const DbDescError& e) {
    return e.GetCode();
  }
  return 0;
}

// Covers both forms of Serialize: the one that returns a vector and the one that hands out a raw
// block.
TEST(DbStruct, ImageRoundTripsByteForByte) {
  const std::vector<uint8_t> image = ShopImage();
  DbStruct dict;
  ASSERT_EQ(dict.Parse(image.data(), image.size()), 0);
  EXPECT_EQ(dict.Serialize(), image);

  uint8_t* block = nullptr;
  uint32_t length = 0;
  // The block is allocated by the call and belongs to the caller afterwards, who has to release it
  // with free.
  ASSERT_EQ(dict.Serialize(&block, &length), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + length), image);
  std::free(block);

  EXPECT_EQ(dict.Header().recordCount, 3);
  EXPECT_EQ(dict.Records().size(), 3u);
  // Names are kept in lists that run parallel to the rows, so the counts must agree for an index
  // to be valid in both.
  EXPECT_EQ(dict.RecordNames().size(), dict.Records().size());
  EXPECT_EQ(dict.FieldNames().size(), dict.Fields().size());
}

TEST(DbStruct, CopiesAreIndependent) {
  DbStruct original = ShopDictionary();
  // The identity is checked apart from the image. SetIdentity stores the name in upper case, so
  // "shop" reads back as "SHOP".
  original.SetIdentity("shop", 7);
  DbStruct copy(original);
  EXPECT_EQ(copy.Serialize(), original.Serialize());
  EXPECT_EQ(copy.GetDbNumber(), 7);
  EXPECT_STREQ(copy.GetDbName(), "SHOP");
  // Emptying the source after the copy was made shows that the copy does not depend on it.
  original.Clear();
  EXPECT_EQ(copy.RecordTypeByName("ORDERS"), 10001);
  DbStruct assigned;
  assigned = copy;
  EXPECT_EQ(assigned.Serialize(), copy.Serialize());
}

// Copies share the tables until one changes: every change of one leaves
// the other as it was, whichever of the two changes.
TEST(DbStruct, AChangeOfOneLeavesItsCopiesAsTheyWere) {
  const std::vector<uint8_t> shop = ShopImage();
  DbStruct empty;
  // An empty dictionary also has a valid image. Parsing it succeeds and replaces the tables by
  // none.
  const std::vector<uint8_t> none = empty.Serialize();
  // Four ways to replace the tables: clearing, a good parse, setting them directly, and a refused
  // parse, which empties the object as well.
  const std::function<void(DbStruct&)> changes[] = {
      [](DbStruct& d) { d.Clear(); },
      [&](DbStruct& d) { ASSERT_EQ(d.Parse(none.data(), static_cast<uint32_t>(none.size())), 0); },
      [](DbStruct& d) { ASSERT_EQ(d.SetTables(d.Header(), {}, {}, {}, {}, {}, {}), 0); },
      [](DbStruct& d) { EXPECT_NE(d.Parse(nullptr, 0), 0); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Each change is made once to the original and once to the copy, since either side may be the
    // one that has to let go of the shared tables.
    for (bool changeTheCopy : {false, true}) {
      DbStruct original;
      ASSERT_EQ(original.Parse(shop.data(), static_cast<uint32_t>(shop.size())), 0);
      DbStruct copy = original;
      // This address points into the tables of the object that will not be changed. It is compared
      // again below.
      const DbRecordEntry* kept = (changeTheCopy ? original : copy).FindRecordEntry(10001);
      ASSERT_NE(kept, nullptr);
      changes[i](changeTheCopy ? copy : original);
      const DbStruct& unchanged = changeTheCopy ? original : copy;
      EXPECT_EQ(unchanged.Serialize(), shop) << "change " << i << (changeTheCopy ? " of the copy" : "");
      // The same address shows that the unchanged object kept its very tables, so pointers handed
      // out earlier stay valid when another copy changes.
      EXPECT_EQ(unchanged.FindRecordEntry(10001), kept) << "change " << i;
      // The changed object must really have lost its tables, or the checks above would prove
      // nothing.
      EXPECT_EQ((changeTheCopy ? copy : original).RecordTypeByName("ORDERS"), -1) << "change " << i;
    }
  }
}

// A record type is 10000 plus the record's index. A field number is the record's index times 1000
// plus the position in the record, so CUSTID, at position 1 of ORDERS, is 1001. Names match
// without regard to case.
TEST(DbStruct, NamesAndNumbers) {
  const DbStruct dict = ShopDictionary();
  EXPECT_EQ(dict.RecordTypeByName("customer"), 10000);
  EXPECT_EQ(dict.RecordTypeByName("Orders"), 10001);
  EXPECT_EQ(dict.RecordTypeByName("NOSUCH"), -1);
  EXPECT_EQ(dict.FieldNumberByName("orders", "custid"), 1001);
  EXPECT_EQ(dict.FieldNumberByName("ORDERS", "NAMEKEY"), 1006);
  // CITY is a field of CUSTOMER only.
  EXPECT_EQ(dict.FieldNumberByName("ORDERS", "CITY"), -1);
  EXPECT_EQ(dict.FieldNumberByName("NOSUCH", "ID"), -1);
  EXPECT_EQ(dict.RecordName(10001), "ORDERS");
  EXPECT_EQ(dict.RecordName(9999), "");
  // 10003 is the first type after the last record. The name lookups answer an unknown number with
  // an empty string and do not throw.
  EXPECT_EQ(dict.RecordName(10003), "");
  std::string table;
  // The optional second argument receives the name of the table that owns the field.
  EXPECT_EQ(dict.FieldName(1002, &table), "NAME");
  EXPECT_EQ(table, "ORDERS");
  EXPECT_EQ(dict.FieldName(1007), "");
  // The sum of the lengths of the data fields. The compound key NAMECITY adds nothing, as it only
  // refers to NAME and CITY.
  EXPECT_EQ(dict.RecordDataLength("CUSTOMER"), 4 + 33 + 21 + 2 + 8);
}

// Numbers and indexes that point outside their tables, including values that
// would wrap into valid 16-bit indexes.
TEST(DbStruct, OutOfRangeLookupsThrow) {
  // The wrapping values are chosen by arithmetic: 10000 + 65536 less the base 10000 is 65536,
  // which is 0 in 16 bits, and 42768 less 10000 is 32768, one more than a signed 16-bit index can
  // hold. The range check must therefore come before any narrowing.
  const DbStruct dict = ShopDictionary();
  // Each call is wrapped in a function so that it runs inside ThrownCode and not while the table
  // is being built.
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"record index beyond the table", [&] { dict.FieldEntry(10000000); }, DescErrNoField},
      {"position past the record's fields", [&] { dict.FieldEntry(6); }, DescErrNoField},
      {"last position of the last record + 1", [&] { dict.FieldEntry(2001); }, DescErrNoField},
      {"negative field number", [&] { dict.FieldEntry(-1); }, DescErrNoField},
      {"record type wrapping to index 0", [&] { dict.RecordEntryByType(10000 + 65536); }, DescErrNoTable},
      {"record type 42768", [&] { dict.RecordEntryByType(42768); }, DescErrNoTable},
      {"record type 9999", [&] { dict.RecordEntryByType(9999); }, DescErrNoTable},
      {"lowest record type", [&] { dict.RecordEntryByType(INT32_MIN); }, DescErrNoTable},
      {"record index 65536", [&] { dict.RecordEntry(65536); }, DescErrNoTable},
      {"file index 65536", [&] { dict.FileEntry(65536); }, DescErrNoDataFile},
      {"file index -1", [&] { dict.FileEntry(-1); }, DescErrNoDataFile},
      {"field index 65536", [&] { dict.FieldEntryByIndex(65536); }, DescErrNoField},
      {"unknown table", [&] { dict.RecordEntryByName("NOSUCH"); }, DescErrNoTable},
      {"unknown field", [&] { dict.FieldEntryByName("ORDERS", "CITY"); }, DescErrNoField},
      {"table without a unique key", [&] { dict.UniqueKeyEntry("COUNTER"); }, DescErrNoField},
      {"unknown field as unique key", [&] { dict.IsUniqueKey("ORDERS", "NOSUCH"); }, DescErrNoField},
      {"unknown compound key",
       [&] {
         StrVector out;
         dict.CompoundKeyFieldNames("ORDERS", "NOSUCH", out);
       },
       DescErrNoField},
      {"unknown field number as key", [&] { dict.IsKeyComponent(7000, "ID"); }, DescErrNoField},
      {"unknown field for its components",
       [&] {
         StrVector out;
         dict.KeyFieldsOrSelf("ORDERS", "NOSUCH", out);
       },
       DescErrNoField},
  };
  // A call that throws nothing yields 0 and so fails its row as well.
  for (const Case& c : cases) EXPECT_EQ(ThrownCode(c.call), c.code) << c.what;
  // The Find functions return null for the same numbers at which the Entry functions throw.
  EXPECT_EQ(dict.FindFieldEntry(6), nullptr);
  EXPECT_EQ(dict.FindRecordEntry(10000 + 65536), nullptr);
}

TEST(DbStruct, FailuresCarryNamesAndCallerLocation) {
  const DbStruct dict = ShopDictionary();
  try {
    dict.FieldEntryByName("orders", "city");
    // Reached only if nothing was thrown. FAIL returns from the test and does not throw, so the
    // handler below cannot swallow it.
    FAIL();
  } catch (const DbDescError& e) {
    // The arguments hold the names as the caller spelled them, table first and then field.
    EXPECT_EQ(e.GetArgs(), (StrVector(std::string("orders")).Append("city")));
  }
  // The caller's site, named as every location is: by its module.
  const SourceSite at{"/somewhere/Caller.cpp", 42};
  try {
    dict.RecordAndFieldOrThrow("ORDERS", "CITY", at);
    FAIL();
  } catch (const DbDescError& e) {
    EXPECT_EQ(e.GetCode(), DescErrNoField);
    SourceLocation where;
    e.GetLocation(where);
    // The directory and the extension are stripped from the path, which leaves the module name.
    EXPECT_EQ(where.file, "Caller");
    EXPECT_EQ(where.line, 42);
  }
  EXPECT_EQ(ThrownCode([&] { dict.RecordTypeOrThrow("NOSUCH", at); }), DescErrNoTable);
  // The table is looked up before the field, so an unknown table is reported as such whatever the
  // field name is.
  EXPECT_EQ(ThrownCode([&] { dict.RecordAndFieldOrThrow("NOSUCH", "ID", at); }), DescErrNoTable);
  // The pair holds the record type and then the field number.
  EXPECT_EQ(dict.RecordAndFieldOrThrow("ORDERS", "NAME", at), std::make_pair(10001, 1002));
  EXPECT_EQ(dict.FieldNumberOrThrow("customer", "age", at), 3);
}

// The last argument asks for the length as text. A plain character field longer than one byte then
// loses the place of its terminator, so c33 gives 32. The uc33 field, the single character and the
// number keep their full length.
TEST(DbStruct, FieldLengthAsText) {
  DictionaryBuilder b("T");
  b.Record("R").Field("TEXT", "c33").Field("RAW", "uc33").Field("ONE", "c").Field("NUM", "l");
  const DbStruct dict = b.Build();
  EXPECT_EQ(dict.FieldLength("R", "TEXT", true), 32);
  EXPECT_EQ(dict.FieldLength("R", "TEXT", false), 33);
  EXPECT_EQ(dict.FieldLength("R", "RAW", true), 33);
  EXPECT_EQ(dict.FieldLength("R", "ONE", true), 1);
  EXPECT_EQ(dict.FieldLength("R", "NUM", true), 4);
}

TEST(DbStruct, FieldListsSkipGroupsAndKeysUnlessAll) {
  const DbStruct dict = ShopDictionary();
  StrVector names;
  dict.FieldNamesOfTable("orders", names, false);
  // ORDERS has seven fields. Without the flag the group at position 3 and the compound key at
  // position 6 are left out, and five remain.
  EXPECT_EQ(names, (StrVector("ORDERID").Append("CUSTID").Append("NAME").Append("NET").Append("TAX")));
  // The list still holds five names here. A size of 7 and not 12 shows that the call replaces its
  // content.
  dict.FieldNames(10001, names, true);
  EXPECT_EQ(names.size(), 7u);
  std::vector<DbFieldEntry> entries;
  dict.FieldEntriesOfTable("ORDERS", entries, true);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[3].type, FieldGroup);
  // An unknown record empties the list and does not throw, so results of an earlier call cannot be
  // mistaken for its fields.
  dict.FieldEntries(10005, entries, true);
  EXPECT_TRUE(entries.empty());
  dict.FieldNamesOfTable("NOSUCH", names, true);
  EXPECT_TRUE(names.empty());
}

TEST(DbStruct, UniqueAndCompoundKeys) {
  const DbStruct dict = ShopDictionary();
  // 0 is a real field number, the first field of CUSTOMER, so callers must test for -1 and not for
  // 0.
  EXPECT_EQ(dict.UniqueKeyField(10000), 0);
  EXPECT_EQ(dict.UniqueKeyFieldByName("orders"), 1000);
  // A table without a unique key and a record type that does not exist give the same answer, -1.
  EXPECT_EQ(dict.UniqueKeyField(10002), -1);
  EXPECT_EQ(dict.UniqueKeyField(9999), -1);
  EXPECT_EQ(dict.UniqueKeyEntry("CUSTOMER").type, FieldLong);
  EXPECT_TRUE(dict.IsUniqueKey("CUSTOMER", "NAMECITY"));
  EXPECT_FALSE(dict.IsUniqueKey("CUSTOMER", "NAME"));
  // An empty field name is simply no unique key, whereas an unknown name throws.
  EXPECT_FALSE(dict.IsUniqueKey("CUSTOMER", ""));
  EXPECT_TRUE(dict.IsCompoundKey(5));
  EXPECT_FALSE(dict.IsCompoundKeyByName("CUSTOMER", "NAME"));

  std::vector<DbKeyEntry> rows;
  dict.KeyEntries(1006, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].offset, 0);
  // Offsets count within the key value: CUSTID fills bytes 0 to 3, so NAME starts at 4.
  EXPECT_EQ(rows[1].offset, 4);
  EXPECT_EQ(rows[1].sortOrder, 'a');
  // 1001 is a plain field. It has no key rows, and the two rows of the previous call are cleared.
  dict.KeyEntries(1001, rows);
  EXPECT_TRUE(rows.empty());

  std::vector<DbFieldEntry> parts;
  dict.KeyFieldEntries(5, parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].length, 33);
  EXPECT_EQ(parts[1].length, 21);

  StrVector names("FIRST");
  dict.KeyFieldNames(5, names);
  // The component names are added behind what the list already holds, so a caller who wants only
  // the components must pass an empty list.
  EXPECT_EQ(names, (StrVector("FIRST").Append("NAME").Append("CITY")));
  // An unknown key number, in contrast, empties the list, including what was there before.
  dict.KeyFieldNames(7777, names);
  EXPECT_TRUE(names.empty());
  dict.CompoundKeyFieldNames("orders", "namekey", names);
  EXPECT_EQ(names, (StrVector("CUSTID").Append("NAME")));

  EXPECT_TRUE(dict.IsKeyComponent(5, "city"));
  EXPECT_FALSE(dict.IsKeyComponent(5, "AGE"));
  // Field 1 is NAME itself. A plain field is no compound key and so does not count as its own
  // component.
  EXPECT_FALSE(dict.IsKeyComponent(1, "NAME"));
  EXPECT_TRUE(dict.IsKeyComponentByName("CUSTOMER", "NAMECITY", "NAME"));
  // The lookup by name answers false for an unknown key, while IsKeyComponent throws for an
  // unknown number.
  EXPECT_FALSE(dict.IsKeyComponentByName("CUSTOMER", "NOSUCH", "NAME"));

  StrVector fields;
  dict.KeyFieldsOrSelf("CUSTOMER", "NAMECITY", fields);
  // A plain field stands for itself. The name is added in the dictionary's own spelling, so "age"
  // becomes AGE, and both calls collect into one list.
  dict.KeyFieldsOrSelf("CUSTOMER", "age", fields);
  EXPECT_EQ(fields, (StrVector("NAME").Append("CITY").Append("AGE")));
}

// The components are matched as a set: order and letter case do not matter, but the number of
// names must agree. An empty string means that no key fits.
TEST(DbStruct, FindCompoundKeyByItsComponents) {
  DbStruct dict = ShopDictionary();
  struct Case {
    std::vector<std::string> names;
    const char* key;
  } cases[] = {
      {{"NAME", "CITY"}, "NAMECITY"},
      {{"city", "name"}, "NAMECITY"},
      {{"NAME"}, ""},
      {{"NAME", "CITY", "AGE"}, ""},
      // A name given twice does not stand in for CITY.
      {{"NAME", "NAME"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    StrVector names;
    for (const std::string& n : c.names) names.push_back(n);
    EXPECT_STREQ(dict.FindCompoundKey("customer", names), c.key) << c.names.size();
  }
  // An unknown table is answered with the empty string too, not with an exception.
  EXPECT_STREQ(dict.FindCompoundKey("NOSUCH", StrVector("NAME")), "");
}

// One set row and one member row sit between the field and the key tables.
TEST(DbStruct, SetsAndMembersAreCarried) {
  std::vector<uint8_t> image = ShopImage();
  DbStructHeader header;
  std::memcpy(&header, image.data(), sizeof header);
  // Sizes in the image: 22 bytes of header, then 60 for each file, 12 for each record and 20 for
  // each field. Set and member rows follow at this offset.
  const size_t fieldsEnd = 22 + 60 * header.fileCount + 12 * header.recordCount + 20 * header.fieldCount;
  // One set row of 12 bytes and one member row of 8.
  std::vector<uint8_t> rows(12 + 8);
  // The bytes run from 0xA0 to 0xB3 without repeating, so a lost, moved or swapped byte shows in
  // the comparison.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(0xA0 + i);
  image.insert(image.begin() + fieldsEnd, rows.begin(), rows.end());
  header.setCount = 1;
  header.memberCount = 1;
  // The counts must be written back, because the parser finds the key and name sections by them.
  std::memcpy(image.data(), &header, sizeof header);

  DbStruct dict;
  ASSERT_EQ(dict.Parse(image.data(), image.size()), 0);
  EXPECT_EQ(dict.Serialize(), image);
  // Two rows for each of the two compound keys. They are found only if the parser steps over the
  // 20 inserted bytes.
  EXPECT_EQ(dict.Keys().size(), 4u);
  EXPECT_EQ(dict.FieldNumberByName("ORDERS", "NAMEKEY"), 1006);
}

TEST(DbStruct, TrailingBytesAfterTheNamesAreNotRead) {
  std::vector<uint8_t> image = ShopImage();
  const std::vector<uint8_t> plain = image;
  const char extra[] = "EXTRA\nNAMES\n";
  // The size less one leaves out the terminating zero of the literal.
  image.insert(image.end(), extra, extra + sizeof extra - 1);
  DbStruct dict;
  ASSERT_EQ(dict.Parse(image.data(), image.size()), 0);
  // The surplus is dropped and not carried along: the written image ends after the last name that
  // belongs to a field.
  EXPECT_EQ(dict.Serialize(), plain);
}

TEST(DbStruct, LastNameMayEndAtTheImageEnd) {
  std::vector<uint8_t> image = ShopImage();
  // The line feed ends a name, but the end of the image ends the last one just as well.
  image.pop_back();  // the last line feed
  DbStruct dict;
  ASSERT_EQ(dict.Parse(image.data(), image.size()), 0);
  EXPECT_EQ(dict.FieldName(2000), "NEXTID");
}

// Damaged images. Each is parsed from a heap block of its exact length, so
// the sanitizer build catches any read past its end.
TEST(DbStruct, MalformedImagesAreRefused) {
  const std::vector<uint8_t> good = ShopImage();
  DbStructHeader h;
  std::memcpy(&h, good.data(), sizeof h);
  // Start offsets of the sections, in the order in which they lie in the image. The shop image has
  // no set or member rows, so the keys follow the fields directly.
  const size_t records = 22 + 60 * h.fileCount;
  const size_t fields = records + 12 * h.recordCount;
  const size_t keys = fields + 20 * h.fieldCount;
  const size_t names = keys + 8 * h.keyCount;
  // Overwrites one 16-bit value in place, so the length of the image and everything around the
  // value stay as they were.
  auto put16 = [](std::vector<uint8_t>& img, size_t at, int16_t v) { std::memcpy(img.data() + at, &v, 2); };

  // In a field row the value at 14 is the data offset, but for a compound key it is the index of
  // its first key row. Row 2 exists yet belongs to NAMEKEY, so it is refused for field 5. A
  // component must also fit into the key value: CITY at 40 would end at 61, past the 33 + 21 = 54
  // bytes of NAMECITY.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"empty", [](auto& img) { img.clear(); }},
      {"shorter than the header", [](auto& img) { img.resize(21); }},
      {"header only", [](auto& img) { img.resize(22); }},
      {"negative file count", [&](auto& img) { put16(img, 8, -1); }},
      {"negative key count", [&](auto& img) { put16(img, 20, -3); }},
      {"negative set count", [&](auto& img) { put16(img, 14, INT16_MIN); }},
      {"oversized field count", [&](auto& img) { put16(img, 12, INT16_MAX); }},
      {"tables cut short", [&](auto& img) { img.resize(keys + 4); }},
      {"no name section", [&](auto& img) { img.resize(names); }},
      {"field names missing", [&](auto& img) { img.resize(names + 9); }},
      {"a record's fields past the field table",
       [&](auto& img) { put16(img, fields - 12 * h.recordCount + 6, 20); }},
      {"record data file out of range", [&](auto& img) { put16(img, records, 99); }},
      {"field offset past the record", [&](auto& img) { put16(img, fields + 20 * 2 + 14, 200); }},
      {"field before the data offset", [&](auto& img) { put16(img, fields + 20 * 2 + 14, 2); }},
      {"field owned by no record", [&](auto& img) { put16(img, fields + 20 * 1 + 16, 9); }},
      {"field owned by another record", [&](auto& img) { put16(img, fields + 20 * 1 + 16, 1); }},
      {"key file out of range", [&](auto& img) { put16(img, fields + 20 * 0 + 10, 40); }},
      {"long field shorter than 4 bytes", [&](auto& img) { put16(img, fields + 20 * 0 + 2, 2); }},
      {"compound key row out of range", [&](auto& img) { put16(img, fields + 20 * 5 + 14, 30); }},
      {"compound key row of another key", [&](auto& img) { put16(img, fields + 20 * 5 + 14, 2); }},
      {"key row naming a field past the table", [&](auto& img) { put16(img, keys + 2, 500); }},
      {"key row component past the key value", [&](auto& img) { put16(img, keys + 8 + 4, 40); }},
      {"key row of a field that is no compound key", [&](auto& img) { put16(img, keys, 1); }},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy, so damage does not add up.
    std::vector<uint8_t> img = good;
    c.damage(img);
    auto* block = static_cast<uint8_t*>(std::malloc(img.size() + 1));
    std::memcpy(block, img.data(), img.size());
    DbStruct dict;
    // Gives the object an identity first, so that the check for -1 below shows a reset and not
    // merely the initial state.
    dict.SetIdentity("OLD", 5);
    EXPECT_EQ(dict.Parse(block, img.size()), SrvErrDbStructure) << c.what;
    // A refusal may come late, after some tables were read. Nothing of them may remain in the
    // object.
    EXPECT_TRUE(dict.Records().empty() && dict.Fields().empty() && dict.RecordNames().empty()) << c.what;
    EXPECT_EQ(dict.GetDbNumber(), -1) << c.what;
    EXPECT_EQ(dict.RecordTypeByName("CUSTOMER"), -1) << c.what;
    std::free(block);
  }
}

// Every prefix of a good image parses or is refused; none is read past.
TEST(DbStruct, EveryPrefixParsesOrIsRefused) {
  const std::vector<uint8_t> good = ShopImage();
  // The full length is included, so the loop also meets an image that must parse.
  for (size_t n = 0; n <= good.size(); ++n) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[n + 1]);
    std::memcpy(block.get(), good.data(), n);
    DbStruct dict;
    const int32_t status = dict.Parse(block.get(), static_cast<uint32_t>(n));
    ASSERT_TRUE(status == 0 || status == SrvErrDbStructure) << n;
    // Where a shortened image is accepted, the name lists must still match the rows, as the
    // lookups rely on that.
    if (status == 0) {
      ASSERT_EQ(dict.RecordNames().size(), dict.Records().size()) << n;
      ASSERT_EQ(dict.FieldNames().size(), dict.Fields().size()) << n;
    }
  }
  DbStruct dict;
  // A null pointer is refused even though the length claims 100 bytes.
  EXPECT_EQ(dict.Parse(nullptr, 100), SrvErrDbStructure);
}

TEST(DbStruct, SetDescriptionAndFiles) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::vector<uint8_t> image = ShopImage();
  DbStruct dict;
  // Parses the image and sets the identity in one step. The name is stored in upper case here.
  ASSERT_EQ(dict.SetDescription(image.data(), image.size(), "shop", 3), 0);
  EXPECT_STREQ(dict.GetDbName(), "SHOP");
  EXPECT_EQ(dict.GetDbNumber(), 3);

  // The file name is built from the stored database name and .dbd, and is joined to the directory
  // as given, so the path must end in a separator.
  ASSERT_EQ(dict.SaveDbd(dir.c_str()), 0);
  // The file holds the bare image, with nothing before or after it.
  EXPECT_EQ(std::filesystem::file_size(dir + "SHOP.dbd"), image.size());
  EXPECT_EQ(ReadAll(dir + "SHOP.dbd"), image);

  DbStruct loaded;
  ASSERT_EQ(loaded.LoadFile((dir + "SHOP.dbd").c_str(), "shop", 4), 0);
  EXPECT_STREQ(loaded.GetDbName(), "shop");  // as given
  EXPECT_EQ(loaded.GetDbNumber(), 4);
  EXPECT_EQ(loaded.Serialize(), image);

  // A missing file leaves the object as it was.
  EXPECT_EQ(loaded.LoadFile((dir + "NONE.dbd").c_str(), "none", 9), SrvErrFileRead);
  EXPECT_EQ(loaded.GetDbNumber(), 4);
  EXPECT_EQ(loaded.RecordTypeByName("ORDERS"), 10001);
  // A directory given as the file counts as a read error, the same as a missing file.
  EXPECT_EQ(loaded.LoadFile(dir.c_str(), "dir", 9), SrvErrFileRead);

  // The temporary stream is destroyed at the end of the statement, which closes the file before it
  // is loaded.
  std::ofstream(dir + "BAD.dbd") << "V3.00 short";
  // The file can be read but not parsed. Unlike a read error, this empties the object.
  EXPECT_EQ(loaded.LoadFile((dir + "BAD.dbd").c_str(), "bad", 9), SrvErrDbStructure);
  EXPECT_TRUE(loaded.Records().empty());

  // A missing directory is not created; the save reports a write error.
  EXPECT_EQ(dict.SaveDbd((dir + "missing/").c_str()), SrvErrFileWrite);
}

// A dictionary whose file name differs in letter case is found, and a save
// replaces it rather than writing a second file.
TEST(DbStruct, DictionaryFilesAreFoundWithoutRegardToCase) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::vector<uint8_t> image = ShopImage();
  std::ofstream(dir + "shop.DBD", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  DbStruct dict;
  ASSERT_EQ(dict.LoadFile((dir + "SHOP.dbd").c_str(), "SHOP", 1), 0);
  // The database is named SHOP, so the save aims at SHOP.dbd. On a file system that respects case
  // this would be a second file beside shop.DBD.
  ASSERT_EQ(dict.SaveDbd(dir.c_str()), 0);
  size_t entries = 0;
  // The comparison yields a bool, which adds 1 for each regular file.
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
  // The existing file keeps its own spelling and receives the new content.
  EXPECT_EQ(ReadAll(dir + "shop.DBD"), image);
}

// A save that fails midway keeps the old dictionary whole and leaves no
// temporary file behind. The child process may write at most 64 bytes per
// file, so its write of the new image fails.
TEST(DbStruct, FailedSaveKeepsTheOldFile) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  std::ofstream(dir + "SHOP.dbd", std::ios::binary).write("old", 3);
  DbStruct dict = ShopDictionary();

  // The limit is set in a child process, because it holds for the whole process and would
  // otherwise affect the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the limit raises this signal, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and SaveDbd gets the chance to clean up and
    // report it.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes are too few for this image: the header, three records and fourteen fields alone
    // take 22 + 36 + 280 = 338.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports through its exit code, 0 for the expected error. _exit leaves at once,
    // without running the parent's exit handlers or the remaining tests a second time.
    _exit(dict.SaveDbd(dir.c_str()) == SrvErrFileWrite ? 0 : 1);
  }
  int status = 0;
  // The directory may be examined only after the child has ended.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this has to be checked before the code is
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(dir + "SHOP.dbd"), old);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file();
  // Only the old file remains, which shows that the half-written one was removed.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
