/*
 * Keeps a byte block and its read position in step while the block is filled, grown, handed out or
 * taken over. Assign, Append and AppendFill build a finished new block first and then pass it to
 * Take, which frees the old one and puts the new one in its place. Dropping a block, by Free or
 * Detach, goes through Reset, which sends the reader back to 0, so the position cannot point past
 * the data. WriteAt works in place and leaves the position alone.
 */
#include "QelUtils/QelBuf.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "QelUtils/QelExcept.h"

void QelBufReader::SetPosition(uint32_t pos) {
  if (pos > owner_.Size()) throw QelExceptBaseArg(BaseValueTooLarge, QEL_LOCATION, StrVector(pos));
  position_ = pos;
}

uint32_t QelBufReader::Seek(int32_t offset, bool raise) {
  // Summed in 64 bits, so a large offset cannot wrap. With size 10 and position 5, offset -8 gives
  // -3 and stops at 0, and offset 8 gives 13 and stops at 10.
  const int64_t target = static_cast<int64_t>(position_) + offset;
  if (target < 0) {
    if (raise) throw QelExceptBaseArg(BaseValueTooSmall, QEL_LOCATION, StrVector(offset));
    position_ = 0;
  } else if (target <= static_cast<int64_t>(owner_.Size())) {
    position_ = static_cast<uint32_t>(target);
  } else {
    if (raise) throw QelExceptBaseArg(BaseValueTooLarge, QEL_LOCATION, StrVector(offset));
    position_ = owner_.Size();
  }
  return position_;
}

QelBuf::QelBuf() : reader_(*this) {}

QelBuf::QelBuf(const char* bytes, uint32_t count) : reader_(*this) { Append(bytes, count); }

QelBuf::QelBuf(uint8_t fill, uint32_t count) : reader_(*this) { AppendFill(fill, count); }

QelBuf::QelBuf(const std::string& s) : reader_(*this) { Append(s); }

QelBuf::QelBuf(const QelBuf& other) : reader_(*this) { *this = other; }

QelBuf::~QelBuf() { Free(block_); }

QelBuf& QelBuf::operator=(const QelBuf& other) {
  if (this == &other) return *this;
  Assign(other.block_.data, other.block_.size);
  // Comes after Assign, which sets the position to 0; the sizes now match, so the other's position
  // is in range.
  reader_.SetPosition(other.reader_.Position());
  return *this;
}

QelBuf& QelBuf::operator=(const std::string& s) {
  Assign(s);
  return *this;
}

void QelBuf::Assign(const void* bytes, uint32_t count) {
  CheckSource(bytes, count);
  // Filled before the old block goes: bytes may lie inside it.
  Block fresh;
  if (Allocate(fresh, count)) std::memcpy(fresh.data, bytes, count);
  Take(fresh);
}

void QelBuf::Assign(const std::string& s) {
  Assign(s.c_str(), static_cast<uint32_t>(std::strlen(s.c_str())) + 1);
}

void QelBuf::SetFilled(uint8_t fill, uint32_t count) {
  // The old block goes first, so if the new one cannot be allocated the buffer is left empty;
  // Assign would keep its old bytes.
  Clear();
  AppendFill(fill, count);
}

void QelBuf::Append(const void* bytes, uint32_t count) {
  CheckSource(bytes, count);
  // block_ stays alive until Take, so bytes may point into this same buffer. On a filled buffer a
  // count of 0 still swaps in a copy and returns the position to 0.
  Block grown = Grown(count);
  if (count > 0) std::memcpy(grown.data + block_.size, bytes, count);
  Take(grown);
}

void QelBuf::Append(const char* s) {
  if (s == nullptr) throw QelExceptBaseArg(BaseInvalidParameter, QEL_LOCATION, StrVector());
  Append(static_cast<const void*>(s), static_cast<uint32_t>(std::strlen(s)) + 1);
}

void QelBuf::Append(const std::string& s) { Append(s.c_str()); }

void QelBuf::Append(const QelBuf& other) { Append(other.block_.data, other.block_.size); }

void QelBuf::AppendFill(uint8_t fill, uint32_t count) {
  Block grown = Grown(count);
  if (count > 0) std::memset(grown.data + block_.size, fill, count);
  Take(grown);
}

bool QelBuf::WriteAt(uint32_t pos, const void* bytes, uint32_t count, bool raise) {
  // Added in 64 bits, so a pos near the 32-bit limit cannot wrap past the check. With size 10, pos
  // 8 and count 3 give 11 and fail; count 2 fits exactly.
  if (static_cast<uint64_t>(pos) + count > block_.size) {
    if (!raise) return false;
    StrVector args(block_.size);
    args.Append(pos);
    throw QelExceptBaseArg(BaseValueNotAllowed, QEL_LOCATION, args);
  }
  if (count == 0) return true;
  if (bytes == nullptr) {
    if (!raise) return false;
    throw QelExceptBaseArg(BaseInvalidParameter, QEL_LOCATION, StrVector(count));
  }
  // memmove, because bytes may overlap the target inside this block.
  std::memmove(block_.data + pos, bytes, count);
  return true;
}

void QelBuf::Clear() { Free(block_); }

void QelBuf::Detach(uint8_t*& data, uint32_t& size) {
  data = block_.data;
  size = block_.size;
  Reset(block_);
}

void QelBuf::Detach(char*& data, uint32_t& size) {
  data = reinterpret_cast<char*>(block_.data);
  size = block_.size;
  Reset(block_);
}

void QelBuf::Detach() { Reset(block_); }

void QelBuf::Adopt(uint8_t* data, uint32_t size) {
  Block given;
  if (data != nullptr && size > 0)
    given = Block{data, size};
  else
    std::free(data);  // an empty block is kept as no block
  Take(given);
}

bool operator==(const QelBuf& a, const QelBuf& b) {
  // An empty buffer holds no block, so it is settled before memcmp could be given a null pointer.
  if (a.IsEmpty()) return b.IsEmpty();
  return a.Size() == b.Size() && std::memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

bool QelBuf::Equals(const QelBuf& a, const uint8_t* bytes) {
  if (bytes == nullptr) return a.IsEmpty();
  if (a.IsEmpty()) return false;
  // No length comes with bytes, so the caller must have a.Size() readable bytes there.
  return std::memcmp(a.Data(), bytes, a.Size()) == 0;
}

void QelBuf::CheckSource(const void* bytes, uint32_t count) {
  if (bytes == nullptr && count > 0)
    throw QelExceptBaseArg(BaseInvalidParameter, QEL_LOCATION, StrVector(count));
}

QelBuf::Block QelBuf::Grown(uint32_t count) {
  if (count > UINT32_MAX - block_.size) {
    StrVector args(block_.size);
    args.Append(count);
    throw QelExceptBaseArg(BaseValueTooLarge, QEL_LOCATION, args);
  }
  Block grown;
  if (Allocate(grown, block_.size + count) && block_.size > 0)
    std::memcpy(grown.data, block_.data, block_.size);
  return grown;
}

bool QelBuf::Allocate(Block& block, uint32_t count) {
  // block is left untouched, so a caller that starts from an empty Block ends with one.
  if (count == 0) return false;
  void* p = std::calloc(count, 1);
  if (p == nullptr) throw std::bad_alloc();
  block = Block{static_cast<uint8_t*>(p), count};
  return true;
}

void QelBuf::Free(Block& block) {
  if (block.data == nullptr) return;
  std::free(block.data);
  Reset(block);
}

void QelBuf::Reset(Block& block) {
  block = Block{};
  reader_.SetPosition(0);
}

void QelBuf::Take(const Block& block) {
  Free(block_);
  block_ = block;
}
