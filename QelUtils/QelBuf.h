// QelBuf: an owned block of bytes of exact length with a read position.
//
// The block is malloc'ed, so a block handed out by Detach may cross the
// exported interface and be released with free (SrvFreePtr); Adopt takes a
// malloc'ed block. There is no spare capacity: every change of length
// allocates a block of exactly the new length, zero-filled, and returns the
// read position to 0. Build large buffers in few pieces, or size them once
// (SetFilled) and fill them with WriteAt.
//
// A buffer belongs to one owner; it is not safe to share between threads.
// Errors are QelExceptBaseArg with a BaseErrorCode; an allocation failure
// throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

class QelBuf;

// The read position of a QelBuf, always between 0 and the buffer's size.
class QelBufReader {
 public:
  explicit QelBufReader(const QelBuf& owner) : owner_(owner) {}
  QelBufReader(const QelBufReader&) = delete;
  QelBufReader& operator=(const QelBufReader&) = delete;

  uint32_t Position() const { return position_; }
  // A pos past the size raises 10 with pos as the argument; the position is
  // then unchanged.
  void SetPosition(uint32_t pos);
  // Moves by offset and returns the new position. Past the start: position 0,
  // or with raise error 11 (argument offset). Past the end: the size, or with
  // raise error 10 (argument offset). On an error the position is unchanged.
  uint32_t Seek(int32_t offset, bool raise);

 private:
  const QelBuf& owner_;
  uint32_t position_ = 0;
};

class QelBuf {
 public:
  QelBuf();
  QelBuf(const char* bytes, uint32_t count);
  QelBuf(uint8_t fill, uint32_t count);
  // The characters of s up to its first zero character, then one zero byte.
  explicit QelBuf(const std::string& s);
  QelBuf(const QelBuf& other);  // the bytes and the read position
  virtual ~QelBuf();

  // The other's bytes and read position.
  QelBuf& operator=(const QelBuf& other);
  QelBuf& operator=(const std::string& s);  // as Assign (s)

  void Assign(const void* bytes, uint32_t count);
  void Assign(const std::string& s);  // as the string constructor
  void SetFilled(uint8_t fill, uint32_t count);

  // Each appends into a new block of the whole new length. A null source
  // with a count above 0 raises 13; a length past 4 GiB raises 10.
  void Append(const void* bytes, uint32_t count);
  void Append(const char* s);         // the characters and the terminating zero
  void Append(const std::string& s);  // the same, up to the first zero character
  void Append(const QelBuf& other);
  void AppendFill(uint8_t fill, uint32_t count);

  // Overwrites count bytes at pos, keeping the length. When pos + count
  // passes the size: with raise error 12 (arguments size and pos), else
  // false; nothing is written.
  bool WriteAt(uint32_t pos, const void* bytes, uint32_t count, bool raise);

  void Clear();

  // Hands the block to the caller (who frees it with free) and leaves the
  // buffer empty.
  void Detach(uint8_t*& data, uint32_t& size);
  void Detach(char*& data, uint32_t& size);
  // Forgets the block without releasing it: the caller must already own it.
  void Detach();
  // Releases the current block and owns data (malloc'ed, size bytes).
  void Adopt(uint8_t* data, uint32_t size);

  const uint8_t* Data() const { return block_.data; }
  uint8_t* Data() { return block_.data; }
  uint32_t Size() const { return block_.size; }
  bool IsEmpty() const { return block_.size == 0; }

  QelBufReader& Reader() { return reader_; }
  const QelBufReader& Reader() const { return reader_; }

  friend bool operator==(const QelBuf& a, const QelBuf& b);
  // The first a.Size() bytes at bytes equal a's; a null bytes equals only
  // an empty buffer.
  static bool Equals(const QelBuf& a, const uint8_t* bytes);

 private:
  struct Block {
    uint8_t* data = nullptr;
    uint32_t size = 0;
  };

  static void CheckSource(const void* bytes, uint32_t count);
  // A new block of Size() + count bytes that starts with the current bytes
  // (none when the new length is 0).
  Block Grown(uint32_t count);
  bool Allocate(Block& block, uint32_t count);
  void Free(Block& block);
  void Reset(Block& block);
  void Take(const Block& block);

  Block block_;
  QelBufReader reader_;
};
