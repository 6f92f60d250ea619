// dbrev: carries the records of a database into the files of its revised
// dictionary, field by field.
//
//   dbrev -r -p<pages> <old base> <new base>
//
// A base is a dictionary path without ".dbd" (its data and key files lie
// where the dictionary's file table names them, relative to its folder). The
// new database's files must exist and be empty. Every record of a table of
// the old dictionary goes into the table of the same name of the new one
// (tables only in one of them are left alone); each field of the new record
// takes the value of the old field of the same name, converted to its type
// (numbers to numbers, texts cut to fit), and every other field stays zero.
//
// Exit codes: 0 done; 1 bad command line; 2 a dictionary or database cannot
// be opened; 3 a dictionary cannot be read; 4 a record cannot be read or
// written; 6 a record would duplicate a unique key of the new dictionary.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/DbStruct.h"
#include "storage/RdmApi.h"
#include "storage/RdmStatus.h"

namespace {

enum Exit : int {
  kDone = 0,
  kBadCommandLine = 1,
  kCannotOpen = 2,
  kBadDictionary = 3,
  kExecError = 4,
  kDuplicate = 6
};

struct Base {
  std::string folder;  // ending in '/'
  std::string name;
};

Base SplitBase(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"./", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// A task with one database opened exclusively.
class Opened {
 public:
  ~Opened() {
    if (open_) RdmCloseTask(&task_);
  }
  bool Open(const Base& base) {
    if (RdmOpenTask(&task_) != 0) return false;
    open_ = true;
    const std::string logs = base.folder + "TRLOG/";
    RdmSetDictPath(base.folder.c_str(), &task_);
    RdmSetDataPath(base.folder.c_str(), &task_);
    RdmSetLogPath(logs.c_str(), &task_);
    RdmSetUserId("dbrev", &task_);
    return RdmOpenDb(base.name.c_str(), "x", &task_) == 0;
  }
  int32_t Close() { return RdmCloseDb(&task_, 0); }
  RdmTask* task() { return &task_; }

 private:
  RdmTask task_{};
  bool open_ = false;
};

bool IsNumber(char type) {
  return type == FieldShort || type == FieldInt || type == FieldLong || type == FieldFloat ||
         type == FieldDouble || type == FieldDbAddress;
}

double ReadNumber(const DbFieldEntry& f, const uint8_t* p) {
  switch (f.type) {
    case FieldShort: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return f.IsUnsigned() ? static_cast<uint16_t>(v) : v;
    }
    case FieldFloat: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case FieldDouble: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return f.IsUnsigned() || f.type == FieldDbAddress ? static_cast<double>(static_cast<uint32_t>(v)) : v;
    }
  }
}

void WriteNumber(const DbFieldEntry& f, uint8_t* p, double value) {
  switch (f.type) {
    case FieldShort: {
      const int16_t v = static_cast<int16_t>(static_cast<int64_t>(value));
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case FieldFloat: {
      const float v = static_cast<float>(value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case FieldDouble:
      std::memcpy(p, &value, sizeof value);
      break;
    default: {
      const uint32_t v = static_cast<uint32_t>(static_cast<int64_t>(value));
      std::memcpy(p, &v, sizeof v);
      break;
    }
  }
}

// One field of a new record from the same-named field of the old one.
void CarryField(const DbFieldEntry& from, const uint8_t* oldData, const DbFieldEntry& to, uint8_t* newData) {
  const uint8_t* src = oldData;
  uint8_t* dst = newData;
  if (from.type == to.type && from.type != FieldChar) {
    std::memcpy(dst, src, static_cast<size_t>(std::min(from.length, to.length)));
  } else if (IsNumber(from.type) && IsNumber(to.type)) {
    WriteNumber(to, dst, ReadNumber(from, src));
  } else if (from.type == FieldChar && to.type == FieldChar) {
    const size_t room = static_cast<size_t>(to.length);
    const bool text = to.length > 1 && !to.IsUnsigned();
    size_t n = std::min(static_cast<size_t>(from.length), room);
    if (text && from.length > 1 && !from.IsUnsigned())
      n = std::min(strnlen(reinterpret_cast<const char*>(src), from.length), room - 1);
    std::memcpy(dst, src, n);
  }
}

int Carry(const DbStruct& oldDict, Opened& oldDb, const DbStruct& newDict, Opened& newDb) {
  const std::vector<DbFieldEntry>& oldFields = oldDict.Fields();
  const std::vector<DbFieldEntry>& newFields = newDict.Fields();
  for (size_t ni = 0; ni < newDict.Records().size(); ++ni) {
    const std::string table = newDict.RecordNames()[ni];
    size_t oi = 0;
    while (oi < oldDict.Records().size() && !SameName(oldDict.RecordNames()[oi], table)) ++oi;
    if (oi == oldDict.Records().size()) continue;
    const DbRecordEntry& oldRec = oldDict.Records()[oi];
    const DbRecordEntry& newRec = newDict.Records()[ni];
    // Field pairs by name: (old index, new index).
    std::vector<std::pair<size_t, size_t>> pairs;
    for (int32_t f = 0; f < newRec.fieldCount; ++f) {
      const size_t n = static_cast<size_t>(newRec.firstField + f);
      if (newFields[n].IsGroup() || newFields[n].IsCompoundKey()) continue;
      for (int32_t g = 0; g < oldRec.fieldCount; ++g) {
        const size_t o = static_cast<size_t>(oldRec.firstField + g);
        if (!oldFields[o].IsGroup() && !oldFields[o].IsCompoundKey() &&
            SameName(oldDict.FieldNames()[o], newDict.FieldNames()[n])) {
          pairs.emplace_back(o, n);
        }
      }
    }
    const int32_t oldType = 10000 + static_cast<int32_t>(oi);
    const int32_t newType = 10000 + static_cast<int32_t>(ni);
    std::vector<uint8_t> oldData(static_cast<size_t>(oldRec.DataLength()));
    std::vector<uint8_t> newData(static_cast<size_t>(newRec.DataLength()));
    // One transaction per table: one commit instead of one per record.
    if (RdmTransBegin("dbrev", newDb.task()) != 0) return kExecError;
    int32_t s = RdmFirstRecord(oldType, oldDb.task(), 0);
    for (; s == qel::storage::kRdmOk; s = RdmNextRecord(oldDb.task(), 0)) {
      if (RdmReadCurrentData(oldData.data(), static_cast<uint32_t>(oldData.size()), oldType, oldDb.task(),
                             0) != 0) {
        return kExecError;
      }
      std::fill(newData.begin(), newData.end(), 0);
      for (const auto& [o, n] : pairs) {
        const DbFieldEntry& from = oldFields[o];
        const DbFieldEntry& to = newFields[n];
        CarryField(from, oldData.data() + (from.offset - oldRec.dataOffset), to,
                   newData.data() + (to.offset - newRec.dataOffset));
      }
      const int32_t written = RdmFillNew(newType, newData.data(), newDb.task(), 0);
      if (written == qel::storage::kRdmDuplicate) return kDuplicate;
      if (written != 0) return kExecError;
    }
    if (s != qel::storage::kRdmNotFound && s != qel::storage::kRdmEndOfWalk) return kExecError;
    if (RdmTransEnd(newDb.task()) != 0) return kExecError;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> bases;
  bool revise = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-r") {
      revise = true;
    } else if (arg.rfind("-p", 0) == 0) {
      // The page count of the original tool's cache; ours has its own.
    } else if (!arg.empty() && arg[0] != '-') {
      bases.push_back(arg);
    } else {
      return kBadCommandLine;
    }
  }
  if (!revise || bases.size() != 2) {
    std::fprintf(stderr, "usage: dbrev -r -p<pages> <old base> <new base>\n");
    return kBadCommandLine;
  }
  const Base oldBase = SplitBase(bases[0]);
  const Base newBase = SplitBase(bases[1]);
  DbStruct oldDict, newDict;
  for (auto [dict, base] : {std::pair{&oldDict, &oldBase}, std::pair{&newDict, &newBase}}) {
    const int32_t status =
        dict->LoadFile((base->folder + base->name + ".dbd").c_str(), base->name.c_str(), 0);
    if (status == 10011) return kCannotOpen;
    if (status != 0) return kBadDictionary;
  }
  Opened oldDb, newDb;
  if (!oldDb.Open(oldBase) || !newDb.Open(newBase)) return kCannotOpen;
  const int result = Carry(oldDict, oldDb, newDict, newDb);
  if (newDb.Close() != 0 && result == kDone) return kExecError;
  oldDb.Close();
  return result;
}
