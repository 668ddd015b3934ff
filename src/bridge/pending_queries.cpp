#include "bridge/pending_queries.h"

#include <shared_mutex>
#include <utility>

namespace dz {

namespace bridge {

std::shared_ptr<RequestQuery> PendingQueries::AddQuery(int64_t query_id,
                                                       CefRefPtr<RequestQuery::Callback> callback,
                                                       bool persistent,
                                                       std::string request) {
  QueryBudget::Charge charge;
  if (!budget_.Take(request.size(), &charge))
    return nullptr;
  std::shared_ptr<RequestQuery> query = RequestQuery::CreateInstance(
      query_id, callback, persistent, std::move(request), std::move(charge));
  std::shared_ptr<RequestQuery> replaced;  // released after the lock
  {
    std::unique_lock<ReaderWriterLock> guard(lock_);
    std::shared_ptr<RequestQuery>& slot = queries_[query_id];
    replaced.swap(slot);
    slot = query;
  }
  return query;
}

std::shared_ptr<RequestQuery> PendingQueries::FindQuery(int64_t query_id) const {
  std::shared_lock<ReaderWriterLock> guard(lock_);
  auto it = queries_.find(query_id);
  return it == queries_.end() ? nullptr : it->second;
}

void PendingQueries::ReleaseQuery(int64_t query_id) {
  std::shared_ptr<RequestQuery> released;
  {
    std::unique_lock<ReaderWriterLock> guard(lock_);
    auto it = queries_.find(query_id);
    if (it == queries_.end())
      return;
    // Taken and erased under one exclusive lock, so of two threads releasing the same id only one
    // reaches Cancel.
    released = std::move(it->second);
    queries_.erase(it);
  }
  // Not under the lock: the router may be called back into from here.
  released->Cancel();
}

size_t PendingQueries::size() const {
  std::shared_lock<ReaderWriterLock> guard(lock_);
  return queries_.size();
}

}  // namespace bridge

}  // namespace dz
