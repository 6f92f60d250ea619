#include "storage/Journal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "storage/Bytes.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {

constexpr char kJournalMagic[8] = {'Q', 'E', 'L', 'J', 'R', 'N', 'L', '3'};
// Journals of the build before records were numbered, still read.
constexpr char kJournalMagicUnnumbered[8] = {'Q', 'E', 'L', 'J', 'R', 'N', 'L', '2'};
constexpr uint32_t kTxMagic = 0x58544A51;     // "QJTX"
constexpr uint32_t kTxEndMagic = 0x4B4F4A51;  // "QJOK"
constexpr uint32_t kTxHead = 20;
constexpr uint32_t kTxHeadUnnumbered = 12;
constexpr uint32_t kTxTail = 8;
// The journal grows in steps of this many bytes of written zeros, so that
// a commit's sync seldom has the file's size to write as well.
constexpr uint64_t kGrowStep = 1 << 20;
constexpr const char* kSuffix = ".qjl";

uint32_t Crc(const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n))); }

void Append32(std::vector<uint8_t>& b, uint32_t v) {
  size_t at = b.size();
  b.resize(at + 4);
  Put32(b.data() + at, v);
}

}  // namespace

JournalRecordBuilder::JournalRecordBuilder() { buf_.resize(kTxHead); }

void JournalRecordBuilder::AddFile(const std::string& path, uint64_t counter, uint32_t extents) {
  size_t at = buf_.size();
  buf_.resize(at + 16 + path.size());
  Put16(buf_.data() + at, static_cast<uint16_t>(path.size()));
  Put16(buf_.data() + at + 2, 0);
  Put64(buf_.data() + at + 4, counter);
  Put32(buf_.data() + at + 12, extents);
  std::memcpy(buf_.data() + at + 16, path.data(), path.size());
  ++files_;
  if (open_ && buf_.size() >= chunk_) Stream();
}

void JournalRecordBuilder::AddExtent(uint64_t offset, const uint8_t* bytes, uint32_t len) {
  size_t at = buf_.size();
  buf_.resize(at + 12 + len);
  Put64(buf_.data() + at, offset);
  Put32(buf_.data() + at + 8, len);
  std::memcpy(buf_.data() + at + 12, bytes, len);
  if (open_ && buf_.size() >= chunk_) Stream();
}

void JournalRecordBuilder::Stream() {
  // The head stays zeros until Append: a torn record to every reader.
  const size_t skip = written_ == 0 ? kTxHead : 0;
  if (written_ == 0) std::memset(buf_.data(), 0, kTxHead);
  crc_ = static_cast<uint32_t>(crc32(crc_, buf_.data() + skip, static_cast<uInt>(buf_.size() - skip)));
  if (!sink_ && !failed_) sink_ = open_();
  if (!sink_ || !sink_->file_->WriteAt(sink_->size_ + written_, buf_.data(), buf_.size())) failed_ = true;
  written_ += buf_.size();
  buf_.clear();
}

const std::vector<uint8_t>& JournalRecordBuilder::Finish(uint64_t number) {
  Put32(buf_.data(), kTxMagic);
  Put32(buf_.data() + 4, static_cast<uint32_t>(buf_.size() + kTxTail));
  Put32(buf_.data() + 8, files_);
  Put64(buf_.data() + 12, number);
  uint32_t crc = Crc(buf_.data(), buf_.size());
  Append32(buf_, crc);
  Append32(buf_, kTxEndMagic);
  return buf_;
}

Journal::~Journal() = default;

std::unique_ptr<Journal> Journal::Create(const std::string& dir, const std::string& owner) {
  static std::atomic<uint32_t> serial{0};
  StorageEnv* env = ActiveEnv();
  env->MakeDirs(dir);
  std::unique_ptr<Journal> j(new Journal);
  for (int attempt = 0; attempt < 1000 && !j->file_; ++attempt) {
    j->path_ = dir + std::to_string(::getpid()) + "-" + std::to_string(++serial) + kSuffix;
    if (env->Exists(j->path_)) continue;
    j->file_ = env->Open(j->path_, true);
  }
  if (!j->file_ || !j->file_->TryLock(0, 1, F_WRLCK)) return nullptr;
  std::vector<uint8_t> h(16);
  std::memcpy(h.data(), kJournalMagic, 8);
  h.insert(h.end(), owner.begin(), owner.end());
  Put32(h.data() + 8, static_cast<uint32_t>(h.size()));
  Put32(h.data() + 12, Crc(h.data() + 16, h.size() - 16));
  // The header needs no sync of its own: the first record's sync covers it.
  if (!j->file_->Truncate(0) || !j->file_->WriteAt(0, h.data(), h.size()) || !env->SyncDir(dir)) {
    j->Remove();
    return nullptr;
  }
  j->header_size_ = j->size_ = j->allocated_ = h.size();
  return j;
}

// Zeros from the end of the record that is being appended (it may have
// streamed past the old end already) to the next step; the record's sync
// makes them durable with it.
bool Journal::Reserve(uint64_t end) {
  if (end <= allocated_) return true;
  const uint64_t grown = (end + kGrowStep - 1) / kGrowStep * kGrowStep;
  static const std::vector<uint8_t> zeros(64 << 10, 0);
  for (uint64_t at = end; at < grown; at += zeros.size())
    if (!file_->WriteAt(at, zeros.data(), std::min<uint64_t>(zeros.size(), grown - at))) return false;
  allocated_ = grown;
  return true;
}

int Journal::Fail() {
  file_->Truncate(size_);
  allocated_ = size_;
  return kRdmIoError;
}

int Journal::Append(const std::vector<uint8_t>& record) {
  if (Reserve(size_ + record.size()) && file_->WriteAt(size_, record.data(), record.size()) &&
      file_->Sync()) {
    size_ += record.size();
    ++next_number_;
    return kRdmOk;
  }
  return Fail();
}

int Journal::Append(JournalRecordBuilder* rec) {
  if (!rec->streamed()) return Append(rec->Finish(next_number_));
  const uint64_t len = rec->written_ + rec->buf_.size() + kTxTail;
  if (len > UINT32_MAX || rec->failed_) {
    Fail();
    return rec->failed_ ? kRdmIoError : kRdmTooLarge;
  }
  uint8_t head[kTxHead];
  Put32(head, kTxMagic);
  Put32(head + 4, static_cast<uint32_t>(len));
  Put32(head + 8, rec->files_);
  Put64(head + 12, next_number_);
  std::vector<uint8_t>& rest = rec->buf_;
  uint32_t crc = static_cast<uint32_t>(crc32(rec->crc_, rest.data(), static_cast<uInt>(rest.size())));
  crc = static_cast<uint32_t>(
      crc32_combine(Crc(head, kTxHead), crc, static_cast<z_off_t>(len - kTxHead - kTxTail)));
  Append32(rest, crc);
  Append32(rest, kTxEndMagic);
  if (Reserve(size_ + len) && file_->WriteAt(size_ + rec->written_, rest.data(), rest.size()) &&
      file_->WriteAt(size_, head, kTxHead) && file_->Sync()) {
    size_ += len;
    ++next_number_;
    return kRdmOk;
  }
  return Fail();
}

// The streamed bytes lie past the end behind a head of zeros, which no
// reader takes for a record; only what passed the zeros of the last step
// goes, so that the step stays whole.
bool Journal::DropTail() {
  uint64_t size = 0;
  if (!file_->Size(&size)) return false;
  return size <= allocated_ || file_->Truncate(allocated_);
}

// The records stay in the file, behind a first record whose magic is gone:
// a reader stops there, and the next record, which is written over it,
// carries the next number, so none of the old ones behind it is taken up
// again. Not synced, as a truncation was not: records that come back after
// a power loss were all durable in their files (their counters are at or
// below the files' synced counters), and a replay passes them over.
int Journal::Reset() {
  const uint8_t zero[4] = {};
  if (!file_->WriteAt(header_size_, zero, sizeof zero)) return kRdmIoError;
  size_ = header_size_;
  return kRdmOk;
}

void Journal::Remove() {
  if (file_) {
    file_.reset();
    ActiveEnv()->Remove(path_);
  }
}

std::vector<std::string> Journal::Find(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : ActiveEnv()->List(dir))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, kSuffix) == 0) found.push_back(dir + n);
  return found;
}

bool Journal::Decode(const uint8_t* data, size_t len, JournalTransaction* tx, bool numbered) {
  const uint32_t head = numbered ? kTxHead : kTxHeadUnnumbered;
  if (len < head + kTxTail || Get32(data) != kTxMagic || Get32(data + 4) != len) return false;
  if (Get32(data + len - 4) != kTxEndMagic || Get32(data + len - 8) != Crc(data, len - 8)) return false;
  uint32_t files = Get32(data + 8);
  tx->number = numbered ? Get64(data + 12) : 0;
  size_t at = head, end = len - kTxTail;
  tx->files.clear();
  for (uint32_t f = 0; f < files; ++f) {
    if (at + 16 > end) return false;
    JournalFileChange change;
    uint16_t pathLen = Get16(data + at);
    change.counter = Get64(data + at + 4);
    uint32_t extents = Get32(data + at + 12);
    at += 16;
    if (pathLen > end - at) return false;
    change.path.assign(reinterpret_cast<const char*>(data + at), pathLen);
    at += pathLen;
    for (uint32_t e = 0; e < extents; ++e) {
      if (at + 12 > end) return false;
      JournalExtent x;
      x.offset = Get64(data + at);
      uint32_t n = Get32(data + at + 8);
      at += 12;
      if (n > end - at) return false;
      x.bytes.assign(data + at, data + at + n);
      at += n;
      change.extents.push_back(std::move(x));
    }
    tx->files.push_back(std::move(change));
  }
  return at == end;
}

bool Journal::Read(const std::string& path, std::vector<JournalTransaction>* txs, bool* ownerAlive,
                   bool deadOnly) {
  txs->clear();
  *ownerAlive = true;
  auto f = ActiveEnv()->Open(path, false);
  if (!f) return false;
  *ownerAlive = !f->TryLock(0, 1, F_WRLCK);
  if (*ownerAlive && deadOnly) return true;
  // A live owner may append meanwhile; what it appends is checked by the
  // record CRC like any torn tail.
  uint64_t size = 0;
  if (!f->Size(&size) || size < 16) return false;
  std::vector<uint8_t> all(size);
  size_t got = 0;
  if (!f->ReadAt(0, all.data(), size, &got)) return false;
  size = got;
  uint32_t h = size >= 16 ? Get32(all.data() + 8) : 0;
  const bool numbered = size >= 16 && std::memcmp(all.data(), kJournalMagic, 8) == 0;
  if (size < 16 || (!numbered && std::memcmp(all.data(), kJournalMagicUnnumbered, 8) != 0) || h < 16 ||
      h > size || Get32(all.data() + 12) != Crc(all.data() + 16, h - 16))
    return false;
  // Records follow each other with rising numbers; one out of turn is left
  // from before a reset (Reset), and reading stops there too.
  for (size_t at = h; at + kTxHeadUnnumbered + kTxTail <= size;) {
    uint32_t len = Get32(all.data() + at + 4);
    if (len > size - at) break;
    JournalTransaction tx;
    if (!Decode(all.data() + at, len, &tx, numbered)) break;
    if (numbered && !txs->empty() && tx.number != txs->back().number + 1) break;
    txs->push_back(std::move(tx));
    at += len;
  }
  if (!*ownerAlive) f->TryLock(0, 1, F_UNLCK);
  return true;
}

bool Journal::CreatorGone(const std::string& path) {
  size_t slash = path.rfind('/');
  const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  char* end = nullptr;
  long pid = std::strtol(name, &end, 10);
  if (end == name || *end != '-' || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace qel::storage
