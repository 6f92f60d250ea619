// ChunkPacker: the compression of an archive's chunks on pool threads. The
// archiver reads each piece of a member and hands it in; up to `threads`
// pieces are compressed at once while it writes the ones before them, and it
// takes them back in the order it handed them in. Every piece is a
// compressed block of its own, so a volume holds the same bytes as if the
// archiver had compressed each piece itself, one after the other.
//
// Used by one thread (the archiver's); its threads end with the object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

struct QelThread;

namespace qel {

class ChunkPacker {
 public:
  struct Piece {
    uint64_t position = 0;
    uint32_t length = 0;
    uint32_t readStatus = 0;  // the read's failure, reported once the piece is taken
    std::vector<uint8_t> raw;
    void* packed = nullptr;  // malloc'ed, as CompressBlock gives it
    uint32_t packedLength = 0;
    std::exception_ptr failure;  // what the compression threw
    ~Piece();
  };

  // threads: at most that many compress at once; 0 compresses in Take.
  ChunkPacker(uint32_t threads, int level);
  ~ChunkPacker();
  ChunkPacker(const ChunkPacker&) = delete;
  ChunkPacker& operator=(const ChunkPacker&) = delete;

  // Pieces handed in and not yet taken.
  size_t pending() const { return window_.size(); }
  // Whether as many pieces wait as are worth reading ahead.
  bool full() const { return window_.size() >= threads_ + 2; }
  // The oldest piece handed in (not yet taken): its place and length.
  const Piece& front() const { return *window_.front()->piece; }

  // A piece to fill, with the buffers of one taken earlier when there is
  // one (its raw bytes are not cleared).
  std::unique_ptr<Piece> NewPiece();
  // Hands in a piece read from the member (a failed read too).
  void Put(std::unique_ptr<Piece> piece);
  // The oldest piece, compressed (or with its failure).
  std::unique_ptr<Piece> Take();
  // Gives back a piece taken, for NewPiece.
  void Recycle(std::unique_ptr<Piece> piece);
  // Forgets every piece handed in (those being compressed are let go of
  // when they are done).
  void Clear();

  // Threads worth compressing with on this machine.
  static uint32_t DefaultThreads();

 private:
  struct Slot {
    std::unique_ptr<Piece> piece;
    bool started = false;
    bool done = false;
  };
  void Work();
  void Pack(Piece& piece) const;

  const uint32_t threads_;
  const int level_;
  std::deque<std::shared_ptr<Slot>> window_;  // handed in, oldest first
  std::vector<std::unique_ptr<Piece>> spare_;

  std::mutex mu_;
  std::condition_variable work_;             // a piece to compress, or the stop
  std::condition_variable done_;             // a piece compressed
  std::deque<std::shared_ptr<Slot>> queue_;  // not started yet; guarded by mu_
  bool stop_ = false;                        // guarded by mu_
  std::vector<QelThread*> workers_;
};

}  // namespace qel
