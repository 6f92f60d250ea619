// WildcardMask: file-name masks as the stored names and callers write them:
// '*' matches any run of characters, '?' one character, letters match
// without regard to ASCII case, and a mask whose remaining part is only dots
// and stars also matches at the end of a name, so "*.*" matches every name
// and "db.*" matches "db" as well. Stateless; safe from any thread.
#pragma once

#include <string_view>

class WildcardMask {
 public:
  static bool Matches(std::string_view name, std::string_view mask);
  static bool HasWildcards(std::string_view mask);
};
