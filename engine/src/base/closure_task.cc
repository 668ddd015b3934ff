// CefCreateClosureTask: a CefTask that runs a callable once.
#include <utility>

#include "include/wrapper/cef_closure_task.h"

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}

  void Execute() override {
    // The callable (and whatever it holds) is released as soon as it has run.
    std::function<void()> closure = std::move(closure_);
    closure_ = nullptr;
    if (closure)
      closure();
  }

 private:
  std::function<void()> closure_;

  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) {
  CefRefPtr<ClosureTask> task(new ClosureTask(std::move(closure)));
  return task.get();
}
