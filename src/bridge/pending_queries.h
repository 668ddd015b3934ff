// The page queries of one browser that wait for the host's answer, keyed by the router's query
// id. Any thread: lookups run in parallel, additions and releases one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bridge/query_budget.h"
#include "bridge/reader_writer_lock.h"
#include "bridge/request_query.h"
#include "bridge/response_route.h"

namespace dz {

namespace bridge {

class PendingQueries {
 public:
  // The bytes the requests of one browser may hold while they wait (see query_budget.h): room
  // for the longest request a page can send, and for many ordinary ones.
  static constexpr size_t kBudgetBytes = 64u * 1024 * 1024;

  explicit PendingQueries(size_t budget_bytes = kBudgetBytes) : budget_(budget_bytes) {}
  PendingQueries(const PendingQueries&) = delete;
  PendingQueries& operator=(const PendingQueries&) = delete;
  // Drops every entry without a message to the page. The response function stops first: it
  // does nothing from then on, and calls already in it have returned.
  ~PendingQueries() = default;

  // Stores a new query under its id; an entry already stored there is replaced, not cancelled.
  // Null, and nothing stored, when the request would pass the budget.
  std::shared_ptr<RequestQuery> AddQuery(int64_t query_id,
                                         CefRefPtr<RequestQuery::Callback> callback,
                                         bool persistent,
                                         std::string request);
  // Whether a request of |request_bytes| (UTF-8) would fit in the budget now.
  bool HasRoomFor(size_t request_bytes) const { return budget_.HasRoomFor(request_bytes); }
  const QueryBudget& budget() const { return budget_; }
  // The entry, or null. The caller may keep using it after another thread removed it.
  std::shared_ptr<RequestQuery> FindQuery(int64_t query_id) const;
  // Removes the entry and cancels it (a subscription is told "unsubscribe..."). Unknown ids do
  // nothing. The page is told after the table's lock is released.
  void ReleaseQuery(int64_t query_id);

  size_t size() const;

  // The function through which the host answers these queries, bound to target(context, ...)
  // by the first call (see ResponseRoute). Any thread.
  DZ_ResponseFunction ResponseFunction(void* context, ResponseRoute::Target target) const {
    return route_.Function(context, target);
  }

 private:
  QueryBudget budget_;
  mutable ReaderWriterLock lock_;
  std::map<int64_t, std::shared_ptr<RequestQuery>> queries_;
  // Last, so that it is destroyed first: no answer runs while the table goes away.
  mutable ResponseRoute route_;
};

}  // namespace bridge

}  // namespace dz
