// The compressed block: one block of bytes packed with zlib into a
// self-describing block, and back. The archiver stores its members in this
// form, so the layout is a stored format (little-endian):
//
//   offset  size  meaning
//   0       2     magic "KQ" (no terminating zero)
//   2       4     u32, length of the uncompressed data (at most kMaxPlainLength)
//   6       n     one complete zlib stream (header, deflate data, Adler-32)
//
// Nothing follows the stream. Both functions are safe to call from several
// threads at once. Failures throw QelZLibExcept; on a throw nothing is handed
// out. A block handed out is malloc'ed and belongs to the caller (free()).
#pragma once

#include <cstdint>

// The largest uncompressed length a block may hold (10 MiB).
constexpr uint32_t kMaxPlainLength = 10485760;

// Packs length bytes at data at the zlib level (the archiver uses 9); out
// receives a new block of exactly outLen bytes. 850 for length above
// kMaxPlainLength, 851 when memory is short, 852 for a level zlib refuses.
void CompressBlock(void*& out, uint32_t& outLen, const void* data, uint32_t length, int level);

// Unpacks a block of blockLength bytes; out receives a new block and outLen
// the number of bytes the stream produced (never more than the stored length;
// for length 0 out is still a valid block to free). 855 for a bad header or a
// stored length above kMaxPlainLength, 856 for a damaged stream (its zlib
// message as the argument).
void UncompressBlock(void*& out, uint32_t& outLen, const void* block, uint32_t blockLength);
