/*
 * Turns bytes into hexadecimal digits and parses such text back. Both writers build on
 * AppendDigits, which only appends, so they clear or indent out first. Reading goes through
 * ParseHex, which gathers the bytes in a local string before HexToBuf assigns them; HexToBytes
 * takes the same path with a temporary buffer and detaches its block.
 */
#include "QelUtils/HexText.h"

#include "QelUtils/QelBuf.h"
#include "QelUtils/QelExcept.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendDigits(std::string& out, uint8_t byte) {
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// Not checked, as the text has always been read: below 'A' a decimal digit,
// otherwise the code minus 55 (so 'a' counts 42).
uint8_t DigitValue(char c) {
  const auto code = static_cast<unsigned char>(c);
  return static_cast<uint8_t>(code < 'A' ? code - '0' : code - 55);
}

std::string ParseHex(const std::string& text, const std::string& extraSeps) {
  const std::string seps = extraSeps + "\r\n \t";
  std::string bytes;
  size_t pos = text.find_first_not_of(seps);
  while (pos != std::string::npos) {
    size_t end = text.find_first_of(seps, pos);
    if (end == std::string::npos) end = text.size();
    // Checked before the loop so that text[i + 1] stays inside the token; "1F" then gives 1 * 16 +
    // 15 = 31.
    if ((end - pos) % 2 != 0) throw QelExceptBase(BaseInvalidData, QEL_LOCATION);
    for (size_t i = pos; i < end; i += 2) {
      bytes += static_cast<char>(static_cast<uint8_t>(DigitValue(text[i]) * 16 + DigitValue(text[i + 1])));
    }
    pos = text.find_first_not_of(seps, end);
  }
  return bytes;
}

}  // namespace

void HexText(const uint8_t* data, uint32_t count, std::string& out) {
  out.clear();
  // Widened before doubling, since a count of 2^31 or more would wrap in 32 bits.
  out.reserve(size_t{count} * 2);
  for (uint32_t i = 0; i < count; ++i) AppendDigits(out, data[i]);
}

void HexDump(const uint8_t* data, uint32_t count, std::string& out, uint32_t lineWidth,
             const std::string& sep, uint32_t indent) {
  out.assign(indent, ' ');
  size_t lineStart = 0;
  for (uint32_t i = 0; i < count; ++i) {
    AppendDigits(out, data[i]);
    // Keeps room for sep and one more pair. With width 8, a one-character sep and no indent, the
    // third byte ends at 8 and 8 + 1 + 2 > 8 breaks the line.
    if (out.size() - lineStart + sep.size() + 2 > lineWidth) {
      out += "\r\n";
      lineStart = out.size();
      out.append(indent, ' ');
    } else {
      out += sep;
    }
  }
}

void HexText(const QelBuf& buf, std::string& out) { HexText(buf.Data(), buf.Size(), out); }

void HexDump(const QelBuf& buf, std::string& out, uint32_t lineWidth, const std::string& sep,
             uint32_t indent) {
  HexDump(buf.Data(), buf.Size(), out, lineWidth, sep, indent);
}

void HexToBuf(const std::string& text, QelBuf& out, const std::string& extraSeps) {
  if (text.empty()) return;
  // Parsed completely before out is touched, so a throw leaves out as it was.
  const std::string bytes = ParseHex(text, extraSeps);
  out.Assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void HexToBytes(const std::string& text, uint8_t*& data, uint32_t& size, const std::string& extraSeps) {
  QelBuf buf;
  HexToBuf(text, buf, extraSeps);
  buf.Detach(data, size);
}
