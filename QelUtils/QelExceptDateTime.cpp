/*
 * Gives the date and time exception its texts. The constructors hand code and arguments to the
 * base class; when the text is asked for, GetMessageText passes the code on to
 * DateTimeMessageText, which searches one table shared by all callers. Code that holds just a
 * number can use that same lookup without an exception object.
 */
#include "QelUtils/QelExceptDateTime.h"

#include "QelUtils/MessageTable.h"

namespace qelDate {
namespace {

const MessageTable& DateTimeMessageTable() {
  // Built on the first call and kept until the program ends; a local static is initialised once
  // even when several threads arrive together.
  static const MessageTable table{
      {DateTimeInvalidDateTime, "Érvénytelen dátum, vagy idő!"},
      {DateTimeInvalidDate, "Érvénytelen dátum!"},
      {DateTimeInvalidTime, "Érvénytelen idő!"},
      {DateTimeInvalidYear, "Érvénytelen év!"},
      {DateTimeInvalidMonth, "Érvénytelen hónap!"},
      {DateTimeInvalidDay, "Érvénytelen nap!"},
      {DateTimeInvalidHour, "Érvénytelen óra!"},
      {DateTimeInvalidMinute, "Érvénytelen perc!"},
      {DateTimeInvalidSecond, "Érvénytelen másodperc!"},
      {DateTimeInvalidMask, "Érvénytelen dátum maszk!"},
      {DateTimeMaskAlignment, "Dátum maszk igazítási hiba!"},
      {DateTimeMaskTooLong, "Dátum maszk túl hosszú!"},
      {DateTimeStoreReadError, "Dátum tár olvasási hiba!"},
      {DateTimeStoreWriteError, "Dátum tár írási hiba"},
  };
  return table;
}

}  // namespace

const char* DateTimeMessageText(int32_t code) { return DateTimeMessageTable().Find(code); }

QelExceptDateTime::QelExceptDateTime(int32_t code_, const StrVector& args_)
    : QelExceptBaseArg(code_, args_) {}

QelExceptDateTime::QelExceptDateTime(int32_t code_, const SourceLocation& location_, const StrVector& args_)
    : QelExceptBaseArg(code_, location_, args_) {}

QelExceptDateTime::~QelExceptDateTime() = default;

const char* QelExceptDateTime::GetMessageText() const { return DateTimeMessageText(code); }

}  // namespace qelDate
