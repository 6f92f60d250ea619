// Conversion of the system's own texts from the UTF-8 source encoding to the
// single-byte Windows-1250 code page in which the system keeps all its text
// data. Called once per text, where a message table is built.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The Windows-1250 bytes of a UTF-8 text. Throws std::runtime_error when the
// text holds a character that Windows-1250 has no byte for (a fault in a
// compiled-in table, never in outside data).
std::string Utf8ToCp1250(std::string_view utf8);

// The UTF-8 text of Windows-1250 bytes (for tests and diagnostics).
std::string Cp1250ToUtf8(std::string_view cp1250);

}  // namespace qel
