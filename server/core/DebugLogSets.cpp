#include "server/core/DebugLogSets.h"

#include <algorithm>
#include <array>
#include <span>

namespace qel {
namespace {

// Sorted code lists. Some codes (39, 53, 60, 64, 72, 73) belong to no export;
// they stay listed so a category means the same wherever it is read.
constexpr int32_t kWrites[] = {1, 2, 3, 26, 39, 45, 46, 50, 59, 79, 89};
constexpr int32_t kTransactions[] = {24, 25, 52};
constexpr int32_t kConnections[] = {15, 16, 17, 18, 53, 60, 68, 82, 87, 88, 97, 98, 100};
constexpr int32_t kReads[] = {4,  5,  6,  7,  8,  9,  10, 11, 31, 33, 34, 35, 36,
                              37, 38, 40, 41, 42, 43, 44, 47, 48, 49, 58, 64};
constexpr int32_t kInformation[] = {51, 54, 55, 57, 61, 65, 67, 81, 83, 86};
constexpr int32_t kSqlCursorsBookmarks[] = {71, 72, 73, 74, 78, 90, 91, 92, 93, 94, 95};
constexpr int32_t kRecordLocks[] = {27, 28, 29, 62, 63, 99};
constexpr int32_t kAdministration[] = {69, 70, 75, 76, 77, 80, 101};
constexpr int32_t kExtraText[] = {15, 24, 25, 70, 79, 81, 82, 87, 88, 89};

// Index k holds the set of bit value 2 << k; the last (512) is empty.
constexpr std::array<std::span<const int32_t>, 9> kCategories = {
    kWrites,      kTransactions,   kConnections,
    kReads,       kInformation,    kSqlCursorsBookmarks,
    kRecordLocks, kAdministration, std::span<const int32_t>()};

bool Contains(std::span<const int32_t> set, int32_t code) {
  return std::binary_search(set.begin(), set.end(), code);
}

}  // namespace

bool DebugLogEnabled(uint32_t debugLog, int32_t operationCode) {
  if (debugLog == 0) return false;
  if (debugLog & 1u) return true;
  for (size_t k = 0; k < kCategories.size(); ++k) {
    if ((debugLog & (2u << k)) && Contains(kCategories[k], operationCode)) return true;
  }
  return false;
}

bool ShowsExtraTraceText(int32_t operationCode) { return Contains(kExtraText, operationCode); }

}  // namespace qel
