/*
 * Decides by a fixed table which parameters can be reached, where each one is stored and how it
 * may be written. Reading and writing both look the name up, turn its section and the user's alias
 * into a section path, and leave the file work to a ServerParamFile that lives for that one call.
 * A name outside the table never reaches the file.
 */
#include "server/core/ServerParameters.h"

#include <array>

#include "QelUtils/NumberText.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"

namespace qel {
namespace {

enum class Section { kServer, kDatabase };
// kAsGiven stores the caller's text unchanged, kDecimal stores it as a number, and kReadOnly
// refuses the write while reading still works.
enum class Write { kAsGiven, kDecimal, kReadOnly };

struct Parameter {
  std::string_view name;
  Section section;
  Write write;
  // True for a parameter whose change the caller must follow with a fresh read of the server's own
  // values.
  bool rereadServer;
};

// The names reachable through the exports; anything else (the scrambler key
// among them) answers 10059 either way.
constexpr std::array<Parameter, 13> kParameters = {{
    {"archivehome", Section::kServer, Write::kAsGiven, false},
    {"dbhome", Section::kServer, Write::kAsGiven, false},
    {"debuglog", Section::kServer, Write::kDecimal, true},
    {"synctimeout", Section::kServer, Write::kDecimal, true},
    {"allowsameuid", Section::kServer, Write::kDecimal, true},
    {"clientchecktimeout", Section::kServer, Write::kDecimal, false},
    {"regdbpath", Section::kDatabase, Write::kReadOnly, false},
    {"reglmgrname", Section::kDatabase, Write::kReadOnly, false},
    {"regcompdatafname", Section::kDatabase, Write::kAsGiven, false},
    {"regdbpages", Section::kDatabase, Write::kDecimal, false},
    {"regowlpages", Section::kDatabase, Write::kDecimal, false},
    {"archivepath", Section::kDatabase, Write::kAsGiven, false},
    {"dbstart", Section::kDatabase, Write::kReadOnly, false},
}};

constexpr std::string_view kFileBlobPrefix = "fileblob.";

const Parameter* FindParameter(std::string_view name) {
  for (const Parameter& p : kParameters) {
    if (EqualsNoCase(p.name, name)) return &p;
  }
  return nullptr;
}

std::string SectionOf(const Parameter& p, const std::string& alias) {
  // Alias "main" gives "databases/main"; for a server-wide parameter the alias plays no part.
  return p.section == Section::kServer ? std::string("qelsrv") : "databases/" + alias;
}

}  // namespace

uint32_t ReadServerParameter(const std::string& home, const std::string& alias, std::string_view name,
                             std::string& value) {
  // Tested before the table, which has no such names and would answer with the status for an
  // unknown one.
  if (StartsWithNoCase(name, kFileBlobPrefix)) {
    // File-blob sizes come from the user's service session; there is none.
    return SrvErrNotFound;
  }
  const Parameter* p = FindParameter(name);
  if (p == nullptr) return SrvErrNoParam;
  ServerParamFile file(home, SectionOf(*p, alias));
  return file.GetAttribute(std::string(p->name), value);
}

uint32_t WriteServerParameter(const std::string& home, const std::string& alias, std::string_view name,
                              const std::string& value, bool& reread) {
  // Set first, so every early return below leaves it false.
  reread = false;
  if (StartsWithNoCase(name, kFileBlobPrefix)) return SrvErrParamReadOnly;
  const Parameter* p = FindParameter(name);
  if (p == nullptr) return SrvErrNoParam;
  if (p->write == Write::kReadOnly) return SrvErrParamReadOnly;
  ServerParamFile file(home, SectionOf(*p, alias));
  std::string key(p->name);
  // A decimal parameter goes through a number and back, so "12abc" is saved as "12" and text
  // without digits as "0".
  uint32_t status = p->write == Write::kDecimal ? file.SetAttributeLong(key, TextToLong(value))
                                                : file.SetAttribute(key, value);
  // Only a successful save counts; after a failed one the file still holds the old values.
  reread = status == SrvOk && p->rereadServer;
  return status;
}

}  // namespace qel
