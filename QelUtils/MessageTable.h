// A table of message texts by code, written in UTF-8 in the source and held
// in Windows-1250, the code page of all the system's text data.
//
// The table converts its texts once, when it is built; build each table as a
// function-local static so that the first use builds it. After that it is
// read-only and safe to read from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

class MessageTable {
 public:
  struct Entry {
    int32_t code;
    const char* utf8;
  };

  MessageTable(std::initializer_list<Entry> entries);

  // The Windows-1250 text of code, or null when the table has none.
  const char* Find(int32_t code) const;

 private:
  std::map<int32_t, std::string> texts_;
};

// The Windows-1250 form of one compiled-in UTF-8 text. Keep the result in a
// function-local static: the conversion runs once.
std::string SystemText(const char* utf8);
