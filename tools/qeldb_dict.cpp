// qeldb_dict: writes a database dictionary (<NAME>.dbd) and its .dbo file
// from a text description: a dictionary that a host hands to the library
// for a new tablespace (SrvRestructure), or opens as it stands.
//
//   qeldb_dict DESCRIPTION FOLDER
//
// The description, one statement a line ('#' starts a comment):
//
//   database SHOP                     the dictionary's name (first)
//   record CUSTOMER                   a record type: 10000, 10001, ... in order
//   field ID l unique                 a field of the record: name, type, and
//   field NAME c33 duplicates           "unique", "duplicates" or nothing
//   key IDNAME unique ID NAME         a compound key of earlier fields
//   timestamped                       the record keeps change stamps
//
// Field types and their bytes in a record: F double 8, f float 4, i int 4,
// l long 4, s short 2, g record address 4, c a character 1, cN a text of
// N - 1 characters and its terminating zero N; a leading u makes it
// unsigned ("ul"; "ucN" raw bytes). The k-th field or key statement of
// record r (both from 0) is field number 1000 * r + k. A key numbered 1 (the
// second statement of the first record) is refused: SrvDefineKey takes 1
// for natural order. The data and key files lie in the sub-folder NAME/ of
// the folder, created when the database is first opened.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelUtils/QelExceptBase.h"

namespace {

struct ParseError {
  std::string message;
};

KeyKind KeyKindOf(const std::string& word) {
  if (word.empty()) return KeyNone;
  if (word == "unique") return KeyUnique;
  if (word == "duplicates") return KeyDuplicates;
  throw ParseError{"key kind must be \"unique\" or \"duplicates\", not \"" + word + "\""};
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The description's statements applied to a builder; throws ParseError
// naming what is wrong with a line.
class Description {
 public:
  void Apply(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if (verb == "database") {
      if (builder_) throw ParseError{"\"database\" given twice"};
      Expect(w, 2, 2, "database NAME");
      builder_ = std::make_unique<DictionaryBuilder>(w[1]);
      return;
    }
    if (!builder_) throw ParseError{"the description must begin with \"database NAME\""};
    if (verb == "record") {
      Expect(w, 2, 2, "record NAME");
      record_ = &builder_->Record(w[1]);
      ++records_;
      fields_ = 0;
      return;
    }
    if (record_ == nullptr) throw ParseError{"\"" + verb + "\" before the first \"record\""};
    if (verb == "field") {
      Expect(w, 3, 4, "field NAME TYPE [unique|duplicates]");
      const KeyKind key = KeyKindOf(w.size() == 4 ? w[3] : "");
      CheckKeyNumber(w[1], key);
      record_->Field(w[1], w[2], key);
    } else if (verb == "key") {
      if (w.size() < 4) throw ParseError{"usage: key NAME unique|duplicates FIELD..."};
      const KeyKind key = KeyKindOf(w[2]);
      CheckKeyNumber(w[1], key);
      record_->Key(w[1], std::vector<std::string>(w.begin() + 3, w.end()), key);
    } else if (verb == "timestamped") {
      Expect(w, 1, 1, "timestamped");
      record_->Timestamped();
    } else {
      throw ParseError{"unknown statement \"" + verb + "\""};
    }
  }

  DictionaryBuilder* Builder() const { return builder_.get(); }

 private:
  // Counts the statement as the record's next field; a key must not be
  // numbered 1, which SrvDefineKey takes for natural order.
  void CheckKeyNumber(const std::string& name, KeyKind key) {
    const int number = 1000 * (records_ - 1) + fields_++;
    if (key != KeyNone && number == 1) {
      throw ParseError{"the key " + name +
                       " would be field 1, which SrvDefineKey takes for natural order: put another field "
                       "before it, or make it no key"};
    }
  }

  static void Expect(const std::vector<std::string>& w, size_t least, size_t most, const char* usage) {
    if (w.size() < least || w.size() > most) throw ParseError{std::string("usage: ") + usage};
  }

  std::unique_ptr<DictionaryBuilder> builder_;
  DictionaryBuilder::RecordBuilder* record_ = nullptr;
  int records_ = 0;  // the record statements so far
  int fields_ = 0;   // the field and key statements of the current record
};

void Report(const std::string& path, int lineNumber, const std::string& message) {
  if (lineNumber > 0) {
    std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), lineNumber, message.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qeldb_dict DESCRIPTION FOLDER\n");
    return 2;
  }
  const std::string path = argv[1];
  std::string folder = argv[2];
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "qeldb_dict: cannot read %s\n", path.c_str());
    return 1;
  }
  Description description;
  int lineNumber = 0;
  try {
    for (std::string line; std::getline(in, line);) {
      ++lineNumber;
      const std::vector<std::string> words = Words(line);
      if (!words.empty()) description.Apply(words);
    }
    lineNumber = 0;
    DictionaryBuilder* builder = description.Builder();
    if (builder == nullptr) throw ParseError{"no \"database NAME\""};
    const int32_t dbd = builder->WriteDbd(folder);
    const int32_t dbo = dbd == 0 ? builder->WriteDbo(folder) : 0;
    if (dbd != 0 || dbo != 0) {
      std::fprintf(stderr, "qeldb_dict: cannot write the dictionary into %s (%d)\n", folder.c_str(),
                   dbd != 0 ? dbd : dbo);
      return 1;
    }
    std::printf("wrote %s%s.dbd and .dbo\n", folder.c_str(), builder->Name().c_str());
    return 0;
  } catch (const ParseError& e) {
    Report(path, lineNumber, e.message);
  } catch (const QelExceptBase& e) {
    // The builder refuses what no dictionary can hold (a bad type, a name
    // used twice, an unknown key component).
    Report(path, lineNumber,
           "refused: " + std::to_string(e.GetCode()) + " " + e.what() + " " + e.GetExtraText());
  }
  return 2;
}
