/*
 * Gives file and folder failures their texts: the constructors pass code and arguments to the base
 * class, and GetMessageText later finds the text for that code in a table built on first use. The
 * arguments are not merged in here, so the returned text still holds its %1, %2 and %3.
 */
#include "QelUtils/QelFileExcept.h"

#include "QelUtils/MessageTable.h"

namespace {

const MessageTable& FileErrorTable() {
  // Each text needs %1; kFileNoSpace also takes the required space as %2 and the available space
  // as %3, in that order.
  static const MessageTable table = {
      {kFileOpenFailed, "A %1 megnyitása sikertelen!"},
      {kFileReadFailed, "A %1 fájl olvasás sikertelen!"},
      {kFileWriteFailed, "A %1 fájl írása sikertelen!"},
      {kFileModifyFailed, "A %1 fájl módosítása sikertelen!"},
      {kFileExists, "A %1 fájl már létezik!"},
      {kFileMissing, "A %1 fájl vagy könyvtár nem létezik!"},
      {kFileNoSpace, "A %1 útvonalon nincs elég hely!\nSzükséges: %2; Rendelkezésre áll: %3"},
      {kFileNotWritable, "A %1 útvonalra nem lehet írni!"},
      {kFileNotDeletable, "A %1 fájl nem törölhető!"},
      {kFolderNotCreated, "A %1 könyvtár nem hozható létre!"},
      {kFolderNotRemoved, "A %1 könyvtár nem törölhető!"},
      {kFileNotAFolder, "A %1 nem könyvtár!"},
      {kFileNotAFile, "A %1 nem fájl!"},
      {kFileNotAFileName, "A %1 nem fájlnév!"},
      {kFileNotAFolderName, "A %1 nem könyvtárnév!"},
  };
  return table;
}

}  // namespace

QelFileExcept::QelFileExcept(int32_t code, const StrVector& args) : QelExceptBaseArg(code, args) {}

QelFileExcept::QelFileExcept(int32_t code, const SourceLocation& location, const StrVector& args)
    : QelExceptBaseArg(code, location, args) {}

QelFileExcept::~QelFileExcept() = default;

const char* QelFileExcept::GetMessageText() const { return FileErrorTable().Find(GetCode()); }
