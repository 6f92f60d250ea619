// Writes the seed corpus of every fuzz target with the system's own writers:
//   FuzzSeedCorpus <folder>
// gives <folder>/<target>/<seed> for DbStruct, CharTable, CompressedBlock,
// ServerParamFile, LogonRecord, LockRequest, DateTimeMask, NumberText,
// StorageDictionary and StorageFile.
// The seeds are kept in tests/fuzz/corpus/; run this again when a format
// changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelUtils/CompressedBlock.h"
#include "platform/CodePage.h"
#include "platform/EmbeddedResource.h"
#include "server/core/LogonRecord.h"
#include "server/core/ServerParamFile.h"
#include "tests/dictionary/ShopDictionary.h"
#include "tests/fuzz/FuzzItems.h"

namespace {

namespace fs = std::filesystem;

// Set once by main before the first seed is written; both Write overloads place their files under
// it.
fs::path gRoot;

// Creates the target's folder when needed and replaces an older seed of the same name, so the
// program can run again over an existing corpus. A stream that could not be opened stays failed
// through the write, so one test covers both cases, and the program ends with code 1.
void Write(const std::string& target, const std::string& seed, const void* data, size_t size) {
  fs::create_directories(gRoot / target);
  std::ofstream out(gRoot / target / seed, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), seed.c_str());
    std::exit(1);
  }
}
// Takes the size from the view, so zero bytes inside a std::string are written too. A plain
// literal would end at its first zero, which is why the one-byte storage seeds are built as
// std::string(1, ...).
void Write(const std::string& target, const std::string& seed, std::string_view bytes) {
  Write(target, seed, bytes.data(), bytes.size());
}

// Bytes laid out for FuzzedDataProvider: texts and byte runs are taken from
// the front, numbers and flags from the back (high byte first).
class ProviderInput {
 public:
  // ConsumeRandomLengthString: a backslash is doubled; "\ " ends the text.
  ProviderInput& Text(std::string_view text) {
    // A backslash followed by anything but a backslash ends the text for the reader, hence the
    // doubling: a\b is stored as a\\b and then the end mark. Keep a text shorter than the limit
    // its target asks for: at exactly the limit the reader stops by itself, and the unread end
    // mark would shift everything after it.
    for (char c : text) front_ += c == '\\' ? std::string("\\\\") : std::string(1, c);
    front_ += "\\ ";
    return *this;
  }
  // ConsumeBytes and ConsumeRemainingBytes.
  ProviderInput& Bytes(std::string_view bytes) {
    // No length and no end mark are stored, so the reader must know how many bytes to take or take
    // all that remain.
    front_ += bytes;
    return *this;
  }
  // ConsumeIntegralInRange(min, max) giving min + offset.
  ProviderInput& Number(uint64_t range, uint64_t offset) {
    // The reader takes only as many bytes as the range needs: none for 0, one for 80, two for
    // 10001. A different count here would shift all later numbers. The bound of 8 also keeps the
    // shift below the 64 bits of the type.
    int bytes = 0;
    while (bytes < 8 && (range >> (8 * bytes)) > 0) ++bytes;
    // The offset must not exceed the range, or the reader wraps it around. For range 10001 and
    // offset 2001 (0x07D1) this appends 07, then D1.
    for (int i = bytes - 1; i >= 0; --i) back_ += static_cast<char>((offset >> (8 * i)) & 0xFF);
    return *this;
  }
  // ConsumeBool takes a whole byte and looks at its lowest bit, hence the range of 255 and not 1.
  ProviderInput& Flag(bool value) { return Number(255, value ? 1 : 0); }
  // Reversing the numbers puts the first one at the very end, where the reader starts: 07, D1
  // becomes D1, 07 and is read as 07, D1.
  std::string Data() const { return front_ + std::string(back_.rbegin(), back_.rend()); }

 private:
  std::string front_;
  std::string back_;  // in the order the numbers are taken
};

void DictionarySeeds() {
  const qel::EmbeddedResource* sysdb = qel::FindEmbeddedResource("sysdb.dbd");
  if (sysdb == nullptr) std::exit(1);
  Write("DbStruct", "sysdb.dbd", sysdb->data, sysdb->size);
  const std::vector<uint8_t> shop = ShopDictionary().Serialize();
  Write("DbStruct", "shop.dbd", shop.data(), shop.size());
  DictionaryBuilder tiny("tiny");
  tiny.Record("ITEM").Field("CODE", "uc4", KeyUnique).Field("PRICE", "F").Field("QTY", "us");
  const std::vector<uint8_t> image = tiny.Image();
  Write("DbStruct", "tiny.dbd", image.data(), image.size());
  // The storage opens the same dictionaries.
  Write("StorageDictionary", "sysdb.dbd", sysdb->data, sysdb->size);
  Write("StorageDictionary", "shop.dbd", shop.data(), shop.size());
  Write("StorageDictionary", "tiny.dbd", image.data(), image.size());
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first byte chooses the file (0 data, 1 key); the rest is its content.
void StorageFileSeeds(const fs::path& scratch) {
  fs::create_directories(scratch);
  // The folder must already exist, and it needs the closing slash because file and folder names
  // are appended to it directly. The twelve items get the identifiers 0 to 33 in steps of 3, and
  // the task is closed on return, before the files are read.
  qelfuzz::BuildItemsDatabase(scratch.string() + "/", 12);
  Write("StorageFile", "data-sound", std::string(1, '\0') + ReadBytes(scratch / "items.dat"));
  Write("StorageFile", "key-sound", std::string(1, '\1') + ReadBytes(scratch / "items.key"));
  fs::remove_all(scratch);
  Write("StorageFile", "data-empty", std::string(1, '\0'));
  Write("StorageFile", "key-empty", std::string(1, '\1'));
}

// The header and the lines of the built-in tables: each accented letter
// with itself as sort character, order 0 and its plain letter as primary.
std::string CollationLines(std::string_view accentedUtf8, char plain) {
  std::string lines;
  // Converting first leaves one byte per letter, so the loop goes letter by letter; in UTF-8 an
  // accented letter would be split in two. A plain letter of 0 puts a real zero byte into the
  // line, which the braced list keeps.
  for (char c : qel::Utf8ToCp1250(accentedUtf8))
    lines += std::string{c, ',', c, ',', '0', ',', plain} + "\r\n";
  return lines;
}

// In the first seed the capital accented letters come twice: first with a zero byte as primary,
// then with their plain letter, so Á has one line with 0 and one with A.
void CharTableSeeds() {
  const std::string hungarian = "ignorecase\r\n" + CollationLines("ÁÉÍÓÖŐÚÜŰ", 0) +
                                CollationLines("ÁáÄä", 'A') + CollationLines("Éé", 'E') +
                                CollationLines("Íí", 'I') + CollationLines("ÓóÖöŐő", 'O') +
                                CollationLines("ÚúÜüŰű", 'U');
  // Two texts to compare and a length come first, then the table.
  Write("CharTable", "hungarian.ctb",
        ProviderInput()
            .Text(qel::Utf8ToCp1250("Árvíztűrő tükörfúrógép"))
            .Text("ARVIZTURO TUKORFUROGEP")
            .Number(80, 40)
            .Bytes(hungarian)
            .Data());
  // The first literal is split because a hex escape takes every hex digit that follows, and the e
  // would become part of it.
  Write("CharTable", "expansion.ctb",
        ProviderInput()
            .Text("Stra\xDF"
                  "e")
            .Text("STRASSE")
            .Number(80, 20)
            .Bytes("ignorecase\r\n\xDF,s,1,ss\r\nb,b,1,B\r\n")
            .Data());
  // Here the table has no header line and no line end after its last line; the second text is a
  // beginning of the first, and the length 5 exceeds both.
  Write("CharTable", "noheader.ctb",
        ProviderInput().Text("abc").Text("ab").Number(80, 5).Bytes("a,a,0,B\r\nB,B,1,a").Data());
}

void CompressedBlockSeeds() {
  // Used without a null test: DictionarySeeds runs earlier in main and ends the program when this
  // resource is missing.
  const qel::EmbeddedResource* sysdb = qel::FindEmbeddedResource("sysdb.dbd");
  struct Plain {
    const char* name;
    std::string bytes;
  } plains[] = {{"empty.kq", ""},
                {"text.kq", "Server started.\r\nInit database: MAIN\n"},
                {"sysdb.kq", std::string(reinterpret_cast<const char*>(sysdb->data), sysdb->size)}};
  for (const Plain& p : plains) {
    void* block = nullptr;
    uint32_t length = 0;
    // Data that does not shrink enough is refused with an exception, and nothing here catches it,
    // so a new entry in the list must be compressible. The block belongs to the caller and is
    // released with free.
    CompressBlock(block, length, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 9);
    Write("CompressedBlock", p.name, block, length);
    std::free(block);
  }
}

void ParamFileSeeds(const fs::path& scratch) {
  fs::create_directories(scratch);
  const std::string folder = scratch.string() + "/";
  // The stream is a temporary, so the skeleton is flushed and closed at the end of this statement,
  // before ServerParamFile opens the file.
  std::ofstream(folder + qel::ServerParamFile::kFileName)
      << "<serverparams><qelsrv/><databases/></serverparams>\n";
  {
    // The inner block ends this object's life before the loop below opens the same file once per
    // database.
    qel::ServerParamFile server(folder);
    server.SetAttributeULong("synctimeout", 5000);
    server.SetAttributeULong("debuglog", 3);
    server.SetAttributeULong("allowsameuid", 0);
    server.SetAttribute("dbhome", "/srv/qeldb/");
    server.SetAttribute("archivehome", "/srv/archive/");
    server.SetState(0);
    server.SetArchiveProcState(0);
    server.AddDatabase("MAIN");
    server.AddDatabase("SYSDB");
  }
  for (const char* db : {"main", "sysdb"}) {
    qel::ServerParamFile file(folder, std::string("databases/") + db);
    file.SetAttribute("regdbpath", std::string("C:\\Data\\") + db + "\\");
    file.SetAttribute("reglmgrname", std::string("LM_") + db);
    file.SetAttribute("regcompdatafname", "ceg.dat");
    file.SetAttributeULong("regdbpages", 20);
    file.SetAttributeULong("regowlpages", 5);
    file.SetAttribute("dbstart", "20240101120000");
  }
  std::ifstream in(folder + qel::ServerParamFile::kFileName, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Write("ServerParamFile", "qelsrv.xml", text);
  fs::remove_all(scratch);
}

std::string LogonRecordBytes(const char* user, const char* computer, const char* database, const char* code) {
  std::string record(qel::LogonRecord::kSize, '\0');
  // Overwrites in place, so the record keeps its size as long as the text fits; the zero fill then
  // ends each text that is shorter than its field.
  auto put = [&](size_t offset, std::string_view text) { record.replace(offset, text.size(), text); };
  auto word = [&](size_t offset, uint32_t value) {
    // Copied bytewise because offsets such as 203 are not aligned for a 32-bit value.
    std::memcpy(record.data() + offset, &value, sizeof value);
  };
  word(0, qel::LogonRecord::kSize);
  word(4, 1);
  put(qel::LogonRecord::kUserName, user);
  put(qel::LogonRecord::kClientComputer, computer);
  put(qel::LogonRecord::kDatabaseName, database);
  put(qel::LogonRecord::kRotationCode, code);
  put(qel::LogonRecord::kOpenMode, "s");
  record[200] = 1;
  word(203, 4242);
  word(207, 1);
  put(qel::LogonRecord::kPassword, "titok");
  word(243, 20);
  word(247, 5);
  return record;
}

void LogonSeeds() {
  // The log-on count, then per log-on the in-process flag and the record.
  struct Logon {
    bool inProcess;
    std::string record;
  };
  auto seed = [](const char* name, const std::vector<Logon>& logons) {
    ProviderInput in;
    // One to four log-ons are stored as offset 0 to 3, so the list must not be empty.
    in.Number(3, logons.size() - 1);
    // Flags go to the back and records to the front, so the two are paired only by their order.
    for (const Logon& l : logons) in.Flag(l.inProcess).Bytes(l.record);
    Write("LogonRecord", name, in.Data());
  };
  seed("two-users", {{true, LogonRecordBytes("ANNA", "PC1", "MAIN", "31415926")},
                     {true, LogonRecordBytes("BELA", "PC2", "main", "2718")}});
  seed("clashes", {{true, LogonRecordBytes("ANNA", "PC1", "MAIN", "1")},
                   {true, LogonRecordBytes("BELA", "PC1", "SAME", "2")},
                   {true, LogonRecordBytes("CILI", "PC1", "OTHER", "3")},
                   {true, LogonRecordBytes("ANNA", "PC1", "MAIN", "4")}});
  seed("ini-name", {{true, LogonRecordBytes("ANNA", "PC1", "LONGLM", "")}});
  // Cut to 40 bytes, with the first byte of its size word set to match. It stands last in its seed
  // because records carry no separate length there, and a short one would shift those behind it.
  std::string shortRecord = LogonRecordBytes("ANNA", "PC1", "MAIN", "").substr(0, 40);
  shortRecord[0] = 40;
  seed("refused", {{false, LogonRecordBytes("ANNA", "PC1", "NOFOLDER", "")},
                   {true, LogonRecordBytes("ANNA", "PC1", "NOLM", "")},
                   {false, LogonRecordBytes("ANNA", "PC1", "MAIN", "")},
                   {false, shortRecord}});
}

void LockSeeds() {
  // Per step the kind (0 begin, 1 add, 2 end, 3 lock, 4 unlock); an array is
  // its null flag, its count, each request (aimed: slot, type, mode; or raw
  // bytes) and the length of a partial request.
  struct Lock {
    int type;  // index of 10000, 10001, 10002; -1 for raw bytes
    char mode;
  };
  auto array = [](ProviderInput& in, const std::vector<Lock>& locks) {
    // The target takes 0 of 0 to 15 as a null array, so 1 keeps the array; at most six requests
    // fit the count.
    in.Number(15, 1).Number(6, locks.size());
    for (const Lock& l : locks) {
      if (l.type < 0) {
        // The length is given because the zero bytes would otherwise end the literal early.
        in.Flag(false).Bytes(std::string("\x07\0\0\0\x9f\x86\x01\0x", 9));
      } else {
        // The 1 after the flag selects the known database slot. With 0 the target would read four
        // more bytes for an arbitrary slot, and the type and mode would be read from the wrong
        // place.
        in.Flag(true).Number(2, 1).Number(2, static_cast<uint64_t>(l.type)).Flag(l.mode == 'r');
      }
    }
    in.Number(3, 0);
  };
  ProviderInput commit;
  // Steps are counted from 1, so offset 2 announces three: begin, add and end. This number must be
  // kept in line with the steps that follow.
  commit.Number(7, 2).Number(4, 0).Text("T1");
  array(commit, {{0, 'r'}, {2, 'w'}});
  commit.Number(4, 1);
  array(commit, {{1, 'w'}});
  commit.Number(4, 2).Flag(true);
  Write("LockRequest", "commit", commit.Data());
  ProviderInput locks;
  locks.Number(7, 2).Number(4, 3);
  array(locks, {{0, 'r'}});
  locks.Number(4, 3);
  array(locks, {{1, 'w'}});
  locks.Number(4, 4);
  Write("LockRequest", "lock-unlock", locks.Data());
  ProviderInput raw;
  raw.Number(7, 1).Number(4, 0).Text("");
  array(raw, {{-1, 0}, {0, 'w'}});
  raw.Number(4, 2).Flag(false);
  Write("LockRequest", "raw", raw.Data());
}

void DateSeeds() {
  struct Case {
    const char* name;
    const char* mask;
    const char* text;
  } cases[] = {{"dotted", "%Y.%m.%d. %H:%M:%S", "2001.02.03. 04:05:06"},
               {"stored", "%Y%m%d%H%M%S", "20000102030405"},
               {"short-year", "%y.%m.%d", "36.02.03"},
               {"user-mask", "YYYY.MM.DD. HH:MI:SS", "2024.12.31. 23:59:59"},
               {"percent", "%d%%%m", "03%02"}};
  for (const Case& c : cases) {
    ProviderInput in;
    // Each part starts at -1, so every offset is the wanted value plus one: 2001, 2, 4, 5, 6, 7
    // give 2000-01-03 04:05:06. Being a valid date-time, it takes every seed through the target's
    // write-and-read-back check as well. The order must stay that of the target's reads.
    in.Flag(false).Number(10001, 2001).Number(14, 2).Number(33, 4).Number(25, 5).Number(61, 6).Number(61, 7);
    Write("DateTimeMask", c.name, in.Text(c.mask).Bytes(c.text).Data());
  }
}

void NumberSeeds() {
  struct Case {
    const char* name;
    const char* text;
    int digits;
    bool comma;
  } cases[] = {{"plain", "123.45", -1, false},         {"exponent", "1.5e+003", 2, false},
               {"negative", "-1.25e-7", -1, false},    {"comma", "1234,5", 3, true},
               {"integer", "  -2147483649", 0, false}, {"zeros", "000", 1, false}};
  for (const Case& c : cases) {
    ProviderInput in;
    // The digits start at -1, so -1 is stored as 0 and 3 as 4; without the added one the cast
    // would turn -1 into a huge number. The flag is the opposite of comma.
    in.Number(17, static_cast<uint64_t>(c.digits + 1)).Flag(!c.comma).Number(40, 10);
    Write("NumberText", c.name, in.Bytes(c.text).Data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  DictionarySeeds();
  CharTableSeeds();
  CompressedBlockSeeds();
  // Both scratch folders lie under the corpus root and are removed by the functions that receive
  // them, so only seeds remain after a complete run.
  ParamFileSeeds(gRoot / ".scratch");
  StorageFileSeeds(gRoot / ".scratch-storage");
  LogonSeeds();
  LockSeeds();
  DateSeeds();
  NumberSeeds();
  return 0;
}
