#include "storage/PageSpill.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "storage/TaskFile.h"

namespace qel::storage {

uint64_t PageSpill::DefaultLimit() {
  const char* v = std::getenv("QEL_STORAGE_OVERLAY_LIMIT");
  return v && *v ? std::strtoull(v, nullptr, 10) : 32ull << 20;
}

void PageSpill::Join(TaskFile* file) { files_.push_back(file); }

void PageSpill::Leave(TaskFile* file) { std::erase(files_, file); }

void PageSpill::Changed(int64_t residentBytes, int64_t pages) {
  resident_ = static_cast<uint64_t>(static_cast<int64_t>(resident_) + residentBytes);
  pages_ = static_cast<uint64_t>(static_cast<int64_t>(pages_) + pages);
  if (pages_ == 0) Empty();
}

// Nothing is changed any more: the spill file's places are free again.
void PageSpill::Empty() {
  if (end_ != 0 && file_) file_->Truncate(0);
  end_ = 0;
}

void PageSpill::Trim() {
  if (!over()) return;
  std::vector<TaskFile::Candidate> candidates;
  for (TaskFile* f : files_) f->AddCandidates(&candidates);
  // Oldest first; a quarter of the budget is freed at once so that a trim
  // does not run after every call.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.tick < b.tick; });
  const uint64_t goal = limit_ - limit_ / 4;
  for (const TaskFile::Candidate& c : candidates) {
    if (resident_ <= goal) break;
    if (!c.file->Evict(c.pgno)) break;  // the spill file failed: keep the rest in memory
  }
  retry_at_ = resident_ > goal ? resident_ + limit_ / 8 : 0;
}

bool PageSpill::OpenFile() {
  static std::atomic<uint32_t> serial{0};
  StorageEnv* env = ActiveEnv();
  std::string dir = dir_.empty() ? "./" : dir_;
  env->MakeDirs(dir);
  for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
    std::string path = dir + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".qsp";
    if (env->Exists(path)) continue;
    file_ = env->Open(path, true);
    // Scratch: the name goes at once, the open file stays ours.
    if (file_) env->Remove(path);
  }
  return file_ != nullptr;
}

bool PageSpill::Reserve(uint32_t size, uint64_t* at) {
  if (!file_ && !OpenFile()) return false;
  *at = end_;
  end_ += size;
  return true;
}

bool PageSpill::Write(uint64_t at, const uint8_t* bytes, uint32_t size) {
  return file_ && file_->WriteAt(at, bytes, size);
}

bool PageSpill::Read(uint64_t at, uint8_t* bytes, uint32_t size) {
  size_t got = 0;
  return file_ && file_->ReadAt(at, bytes, size, &got) && got == size;
}

}  // namespace qel::storage
