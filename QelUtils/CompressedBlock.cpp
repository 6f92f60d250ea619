/*
 * Packs a buffer into a headed zlib block and unpacks it again, each with a single deflate or
 * inflate call into memory sized beforehand. Packing writes the header, puts the stream right
 * behind it and trims the block; unpacking checks the header before it allocates by the stored
 * length. The memory belongs to a MallocBlock until the last step, so the output arguments are set
 * only on success.
 */
#include "QelUtils/CompressedBlock.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "QelUtils/QelZLibExcept.h"
#include "QelUtils/Unaligned.h"

namespace {

constexpr char kMagic[2] = {'K', 'Q'};
constexpr uint32_t kHeaderLength = 6;

using MallocBlock = std::unique_ptr<unsigned char, decltype(&std::free)>;

MallocBlock Allocate(size_t size) {
  // One byte at least: malloc(0) may answer null, which is not a failure.
  return MallocBlock(static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size)), &std::free);
}

// The line is passed in because __LINE__ used here would name this helper and not the step that
// failed.
[[noreturn]] void Throw(int32_t code, int line, const StrVector& args = StrVector()) {
  throw QelZLibExcept(code, SourceLocation::InModule(__FILE__, line), args);
}

// zlib's message, kept within 259 characters; empty when it gives none.
std::string StreamMessage(const z_stream& stream) {
  if (stream.msg == nullptr) return std::string();
  return std::string(stream.msg, strnlen(stream.msg, 259));
}

}  // namespace

void CompressBlock(void*& out, uint32_t& outLen, const void* data, uint32_t length, int level) {
  // The limit also keeps the later narrowing to uInt and uint32_t within range, as the worst case
  // is only slightly above 10 MiB.
  if (length > kMaxPlainLength) Throw(kZLibTooLarge, __LINE__);

  // zlib's own worst case for incompressible input, so valid data never
  // runs out of room.
  const uLong room = compressBound(length);
  MallocBlock work = Allocate(kHeaderLength + room);
  if (!work) Throw(kZLibNoMemory, __LINE__);
  std::memcpy(work.get(), kMagic, sizeof kMagic);
  StoreUnaligned<uint32_t>(work.get() + 2, length);

  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  stream.avail_in = length;
  stream.next_out = work.get() + kHeaderLength;
  stream.avail_out = static_cast<uInt>(room);
  if (deflateInit(&stream, level) != Z_OK) Throw(kZLibInitFailed, __LINE__);

  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    const std::string message = StreamMessage(stream);
    // The stream has no owner that would clean it up, so zlib's state must be freed by hand before
    // the exception leaves.
    deflateEnd(&stream);
    Throw(kZLibCompressFailed, __LINE__, StrVector(message));
  }
  const uint32_t total = kHeaderLength + static_cast<uint32_t>(stream.total_out);
  if (deflateEnd(&stream) != Z_OK) Throw(kZLibEndFailed, __LINE__);

  // When realloc fails the old block is still valid and work frees it. When it succeeds the old
  // pointer is dead, so work must let go without freeing.
  void* exact = std::realloc(work.get(), total);
  if (exact == nullptr) Throw(kZLibNoMemory, __LINE__);
  work.release();
  out = exact;
  outLen = total;
}

void UncompressBlock(void*& out, uint32_t& outLen, const void* block, uint32_t blockLength) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  if (blockLength < kHeaderLength || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    Throw(kZLibDamaged, __LINE__);
  }
  // The writer never stores more; a larger length is damage, and must not
  // become a huge allocation.
  const uint32_t stored = LoadUnaligned<uint32_t>(bytes + 2);
  if (stored > kMaxPlainLength) Throw(kZLibDamaged, __LINE__);

  MallocBlock plain = Allocate(stored);
  if (!plain) Throw(kZLibNoMemory, __LINE__);

  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(bytes + kHeaderLength);
  stream.avail_in = blockLength - kHeaderLength;
  stream.next_out = plain.get();
  // A stream that holds more than the stored length runs out of room, never reaches Z_STREAM_END
  // and is reported as a failure.
  stream.avail_out = stored;
  if (inflateInit(&stream) != Z_OK) Throw(kZLibInitFailed, __LINE__);

  if (inflate(&stream, Z_FINISH) != Z_STREAM_END) {
    const std::string message = StreamMessage(stream);
    inflateEnd(&stream);
    Throw(kZLibUncompressFailed, __LINE__, StrVector(message));
  }
  const uint32_t produced = static_cast<uint32_t>(stream.total_out);
  if (inflateEnd(&stream) != Z_OK) Throw(kZLibEndFailed, __LINE__);

  out = plain.release();
  outLen = produced;
}
