/*
 * Gives exceptions their text, severity and source position. An exception holds either a numeric
 * code or a message of its own; the text comes from the message first, then from the table by
 * code, and last from the entry for code 1. A throw site is reduced to a module name and line when
 * the exception is built, and turned into text only on request. FormatExceptionReport joins these
 * pieces, reaching the text through the virtual what().
 */
#include "QelUtils/QelExceptBase.h"

#include <algorithm>
#include <cstdio>

#include "QelUtils/MessageTable.h"

namespace {

// The location texts were built in a 260-byte buffer; callers may rely on
// the limit, so longer texts are cut to it.
constexpr size_t kMaxLocationText = 259;

const MessageTable& BaseErrorTable() {
  // Built on the first lookup, so it does not depend on the initialization order of other static
  // objects.
  static const MessageTable table{
      {0, "Nincs hiba!"},
      {1, "Ismeretlen hiba!"},
      {2, "Nincs elég memória!"},
      {3, "Hibás adatméret!"},
      {4, "Nem megengedett művelet!"},
      {5, "Ez a funkció még nem működőképes!"},
      {6, "Modul betöltése sikertelen!"},
      {7, "Modul leválasztása sikertelen!"},
      {8, "Hiányzó objektum!"},
      {9, "Érvénytelen objektum!"},
      {10, "Az érték túl nagy!"},
      {11, "Az érték túl kicsi!"},
      {12, "Az érték nem megengedett!"},
      {13, "Érvénytelen paraméter!"},
      {14, "Nem megengedett konverzió!"},
      {15, "Az objektum már létezik!"},
      {16, "Az adat már létezik!"},
      {17, "Az adat nem található!"},
      {18, "Érvénytelen adat!"},
      {19, "Adattípus ütközés!"},
      {20, "A \"%s %s\" futtatása során hibalépett fel! Hibkód: %s"},
      {250, "Inicializáció megszakadt"},
  };
  return table;
}

std::string FormatLimited(const char* format, const SourceLocation& loc) {
  char buffer[kMaxLocationText + 1];
  // snprintf returns the length the full text would need, so it can exceed the buffer: for 300 the
  // result keeps the 259 characters written.
  int n = std::snprintf(buffer, sizeof buffer, format, loc.file.c_str(), loc.function.c_str(), loc.line);
  if (n < 0) return std::string();
  return std::string(buffer, std::min(static_cast<size_t>(n), kMaxLocationText));
}

}  // namespace

SourceLocation::SourceLocation(const char* file_, const char* function_, int32_t line_)
    : file(file_ ? file_ : ""), function(function_ ? function_ : ""), line(line_) {}

SourceLocation::SourceLocation(SourceSite site) : SourceLocation(InModule(site.file, site.line)) {}

// "src/QelDate.cpp" gives "QelDate". A null path gives an empty file, which FormatLocation treats
// as no location.
SourceLocation SourceLocation::InModule(const char* sourceFile, int32_t line_) {
  std::string_view name(sourceFile != nullptr ? sourceFile : "");
  // One backward walk to the last separator (find_last_of searches its set
  // for every character).
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/' || name[i - 1] == '\\') {
      name.remove_prefix(i);
      break;
    }
  }
  // Cuts at the first dot, so "a.b.cpp" becomes "a"; a name starting with a dot is kept whole
  // rather than emptied.
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  SourceLocation location;
  location.file.assign(name);
  location.function = "NULL";
  location.line = line_;
  return location;
}

QelExceptBase::QelExceptBase(int32_t code_) : code(code_) {}

QelExceptBase::QelExceptBase(int32_t code_, const SourceLocation& location_)
    : code(code_), location(location_) {}

QelExceptBase::QelExceptBase(const char* message_) : message(message_ ? message_ : ""), code(-1) {}

QelExceptBase::QelExceptBase(const char* message_, const SourceLocation& location_)
    : message(message_ ? message_ : ""), code(-1), location(location_) {}

QelExceptBase::~QelExceptBase() = default;

const char* QelExceptBase::what() const noexcept {
  const char* text = GetMessageText();
  // The qualified call bypasses the override, so a derived class that returns null still yields a
  // text.
  if (text == nullptr || *text == '\0') text = QelExceptBase::GetMessageText();
  return text;
}

bool QelExceptBase::IsError() const { return code < 250 || code > 499; }

bool QelExceptBase::IsSevere() const {
  if (IsFatal()) return true;
  // With IsError this leaves codes below 0 and above 499: -1 and 500 are severe, 250 is not.
  // Exceptions built from a message carry -1 and so count as severe.
  if (IsError() && (code < 0 || code > 249)) return true;
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
      return true;
    default:
      return false;
  }
}

bool QelExceptBase::IsFatal() const { return false; }

std::string QelExceptBase::GetExtraText() const { return std::string(); }

const char* QelExceptBase::GetMessageText() const {
  if (!message.empty()) return message.c_str();
  // -1 marks an exception built from a message; if that message was empty, the unknown-error text
  // is used.
  const char* text = code == -1 ? nullptr : BaseErrorText(code);
  return text ? text : BaseErrorText(BaseUnknownError);
}

std::string QelExceptBase::GetLocationText(bool multiLine) const {
  return FormatLocation(multiLine ? "file:\t%s\nfunction:\t%s\nline:\t%d"
                                  : "file: %s, function: %s, line: %d");
}

std::string QelExceptBase::FormatLocation(const char* format) const {
  if (location.file.empty() || format == nullptr) return std::string();
  return FormatLimited(format, location);
}

const char* BaseErrorText(int32_t code) { return BaseErrorTable().Find(code); }

std::string FormatExceptionReport(const QelExceptBase& e) {
  // Both texts are prepared once, on the first report, and reused afterwards.
  static const std::string locationFormat = SystemText("Modul:\t%s\nEljárás:\t%s\nSor:\t%d");
  static const std::string reportHead =
      SystemText("\n-------------------------------------------------\nKiegészítő információk:\nHibakód:\t");
  std::string report = e.what();
  report += reportHead;
  report += std::to_string(e.GetCode());
  report += '\n';
  report += e.FormatLocation(locationFormat.c_str());
  return report;
}
