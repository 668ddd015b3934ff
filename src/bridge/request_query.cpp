#include "bridge/request_query.h"

#include <chrono>
#include <utility>

#include "common/string_convert.h"

namespace dz {

namespace {

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<RequestQuery> RequestQuery::CreateInstance(int64_t query_id,
                                                           CefRefPtr<Callback> callback,
                                                           bool persistent,
                                                           std::string request,
                                                           bridge::QueryBudget::Charge charge) {
  return std::shared_ptr<RequestQuery>(
      new RequestQuery(query_id, callback, persistent, std::move(request), std::move(charge)));
}

RequestQuery::RequestQuery(int64_t query_id,
                           CefRefPtr<Callback> callback,
                           bool persistent,
                           std::string request,
                           bridge::QueryBudget::Charge charge)
    : query_id_(query_id),
      created_(SteadyNowNs()),
      callback_(callback),
      request_(std::move(request)),
      persistent_(persistent),
      charge_(std::move(charge)) {}

void RequestQuery::IncrementRef() {
  ref_count_.fetch_add(1);
}

void RequestQuery::DecrementRef() {
  ref_count_.fetch_sub(1);
}

void RequestQuery::Success(const std::string& text) {
  if (callback_)
    callback_->Success(Utf8ToWide(text));
}

void RequestQuery::Failure(int code, const std::string& message) {
  if (callback_)
    callback_->Failure(code, Utf8ToWide(message));
}

int64_t RequestQuery::ElapsedMs() const {
  // Integer division drops the remainder: 1,999,999 ns reads as 1 ms.
  return (SteadyNowNs() - created_) / 1000000;
}

void RequestQuery::Cancel() {
  // Goes through Failure, so a query without a callback is skipped there too.
  if (persistent_)
    Failure(0, "unsubscribe...");
}

}  // namespace dz
