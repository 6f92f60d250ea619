// NoDestructor<T>: a T that is built on first use and never destroyed.
//
// The library's shut-down runs from its destructor, which at process exit
// comes after the exit handlers that destroy static objects. An object that
// shut-down or a host's exit handler may still reach is kept in one of
// these, so that it is never found half destroyed. Hold no heap memory in
// one after the library is unloaded: keep such objects empty when idle.
#pragma once

#include <new>
#include <utility>

namespace qel {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (bytes_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(bytes_)); }
  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(bytes_)); }

 private:
  alignas(T) unsigned char bytes_[sizeof(T)];
};

}  // namespace qel
