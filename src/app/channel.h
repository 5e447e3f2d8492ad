#pragma once
// An unbounded first-in-first-out channel with many senders and one receiver. Both ends
// share the queue, so a worker that outlives the window still sends safely (into a queue
// nobody reads).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vm {

template <class T>
class ChannelQueue {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    return v;
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelQueue<T>> q) : q_(std::move(q)) {}
  // Never blocks. A sender made empty (default) drops the value.
  void send(T value) const {
    if (q_) q_->push(std::move(value));
  }
  explicit operator bool() const { return q_ != nullptr; }

 private:
  std::shared_ptr<ChannelQueue<T>> q_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelQueue<T>> q) : q_(std::move(q)) {}
  // Never waits: the next value, or nothing when the queue is empty.
  std::optional<T> try_recv() { return q_ ? q_->try_pop() : std::nullopt; }

 private:
  std::shared_ptr<ChannelQueue<T>> q_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto q = std::make_shared<ChannelQueue<T>>();
  return {Sender<T>(q), Receiver<T>(q)};
}

}  // namespace vm
