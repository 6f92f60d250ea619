// Bytes as hexadecimal text (digits 0-9 and A-F, two per byte, high half
// first) and back. Plain functions without state: safe from any thread.
#pragma once

#include <cstdint>
#include <string>

class QelBuf;

// out becomes the digits of all bytes, without separators.
void HexText(const uint8_t* data, uint32_t count, std::string& out);
void HexText(const QelBuf& buf, std::string& out);

// The digits in lines: out starts with indent blanks, and every byte is
// followed either by sep or, when the line would pass lineWidth, by CR LF
// and the indentation (the last byte too; the indentation counts).
void HexDump(const uint8_t* data, uint32_t count, std::string& out, uint32_t lineWidth,
             const std::string& sep, uint32_t indent);
void HexDump(const QelBuf& buf, std::string& out, uint32_t lineWidth, const std::string& sep,
             uint32_t indent);

// Parses tokens of digit pairs separated by runs of the extraSeps characters,
// CR, LF, blank or tab; out is assigned their bytes. An empty text leaves out
// alone. A token of odd length throws QelExceptBase 18 and stores nothing.
// Letters other than A-F are not checked (each counts its code minus 55).
void HexToBuf(const std::string& text, QelBuf& out, const std::string& extraSeps);
// The same into a new malloc'ed block that the caller owns (null for none).
void HexToBytes(const std::string& text, uint8_t*& data, uint32_t& size, const std::string& extraSeps);
