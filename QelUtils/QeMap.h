// QeMap: std::map whose Get throws QeMapExcept for a missing key. Same
// thread rules as std::map.
#pragma once

#include <map>
#include <utility>

#include "QelUtils/QelExceptBase.h"

// Thrown by QeMap::Get: code 8 (BaseMissingObject), no message, no location.
class QeMapExcept : public QelExceptBase {
 public:
  QeMapExcept();
  QeMapExcept(const QeMapExcept&) = default;
  ~QeMapExcept() override;
};

template <class K, class V, class Compare = std::less<K>>
class QeMap : public std::map<K, V, Compare> {
 public:
  using std::map<K, V, Compare>::map;

  V& Get(const K& key) {
    auto it = this->find(key);
    if (it == this->end()) throw QeMapExcept();
    return it->second;
  }
  const V& Get(const K& key) const {
    auto it = this->find(key);
    if (it == this->end()) throw QeMapExcept();
    return it->second;
  }

  // Stores the pair when the key is absent; a present key keeps its value
  // and gives false.
  bool Insert(const K& key, const V& value) { return this->emplace(key, value).second; }
};
