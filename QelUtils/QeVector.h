// QeVector: std::vector whose At throws QeVectorExcept for an index past the
// end. Same thread rules as std::vector.
#pragma once

#include <cstdint>
#include <vector>

#include "QelUtils/QelExceptBase.h"

// Thrown by QeVector::At; built from the message "Hiányzó elem!" (code -1).
class QeVectorExcept : public QelExceptBase {
 public:
  QeVectorExcept();
  QeVectorExcept(const QeVectorExcept&) = default;
  ~QeVectorExcept() override;
};

template <class T>
class QeVector : public std::vector<T> {
 public:
  using std::vector<T>::vector;

  T& At(uint32_t index) {
    if (index >= this->size()) throw QeVectorExcept();
    return (*this)[index];
  }
  const T& At(uint32_t index) const {
    if (index >= this->size()) throw QeVectorExcept();
    return (*this)[index];
  }
};
