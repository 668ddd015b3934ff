// One page query handed to the host: its router callback (the channel back to the page), the
// request text the host received and whether it is a subscription. Shared between the pending
// table and whoever is answering it, so a query removed meanwhile stays usable for that answer.
//
// Threads: any. The router callback may be used from any thread; the counters are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/query_budget.h"
#include "include/wrapper/cef_message_router.h"

namespace dz {

class RequestQuery {
 public:
  using Callback = CefMessageRouterBrowserSide::Callback;

  // |charge| (may be empty) holds the request's bytes of its browser's budget for as long as the
  // query lives.
  static std::shared_ptr<RequestQuery> CreateInstance(
      int64_t query_id,
      CefRefPtr<Callback> callback,
      bool persistent,
      std::string request,
      bridge::QueryBudget::Charge charge = bridge::QueryBudget::Charge());

  RequestQuery(const RequestQuery&) = delete;
  RequestQuery& operator=(const RequestQuery&) = delete;

  // The host's own count; nothing in the library depends on it. Reaching 0 does nothing.
  void IncrementRef();
  void DecrementRef();
  int ref_count() const { return ref_count_.load(); }

  // Answers the page (UTF-8 texts, converted to UTF-16 for the router).
  void Success(const std::string& text);
  void Failure(int code, const std::string& message);
  // Whole milliseconds since the query was created.
  int64_t ElapsedMs() const;
  // Ends a subscription with Failure(0, "unsubscribe..."); a one-shot query gets nothing.
  void Cancel();

  int64_t query_id() const { return query_id_; }
  const std::string& request() const { return request_; }
  bool persistent() const { return persistent_; }

 private:
  RequestQuery(int64_t query_id,
               CefRefPtr<Callback> callback,
               bool persistent,
               std::string request,
               bridge::QueryBudget::Charge charge);

  std::atomic<int32_t> ref_count_{1};
  const int64_t query_id_;
  const int64_t created_;  // steady clock, nanoseconds
  const CefRefPtr<Callback> callback_;
  const std::string request_;
  const bool persistent_;
  const bridge::QueryBudget::Charge charge_;
};

}  // namespace dz
