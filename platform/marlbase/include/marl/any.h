#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace marl {
namespace detail {

// The type-erased holder base of Any: a virtual destructor, then Clone.
class PlaceHolder {
 public:
  virtual ~PlaceHolder() = default;
  virtual PlaceHolder* Clone() const = 0;
};

// Owns one T.
template <typename T>
class Holder final : public PlaceHolder {
 public:
  explicit Holder(const T& value) : held(value) {}
  explicit Holder(T&& value) : held(std::move(value)) {}
  PlaceHolder* Clone() const override { return new Holder(held); }

  T held;
};

}  // namespace detail

// A value of any copyable type, or nothing. Copying clones the held value,
// moving takes the holder over. There is no type check: a reader must know
// the stored type (Get<T> on another type is undefined behaviour).
// Not thread-safe; copies are independent.
class Any {
 public:
  Any() noexcept = default;
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Any> && !std::is_base_of_v<detail::PlaceHolder, D>>>
  Any(T&& value) : m_content(new detail::Holder<D>(std::forward<T>(value))) {}  // NOLINT: implicit by design
  Any(const Any& other) : m_content(other.m_content ? other.m_content->Clone() : nullptr) {}
  Any(Any&& other) noexcept : m_content(other.m_content) { other.m_content = nullptr; }
  ~Any() { Destroy(); }

  Any& operator=(const Any& other) {
    if (this != &other) Any(other).Swap(*this);
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    if (this != &other) {
      Destroy();
      m_content = other.m_content;
      other.m_content = nullptr;
    }
    return *this;
  }

  // Frees the held value; the Any is empty afterwards.
  void Destroy() noexcept {
    delete m_content;
    m_content = nullptr;
  }
  void Swap(Any& other) noexcept { std::swap(m_content, other.m_content); }

  explicit operator bool() const noexcept { return m_content != nullptr; }
  bool Empty() const noexcept { return m_content == nullptr; }

  detail::PlaceHolder* Content() const noexcept { return m_content; }

  // The stored T; the Any must hold a T.
  template <typename T>
  T& Get() {
    return static_cast<detail::Holder<T>*>(m_content)->held;
  }
  template <typename T>
  const T& Get() const {
    return static_cast<const detail::Holder<T>*>(m_content)->held;
  }

 private:
  detail::PlaceHolder* m_content = nullptr;
};

}  // namespace marl
