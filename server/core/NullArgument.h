// A null pointer that a call cannot do without. Required and RequiredText
// throw NullArgument for it; the export frame turns that into 10050, with no
// log line: it is the caller's fault. Code below the exports uses them too,
// for what only a running server provides (Required(Server::Get())).
#pragma once

namespace qel {

struct NullArgument {};

template <class T>
T& Required(T* pointer) {
  if (pointer == nullptr) throw NullArgument{};
  return *pointer;
}

inline const char* RequiredText(const char* text) {
  if (text == nullptr) throw NullArgument{};
  return text;
}

}  // namespace qel
