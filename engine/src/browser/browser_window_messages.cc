// What a browser does with the messages of its window: page features first, then painting,
// sizing, focus, mouse and keys, and closing.
#include <fmt/format.h>

#include "include/cef_focus_handler.h"
#include "src/browser/browser_emulation.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_input.h"
#include "src/browser/browser_screencast.h"
#include "src/browser/browser_visibility.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

COLORREF Background(const CefBrowserSettings& settings) {
  cef_color_t color = settings.background_color;
  if (CefColorGetA(color) == 0)
    color = GetEngineSettings().background_color;
  if (CefColorGetA(color) == 0)
    return RGB(255, 255, 255);
  return RGB(CefColorGetR(color), CefColorGetG(color), CefColorGetB(color));
}

bool IsMouseMessage(UINT message) {
  switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      return true;
    default:
      return false;
  }
}

bool IsButtonDown(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

bool IsKeyMessage(UINT message) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

LRESULT BrowserImpl::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (features_open_) {
    for (auto& feature : features_) {
      bool consumed = false;
      try {
        consumed = feature->OnWindowMessage(*this, message, wparam, lparam);
      } catch (...) {
        LogDebug(fmt::format("browser {}: a page feature failed on message 0x{:04x}", identifier_,
                             message));
      }
      if (consumed)
        return 0;
      if (!features_open_)
        break;  // the feature closed the browser
    }
  }
  const bool ready = session_ready_ && !torn_down_;
  if (IsMouseMessage(message)) {
    if (ready) {
      frame_counters().input_ticks.store(TicksNow(), std::memory_order_relaxed);
      if (IsButtonDown(message) && GetFocus() != window)
        TakeFocus(FOCUS_SOURCE_SYSTEM);
      input_->OnMouseMessage(window, message, wparam, lparam, ZoomFactorForLevel(GetZoomLevel()));
      frame_counters().input_sent_ticks.store(TicksNow(), std::memory_order_relaxed);
    }
    return 0;
  }
  if (IsKeyMessage(message)) {
    if (ready && reporting_) {
      frame_counters().input_ticks.store(TicksNow(), std::memory_order_relaxed);
      input_->OnKeyMessage(this, client_, window, message, wparam, lparam, editable_.editable());
      frame_counters().input_sent_ticks.store(TicksNow(), std::memory_order_relaxed);
    }
    // Alt+F4 and the system menu keep working for top-level browser windows.
    if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)
      return DefWindowProcW(window, message, wparam, lparam);
    return 0;
  }
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      UpdateVisibility();  // e.g. its top-level window was restored
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc)
        Paint(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_SIZE:
      UpdateViewport();
      return 0;
    case WM_SHOWWINDOW:
      // The style changes after this message; WM_WINDOWPOSCHANGED follows.
      break;
    case WM_WINDOWPOSCHANGED: {
      const auto* position = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (position && (position->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
        UpdateVisibility();
      break;
    }
    case WM_TIMER:
      if (wparam != kVisibilityTimerId)
        break;
      UpdateVisibility();
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
    case WM_MOUSELEAVE:
      if (ready)
        input_->OnMouseLeave();
      return 0;
    case WM_CAPTURECHANGED:
      if (ready && reinterpret_cast<HWND>(lparam) != window)
        input_->ReleaseButtons(window);
      return 0;
    case WM_SETFOCUS:
      OnWindowFocused(reinterpret_cast<HWND>(wparam));
      return 0;
    case WM_KILLFOCUS:
      return 0;
    case WM_CLOSE:
      // The window's close button (a top-level browser window): the page may object.
      if (state_.load() == State::kLive)
        CloseBrowser(false);
      else if (state_.load() == State::kClosePending)
        CloseBrowser(true);
      return 0;
    case WM_DESTROY:
      OnWindowDestroyed();
      return 0;
    case WM_NCDESTROY:
      window_.store(nullptr);
      if (screencast_)
        screencast_->SetWindow(nullptr);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void BrowserImpl::HoldKeyEvents() {
  if (input_)
    input_->HoldKeys();
}

void BrowserImpl::ReleaseKeyEvents(bool deliver) {
  if (input_)
    input_->ReleaseKeys(deliver);
}

void BrowserImpl::Paint(HDC dc) {
  HWND window = window_.load();
  if (!window)
    return;
  RECT client = {};
  GetClientRect(window, &client);
  frame_buffer_->Paint(dc, client, ZoomFactorForLevel(GetZoomLevel()), Background(settings_));
}

void BrowserImpl::UpdateViewport() {
  HWND window = window_.load();
  if (!session_ready_ || torn_down_ || !window)
    return;
  if (!emulation_->HasAppliedCallback()) {
    // Pictures of another size than the applied viewport's are out of date.
    std::weak_ptr<ScreencastReceiver> pictures = screencast_;
    emulation_->SetAppliedCallback([pictures](int css_width, int css_height) {
      if (auto receiver = pictures.lock())
        receiver->ExpectSize(css_width, css_height);
    });
  }
  RECT client = {};
  GetClientRect(window, &client);
  emulation_->Update(client.right - client.left, client.bottom - client.top,
                     ZoomFactorForLevel(GetZoomLevel()));
}

void BrowserImpl::UpdateVisibility() {
  HWND window = window_.load();
  if (!session_ready_ || torn_down_ || !window)
    return;
  HWND top = GetAncestor(window, GA_ROOT);
  const bool shown = !hidden_ && IsWindowVisible(window) && !(top && IsIconic(top));
  screencast_->SetVisible(shown);
  visibility_->Set(shown);
}

bool BrowserImpl::AskFocus(cef_focus_source_t source) {
  if (in_focus_callback_ || !reporting_ || !client_)
    return true;
  CefRefPtr<CefFocusHandler> handler = client_->GetFocusHandler();
  if (!handler)
    return true;
  in_focus_callback_ = true;
  const bool refused = handler->OnSetFocus(this, source);
  in_focus_callback_ = false;
  return !refused;
}

void BrowserImpl::TakeFocus(cef_focus_source_t source) {
  HWND window = window_.load();
  if (!window || !AskFocus(source) || GetFocus() == window)
    return;
  taking_focus_ = true;
  ::SetFocus(window);
  taking_focus_ = false;
}

void BrowserImpl::OnWindowFocused(HWND previous) {
  HWND window = window_.load();
  if (!reporting_ || !window)
    return;
  if (!taking_focus_ && !AskFocus(FOCUS_SOURCE_SYSTEM)) {
    // Refused: the focus goes back where it came from.
    HWND back = previous && previous != window && IsWindow(previous) ? previous : GetParent(window);
    ::SetFocus(back);
    return;
  }
  if (CefRefPtr<CefFocusHandler> handler = client_ ? client_->GetFocusHandler() : nullptr)
    handler->OnGotFocus(this);
}

}  // namespace dzengine
