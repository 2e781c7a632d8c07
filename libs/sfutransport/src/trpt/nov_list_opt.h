// An ordered list of owned elements that keeps its element count beside it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>

namespace nov {

// Each change to the list goes through a method that also updates _count. Iterators give access to
// the owning pointers themselves, so moving one out through an iterator leaves a null entry that
// is still counted.
template <typename T>
class NovListOpt {
 public:
  using List = std::list<std::unique_ptr<T>>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  void PushBack(std::unique_ptr<T> aItem) {
    _list.push_back(std::move(aItem));
    ++_count;
  }
  void PushFront(std::unique_ptr<T> aItem) {
    _list.push_front(std::move(aItem));
    ++_count;
  }
  // Hands ownership to the caller; an empty list gives null and leaves the count alone.
  std::unique_ptr<T> PopFront() {
    if (_list.empty()) return nullptr;
    std::unique_ptr<T> item = std::move(_list.front());
    _list.pop_front();
    --_count;
    return item;
  }
  // Inserts before aPos; other iterators stay valid, as with any std::list.
  iterator Insert(iterator aPos, std::unique_ptr<T> aItem) {
    ++_count;
    return _list.insert(aPos, std::move(aItem));
  }
  // Destroys the element and returns the next position, for use in erase loops. aIt must not be
  // end(), or the count goes wrong too.
  iterator Erase(iterator aIt) {
    --_count;
    return _list.erase(aIt);
  }
  void Clear() {
    _list.clear();
    _count = 0;
  }
  size_t Count() const { return _count; }
  bool Empty() const { return _count == 0; }

  iterator begin() { return _list.begin(); }
  iterator end() { return _list.end(); }
  const_iterator begin() const { return _list.begin(); }
  const_iterator end() const { return _list.end(); }
  typename List::reverse_iterator rbegin() { return _list.rbegin(); }
  typename List::reverse_iterator rend() { return _list.rend(); }
  typename List::const_reverse_iterator rbegin() const { return _list.rbegin(); }
  typename List::const_reverse_iterator rend() const { return _list.rend(); }
  // Borrowed pointer, null when empty; it dangles once the element is erased.
  T* Front() const { return _list.empty() ? nullptr : _list.front().get(); }
  T* Back() const { return _list.empty() ? nullptr : _list.back().get(); }

 private:
  List _list;
  size_t _count = 0;
};

}  // namespace nov
