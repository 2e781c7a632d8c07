#pragma once
// A weak reference to an object owned by a std::shared_ptr, handed out by the
// object itself.

#include <memory>

namespace marl::base::algorithm {

template <typename T>
class EnableWeakFromThis : public std::enable_shared_from_this<T> {
 public:
  std::weak_ptr<T> GetWeakPtr() { return this->weak_from_this(); }
  std::weak_ptr<const T> GetWeakPtr() const { return this->weak_from_this(); }

 protected:
  EnableWeakFromThis() = default;
  ~EnableWeakFromThis() = default;
};

}  // namespace marl::base::algorithm
