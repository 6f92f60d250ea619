/*
 * Turns codes of packing and unpacking failures into texts: the base class receives code and
 * arguments on construction, and GetMessageText looks the text up by code when asked.
 */
#include "QelUtils/QelZLibExcept.h"

#include "QelUtils/MessageTable.h"

namespace {

const MessageTable& ZLibErrorTable() {
  // Codes 853, 856 and 857 carry a %1 for the underlying error, so throw them with one argument;
  // the other texts take none.
  static const MessageTable table = {
      {kZLibTooLarge, "Az adat mérete túl nagy!"},
      {kZLibNoMemory, "Kimeneti puffer inicializálási hiba!"},
      {kZLibInitFailed, "Tömörítő inicializálási hiba!"},
      {kZLibCompressFailed, "Tömörítési hiba! A tömörítés a követlező hibával ért véget: %1"},
      {kZLibEndFailed, "A kimeneti puffer lezárása sikertelen!"},
      {kZLibDamaged, "Sérült az állomány!"},
      {kZLibUncompressFailed, "Kicsomagolási hiba! A kicsomagolás a következő hibával ért véget: %1"},
      {kZLibOperationFailed, "A művelet során a következő hibas történt: %1"},
  };
  return table;
}

}  // namespace

QelZLibExcept::QelZLibExcept(int32_t code, const StrVector& args) : QelExceptBaseArg(code, args) {}

QelZLibExcept::QelZLibExcept(int32_t code, const SourceLocation& location, const StrVector& args)
    : QelExceptBaseArg(code, location, args) {}

QelZLibExcept::~QelZLibExcept() = default;

const char* QelZLibExcept::GetMessageText() const { return ZLibErrorTable().Find(GetCode()); }
