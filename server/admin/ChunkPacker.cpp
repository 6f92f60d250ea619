/*
 * Compresses pieces on worker threads and hands them back in the order of Put. Each piece sits in
 * a shared slot, which window_ keeps in order for the caller and queue_ offers to the workers. The
 * slot's started and done flags, changed under mu_, settle who compresses the piece and when it is
 * ready. Take compresses a piece itself when no worker has started it, so the work gets done
 * without threads as well.
 */
#include "server/admin/ChunkPacker.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "QelUtils/CompressedBlock.h"
#include "platform/WorkerThread.h"

namespace qel {

ChunkPacker::Piece::~Piece() { std::free(packed); }

ChunkPacker::ChunkPacker(uint32_t threads, int level) : threads_(threads), level_(level) {}

ChunkPacker::~ChunkPacker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    // Pieces not yet started are dropped. A worker in the middle of one finishes it, then sees
    // stop_ and returns.
    queue_.clear();
  }
  work_.notify_all();
  for (QelThread* worker : workers_) {
    WorkerThread::Wait(worker, WorkerThread::kInfinite);
    WorkerThread::Close(worker);
  }
}

uint32_t ChunkPacker::DefaultThreads() {
  // More would only hold more pieces in memory: the writer and the disk
  // keep up with a few.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::unique_ptr<ChunkPacker::Piece> ChunkPacker::NewPiece() {
  if (spare_.empty()) return std::make_unique<Piece>();
  std::unique_ptr<Piece> piece = std::move(spare_.back());
  spare_.pop_back();
  return piece;
}

void ChunkPacker::Recycle(std::unique_ptr<Piece> piece) {
  std::free(piece->packed);
  // Reset because ~Piece frees packed as well, and the piece may be dropped below.
  piece->packed = nullptr;
  piece->packedLength = 0;
  piece->readStatus = 0;
  piece->failure = nullptr;
  // Matches the limit in full(): with 8 threads, 10 spares are kept and an eleventh is freed.
  if (spare_.size() < threads_ + 2) spare_.push_back(std::move(piece));
}

void ChunkPacker::Put(std::unique_ptr<Piece> piece) {
  auto slot = std::make_shared<Slot>();
  slot->piece = std::move(piece);
  window_.push_back(slot);
  if (threads_ == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(slot);
  }
  // A thread more while pieces wait for one; none to be had leaves the
  // work to Take.
  if (workers_.size() < threads_ && workers_.size() < window_.size()) {
    if (QelThread* worker = WorkerThread::Start([this] { Work(); })) workers_.push_back(worker);
  }
  work_.notify_one();
}

std::unique_ptr<ChunkPacker::Piece> ChunkPacker::Take() {
  std::shared_ptr<Slot> slot = std::move(window_.front());
  window_.pop_front();
  std::unique_lock<std::mutex> lock(mu_);
  if (!slot->started) {
    // No thread has taken it yet: the caller would only wait.
    auto queued = std::find(queue_.begin(), queue_.end(), slot);
    // Removed under the lock, so that no worker can start the same piece while it is compressed
    // here.
    if (queued != queue_.end()) queue_.erase(queued);
    slot->started = true;
    lock.unlock();
    Pack(*slot->piece);
    lock.lock();
    slot->done = true;
  }
  done_.wait(lock, [&] { return slot->done; });
  return std::move(slot->piece);
}

void ChunkPacker::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Pieces being compressed belong to their threads until they are done.
  for (const std::shared_ptr<Slot>& slot : window_) {
    auto queued = std::find(queue_.begin(), queue_.end(), slot);
    if (queued != queue_.end()) queue_.erase(queued);
  }
  window_.clear();
}

void ChunkPacker::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::shared_ptr<Slot> slot = std::move(queue_.front());
    queue_.pop_front();
    slot->started = true;
    lock.unlock();
    // Runs without the lock, so that other workers and the caller can go on; started already
    // reserves the piece.
    Pack(*slot->piece);
    lock.lock();
    slot->done = true;
    done_.notify_all();
  }
}

void ChunkPacker::Pack(Piece& piece) const {
  if (piece.readStatus == 0) {
    try {
      CompressBlock(piece.packed, piece.packedLength, piece.raw.data(), piece.length, level_);
    } catch (...) {
      // Kept in the piece, so that it reaches the thread that calls Take and not the worker that
      // met it.
      piece.failure = std::current_exception();
    }
  }
}

}  // namespace qel
