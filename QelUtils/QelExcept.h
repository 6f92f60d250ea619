// The exception family: QelExceptBase (QelExceptBase.h), the argument
// classes QelExceptBaseArg and QelExceptSys, and the container exceptions.
// Include this header to throw or catch any of them.
//
// Exception objects are values and are not shared between threads: what()
// of an argument class rebuilds a cached text. Texts are Windows-1250.
#pragma once

#include <cstdint>
#include <string>

#include "QelUtils/QeMap.h"
#include "QelUtils/QeVector.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/StrVector.h"

class QelExceptBaseArg : public QelExceptBase {
 public:
  QelExceptBaseArg(int32_t code, const StrVector& args);
  QelExceptBaseArg(int32_t code, const SourceLocation& location, const StrVector& args);
  QelExceptBaseArg(const char* message, const StrVector& args);
  QelExceptBaseArg(const char* message, const SourceLocation& location, const StrVector& args);
  QelExceptBaseArg(const QelExceptBaseArg&) = default;
  QelExceptBaseArg& operator=(const QelExceptBaseArg&) = default;
  ~QelExceptBaseArg() override;

  // The message text merged with the arguments (FormatText). The pointer
  // stays valid until the next what() on the object or its destruction.
  const char* what() const noexcept override;

  virtual StrVector& GetArgs();
  const StrVector& GetArgs() const { return args; }

  // Merges the arguments into text: numbered placeholders "%1", "%2", ...
  // first ("%%" gives "%"), then the unused arguments fill the "%s" in turn,
  // and any left over are appended as "\n (a, b)". With no arguments the text
  // is returned unchanged.
  virtual std::string FormatText(std::string text) const;

 protected:
  mutable std::string text;
  StrVector args;
};

// A system call failure: the code is an errno value, the arguments usually
// name the file or folder concerned. The system text is looked up once, at
// construction, so later changes of errno do not matter.
class QelExceptSys : public QelExceptBaseArg {
 public:
  QelExceptSys(int32_t systemCode, const SourceLocation& location, const StrVector& args);
  QelExceptSys(const QelExceptSys&) = default;
  ~QelExceptSys() override;

  std::string GetExtraText() const override;
};
