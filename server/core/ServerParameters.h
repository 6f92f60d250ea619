// The parameters that SrvGetServerParam and SrvSetServerParam reach, by
// name (without regard to case): server-wide ones in the section "qelsrv",
// database ones in the element of the user's database. Each call reads the
// file anew. Called under the API mutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The value of a parameter: 0, 10059 for a missing value or an unknown name,
// 10002 for a "fileblob." name when the user has no service session.
uint32_t ReadServerParameter(const std::string& home, const std::string& alias, std::string_view name,
                             std::string& value);

// Writes a parameter: 0, 10069 for one that cannot be changed, 10059 for an
// unknown name or a missing element, 10006 when the file cannot be saved.
// `reread` becomes true when the server's own parameters changed.
uint32_t WriteServerParameter(const std::string& home, const std::string& alias, std::string_view name,
                              const std::string& value, bool& reread);

}  // namespace qel
