#include "src/features/popups/date_picker_window.h"

#include <commctrl.h>

#include <fmt/format.h>

#include <algorithm>

#include "src/base/engine_log.h"
#include "src/features/popups/popup_placement.h"
#include "src/features/popups/popup_window_class.h"
#include "src/features/popups/temporal_value.h"

namespace dzengine {
namespace popups {
namespace {

const wchar_t kPickerClass[] = L"DzEnginePopupPicker";
const wchar_t kOwnerProp[] = L"DzEnginePickerOwner";
const wchar_t kProcProp[] = L"DzEnginePickerProc";
constexpr int kPad = 6;
constexpr int kOkId = IDOK;

bool HasCalendar(PopupKind kind) {
  return kind != PopupKind::kTime;
}

bool HasClock(PopupKind kind) {
  return kind == PopupKind::kTime || kind == PopupKind::kDateTimeLocal;
}

}  // namespace

DatePickerWindow::DatePickerWindow(HWND view, const PopupReport& report, Done done)
    : view_(view),
      kind_(report.kind),
      value_(report.value),
      min_(report.min),
      max_(report.max),
      seconds_(TemporalWantsSeconds(report.kind, report.value, report.step)),
      done_(std::move(done)) {}

std::unique_ptr<DatePickerWindow> DatePickerWindow::Open(HWND view,
                                                         const RECT& anchor,
                                                         const PopupReport& report,
                                                         Done done) {
  std::unique_ptr<DatePickerWindow> picker(new DatePickerWindow(view, report, std::move(done)));
  if (!picker->Create(anchor))
    return nullptr;
  return picker;
}

DatePickerWindow::~DatePickerWindow() {
  Dismiss();
  if (window_)
    DestroyWindow(window_);
  if (font_)
    DeleteObject(font_);
}

bool DatePickerWindow::Create(const RECT& anchor) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_DATE_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  if (!RegisterPopupClass(kPickerClass, &WindowProc, CS_DROPSHADOW))
    return false;
  HWND owner = GetAncestor(view_, GA_ROOT);
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kPickerClass, L"",
                            WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, anchor.left, anchor.bottom, 10,
                            10, owner, nullptr, PopupModule(), this);
  if (!window_) {
    LogDebug(fmt::format("popups: the picker window could not be made ({})", GetLastError()));
    return false;
  }
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);

  SYSTEMTIME initial = Today();
  const bool has_value = ParseTemporal(kind_, value_, &initial);
  if (!has_value && kind_ == PopupKind::kTime)
    initial.wHour = initial.wMinute = 0;
  int width = 0;
  int y = kPad;
  if (HasCalendar(kind_)) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    if (kind_ == PopupKind::kWeek)
      style |= MCS_WEEKNUMBERS;
    calendar_ = CreateWindowExW(0, MONTHCAL_CLASSW, L"", style, kPad, y, 10, 10, window_, nullptr,
                                PopupModule(), nullptr);
    if (!calendar_) {
      LogDebug(fmt::format("popups: no month calendar ({})", GetLastError()));
      return false;
    }
    if (font_)
      SendMessageW(calendar_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SYSTEMTIME range[2] = {};
    DWORD limits = 0;
    if (ParseTemporal(kind_, min_, &range[0]))
      limits |= GDTR_MIN;
    if (ParseTemporal(kind_, max_, &range[1]))
      limits |= GDTR_MAX;
    if (limits)
      SendMessageW(calendar_, MCM_SETRANGE, limits, reinterpret_cast<LPARAM>(range));
    SendMessageW(calendar_, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&initial));
    RECT need = {};
    SendMessageW(calendar_, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
    const int cal_width = std::max<int>(need.right - need.left, 160);
    const int cal_height = std::max<int>(need.bottom - need.top, 140);
    MoveWindow(calendar_, kPad, y, cal_width, cal_height, FALSE);
    width = cal_width;
    y += cal_height + kPad;
    Subclass(calendar_);
  }
  if (HasClock(kind_)) {
    const int height = 24;
    const int ok_width = 60;
    const int clock_width = std::max(110, width - ok_width - kPad);
    clock_ = CreateWindowExW(0, DATETIMEPICK_CLASSW, L"",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT | DTS_UPDOWN, kPad,
                             y, clock_width, height, window_, nullptr, PopupModule(), nullptr);
    ok_ = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                          kPad + clock_width + kPad, y, ok_width, height, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkId)), PopupModule(),
                          nullptr);
    if (!clock_ || !ok_) {
      LogDebug(fmt::format("popups: no time control ({})", GetLastError()));
      return false;
    }
    if (font_) {
      SendMessageW(clock_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      SendMessageW(ok_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    SendMessageW(clock_, DTM_SETFORMATW, 0,
                 reinterpret_cast<LPARAM>(seconds_ ? L"HH':'mm':'ss" : L"HH':'mm"));
    SendMessageW(clock_, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&initial));
    width = std::max(width, clock_width + kPad + ok_width);
    y += height + kPad;
    Subclass(clock_);
    Subclass(ok_);
  }
  RECT frame = {0, 0, width + 2 * kPad, y};
  AdjustWindowRectEx(&frame, WS_POPUP | WS_BORDER, FALSE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  const RECT place = PlaceBeside(anchor, frame.right - frame.left, frame.bottom - frame.top,
                                 WorkAreaOf(view_), false);
  SetWindowPos(window_, HWND_TOPMOST, place.left, place.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_SHOWWINDOW);
  SetForegroundWindow(window_);
  SetActiveWindow(window_);
  SetFocus(calendar_ ? calendar_ : clock_);
  activated_ = GetActiveWindow() == window_;
  return true;
}

void DatePickerWindow::Subclass(HWND child) {
  SetPropW(child, kOwnerProp, reinterpret_cast<HANDLE>(this));
  SetPropW(child, kProcProp,
           reinterpret_cast<HANDLE>(SetWindowLongPtrW(child, GWLP_WNDPROC,
                                                      reinterpret_cast<LONG_PTR>(&ChildProc))));
}

LRESULT CALLBACK DatePickerWindow::ChildProc(HWND child,
                                             UINT message,
                                             WPARAM wparam,
                                             LPARAM lparam) {
  auto* picker = reinterpret_cast<DatePickerWindow*>(GetPropW(child, kOwnerProp));
  auto proc = reinterpret_cast<WNDPROC>(GetPropW(child, kProcProp));
  if (message == WM_NCDESTROY) {
    RemovePropW(child, kOwnerProp);
    RemovePropW(child, kProcProp);
    if (proc)
      SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  } else if (picker && !picker->finished_) {
    if (message == WM_GETDLGCODE)
      return CallWindowProcW(proc, child, message, wparam, lparam) | DLGC_WANTALLKEYS;
    if (message == WM_KEYDOWN) {
      if (wparam == VK_ESCAPE) {
        picker->Finish(false);
        return 0;
      }
      if (wparam == VK_RETURN) {
        picker->Finish(true);
        return 0;
      }
      if (wparam == VK_TAB) {
        HWND next = GetNextDlgTabItem(picker->window_, child, GetKeyState(VK_SHIFT) < 0);
        if (next)
          SetFocus(next);
        return 0;
      }
    }
    if (message == WM_CHAR && (wparam == L'\r' || wparam == 27 || wparam == L'\t'))
      return 0;
  }
  return proc ? CallWindowProcW(proc, child, message, wparam, lparam)
              : DefWindowProcW(child, message, wparam, lparam);
}

LRESULT CALLBACK DatePickerWindow::WindowProc(HWND window,
                                              UINT message,
                                              WPARAM wparam,
                                              LPARAM lparam) {
  DatePickerWindow* picker = PopupOf<DatePickerWindow>(window, message, lparam);
  if (!picker || picker->window_ != window)
    return DefWindowProcW(window, message, wparam, lparam);
  return picker->Handle(message, wparam, lparam);
}

LRESULT DatePickerWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        // A click elsewhere (or another window in front): closed unchosen.
        if (activated_ && !finished_)
          Finish(false);
      } else {
        activated_ = true;
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // A day clicked: chosen at once, unless a time goes with it.
      if (header && header->hwndFrom == calendar_ && header->code == MCN_SELECT && !clock_ &&
          !finished_) {
        Finish(true);
        return 0;
      }
      break;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == kOkId && !finished_) {
        Finish(true);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

bool DatePickerWindow::OnViewMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (finished_)
    return false;
  switch (message) {
    case WM_SIZE:
    case WM_MOVE:
    case WM_WINDOWPOSCHANGED:
    case WM_DESTROY:
      Finish(false);
      return false;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      // Keys that still reach the view while the picker is open are the picker's.
      if (message == WM_KEYDOWN && wparam == VK_ESCAPE)
        Finish(false);
      return true;
    default:
      return false;
  }
}

std::string DatePickerWindow::Value() const {
  SYSTEMTIME chosen = {};
  if (calendar_ &&
      !SendMessageW(calendar_, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&chosen)))
    return std::string();
  if (clock_) {
    SYSTEMTIME time = {};
    if (SendMessageW(clock_, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID)
      return std::string();
    if (!calendar_)
      chosen = time;
    chosen.wHour = time.wHour;
    chosen.wMinute = time.wMinute;
    chosen.wSecond = time.wSecond;
  }
  return FormatTemporal(kind_, chosen, seconds_);
}

void DatePickerWindow::Dismiss() {
  if (finished_)
    return;
  finished_ = true;
  done_ = nullptr;
  if (window_)
    ShowWindow(window_, SW_HIDE);
}

void DatePickerWindow::Finish(bool chosen) {
  if (finished_)
    return;
  const std::string value = chosen ? Value() : std::string();
  finished_ = true;
  ShowWindow(window_, SW_HIDE);
  if (IsWindow(view_))
    SetFocus(view_);
  Done done = std::move(done_);
  done_ = nullptr;
  if (done)
    done(value);
}

}  // namespace popups
}  // namespace dzengine
