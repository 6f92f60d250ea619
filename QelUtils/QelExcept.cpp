#include "QelUtils/QelExcept.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QelUtils/TextUtils.h"

// The XSI strerror_r, which reports a code it has no text for, unlike the GNU
// form that <cstring> declares under _GNU_SOURCE.
extern "C" int __xpg_strerror_r(int code, char* buffer, size_t size);

QelExceptBaseArg::QelExceptBaseArg(int32_t code_, const StrVector& args_)
    : QelExceptBase(code_), args(args_) {}

QelExceptBaseArg::QelExceptBaseArg(int32_t code_, const SourceLocation& location_, const StrVector& args_)
    : QelExceptBase(code_, location_), args(args_) {}

QelExceptBaseArg::QelExceptBaseArg(const char* message_, const StrVector& args_)
    : QelExceptBase(message_), args(args_) {}

QelExceptBaseArg::QelExceptBaseArg(const char* message_, const SourceLocation& location_,
                                   const StrVector& args_)
    : QelExceptBase(message_, location_), args(args_) {}

QelExceptBaseArg::~QelExceptBaseArg() = default;

const char* QelExceptBaseArg::what() const noexcept {
  const char* message_ = GetMessageText();
  if (message_ == nullptr || *message_ == '\0') message_ = QelExceptBase::GetMessageText();
  try {
    text = FormatText(message_);
  } catch (...) {
    return message_;  // out of memory: the bare message still tells something
  }
  return text.c_str();
}

StrVector& QelExceptBaseArg::GetArgs() { return args; }

std::string QelExceptBaseArg::FormatText(std::string text_) const {
  if (args.empty()) return text_;
  StrVector remaining;
  std::string result = FormatPlaceholders(text_, args, &remaining);
  // Each "%s" takes the next argument; the search goes on after the text just
  // placed, so an argument that itself holds "%s" is shown as it is.
  size_t placed = 0;
  size_t from = 0;
  for (; placed < remaining.size(); ++placed) {
    size_t at = result.find("%s", from);
    if (at == std::string::npos) break;
    result.replace(at, 2, remaining[placed]);
    from = at + remaining[placed].size();
  }
  if (placed < remaining.size()) {
    result += "\n (";
    for (size_t i = placed; i < remaining.size(); ++i) {
      if (i > placed) result += ", ";
      result += remaining[i];
    }
    result += ")";
  }
  return result;
}

namespace {

// The system text of code; false with the lookup's own failure code when the
// system has none.
bool SystemErrorText(int32_t code, std::string& out, int& failure) {
  char buffer[1024];
  int rc = __xpg_strerror_r(code, buffer, sizeof buffer);
  if (rc != 0) {
    failure = rc > 0 ? rc : errno;
    return false;
  }
  out = buffer;
  return true;
}

std::string NoSystemText(int32_t code, int failure) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "System-error. Last ErrCodes: %d (%d)", code, failure);
  return buffer;
}

}  // namespace

QelExceptSys::QelExceptSys(int32_t systemCode, const SourceLocation& location_, const StrVector& args_)
    : QelExceptBaseArg(systemCode, location_, args_) {
  int failure = 0;
  if (SystemErrorText(systemCode, message, failure)) return;
  if (failure == systemCode) {
    message = NoSystemText(systemCode, failure);
    return;
  }
  // Describe why the lookup failed, with the code asked for as the argument;
  // one step only, so a failing lookup cannot recurse.
  int secondFailure = 0;
  args.clear();
  if (SystemErrorText(failure, message, secondFailure)) {
    args.Append(static_cast<int>(systemCode));
  } else {
    message = NoSystemText(systemCode, failure);
  }
}

QelExceptSys::~QelExceptSys() = default;

std::string QelExceptSys::GetExtraText() const { return std::string(); }
