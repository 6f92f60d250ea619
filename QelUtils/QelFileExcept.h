// QelFileExcept: a file or folder operation that failed for a reason of its
// own (codes 700-714): a missing path, a refused deletion, a bad name. The
// first argument is the path (%1); further ones fill %2 and %3.
#pragma once

#include <cstdint>

#include "QelUtils/QelExcept.h"

// Stored codes: never renumber.
enum FileErrorCode : int32_t {
  kFileOpenFailed = 700,
  kFileReadFailed = 701,
  kFileWriteFailed = 702,
  kFileModifyFailed = 703,
  kFileExists = 704,
  kFileMissing = 705,
  kFileNoSpace = 706,
  kFileNotWritable = 707,
  kFileNotDeletable = 708,
  kFolderNotCreated = 709,
  kFolderNotRemoved = 710,
  kFileNotAFolder = 711,
  kFileNotAFile = 712,
  kFileNotAFileName = 713,
  kFileNotAFolderName = 714,
};

class QelFileExcept : public QelExceptBaseArg {
 public:
  QelFileExcept(int32_t code, const StrVector& args);
  QelFileExcept(int32_t code, const SourceLocation& location, const StrVector& args);
  QelFileExcept(const QelFileExcept&) = default;
  ~QelFileExcept() override;

  // The Windows-1250 text of codes 700-714; null for any other code.
  const char* GetMessageText() const override;
};
