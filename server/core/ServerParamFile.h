// ServerParamFile: one use of the parameter file "qelsrv.xml" of a folder.
// Layout:
//   <serverparams>
//     <qelsrv synctimeout=".." debuglog=".." .../>      server-wide parameters
//     <databases><main regdbpath=".." .../>...</databases>  one element each
//   </serverparams>
// Element and attribute names are lower case; every name asked for is
// lower-cased first. An object is short-lived and used by one thread; the file
// is read on first access (never cached between objects) and written at once
// on every change, by replacing it whole (temp file, fsync, rename), so a
// crash leaves either the old or the new file. The file has no lock of its
// own: callers run under the server's API mutex.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel {

class ServerParamFile {
 public:
  // `folder` ends in '/' or is empty; `section` is "qelsrv" or
  // "databases/<name>". Nothing is read yet.
  explicit ServerParamFile(const std::string& folder, const std::string& section = "qelsrv");
  virtual ~ServerParamFile();
  ServerParamFile(const ServerParamFile&) = delete;
  ServerParamFile& operator=(const ServerParamFile&) = delete;

  static constexpr const char* kFileName = "qelsrv.xml";

  // 10059 when the file cannot be read or parsed, or lacks serverparams,
  // qelsrv or databases; else 0. Every call below loads on first use and
  // returns that error.
  uint32_t Load();
  // Replaces the file by the document; 10006 when that fails or when the
  // text written would not load again (the old file is then left as it was).
  uint32_t Save();

  // The attribute of the section element. 10059 when the element is missing
  // (`value` untouched) or the attribute is missing or empty (`value`
  // emptied); else 0.
  uint32_t GetAttribute(const std::string& name, std::string& value);
  uint32_t GetAttributeStr(const std::string& name, std::string& value) { return GetAttribute(name, value); }
  // GetAttribute, then its leading decimal value (0 without digits).
  uint32_t GetAttributeLong(const std::string& name, int32_t& value);
  // Sets the attribute and saves: 10059 without the element, 10006 when the
  // save fails, else 0.
  uint32_t SetAttribute(const std::string& name, const std::string& value);
  // Several attributes in one save: the file never holds some of them
  // without the others.
  uint32_t SetAttributes(const std::vector<std::pair<std::string, std::string>>& values);
  uint32_t SetAttributeULong(const std::string& name, uint32_t value);
  uint32_t SetAttributeLong(const std::string& name, int32_t value);

  // Markers of the long administration tasks on the section "qelsrv".
  uint32_t SetState(uint32_t value) { return SetAttributeULong("state", value); }
  uint32_t SetArchiveProcState(uint32_t value) { return SetAttributeULong("archiveprocstate", value); }
  // The state attribute, empty when missing.
  std::string GetState();
  // The archiveprocstate value; when it is 1 both markers are reset to 0 and
  // the reset's status returned; 10059 when missing.
  uint32_t GetArchiveProcState();

  // Appends an empty element for the database under databases and saves.
  uint32_t AddDatabase(const std::string& name);
  // Removes the database's element and saves; 10059 when it is missing.
  uint32_t RemoveDatabase(const std::string& name);
  // Appends the element names under databases, in document order.
  uint32_t ListDatabases(std::vector<std::string>& names);

  const std::string& Path() const { return path_; }

 private:
  uint32_t EnsureLoaded() { return loaded_ ? 0 : Load(); }
  tinyxml2::XMLElement* FindSection();

  std::string path_;
  std::string section_;
  tinyxml2::XMLDocument document_;
  bool loaded_ = false;
  tinyxml2::XMLElement* qelsrv_ = nullptr;
  tinyxml2::XMLElement* databases_ = nullptr;
};

}  // namespace qel
