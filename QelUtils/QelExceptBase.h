// Root of the exception family: the source location record and
// QelExceptBase with the base code table (codes 0-20 and 250).
//
// Exception objects are values: thrown and caught by value or by reference
// to QelExceptBase, never shared between threads. The message texts are
// Windows-1250. Include QelUtils/QelExcept.h for the whole family.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// A throw site as the compiler names it, before it becomes a location:
// checks on normal paths take it and make the location only when they fail.
struct SourceSite {
  const char* file;
  int32_t line;
};

struct SourceLocation {
  std::string file;
  std::string function;
  int32_t line = 0;

  SourceLocation() = default;
  SourceLocation(const char* file, const char* function, int32_t line);
  // The site's location as InModule makes it; implicit, so that a site goes
  // wherever a location does.
  SourceLocation(SourceSite site);
  // The location of a throw site: the module named as the reports show it
  // (the source file's name without folder and extension, so that a report
  // never depends on where the tree was built), "NULL" as the function.
  static SourceLocation InModule(const char* sourceFile, int32_t line);
};

// Every throw site records its module and line; the function is always "NULL".
#define QEL_LOCATION (::SourceSite{__FILE__, __LINE__})

// Codes of QelExceptBase. Stored in logs and returned to callers: never renumber.
enum BaseErrorCode : int32_t {
  BaseNoError = 0,
  BaseUnknownError = 1,
  BaseOutOfMemory = 2,
  BaseBadDataSize = 3,
  BaseNotAllowed = 4,
  BaseNotImplemented = 5,
  BaseModuleLoadFailed = 6,
  BaseModuleUnloadFailed = 7,
  BaseMissingObject = 8,
  BaseInvalidObject = 9,
  BaseValueTooLarge = 10,
  BaseValueTooSmall = 11,
  BaseValueNotAllowed = 12,
  BaseInvalidParameter = 13,
  BaseBadConversion = 14,
  BaseObjectExists = 15,
  BaseDataExists = 16,
  BaseDataNotFound = 17,
  BaseInvalidData = 18,
  BaseTypeConflict = 19,
  BaseRunFailed = 20,
  BaseInitAborted = 250,
};

class QelExceptBase : public std::exception {
 public:
  // From a code: empty message.
  explicit QelExceptBase(int32_t code);
  QelExceptBase(int32_t code, const SourceLocation& location);
  // From a message: code -1. A null message counts as empty.
  explicit QelExceptBase(const char* message);
  QelExceptBase(const char* message, const SourceLocation& location);
  QelExceptBase(const QelExceptBase&) = default;
  QelExceptBase& operator=(const QelExceptBase&) = default;
  ~QelExceptBase() override;

  int32_t GetCode() const { return code; }

  // GetMessageText of the most derived class, or the base text when that
  // gives none.
  const char* what() const noexcept override;
  // False for the information codes 250-499.
  virtual bool IsError() const;
  // Fatal, or an error coded below 0 or above 249, or one of {1,2,3,4,8,9}.
  virtual bool IsSevere() const;
  virtual bool IsFatal() const;
  virtual std::string GetExtraText() const;
  // The explicit message, else the base table text of the code ("Ismeretlen
  // hiba!" for a code the table lacks). A derived class returns null for a
  // code outside its own range.
  virtual const char* GetMessageText() const;

  // Both give an empty text when the exception has no location; the result
  // is cut to 259 characters.
  std::string GetLocationText(bool multiLine) const;
  // format is a printf format taking file, function and line, in that order;
  // it must come from the program, never from outside input.
  std::string FormatLocation(const char* format) const;

  void GetLocation(SourceLocation& out) const { out = location; }
  SourceLocation* Location() { return &location; }

 protected:
  std::string message;
  int32_t code;
  SourceLocation location;
};

// The text of a code in the base table, or null when the table has none.
const char* BaseErrorText(int32_t code);

// The report that top-level handlers log for an exception: the what text, a
// dashed line, the code and the location (Windows-1250).
std::string FormatExceptionReport(const QelExceptBase& e);
