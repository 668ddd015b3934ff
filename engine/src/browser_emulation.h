// The page's viewport: the browser window's client size and the zoom level, applied with
// Emulation.setDeviceMetricsOverride (a zoom factor f shows the page at f device pixels per CSS
// pixel, as the browser's own zoom does).
#pragma once

#include <memory>
#include <string>

#include "src/devtools_connection.h"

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

  // The command for a client area of |width| x |height| device pixels at |zoom_factor|.
  static Json MetricsFor(int width, int height, double zoom_factor);

  // Applies the size and factor; while one change is on its way the next one waits for it, and
  // only the newest waiting change is sent.
  void Update(int width, int height, double zoom_factor);
  // Forgets what was sent (the page's renderer restarted): the next Update is sent.
  void Reset();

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
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dzengine
