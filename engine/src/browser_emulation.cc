/*
 * Turns a window's client size and zoom into the device metrics override of one page session, with
 * at most one command under way. Update records the wanted values, Send passes them on only if
 * they differ from the last ones sent, and the reply calls Send again, so changes made meanwhile
 * collapse into one command. The state has no lock and relies on every call and reply running on
 * the UI thread.
 */
#include "src/browser_emulation.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "src/engine_log.h"

namespace dzengine {
namespace {

constexpr double kMinZoomFactor = 0.25;
constexpr double kMaxZoomFactor = 5.0;

}  // namespace

double ClampZoomLevel(double level) {
  // NaN and the infinities become level 0, which is factor 1.
  if (!std::isfinite(level))
    return 0.0;
  // Dividing by log(1.2) gives the level whose factor is the limit: about -7.6 for 0.25 and 8.83
  // for 5.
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

// A client area of 1000 x 800 at factor 1.25 gives a page of 800 x 640 CSS pixels. The factor must
// be above zero; ZoomFactorForLevel returns at least 0.25.
Json ViewportEmulation::MetricsFor(int width, int height, double zoom_factor) {
  // Zero would switch the override off: a page always gets at least one CSS pixel.
  const int css_width = std::max(1, static_cast<int>(std::lround(width / zoom_factor)));
  const int css_height = std::max(1, static_cast<int>(std::lround(height / zoom_factor)));
  return Json{{"width", css_width},
              {"height", css_height},
              {"deviceScaleFactor", zoom_factor},
              {"mobile", false},
              {"screenWidth", std::max(1, GetSystemMetrics(SM_CXSCREEN))},
              {"screenHeight", std::max(1, GetSystemMetrics(SM_CYSCREEN))}};
}

void ViewportEmulation::Update(int width, int height, double zoom_factor) {
  width_ = width;
  height_ = height;
  factor_ = zoom_factor;
  if (!in_flight_)
    Send();
}

void ViewportEmulation::Reset() {
  // in_flight_ stays as it is: if a command is still under way, its reply calls Send, which then
  // sends the current values again.
  has_sent_ = false;
}

void ViewportEmulation::Send() {
  if (has_sent_ && width_ == sent_width_ && height_ == sent_height_ && factor_ == sent_factor_)
    return;
  sent_width_ = width_;
  sent_height_ = height_;
  sent_factor_ = factor_;
  has_sent_ = true;
  in_flight_ = true;
  // alive_ is destroyed with this object, so an expired pointer tells the callback that |this| is
  // gone and its members must not be touched.
  std::weak_ptr<bool> alive = alive_;
  connection_->SendCommand("Emulation.setDeviceMetricsOverride",
                           MetricsFor(width_, height_, factor_), session_id_, CallbackThread::kUI,
                           [this, alive](DevToolsResponse response) {
                             if (!response.ok())
                               LogDebug(response.Describe("Emulation.setDeviceMetricsOverride"));
                             if (alive.expired())
                               return;
                             in_flight_ = false;
                             Send();
                           });
}

}  // namespace dzengine
