// .dbo files from outside: a database whose companion file holds any bytes
// is opened with the check, and either opens or is refused with a status.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "server/engine/DbEngine.h"

namespace {

const std::string& Folder() {
  static const std::string& folder = *new std::string([] {
    DictionaryBuilder b("FZ");
    b.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
    b.Record("ITEM").Field("ID", "l", KeyUnique).Field("NAME", "c21").AutoId("ID", "COUNTER", "NEXTID");
    if (b.WriteDbd(qelfuzz::ScratchFolder()) != 0) abort();
    return qelfuzz::ScratchFolder();
  }());
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = Folder();
  qelfuzz::WriteScratchFile("FZ.dbo", data, size);
  qel::DbEngine engine;
  if (engine.Open(0, "FUZZ", folder.c_str(), "s", "FZLM", 20, 5) != 0) abort();
  const uint32_t status = engine.OpenDatabase(0, "FZ", 1);
  if (status == 0) engine.CloseDatabase(0);
  return 0;
}
