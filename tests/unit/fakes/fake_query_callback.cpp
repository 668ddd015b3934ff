/*
 * Records the answers given to one query and works out which of them the page would see. Success
 * and Failure both build a QueryAnswer and pass it to Add, which logs it and delivers it unless
 * the query has ended.
 */
#include "fake_query_callback.h"

namespace fakes {

std::vector<QueryAnswer> FakeQueryCallback::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<QueryAnswer> FakeQueryCallback::delivered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delivered_;
}

void FakeQueryCallback::CancelByRouter() {
  std::lock_guard<std::mutex> guard(lock_);
  ended_ = true;
}

void FakeQueryCallback::set_on_call(std::function<void(const QueryAnswer&)> on_call) {
  std::lock_guard<std::mutex> guard(lock_);
  on_call_ = std::move(on_call);
}

void FakeQueryCallback::Success(const CefString& response) {
  QueryAnswer answer;
  answer.success = true;
  answer.text = response.ToWString();
  Add(answer);
}

void FakeQueryCallback::Failure(int error_code, const CefString& error_message) {
  QueryAnswer answer;
  answer.success = false;
  answer.code = error_code;
  answer.text = error_message.ToWString();
  Add(answer);
}

void FakeQueryCallback::Add(QueryAnswer answer) {
  answer.thread_id = GetCurrentThreadId();
  std::function<void(const QueryAnswer&)> on_call;
  {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(answer);
    if (!ended_) {
      delivered_.push_back(answer);
      // A persistent query given success, failure, success logs three calls and delivers two; a
      // one-shot query delivers just its first answer.
      if (!answer.success || !persistent_)
        ended_ = true;
    }
    // Copied under the lock and called after it, so the hook may use this object's getters.
    on_call = on_call_;
  }
  if (on_call)
    on_call(answer);
}

}  // namespace fakes
