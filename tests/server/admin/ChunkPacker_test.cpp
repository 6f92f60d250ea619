// The archive's chunks compressed on pool threads: taken back in the order
// handed in, byte for byte what compressing each alone gives, and every
// failure handed back with its own piece.
#include "server/admin/ChunkPacker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "QelUtils/CompressedBlock.h"
#include "QelUtils/QelExceptBase.h"

namespace qeltest {
namespace {

using qel::ChunkPacker;

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  // Half noise, half runs: pieces that take different times to compress.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed % 2 != 0 ? random() : i / 100);
  return bytes;
}

std::string Alone(const std::vector<uint8_t>& raw) {
  void* out = nullptr;
  uint32_t length = 0;
  CompressBlock(out, length, raw.data(), static_cast<uint32_t>(raw.size()), 9);
  std::string packed(static_cast<const char*>(out), length);
  std::free(out);
  return packed;
}

void PutPiece(ChunkPacker& packer, uint64_t position, std::vector<uint8_t> raw, uint32_t readStatus = 0) {
  std::unique_ptr<ChunkPacker::Piece> piece = packer.NewPiece();
  piece->position = position;
  piece->length = static_cast<uint32_t>(raw.size());
  piece->raw = std::move(raw);
  piece->readStatus = readStatus;
  packer.Put(std::move(piece));
}

TEST(ChunkPacker, PiecesComeBackInOrderAsEachAloneGivesThem) {
  for (uint32_t threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    ChunkPacker packer(threads, 9);
    std::vector<std::vector<uint8_t>> raws;
    for (uint32_t i = 0; i < 24; ++i) raws.push_back(Bytes(1000 + 40000 * (i % 5), i));
    size_t put = 0, taken = 0;
    while (taken < raws.size()) {
      while (!packer.full() && put < raws.size()) {
        PutPiece(packer, put, raws[put]);
        ++put;
      }
      ASSERT_EQ(packer.front().position, taken);
      std::unique_ptr<ChunkPacker::Piece> piece = packer.Take();
      ASSERT_EQ(piece->position, taken);
      ASSERT_FALSE(piece->failure);
      EXPECT_EQ(std::string(static_cast<const char*>(piece->packed), piece->packedLength),
                Alone(raws[taken]));
      packer.Recycle(std::move(piece));
      ++taken;
    }
    EXPECT_EQ(packer.pending(), 0u);
  }
}

// A cleared window starts over: what was handed in before never comes back,
// also when it was being compressed; the object ends with pieces in flight.
TEST(ChunkPacker, AClearedWindowStartsOver) {
  ChunkPacker packer(3, 9);
  for (uint64_t i = 0; i < 5; ++i) PutPiece(packer, i, Bytes(300000, static_cast<uint32_t>(i)));
  packer.Clear();
  EXPECT_EQ(packer.pending(), 0u);
  const std::vector<uint8_t> raw = Bytes(5000, 8);
  PutPiece(packer, 77, raw);
  std::unique_ptr<ChunkPacker::Piece> piece = packer.Take();
  EXPECT_EQ(piece->position, 77u);
  EXPECT_EQ(std::string(static_cast<const char*>(piece->packed), piece->packedLength), Alone(raw));
  for (uint64_t i = 0; i < 4; ++i) PutPiece(packer, i, Bytes(300000, static_cast<uint32_t>(i)));
}

TEST(ChunkPacker, FailuresStayWithTheirPiece) {
  for (uint32_t threads : {0u, 2u}) {
    ChunkPacker packer(threads, 9);
    PutPiece(packer, 0, Bytes(100, 1), 10011);
    PutPiece(packer, 1, std::vector<uint8_t>(kMaxPlainLength + 1));
    PutPiece(packer, 2, Bytes(100, 2));
    std::unique_ptr<ChunkPacker::Piece> unread = packer.Take();
    EXPECT_EQ(unread->readStatus, 10011u);
    EXPECT_EQ(unread->packed, nullptr);
    std::unique_ptr<ChunkPacker::Piece> tooLarge = packer.Take();
    ASSERT_TRUE(tooLarge->failure);
    try {
      std::rethrow_exception(tooLarge->failure);
    } catch (const QelExceptBase& e) {
      EXPECT_EQ(e.GetCode(), 850);
    }
    std::unique_ptr<ChunkPacker::Piece> sound = packer.Take();
    EXPECT_FALSE(sound->failure);
    EXPECT_EQ(sound->readStatus, 0u);
  }
}

}  // namespace
}  // namespace qeltest
