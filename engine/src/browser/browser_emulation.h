// The page's viewport: the browser window's client size and the zoom level, applied with
// Emulation.setDeviceMetricsOverride (a zoom factor f shows the page at f device pixels per CSS
// pixel, as the browser's own zoom does).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/devtools/devtools_connection.h"

namespace dzengine {

// The zoom factor of a zoom level (1.2^level), levels limited to factors 0.25 to 5.
double ZoomFactorForLevel(double level);
double ClampZoomLevel(double level);

// UI thread only.
class ViewportEmulation {
 public:
  ViewportEmulation(std::shared_ptr<DevToolsConnection> connection, std::string session_id);
  ViewportEmulation(const ViewportEmulation&) = delete;
  ViewportEmulation& operator=(const ViewportEmulation&) = delete;

  using AppliedCallback = std::function<void(int css_width, int css_height)>;

  // The command for a client area of |width| x |height| device pixels at |zoom_factor|.
  static Json MetricsFor(int width, int height, double zoom_factor);
  // The page's viewport in CSS pixels for that client area.
  static void CssSizeFor(int width,
                         int height,
                         double zoom_factor,
                         int* css_width,
                         int* css_height);

  // Applies the size and factor; while one change is on its way the next one waits for it, and
  // only the newest waiting change is sent. A change Chromium refuses for the moment (while a
  // navigation swaps the page's renderer) is sent again shortly, a few times.
  void Update(int width, int height, double zoom_factor);
  // Forgets what was sent (the page's renderer restarted): the next Update is sent.
  void Reset();
  // |callback| learns the viewport of every change Chromium has applied.
  void SetAppliedCallback(AppliedCallback callback) { applied_ = std::move(callback); }
  bool HasAppliedCallback() const { return static_cast<bool>(applied_); }

 private:
  void Send();

  const std::shared_ptr<DevToolsConnection> connection_;
  const std::string session_id_;
  bool in_flight_ = false;
  bool has_sent_ = false;
  int width_ = 0;
  int height_ = 0;
  double factor_ = 1.0;
  int sent_width_ = 0;
  int sent_height_ = 0;
  double sent_factor_ = 0.0;
  int refusals_ = 0;  // of the change on its way, in a row
  AppliedCallback applied_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dzengine
