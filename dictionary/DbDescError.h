// DbDescError: the one exception class of the table class library, with the
// Hungarian texts of the server status codes (10000-10072) and of the
// class-library codes (2000-2045), and its own rule for severe codes.
//
// Objects are values, thrown by value and caught by reference, not shared
// between threads. The message tables are built once, on first use, and are
// then read-only: SrvErrorText and DescErrorText are safe from any thread.
// All texts are Windows-1250.
#pragma once

#include <cstdint>
#include <string>

#include "QelUtils/QelExcept.h"
#include "dictionary/ErrorCodes.h"

// A client library reports Windows socket error w as the code -(w + 10000),
// so every code below this one is a socket error.
constexpr int32_t kSocketErrorCodeBase = -20000;

class DbDescError : public QelExceptBaseArg {
 public:
  // The explicit message stays empty: the text comes from the code alone.
  DbDescError(int32_t code, const SourceLocation& location, const StrVector& args = StrVector());
  DbDescError(const DbDescError&) = default;
  DbDescError& operator=(const DbDescError&) = default;
  ~DbDescError() override;

  // Code 0 is not severe; a server code is severe when it is on the severe
  // list; every other code (class-library codes, socket errors, codes
  // without a text) is severe.
  bool IsSevere() const override;

  // The text of the code: the socket-error text for codes below -20000, the
  // server or class-library table row, else "Ismeretlen hibakód!". The
  // pointer stays valid while the object lives and is not copied over.
  const char* GetMessageText() const override;

 private:
  // The socket-error text is formatted per object, so that exceptions on
  // different threads never share or tear one buffer.
  mutable std::string socketText_;
};

// The table row of a server code 10000-10072, or null when it has none.
const char* SrvErrorText(int32_t code);
// The table row of a class-library code 2000-2045, or null.
const char* DescErrorText(int32_t code);
// Whether a server code 10000-10072 is on the severe list.
bool IsSevereSrvError(int32_t code);
