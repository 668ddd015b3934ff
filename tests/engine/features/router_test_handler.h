// A message-router handler for the tests: records every query and cancellation and lets the
// test decide whether it takes a query.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/cef_task.h"
#include "include/wrapper/cef_message_router.h"

namespace features_test {

struct QueryRecord {
  int64_t id = 0;
  std::string request;
  std::string method;  // "method" of the request, when it is JSON
  bool persistent = false;
  int64_t frame_id = 0;
  bool frame_is_main = false;
  bool on_ui_thread = false;
  CefRefPtr<CefMessageRouterBrowserSide::Callback> callback;
};

class TestRouterHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // Whether the handler takes a query (default: every one).
  std::function<bool(const QueryRecord&)> decide;
  // Answers every "external._OnDOMContentLoaded" query at once, as the library does.
  bool answer_loaded = true;

  bool OnQuery(CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefFrame> frame,
               int64_t query_id,
               const CefString& request,
               bool persistent,
               CefRefPtr<Callback> callback) override {
    QueryRecord record;
    record.id = query_id;
    record.request = request.ToString();
    nlohmann::json json = nlohmann::json::parse(record.request, nullptr, false);
    if (json.is_object() && json.contains("method") && json["method"].is_string())
      record.method = json["method"].get<std::string>();
    record.persistent = persistent;
    record.frame_id = frame ? frame->GetIdentifier() : 0;
    record.frame_is_main = frame && frame->IsMain();
    record.on_ui_thread = CefCurrentlyOn(TID_UI);
    record.callback = callback;
    const bool take = decide ? decide(record) : true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queries_.push_back(record);
    }
    if (take && answer_loaded && record.method == "external._OnDOMContentLoaded")
      callback->Success("");
    return take;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame,
                       int64_t query_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_.push_back(query_id);
    canceled_on_ui_ = canceled_on_ui_ && CefCurrentlyOn(TID_UI);
  }

  // The queries whose method is |method| (all when empty), in arrival order.
  std::vector<QueryRecord> Queries(const std::string& method = std::string()) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QueryRecord> out;
    for (const auto& query : queries_) {
      if (method.empty() || query.method == method)
        out.push_back(query);
    }
    return out;
  }
  std::vector<int64_t> Canceled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceled_;
  }
  bool WasCanceled(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto canceled : canceled_) {
      if (canceled == id)
        return true;
    }
    return false;
  }
  bool canceled_on_ui() {
    std::lock_guard<std::mutex> lock(mutex_);
    return canceled_on_ui_;
  }

 private:
  std::mutex mutex_;
  std::vector<QueryRecord> queries_;
  std::vector<int64_t> canceled_;
  bool canceled_on_ui_ = true;
};

}  // namespace features_test
