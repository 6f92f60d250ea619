// File and folder names as the rest of the system spells them, on a file
// system with '/' separators and case-sensitive names.
//
// Names read from stored data (dictionary file tables, the parameter file,
// archives) may use '\' and any letter case: FromStored turns them into a
// local path that names the existing file when one matches without regard to
// case. New files keep the case they are given. Names taken from outside
// input go through ResolveInside, which keeps them inside a chosen folder.
//
// Case is folded for ASCII letters only; an exact match always wins over a
// folded one. All functions are stateless and safe from any thread; they read
// the file system as it is at the moment of the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel {

class PathName {
 public:
  // Every '\' becomes '/'.
  static std::string ToSlashes(std::string_view path);

  // The folder with one final '/' (an empty text stays empty).
  static std::string WithSeparator(std::string_view folder);

  // Walks the path one component at a time: a component that exists as
  // written is kept; otherwise an entry of its folder that equals it without
  // regard to case is taken (the first in byte order when several do). From
  // the first component that matches nothing on, the rest is kept as written.
  // A relative path is looked up from the current folder and stays relative.
  static std::string MatchCase(std::string_view path);

  // MatchCase when the result names an existing entry; nullopt otherwise.
  static std::optional<std::string> FindExisting(std::string_view path);

  // A name from stored data as a local path: ToSlashes, then MatchCase.
  static std::string FromStored(std::string_view stored);

  // The path of a relative name from outside input within folder, or nullopt
  // when the name would leave it. Refused: an empty name, a NUL byte, an
  // absolute name ("/x", "\\x", "C:x"), a ".." that climbs above the folder,
  // a name that ends at the folder itself, and a name whose existing part
  // resolves through symbolic links to a place outside the folder (a dangling
  // link counts as outside). '\' counts as '/', "." and empty components are
  // dropped, and the case is matched as MatchCase does. The folder must exist.
  static std::optional<std::string> ResolveInside(std::string_view folder, std::string_view relative);

  // Whether a component of name ('\' counts as '/') is "..": for the names
  // from outside input that may not climb at all, not even to come back.
  static bool HasParentStep(std::string_view name);
};

}  // namespace qel
