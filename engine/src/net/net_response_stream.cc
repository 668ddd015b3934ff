#include "src/net/net_response_stream.h"

#include <chrono>
#include <utility>

namespace dzengine {

ResponseStream::ResponseStream(std::string head,
                               bool chunked,
                               std::function<void()> on_drained,
                               std::function<void(bool)> on_done)
    : head_(std::move(head)),
      chunked_(chunked),
      on_drained_(std::move(on_drained)),
      on_done_(std::move(on_done)) {}

bool ResponseStream::Push(std::string data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || aborted_ || done_)
    return true;
  if (!data.empty()) {
    queued_ += data.size();
    queue_.push_back(std::move(data));
    cv_.notify_all();
  }
  if (queued_ >= kHighWater) {
    wants_drain_ = true;
    return false;
  }
  return true;
}

void ResponseStream::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  cv_.notify_all();
}

void ResponseStream::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  aborted_ = true;
  cv_.notify_all();
}

ResponseStream::Next ResponseStream::Take(std::vector<std::string>* pieces,
                                          size_t max_bytes,
                                          unsigned timeout_ms) {
  pieces->clear();
  std::function<void()> drained;
  Next next = Next::kTimeout;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return aborted_ || finished_ || !queue_.empty(); });
    if (aborted_) {
      next = Next::kAborted;
    } else if (!queue_.empty()) {
      size_t taken = 0;
      while (!queue_.empty() && (pieces->empty() || taken < max_bytes)) {
        taken += queue_.front().size();
        pieces->push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      queued_ -= taken;
      if (wants_drain_ && queued_ < kLowWater) {
        wants_drain_ = false;
        drained = on_drained_;
      }
      next = Next::kData;
    } else if (finished_) {
      next = Next::kFinished;
    }
  }
  if (drained)
    drained();
  return next;
}

void ResponseStream::Done(bool completed) {
  std::function<void(bool)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_)
      return;
    done_ = true;
    done = std::move(on_done_);
    on_drained_ = nullptr;
    queue_.clear();
    queued_ = 0;
  }
  if (done)
    done(completed);
}

}  // namespace dzengine
