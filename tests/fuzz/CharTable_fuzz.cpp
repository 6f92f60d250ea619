// Character tables (vista.ctb) from outside: build the collation from any
// content, then compare texts through it, both zero-terminated and bounded
// by their length, and fold texts to upper case.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dictionary/CharTable.h"

namespace {

int Sign(int32_t v) { return (v > 0) - (v < 0); }

// An exact-size heap copy without a terminator, so that a read past the
// length shows.
std::unique_ptr<uint8_t[]> Bounded(const std::string& text) {
  auto copy = std::make_unique<uint8_t[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string left = input.ConsumeRandomLengthString(64);
  const std::string right = input.ConsumeRandomLengthString(64);
  const uint32_t maxLength = input.ConsumeIntegralInRange<uint32_t>(0, 80);
  const std::string content = input.ConsumeRemainingBytesAsString();

  const CharTable table = CharTable::FromText(content);
  if (!table.HasTable()) abort();
  for (const CharTable* t : {&table, static_cast<const CharTable*>(nullptr)}) {
    const CharTable plain;
    const CharTable& c = t != nullptr ? *t : plain;
    const int32_t lr = c.Compare(left.c_str(), right.c_str(), maxLength);
    const int32_t rl = c.Compare(right.c_str(), left.c_str(), maxLength);
    if (Sign(lr) != -Sign(rl)) abort();
    if (c.Compare(left.c_str(), left.c_str(), maxLength) != 0) abort();
    const auto l = Bounded(left);
    const auto r = Bounded(right);
    // Bounded texts end at their length as zero-terminated ones end at the
    // terminator, so both forms agree.
    if (Sign(c.Compare(l.get(), left.size(), r.get(), right.size(), maxLength)) !=
        Sign(c.Compare(left.c_str(), right.c_str(), maxLength)))
      abort();
    (void)c.CollateCompare(left.c_str(), right.c_str(), maxLength);
  }
  std::string folded = left;
  if (CharTable::FoldUpper(folded.data()) != folded.data() + strlen(left.c_str())) abort();
  return 0;
}
