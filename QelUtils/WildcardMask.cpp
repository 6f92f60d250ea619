#include "QelUtils/WildcardMask.h"

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// What is left of a mask may match the end of a name: stars, and at most
// one dot (an empty extension).
bool MatchesEnd(std::string_view rest) {
  bool dot = false;
  for (char c : rest) {
    if (c == '*') continue;
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool WildcardMask::Matches(std::string_view name, std::string_view mask) {
  size_t n = 0;
  size_t m = 0;
  // Where the last star stood, and the name position it matched up to.
  size_t starMask = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  return MatchesEnd(mask.substr(m));
}

bool WildcardMask::HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}
