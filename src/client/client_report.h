// How the client handler hands a report to its delegate on the home thread. Private to the
// handler's source files.
#pragma once

#include <utility>

#include "client/client_handler.h"
#include "threading/thread_checks.h"

namespace dz {

template <class Report>
void ClientHandler::ReportToDelegate(Report&& report) {
  if (GetCurrentThreadId() == home_thread_id_) {
    if (CefRefPtr<Delegate> delegate = AcquireDelegate())
      report(*delegate);
    return;
  }
  // Engine thread -> home thread. The task keeps this handler and the delegate alive until it
  // has run; the delegate is looked up again there.
  CefRefPtr<Delegate> keep_alive = AcquireDelegate();
  AsyncPost(CefRefPtr<ClientHandler>(this),
            [keep_alive, report = std::forward<Report>(report)](ClientHandler* self) mutable {
              DZ_DCHECK_ON_HOME_THREAD(self->home_thread_id_);
              if (CefRefPtr<Delegate> delegate = self->AcquireDelegate())
                report(*delegate);
            });
}

}  // namespace dz
