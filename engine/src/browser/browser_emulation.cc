/*
 * Turns a window size and zoom factor into a device metrics override and keeps the page in step
 * with the newest values. Update stores the wanted state, and Send compares it with what was last
 * sent and issues at most one command at a time. The response handler calls Send again, so changes
 * made meanwhile collapse into one further command. Refusals go through a delayed task before the
 * same path resumes.
 */
#include "src/browser/browser_emulation.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

constexpr double kMinZoomFactor = 0.25;
constexpr double kMaxZoomFactor = 5.0;
// A refused change is sent again after this long, at most this many times in a row.
constexpr int64_t kRefusedRetryMs = 100;
constexpr int kMaxRefusals = 5;
// Chromium's "server error" code: the page is not ready for it (e.g. "Not attached to an active
// page" while a navigation swaps its renderer).
constexpr int kServerErrorCode = -32000;

}  // namespace

// NaN and infinities become level 0, which is factor 1.
double ClampZoomLevel(double level) {
  if (!std::isfinite(level))
    return 0.0;
  // A level is the base 1.2 logarithm of its factor, so the limits are about -7.6 and 8.83; level
  // 10 is cut to 8.83 and gives factor 5.
  const double min_level = std::log(kMinZoomFactor) / std::log(1.2);
  const double max_level = std::log(kMaxZoomFactor) / std::log(1.2);
  return std::min(std::max(level, min_level), max_level);
}

double ZoomFactorForLevel(double level) {
  return std::pow(1.2, ClampZoomLevel(level));
}

ViewportEmulation::ViewportEmulation(std::shared_ptr<DevToolsConnection> connection,
                                     std::string session_id)
    : connection_(std::move(connection)), session_id_(std::move(session_id)) {}

// A client width of 1000 at factor 1.25 gives 800 CSS pixels.
void ViewportEmulation::CssSizeFor(int width,
                                   int height,
                                   double zoom_factor,
                                   int* css_width,
                                   int* css_height) {
  // Zero would switch the override off: a page always gets at least one CSS pixel.
  *css_width = std::max(1, static_cast<int>(std::lround(width / zoom_factor)));
  *css_height = std::max(1, static_cast<int>(std::lround(height / zoom_factor)));
}

Json ViewportEmulation::MetricsFor(int width, int height, double zoom_factor) {
  int css_width = 0;
  int css_height = 0;
  CssSizeFor(width, height, zoom_factor, &css_width, &css_height);
  return Json{{"width", css_width},
              {"height", css_height},
              {"deviceScaleFactor", zoom_factor},
              {"mobile", false},
              {"screenWidth", std::max(1, GetSystemMetrics(SM_CXSCREEN))},
              {"screenHeight", std::max(1, GetSystemMetrics(SM_CYSCREEN))}};
}

void ViewportEmulation::Update(int width, int height, double zoom_factor) {
  // The retry allowance belongs to one set of values; repeating the same values does not renew it.
  if (width != width_ || height != height_ || zoom_factor != factor_)
    refusals_ = 0;  // a new change
  width_ = width;
  height_ = height;
  factor_ = zoom_factor;
  if (!in_flight_)
    Send();
}

void ViewportEmulation::Reset() {
  // A command still on its way is not cancelled. When it succeeds, its handler finds this flag
  // cleared and sends the values again.
  has_sent_ = false;
}

void ViewportEmulation::Send() {
  // This test ends the cycle of response and Send once nothing new is waiting.
  if (has_sent_ && width_ == sent_width_ && height_ == sent_height_ && factor_ == sent_factor_)
    return;
  sent_width_ = width_;
  sent_height_ = height_;
  sent_factor_ = factor_;
  has_sent_ = true;
  in_flight_ = true;
  int css_width = 0;
  int css_height = 0;
  CssSizeFor(width_, height_, factor_, &css_width, &css_height);
  // The handler may run after this object is gone, so it checks this weak pointer before touching
  // any member.
  std::weak_ptr<bool> alive = alive_;
  connection_->SendCommand(
      "Emulation.setDeviceMetricsOverride", MetricsFor(width_, height_, factor_), session_id_,
      CallbackThread::kUI, [this, alive, css_width, css_height](DevToolsResponse response) {
        // Logging comes before the lifetime check because it uses the response alone.
        if (!response.ok())
          LogDebug(response.Describe("Emulation.setDeviceMetricsOverride"));
        if (alive.expired())
          return;
        if (response.ok()) {
          refusals_ = 0;
          if (applied_)
            applied_(css_width, css_height);
        } else if (response.status == DevToolsResponse::Status::kProtocolError &&
                   response.error_code == kServerErrorCode && refusals_ < kMaxRefusals) {
          // Not applied: the newest change goes (again) a little later.
          ++refusals_;
          // Without this, the retry would take the refused values as already sent and do nothing.
          // in_flight_ stays true during the wait, so an Update then only stores its values for
          // the retry to pick up.
          has_sent_ = false;
          const bool posted = CefPostDelayedTask(TID_UI, CefCreateClosureTask([this, alive] {
                                                   if (alive.expired())
                                                     return;
                                                   in_flight_ = false;
                                                   Send();
                                                 }),
                                                 kRefusedRetryMs);
          if (!posted)
            in_flight_ = false;  // the UI thread is ending
          return;
        }
        // Other errors, and a refusal after the fifth retry, also end here: the values still count
        // as sent, so Send issues a command only if they have changed since or Reset was called.
        in_flight_ = false;
        Send();
      });
}

}  // namespace dzengine
