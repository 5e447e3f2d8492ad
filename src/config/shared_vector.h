#pragma once
// A list whose copies share one immutable body until one of them is changed: copying the
// settings record for the writer thread costs a pointer per list instead of every element.
//
// Readers see only a const list. Every change goes through mutate(), which first gives this
// copy a body of its own when another copy (possibly the writer thread's) still holds the
// current one: a shared body is never changed in place, so a thread reading it needs no lock.
// Copies are made and changed on one thread at a time; only the bodies cross threads.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "json/codec.h"

namespace vm {

template <class T>
class SharedVector {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = size_t;

  SharedVector() = default;
  SharedVector(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: a list stands for its items
  SharedVector(std::initializer_list<T> items) : SharedVector(std::vector<T>(items)) {}
  template <class It>
  SharedVector(It first, It last) : SharedVector(std::vector<T>(first, last)) {}

  SharedVector& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedVector& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  const std::vector<T>& get() const { return body_ ? *body_ : no_items(); }
  operator const std::vector<T>&() const { return get(); }  // NOLINT: read where a list is read

  // The list to change: this copy's own from here on.
  std::vector<T>& mutate() {
    if (!body_) {
      body_ = std::make_shared<std::vector<T>>();
    } else if (body_.use_count() > 1) {
      body_ = std::make_shared<std::vector<T>>(*body_);
    } else {
      // The last other holder let go on its own thread (a release): what it read comes
      // before what this thread now writes.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *body_;
  }

  // Whether two copies still share one body (for tests).
  bool shares_with(const SharedVector& other) const { return body_ && body_ == other.body_; }

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  const_iterator cbegin() const { return get().begin(); }
  const_iterator cend() const { return get().end(); }
  auto rbegin() const { return get().rbegin(); }
  auto rend() const { return get().rend(); }
  size_t size() const { return body_ ? body_->size() : 0; }
  bool empty() const { return !body_ || body_->empty(); }
  const T& operator[](size_t i) const { return (*body_)[i]; }
  const T& at(size_t i) const { return get().at(i); }
  const T& front() const { return body_->front(); }
  const T& back() const { return body_->back(); }

  // The common changes, each through mutate(). A position is taken as its index first: the
  // body it points into may be replaced by this copy's own.
  void clear() { body_.reset(); }
  void push_back(T item) { mutate().push_back(std::move(item)); }
  void insert(const_iterator pos, T item) {
    const auto i = pos - begin();
    auto& items = mutate();
    items.insert(items.begin() + i, std::move(item));
  }
  void erase(const_iterator first, const_iterator last) {
    const auto i = first - begin(), n = last - first;
    auto& items = mutate();
    items.erase(items.begin() + i, items.begin() + i + n);
  }
  void erase(const_iterator pos) { erase(pos, pos + 1); }
  void resize(size_t n) {
    if (n != size()) mutate().resize(n);
  }

  bool operator==(const SharedVector& other) const { return body_ == other.body_ || get() == other.get(); }
  bool operator==(const std::vector<T>& other) const { return get() == other; }

 private:
  void assign(std::vector<T>&& items) {
    if (items.empty())
      body_.reset();
    else
      body_ = std::make_shared<std::vector<T>>(std::move(items));
  }
  // Never destroyed: a detached worker may read an empty list while the process ends.
  static const std::vector<T>& no_items() {
    static const auto* e = new std::vector<T>();
    return *e;
  }

  // Non-const so that mutate() can change a body this copy alone holds; shared bodies are
  // only read.
  std::shared_ptr<std::vector<T>> body_;
};

}  // namespace vm

// Read and written exactly as a std::vector.
template <class T>
struct vm::json::Codec<vm::SharedVector<T>> {
  static Status<> read(Reader& r, vm::SharedVector<T>& out) {
    std::vector<T> items;
    if (auto st = Codec<std::vector<T>>::read(r, items); !st) return st;
    out = std::move(items);
    return ok_status();
  }
  static void write(Writer& w, const vm::SharedVector<T>& v) { Codec<std::vector<T>>::write(w, v.get()); }
};
