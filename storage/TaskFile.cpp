/*
 * Reads look in the overlay first and then in the shared cache; the first change to a page copies
 * the committed bytes into the overlay, so the shared page is never written here. An overlay entry
 * has its page in memory, in the spill file or in both, and spill_current tells whether the two
 * agree. Each step that adds, loads, evicts or drops a page reports the difference in bytes and
 * pages to PageSpill, so a new path must do the same or the budget drifts.
 */
#include "storage/TaskFile.h"

#include <algorithm>
#include <cstring>

namespace qel::storage {

TaskFile::TaskFile(std::shared_ptr<SharedFile> shared, char kind, PageSpill* spill)
    : shared_(std::move(shared)), kind_(kind), spill_(spill) {
  spill_->Join(this);
}

TaskFile::~TaskFile() {
  Discard();
  spill_->Leave(this);
}

bool TaskFile::Load(Changed* c) {
  auto page = std::make_shared<Page>(page_size(), Page::Unfilled{});
  if (!spill_->Read(c->spilled_at, page->data(), page->size())) return false;
  c->page = std::move(page);
  c->spill_current = true;
  spill_->Changed(c->page->size(), 0);
  return true;
}

bool TaskFile::Get(uint32_t pgno, PageRef* out, bool keep) {
  if (!overlay_.empty()) {
    auto it = overlay_.find(pgno);
    if (it != overlay_.end()) {
      Changed& c = it->second;
      if (!c.page && !Load(&c)) return false;
      c.tick = spill_->Tick();
      *out = c.page;
      return true;
    }
  }
  // The low two bits pick the slot, so pages 5 and 9 displace each other. The generation is taken
  // before the read: if it moves meanwhile, the slot fails its next check instead of serving an
  // old page.
  Memo& m = memo_[pgno & 3];
  uint64_t gen = shared_->generation();
  if (m.pgno == pgno && m.generation == gen) {
    *out = m.page;
    return true;
  }
  if (!shared_->Read(pgno, out, keep)) return false;
  m.pgno = pgno;
  m.generation = gen;
  m.page = *out;
  return true;
}

uint8_t* TaskFile::GetMutable(uint32_t pgno) {
  auto it = overlay_.find(pgno);
  if (it != overlay_.end()) {
    Changed& c = it->second;
    if (!c.page && !Load(&c)) return nullptr;
    // The caller writes through the pointer, so the spilled copy no longer counts and the next
    // Evict must write the page again.
    c.spill_current = false;
    c.tick = spill_->Tick();
    ++local_generation_;
    return c.page->data();
  }
  PageRef committed;
  if (!shared_->Read(pgno, &committed)) return nullptr;
  auto copy = std::make_shared<Page>(committed->size(), Page::Unfilled{});
  std::memcpy(copy->data(), committed->data(), committed->size());
  uint8_t* data = copy->data();
  spill_->Changed(copy->size(), 1);
  Changed c;
  c.page = std::move(copy);
  c.tick = spill_->Tick();
  overlay_.emplace(pgno, std::move(c));
  ++local_generation_;
  return data;
}

std::vector<uint32_t> TaskFile::ChangedPages() const {
  std::vector<uint32_t> pages;
  pages.reserve(overlay_.size());
  for (const auto& [pgno, c] : overlay_) pages.push_back(pgno);
  std::sort(pages.begin(), pages.end());
  return pages;
}

PagePtr TaskFile::ChangedPage(uint32_t pgno, bool keep) {
  auto it = overlay_.find(pgno);
  if (it == overlay_.end()) return nullptr;
  Changed& c = it->second;
  if (c.page) return c.page;
  if (keep) return Load(&c) ? c.page : nullptr;
  // This copy stays out of the overlay, so the budget is not charged for it.
  auto page = std::make_shared<Page>(page_size(), Page::Unfilled{});
  return spill_->Read(c.spilled_at, page->data(), page->size()) ? page : nullptr;
}

bool TaskFile::resident(uint32_t pgno) const {
  auto it = overlay_.find(pgno);
  return it != overlay_.end() && it->second.page != nullptr;
}

void TaskFile::Discard() {
  int64_t bytes = 0;
  for (const auto& [pgno, c] : overlay_)
    if (c.page) bytes += c.page->size();
  // Spilled pages count here but not in bytes: three changed pages of 4096 bytes, one of them
  // spilled, give -8192 and -3.
  const auto pages = static_cast<int64_t>(overlay_.size());
  overlay_.clear();
  ++local_generation_;
  if (pages != 0) spill_->Changed(-bytes, -pages);
}

void TaskFile::AddCandidates(std::vector<Candidate>* out) {
  for (const auto& [pgno, c] : overlay_)
    if (c.page && c.page.use_count() == 1) out->push_back({c.tick, this, pgno});
}

// A use count of 1 means only the overlay holds the page. Evicting one that a caller still holds
// would lose what the caller writes to it afterwards.
bool TaskFile::Evict(uint32_t pgno) {
  auto it = overlay_.find(pgno);
  if (it == overlay_.end() || !it->second.page || it->second.page.use_count() != 1) return false;
  Changed& c = it->second;
  const uint32_t size = c.page->size();
  if (!c.spill_current) {
    // A place is reserved once and reused by later evictions of the same page.
    if (c.spilled_at == kNoPlace && !spill_->Reserve(size, &c.spilled_at)) return false;
    if (!spill_->Write(c.spilled_at, c.page->data(), size)) return false;
    c.spill_current = true;
  }
  c.page.reset();
  spill_->Changed(-static_cast<int64_t>(size), 0);
  return true;
}

}  // namespace qel::storage
