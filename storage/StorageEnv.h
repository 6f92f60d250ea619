// The storage engine's only door to the file system. Every read, write, sync
// and directory call of the engine goes through a StorageEnv, so that tests
// can put in one that fails chosen calls or forgets what was never synced.
//
// A StorageFile may be used from several threads at once (positional I/O
// only). StorageEnv methods are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::storage {

class StorageFile {
 public:
  virtual ~StorageFile() = default;
  // Both return false on an I/O error. ReadAt reads short only at the end of
  // the file; *got receives the bytes read.
  virtual bool ReadAt(uint64_t offset, void* buf, size_t len, size_t* got) = 0;
  virtual bool WriteAt(uint64_t offset, const void* buf, size_t len) = 0;
  virtual bool Sync() = 0;
  virtual bool Truncate(uint64_t size) = 0;
  virtual bool Size(uint64_t* size) = 0;
  // Open-file-description byte-range lock without waiting. type is F_RDLCK,
  // F_WRLCK or F_UNLCK; false when another description holds a conflicting
  // lock (or on error).
  virtual bool TryLock(uint64_t offset, uint64_t len, int type) = 0;
};

class StorageEnv {
 public:
  virtual ~StorageEnv() = default;
  // Opens for reading and writing. With create the file (not its folders) is
  // created when missing. Null when it cannot be opened.
  virtual std::unique_ptr<StorageFile> Open(const std::string& path, bool create) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Creates every missing folder of path (a folder path ending in '/').
  virtual bool MakeDirs(const std::string& path) = 0;
  // Names of the entries of a folder; empty when it cannot be read.
  virtual std::vector<std::string> List(const std::string& dir) = 0;
  // Makes the creation or removal of entries in dir durable.
  virtual bool SyncDir(const std::string& dir) = 0;

  // The process-wide POSIX environment.
  static StorageEnv* Default();
};

// The env the engine uses: Default() unless a test replaced it.
StorageEnv* ActiveEnv();
// Test hook: route all later engine I/O through env (null restores Default()).
// Only while no database is open.
void TEST_SetEnv(StorageEnv* env);

}  // namespace qel::storage
