#include "QelUtils/WholeFile.h"

#include <cstring>

#include "QelUtils/File.h"
#include "QelUtils/QelBuf.h"

bool ReadFileToBuf(const std::string& fileName, QelBuf& out, bool flag) {
  File file;
  if (!file.OpenEx(File::FullPath(fileName, true).c_str(), "rs", flag, false)) return false;
  const uint32_t size = file.GetSize(flag);
  // 0xFFFFFFFF is a failed size (or one beyond 4 GiB), never a length.
  if (size == 0xFFFFFFFFu) return false;
  QelBuf data;
  data.SetFilled(0, size);
  uint32_t count = 0;
  const uint32_t error = file.ReadAtEx(data.Data(), size, 0, &count, flag);
  file.Close(flag);
  // A failed read (a range locked elsewhere, an I/O error) is no content.
  if (error != 0) return false;
  // A file that shrank meanwhile gives only what was read.
  if (count < size) data.Assign(data.Data(), count);
  out = data;
  return true;
}

bool ReadTextFile(const std::string& fileName, std::string& out, bool flag) {
  QelBuf buf;
  const bool read = ReadFileToBuf(fileName, buf, flag);
  buf.AppendFill(0, 1);
  out.assign(reinterpret_cast<const char*>(buf.Data()));
  return read;
}

bool WriteBufToFile(const QelBuf& buf, const std::string& fileName, bool flag) {
  File file;
  if (!file.OpenEx(File::FullPath(fileName, true).c_str(), "Ws", flag, false)) return false;
  const bool written = file.AppendEx(buf.Data(), buf.Size(), nullptr, flag) == 0;
  return file.Close(flag) && written;
}

bool WriteTextFile(const std::string& text, const std::string& fileName, bool flag) {
  const char* chars = text.c_str();
  QelBuf buf(chars, static_cast<uint32_t>(std::strlen(chars)));
  return WriteBufToFile(buf, fileName, flag);
}
