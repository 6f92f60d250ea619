/*
 * Converts message texts once at construction and answers lookups from the converted copies, which
 * live as long as the table.
 */
#include "QelUtils/MessageTable.h"

#include "platform/CodePage.h"

MessageTable::MessageTable(std::initializer_list<Entry> entries) {
  // emplace does not overwrite: a code listed twice keeps its first text.
  for (const Entry& e : entries) texts_.emplace(e.code, qel::Utf8ToCp1250(e.utf8));
}

const char* MessageTable::Find(int32_t code) const {
  auto it = texts_.find(code);
  return it == texts_.end() ? nullptr : it->second.c_str();
}

std::string SystemText(const char* utf8) { return qel::Utf8ToCp1250(utf8); }
