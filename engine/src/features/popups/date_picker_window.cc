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

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 50;

bool AnyButtonDown() {
  return (GetAsyncKeyState(VK_LBUTTON) | GetAsyncKeyState(VK_RBUTTON) |
          GetAsyncKeyState(VK_MBUTTON)) &
         0x8000;
}

// |time| moved by |days| days, or by |months| months (the day kept where the month has it).
SYSTEMTIME Moved(SYSTEMTIME time, int days, int months) {
  if (months != 0) {
    int month = time.wYear * 12 + (time.wMonth - 1) + months;
    time.wYear = static_cast<WORD>(month / 12);
    time.wMonth = static_cast<WORD>(month % 12 + 1);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[time.wMonth - 1];
    if (time.wMonth == 2 &&
        !((time.wYear % 4 == 0 && time.wYear % 100 != 0) || time.wYear % 400 == 0))
      last = 28;
    time.wDay = static_cast<WORD>(std::min<int>(time.wDay, last));
  }
  FILETIME file = {};
  if (!SystemTimeToFileTime(&time, &file))
    return time;
  ULARGE_INTEGER ticks;
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  ticks.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(days) * 864000000000LL);
  file.dwLowDateTime = ticks.LowPart;
  file.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME moved = time;
  if (!FileTimeToSystemTime(&file, &moved))
    return time;
  return moved;
}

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
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kPickerClass, L"",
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
    ok_ = CreateWindowExW(
        0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
        kPad + clock_width + kPad, y, ok_width, height, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkId)), PopupModule(), nullptr);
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
  AdjustWindowRectEx(&frame, WS_POPUP | WS_BORDER, FALSE,
                     WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
  const RECT place = PlaceBeside(anchor, frame.right - frame.left, frame.bottom - frame.top,
                                 WorkAreaOf(view_), false);
  SetWindowPos(window_, HWND_TOPMOST, place.left, place.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  keys_to_ = calendar_ ? calendar_ : clock_;
  buttons_down_ = AnyButtonDown();
  SetTimer(window_, kPollTimer, kPollMs, nullptr);
  return true;
}

void DatePickerWindow::Subclass(HWND child) {
  SetPropW(child, kOwnerProp, reinterpret_cast<HANDLE>(this));
  SetPropW(child, kProcProp,
           reinterpret_cast<HANDLE>(
               SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChildProc))));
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
        if (next) {
          picker->keys_to_ = next;
          if (IsChild(picker->window_, GetFocus()))
            SetFocus(next);
        }
        return 0;
      }
      if (child == picker->calendar_ && picker->MoveDay(wparam))
        return 0;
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

bool DatePickerWindow::MoveDay(WPARAM key) {
  int days = 0;
  int months = 0;
  switch (key) {
    case VK_LEFT:
      days = -1;
      break;
    case VK_RIGHT:
      days = 1;
      break;
    case VK_UP:
      days = -7;
      break;
    case VK_DOWN:
      days = 7;
      break;
    case VK_PRIOR:
      months = -1;
      break;
    case VK_NEXT:
      months = 1;
      break;
    default:
      return false;
  }
  SYSTEMTIME day = {};
  if (!SendMessageW(calendar_, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&day)))
    return true;
  const SYSTEMTIME moved = Moved(day, days, months);
  SendMessageW(calendar_, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&moved));
  return true;
}

void DatePickerWindow::OnTimer() {
  // A press anywhere outside the picker closes it.
  const bool down = AnyButtonDown();
  if (down && !buttons_down_) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    RECT mine = {};
    GetWindowRect(window_, &mine);
    if (!PtInRect(&mine, cursor)) {
      Finish(false);
      return;
    }
  }
  buttons_down_ = down;
}

LRESULT DatePickerWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_TIMER:
      if (wparam == kPollTimer && !finished_)
        OnTimer();
      return 0;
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
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // A press in the page closes the picker and goes on to the page.
      Finish(false);
      return false;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      // The view keeps the keyboard: its keys are the picker's while it is open.
      if (keys_to_ && IsWindow(keys_to_))
        SendMessageW(keys_to_, message, wparam, lparam);
      return true;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      // Alt+Up/Down choose, as they close a drop-down.
      if (message == WM_SYSKEYDOWN && (wparam == VK_UP || wparam == VK_DOWN))
        Finish(true);
      return true;
    default:
      return false;
  }
}

std::string DatePickerWindow::Value() const {
  SYSTEMTIME chosen = {};
  if (calendar_ && !SendMessageW(calendar_, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&chosen)))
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
  if (window_) {
    KillTimer(window_, kPollTimer);
    ShowWindow(window_, SW_HIDE);
  }
}

void DatePickerWindow::Finish(bool chosen) {
  if (finished_)
    return;
  const std::string value = chosen ? Value() : std::string();
  finished_ = true;
  KillTimer(window_, kPollTimer);
  // A click on a control may have given it the focus: the view has it back.
  const bool had_focus = IsChild(window_, GetFocus()) != FALSE;
  ShowWindow(window_, SW_HIDE);
  if (had_focus && IsWindow(view_))
    SetFocus(view_);
  Done done = std::move(done_);
  done_ = nullptr;
  if (done)
    done(value);
}

}  // namespace popups
}  // namespace dzengine
