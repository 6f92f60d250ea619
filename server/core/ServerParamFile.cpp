/*
 * Keeps the parameter file as a parsed document and works on it in memory. A call loads the
 * document if needed, finds the element its section names, reads or changes an attribute there,
 * and after a change prints the whole document back to disk. The section pointers point into the
 * document, so they hold only until the next Load. An edit reaches the document before Save runs;
 * if Save fails, the object still shows the new value while the file keeps the old one.
 */
#include "server/core/ServerParamFile.h"

#include <cstdio>
#include <string_view>

#include "QelUtils/AtomicFile.h"
#include "QelUtils/NumberText.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/LockedFile.h"
#include "server/core/ServerText.h"

namespace qel {
namespace {

constexpr std::string_view kDatabasesPrefix = "databases/";

// The serverparams root with its qelsrv and databases children, or null.
tinyxml2::XMLElement* ParamRoot(tinyxml2::XMLDocument& document) {
  // Load and Save share this test, so a document that Save accepts also has the structure that
  // Load asks for.
  tinyxml2::XMLElement* root = document.FirstChildElement("serverparams");
  if (root == nullptr || root->FirstChildElement("qelsrv") == nullptr ||
      root->FirstChildElement("databases") == nullptr)
    return nullptr;
  return root;
}

}  // namespace

// The path is a plain concatenation: "/srv/" gives "/srv/qelsrv.xml", and an empty folder gives a
// name relative to the current directory.
ServerParamFile::ServerParamFile(const std::string& folder, const std::string& section)
    : path_(folder + kFileName), section_(ToLowerCopy(section)) {}

ServerParamFile::~ServerParamFile() = default;

uint32_t ServerParamFile::Load() {
  // Cleared before anything can fail, so after a failed load the next call tries the file again.
  // The element pointers are reset as well, because Clear frees the nodes they point to.
  loaded_ = false;
  qelsrv_ = databases_ = nullptr;
  document_.Clear();
  if (document_.LoadFile(path_.c_str()) != tinyxml2::XML_SUCCESS) return SrvErrNoParam;
  tinyxml2::XMLElement* root = ParamRoot(document_);
  if (root == nullptr) return SrvErrNoParam;
  qelsrv_ = root->FirstChildElement("qelsrv");
  databases_ = root->FirstChildElement("databases");
  loaded_ = true;
  return SrvOk;
}

uint32_t ServerParamFile::Save() {
  tinyxml2::XMLPrinter printer;
  document_.Print(&printer);
  // CStrSize counts the terminating zero.
  std::string_view text(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
  // The parser takes some damaged files (text and end tags after the root)
  // that it then prints in a form it refuses: never replace a file that
  // reads by one that does not.
  tinyxml2::XMLDocument check;
  if (check.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || ParamRoot(check) == nullptr)
    return SrvErrFileWrite;
  // The text is a view into the printer's buffer, so the printer must live until this write is
  // done.
  if (!WriteFileAtomically(path_, text.data(), text.size())) return SrvErrFileWrite;
  LockedFile::NoteReplaced(path_);
  return SrvOk;
}

tinyxml2::XMLElement* ServerParamFile::FindSection() {
  if (section_ == "qelsrv") return qelsrv_;
  // The name must be longer than the prefix, so "databases/" alone finds nothing. "databases/main"
  // skips the 10 characters of the prefix and looks for the child "main".
  if (section_.size() > kDatabasesPrefix.size() && section_.starts_with(kDatabasesPrefix)) {
    return databases_->FirstChildElement(section_.c_str() + kDatabasesPrefix.size());
  }
  return nullptr;
}

uint32_t ServerParamFile::GetAttribute(const std::string& name, std::string& value) {
  if (uint32_t status = EnsureLoaded()) return status;
  tinyxml2::XMLElement* element = FindSection();
  if (element == nullptr) return SrvErrNoParam;
  const char* text = element->Attribute(ToLowerCopy(name).c_str());
  // An empty attribute counts as missing, so a caller needs one check for both before it takes its
  // default.
  if (text == nullptr || *text == '\0') {
    value.clear();
    return SrvErrNoParam;
  }
  value = text;
  return SrvOk;
}

uint32_t ServerParamFile::GetAttributeLong(const std::string& name, int32_t& value) {
  std::string text;
  uint32_t status = GetAttribute(name, text);
  // Assigned only on success, so a default that the caller put into the variable survives a
  // missing attribute.
  if (status == SrvOk) value = TextToLong(text);
  return status;
}

uint32_t ServerParamFile::SetAttribute(const std::string& name, const std::string& value) {
  if (uint32_t status = EnsureLoaded()) return status;
  tinyxml2::XMLElement* element = FindSection();
  if (element == nullptr) return SrvErrNoParam;
  element->SetAttribute(ToLowerCopy(name).c_str(), value.c_str());
  return Save();
}

uint32_t ServerParamFile::SetAttributes(const std::vector<std::pair<std::string, std::string>>& values) {
  if (uint32_t status = EnsureLoaded()) return status;
  tinyxml2::XMLElement* element = FindSection();
  if (element == nullptr) return SrvErrNoParam;
  // All edits are made in memory before the one save below; saving inside the loop could leave a
  // file with only some of them.
  for (const auto& [name, value] : values) element->SetAttribute(ToLowerCopy(name).c_str(), value.c_str());
  return Save();
}

uint32_t ServerParamFile::SetAttributeULong(const std::string& name, uint32_t value) {
  return SetAttribute(name, std::to_string(value));
}

uint32_t ServerParamFile::SetAttributeLong(const std::string& name, int32_t value) {
  return SetAttribute(name, std::to_string(value));
}

std::string ServerParamFile::GetState() {
  std::string value;
  // The status can be ignored: on every failure the string is either untouched, and so still
  // empty, or cleared.
  GetAttribute("state", value);
  return value;
}

uint32_t ServerParamFile::GetArchiveProcState() {
  int32_t value = 0;
  if (uint32_t status = GetAttributeLong("archiveprocstate", value)) return status;
  // The value shares the return with the status codes: a stored 0 or 5 comes back as 0 or 5, and
  // -1 as 4294967295. Only 1 goes on to the reset.
  if (value != 1) return static_cast<uint32_t>(value);
  // Both markers in one save: the file never holds one reset without the other.
  tinyxml2::XMLElement* element = FindSection();
  // The element cannot be null here, since GetAttributeLong has just read an attribute from the
  // same section.
  element->SetAttribute("state", "0");
  element->SetAttribute("archiveprocstate", "0");
  return Save();
}

uint32_t ServerParamFile::AddDatabase(const std::string& name) {
  if (uint32_t status = EnsureLoaded()) return status;
  std::string lower = ToLowerCopy(name);
  // The empty name is tested first, so nothing is inserted for it.
  if (lower.empty() || databases_->InsertNewChildElement(lower.c_str()) == nullptr) return SrvErrNoParam;
  return Save();
}

uint32_t ServerParamFile::RemoveDatabase(const std::string& name) {
  if (uint32_t status = EnsureLoaded()) return status;
  std::string lower = ToLowerCopy(name);
  tinyxml2::XMLElement* element = lower.empty() ? nullptr : databases_->FirstChildElement(lower.c_str());
  if (element == nullptr) return SrvErrNoParam;
  // DeleteChild frees the element, so the pointer must not be used after this.
  databases_->DeleteChild(element);
  return Save();
}

uint32_t ServerParamFile::ListDatabases(std::vector<std::string>& names) {
  if (uint32_t status = EnsureLoaded()) return status;
  // A file without databases is no error: the list stays as it came and the status is 0.
  for (auto* e = databases_->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    names.emplace_back(e->Name());
  }
  return SrvOk;
}

}  // namespace qel
