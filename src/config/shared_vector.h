#pragma once
// A list whose copies share one immutable body until one of them is changed: copying the
// settings record for the writer thread costs a pointer per list instead of every element.
//
// Readers see only a const list. Every change goes through mutate(), which first gives this
// copy a body of its own when another copy (possibly the writer thread's) still holds the
// current one: a shared body is never changed in place, so a thread reading it needs no lock.
// Copies are made and changed on one thread at a time; only the bodies cross threads.
//
// A body counts its holders itself rather than through std::shared_ptr: a copy that finds
// itself the last holder reads the count with acquire, which pairs with the release of the
// holder that let go on another thread. That hand-over is then one that ThreadSanitizer sees
// (it does not model the fence that shared_ptr's relaxed use_count() would need).
#include <atomic>
#include <cstddef>
#include <initializer_list>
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

  SharedVector(const SharedVector& other) noexcept : body_(other.body_) {
    if (body_) body_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  SharedVector(SharedVector&& other) noexcept : body_(std::exchange(other.body_, nullptr)) {}
  SharedVector& operator=(const SharedVector& other) noexcept {
    SharedVector(other).swap(*this);
    return *this;
  }
  SharedVector& operator=(SharedVector&& other) noexcept {
    SharedVector(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedVector() { let_go(body_); }

  SharedVector& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedVector& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  const std::vector<T>& get() const { return body_ ? body_->items : no_items(); }
  operator const std::vector<T>&() const { return get(); }  // NOLINT: read where a list is read

  // The list to change: this copy's own from here on.
  std::vector<T>& mutate() {
    if (!body_) {
      body_ = new Body{};
    } else if (body_->holders.load(std::memory_order_acquire) != 1) {
      Body* own = new Body{body_->items};
      let_go(std::exchange(body_, own));
    }
    // This copy alone holds it: the acquire saw the others' releases, so whatever they read
    // of it comes before what this thread now writes.
    return body_->items;
  }

  // Whether two copies still share one body (for tests).
  bool shares_with(const SharedVector& other) const { return body_ && body_ == other.body_; }

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  const_iterator cbegin() const { return get().begin(); }
  const_iterator cend() const { return get().end(); }
  auto rbegin() const { return get().rbegin(); }
  auto rend() const { return get().rend(); }
  size_t size() const { return body_ ? body_->items.size() : 0; }
  bool empty() const { return !body_ || body_->items.empty(); }
  const T& operator[](size_t i) const { return body_->items[i]; }
  const T& at(size_t i) const { return get().at(i); }
  const T& front() const { return body_->items.front(); }
  const T& back() const { return body_->items.back(); }

  // The common changes, each through mutate(). A position is taken as its index first: the
  // body it points into may be replaced by this copy's own.
  void clear() { let_go(std::exchange(body_, nullptr)); }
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

  void swap(SharedVector& other) noexcept { std::swap(body_, other.body_); }

 private:
  struct Body {
    std::vector<T> items;
    std::atomic<size_t> holders{1};
  };

  // Release: what this copy read of the body comes before the next holder's changes; the
  // last one out (acquire too) frees it after everyone's reads.
  static void let_go(Body* body) {
    if (body && body->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
  }
  void assign(std::vector<T>&& items) {
    let_go(std::exchange(body_, items.empty() ? nullptr : new Body{std::move(items)}));
  }
  // Never destroyed: a detached worker may read an empty list while the process ends.
  static const std::vector<T>& no_items() {
    static const auto* e = new std::vector<T>();
    return *e;
  }

  // Changed in place only through mutate(), and only while this copy alone holds it; shared
  // bodies are only read.
  Body* body_ = nullptr;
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
