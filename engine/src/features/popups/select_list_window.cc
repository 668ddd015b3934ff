#include "src/features/popups/select_list_window.h"

#include <windowsx.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "src/base/engine_log.h"
#include "src/features/popups/popup_placement.h"
#include "src/features/popups/popup_window_class.h"

namespace dzengine {
namespace popups {
namespace {

const wchar_t kListClass[] = L"DzEnginePopupList";
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 50;
constexpr int kMaxVisibleRows = 20;
// Labels measured for the list's width; the rest of a long list is measured by its longest
// labels only.
constexpr int kMeasuredRows = 3000;

int Scaled(double css, double scale) {
  return std::max(1, static_cast<int>(std::lround(css * scale)));
}

bool AnyButtonDown() {
  return (GetAsyncKeyState(VK_LBUTTON) | GetAsyncKeyState(VK_RBUTTON) |
          GetAsyncKeyState(VK_MBUTTON)) &
         0x8000;
}

HFONT MakeFont(const ListFont& font, double scale, int weight) {
  LOGFONTW log = {};
  log.lfHeight = -Scaled(font.size_css, scale);
  log.lfWeight = weight;
  log.lfCharSet = DEFAULT_CHARSET;
  log.lfQuality = CLEARTYPE_QUALITY;
  const std::wstring family = font.family.empty() ? std::wstring(L"Segoe UI") : font.family;
  wcsncpy(log.lfFaceName, family.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectW(&log);
}

}  // namespace

SelectListWindow::SelectListWindow(HWND view,
                                   std::vector<ListItem> items,
                                   int selected_option,
                                   Done done)
    : view_(view),
      model_(std::move(items), selected_option, kMaxVisibleRows),
      done_(std::move(done)) {
  for (int row = 0; row < model_.rows(); ++row) {
    if (model_.item(row).group) {
      has_groups_ = true;
      break;
    }
  }
}

std::unique_ptr<SelectListWindow> SelectListWindow::Open(HWND view,
                                                         const RECT& anchor,
                                                         std::vector<ListItem> items,
                                                         int selected_option,
                                                         const ListFont& font,
                                                         double scale,
                                                         Done done) {
  std::unique_ptr<SelectListWindow> list(
      new SelectListWindow(view, std::move(items), selected_option, std::move(done)));
  if (!list->Create(anchor, font, scale))
    return nullptr;
  return list;
}

SelectListWindow::~SelectListWindow() {
  Dismiss();
  if (window_)
    DestroyWindow(window_);
  if (font_)
    DeleteObject(font_);
  if (group_font_)
    DeleteObject(group_font_);
}

bool SelectListWindow::Create(const RECT& anchor, const ListFont& font, double scale) {
  if (!RegisterPopupClass(kListClass, &WindowProc, CS_DROPSHADOW))
    return false;
  anchor_ = anchor;
  rtl_ = font.right_to_left;
  font_ = MakeFont(font, scale, font.weight);
  group_font_ = MakeFont(font, scale, std::max(font.weight, 700));
  if (!font_ || !group_font_) {
    LogDebug("popups: no font for the list");
    return false;
  }
  text_pad_ = Scaled(6, scale);
  group_indent_ = has_groups_ ? Scaled(12, scale) : 0;
  scroll_width_ = GetSystemMetrics(SM_CXVSCROLL);

  // Rows as tall as the font with some air; as wide as the widest label, at least the select.
  int widest = 0;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, group_font_);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  row_height_ = metrics.tmHeight + Scaled(4, scale);
  std::vector<int> longest;
  for (int row = 0; row < model_.rows(); ++row) {
    if (row >= kMeasuredRows) {
      // Beyond these, only labels longer than any measured one can be wider.
      longest.push_back(row);
      continue;
    }
    const ListItem& item = model_.item(row);
    SelectObject(dc, item.group ? group_font_ : font_);
    SIZE size = {};
    GetTextExtentPoint32W(dc, item.label.c_str(), static_cast<int>(item.label.size()), &size);
    widest = std::max<int>(widest, size.cx + (item.group ? 0 : group_indent_));
  }
  if (!longest.empty()) {
    const size_t keep = std::min<size_t>(longest.size(), 50);
    std::partial_sort(longest.begin(), longest.begin() + keep, longest.end(), [&](int a, int b) {
      return model_.item(a).label.size() > model_.item(b).label.size();
    });
    for (size_t i = 0; i < keep; ++i) {
      const ListItem& item = model_.item(longest[i]);
      SelectObject(dc, item.group ? group_font_ : font_);
      SIZE size = {};
      GetTextExtentPoint32W(dc, item.label.c_str(), static_cast<int>(item.label.size()), &size);
      widest = std::max<int>(widest, size.cx + (item.group ? 0 : group_indent_));
    }
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);

  const RECT work = WorkAreaOf(view_);
  const int shown_rows = std::max(1, std::min(model_.rows(), kMaxVisibleRows));
  const bool scrolls = model_.rows() > shown_rows;
  const int width = std::max<int>(anchor.right - anchor.left,
                                  widest + 2 * text_pad_ + 2 + (scrolls ? scroll_width_ : 0));
  const int height = shown_rows * row_height_ + 2;
  RECT place = PlaceBeside(anchor, width, height, work, rtl_);
  // Whole rows only: the list is as tall as the rows that fit.
  const int fitting = std::max(1, static_cast<int>((place.bottom - place.top - 2) / row_height_));
  const int rows_shown = std::min(fitting, shown_rows);
  const int final_height = rows_shown * row_height_ + 2;
  if (place.top >= anchor.bottom)
    place.bottom = place.top + final_height;
  else
    place.top = place.bottom - final_height;
  model_.SetVisibleRows(rows_shown);

  HWND owner = GetAncestor(view_, GA_ROOT);
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kListClass, L"",
                            WS_POPUP, place.left, place.top, place.right - place.left,
                            place.bottom - place.top, owner, nullptr, PopupModule(), this);
  if (!window_) {
    LogDebug(fmt::format("popups: the list window could not be made ({})", GetLastError()));
    return false;
  }
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  UpdateWindow(window_);
  SetCapture(window_);
  buttons_down_ = AnyButtonDown();
  SetTimer(window_, kPollTimer, kPollMs, nullptr);
  return true;
}

LRESULT CALLBACK SelectListWindow::WindowProc(HWND window,
                                              UINT message,
                                              WPARAM wparam,
                                              LPARAM lparam) {
  SelectListWindow* list = PopupOf<SelectListWindow>(window, message, lparam);
  if (!list || list->window_ != window)
    return DefWindowProcW(window, message, wparam, lparam);
  return list->Handle(message, wparam, lparam);
}

LRESULT SelectListWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  const POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (message) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window_, &paint);
      if (dc)
        Paint(dc);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_MOUSEMOVE:
      OnMouseMove(point);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      OnButtonDown(message, wparam, point);
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp(point);
      return 0;
    case WM_MOUSEWHEEL:
      OnWheel(GET_WHEEL_DELTA_WPARAM(wparam));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
      OnKey(message, wparam);
      return 0;
    case WM_TIMER:
      if (wparam == kPollTimer)
        OnTimer();
      return 0;
    case WM_CAPTURECHANGED:
      // Someone else took the mouse (a menu, a drag, another window): the list closes, as a
      // combo box's does.
      if (reinterpret_cast<HWND>(lparam) != window_ && !finished_)
        Finish(-1);
      return 0;
    case WM_CANCELMODE:
      if (!finished_)
        Finish(-1);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

bool SelectListWindow::OnViewMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (finished_)
    return false;
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
      OnKey(message, wparam);
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
      return true;
    case WM_MOUSEWHEEL:
      OnWheel(GET_WHEEL_DELTA_WPARAM(wparam));
      return true;
    case WM_KILLFOCUS:
    case WM_SIZE:
    case WM_MOVE:
    case WM_WINDOWPOSCHANGED:
    case WM_DESTROY:
    case WM_CANCELMODE:
      // The view moved, changed, lost the keyboard or goes: the list would stand beside
      // nothing.
      Finish(-1);
      return false;
    default:
      return false;
  }
}

void SelectListWindow::Dismiss() {
  if (finished_)
    return;
  finished_ = true;
  done_ = nullptr;
  if (window_) {
    KillTimer(window_, kPollTimer);
    if (GetCapture() == window_)
      ReleaseCapture();
    ShowWindow(window_, SW_HIDE);
  }
}

void SelectListWindow::Finish(int option_index) {
  if (finished_)
    return;
  finished_ = true;
  KillTimer(window_, kPollTimer);
  ShowWindow(window_, SW_HIDE);
  if (GetCapture() == window_)
    ReleaseCapture();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done)
    done(option_index);
}

bool SelectListWindow::OnKey(UINT message, WPARAM wparam) {
  const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  if (message == WM_CHAR) {
    const wchar_t letter = static_cast<wchar_t>(wparam);
    if (letter < L' ' || (GetKeyState(VK_CONTROL) & 0x8000))
      return true;
    if (model_.TypeAhead(type_ahead_.Add(letter, GetTickCount())))
      Changed();
    return true;
  }
  switch (wparam) {
    case VK_UP:
    case VK_DOWN:
      if (alt) {
        Finish(model_.HighlightedOption());
      } else {
        model_.Step(wparam == VK_UP ? -1 : 1);
        Changed();
      }
      return true;
    case VK_PRIOR:
    case VK_NEXT:
      model_.Page(wparam == VK_PRIOR ? -1 : 1);
      Changed();
      return true;
    case VK_HOME:
      model_.Home();
      Changed();
      return true;
    case VK_END:
      model_.End();
      Changed();
      return true;
    case VK_RETURN:
    case VK_TAB:
    case VK_F4:
      Finish(model_.HighlightedOption());
      return true;
    case VK_ESCAPE:
      Finish(-1);
      return true;
    default:
      return true;
  }
}

RECT SelectListWindow::RowsArea() const {
  RECT client = {};
  GetClientRect(window_, &client);
  InflateRect(&client, -1, -1);
  if (HasScrollBar())
    client.right -= scroll_width_;
  return client;
}

bool SelectListWindow::HasScrollBar() const {
  return model_.rows() > model_.visible_rows();
}

RECT SelectListWindow::ScrollTrack() const {
  RECT client = {};
  GetClientRect(window_, &client);
  InflateRect(&client, -1, -1);
  client.left = client.right - scroll_width_;
  return client;
}

RECT SelectListWindow::ScrollThumb() const {
  RECT track = ScrollTrack();
  const int track_height = track.bottom - track.top;
  const int rows = std::max(1, model_.rows());
  const int thumb = std::max<int>(
      scroll_width_ / 2 + 4,
      static_cast<int>(static_cast<int64_t>(track_height) * model_.visible_rows() / rows));
  const int range = std::max(1, model_.rows() - model_.visible_rows());
  const int top = track.top + static_cast<int>(static_cast<int64_t>(track_height - thumb) *
                                               model_.top() / range);
  return RECT{track.left + 2, top, track.right - 2, top + thumb};
}

int SelectListWindow::RowAt(POINT client) const {
  const RECT rows = RowsArea();
  if (!PtInRect(&rows, client))
    return -1;
  const int row = model_.top() + (client.y - rows.top) / row_height_;
  return row < model_.rows() ? row : -1;
}

RECT SelectListWindow::RowRect(int row) const {
  const RECT rows = RowsArea();
  RECT rect = {rows.left, rows.top + (row - model_.top()) * row_height_, rows.right, 0};
  rect.bottom = rect.top + row_height_;
  MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void SelectListWindow::OnMouseMove(POINT point) {
  if (finished_)
    return;
  if (dragging_) {
    DragThumbTo(point.y);
    return;
  }
  const int row = RowAt(point);
  if (row >= 0 && row != model_.highlighted() && model_.Highlight(row))
    Changed();
}

void SelectListWindow::OnButtonDown(UINT message, WPARAM wparam, POINT point) {
  if (finished_)
    return;
  buttons_down_ = true;
  RECT client = {};
  GetClientRect(window_, &client);
  if (!PtInRect(&client, point)) {
    // A press outside the list closes it. On the select itself that is all it does; anywhere
    // else in the view the press goes on to the page, as it would without the list.
    POINT screen = point;
    ClientToScreen(window_, &screen);
    const HWND view = view_;
    const bool on_select = PtInRect(&anchor_, screen) != FALSE;
    Finish(-1);
    if (!on_select && IsWindow(view) && WindowFromPoint(screen) == view) {
      POINT in_view = screen;
      ScreenToClient(view, &in_view);
      PostMessageW(view, message, wparam, MAKELPARAM(in_view.x, in_view.y));
    }
    return;
  }
  if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK)
    return;
  if (HasScrollBar()) {
    const RECT track = ScrollTrack();
    if (PtInRect(&track, point)) {
      const RECT thumb = ScrollThumb();
      if (point.y >= thumb.top && point.y < thumb.bottom) {
        dragging_ = true;
        drag_offset_ = point.y - thumb.top;
      } else {
        model_.ScrollBy(point.y < thumb.top ? -model_.visible_rows() : model_.visible_rows());
        Changed();
      }
      return;
    }
  }
  const int row = RowAt(point);
  if (row >= 0 && model_.Highlight(row))
    Changed();
}

void SelectListWindow::OnButtonUp(POINT point) {
  if (finished_)
    return;
  if (dragging_) {
    dragging_ = false;
    return;
  }
  // A release over a row chooses it: after a click in the list, or after a press on the
  // select that was dragged into the list.
  const int row = RowAt(point);
  if (row >= 0 && model_.Choosable(row)) {
    model_.Highlight(row);
    Finish(model_.HighlightedOption());
  }
}

void SelectListWindow::OnWheel(int delta) {
  if (finished_)
    return;
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  if (lines == WHEEL_PAGESCROLL || lines > static_cast<UINT>(model_.visible_rows()))
    lines = static_cast<UINT>(model_.visible_rows());
  const int notches = delta / WHEEL_DELTA != 0 ? delta / WHEEL_DELTA : (delta > 0 ? 1 : -1);
  model_.ScrollBy(-notches * static_cast<int>(lines));
  // The row under the pointer follows, as when the mouse moves.
  POINT cursor = {};
  GetCursorPos(&cursor);
  ScreenToClient(window_, &cursor);
  const int row = RowAt(cursor);
  if (row >= 0)
    model_.Highlight(row);
  Changed();
}

void SelectListWindow::OnTimer() {
  if (finished_)
    return;
  // A press that the capture did not bring here (on a window of another thread or program)
  // closes the list too.
  const bool down = AnyButtonDown();
  if (down && !buttons_down_) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    RECT mine = {};
    GetWindowRect(window_, &mine);
    if (!PtInRect(&mine, cursor)) {
      Finish(-1);
      return;
    }
  }
  buttons_down_ = down;
}

void SelectListWindow::DragThumbTo(int y) {
  const RECT track = ScrollTrack();
  const RECT thumb = ScrollThumb();
  const int free_height = std::max<int>(1, (track.bottom - track.top) - (thumb.bottom - thumb.top));
  const int range = std::max(0, model_.rows() - model_.visible_rows());
  const int offset = std::max(0, std::min<int>(y - drag_offset_ - track.top, free_height));
  model_.ScrollTo(static_cast<int>(static_cast<int64_t>(offset) * range / free_height));
  Changed();
}

void SelectListWindow::Changed() {
  if (window_)
    InvalidateRect(window_, nullptr, FALSE);
}

void SelectListWindow::Paint(HDC target) {
  RECT client = {};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, std::max(1, width), std::max(1, height));
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  const RECT rows = RowsArea();
  for (int i = 0; i < model_.visible_rows(); ++i) {
    const int row = model_.top() + i;
    if (row >= model_.rows())
      break;
    RECT rect = {rows.left, rows.top + i * row_height_, rows.right,
                 rows.top + (i + 1) * row_height_};
    PaintRow(dc, row, rect);
  }
  if (HasScrollBar())
    PaintScrollBar(dc);
  FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void SelectListWindow::PaintRow(HDC dc, int row, const RECT& rect) {
  const ListItem& item = model_.item(row);
  const bool lit = row == model_.highlighted();
  if (lit)
    FillRect(dc, &rect, GetSysColorBrush(COLOR_HIGHLIGHT));
  SetBkMode(dc, TRANSPARENT);
  COLORREF color = GetSysColor(COLOR_WINDOWTEXT);
  if (item.disabled)
    color = GetSysColor(COLOR_GRAYTEXT);
  else if (lit)
    color = GetSysColor(COLOR_HIGHLIGHTTEXT);
  SetTextColor(dc, color);
  HGDIOBJ old = SelectObject(dc, item.group ? group_font_ : font_);
  RECT text = rect;
  const int indent = text_pad_ + (item.group ? 0 : group_indent_);
  if (rtl_)
    text.right -= indent;
  else
    text.left += indent;
  text.right -= rtl_ ? 0 : text_pad_;
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if (rtl_)
    format |= DT_RIGHT | DT_RTLREADING;
  DrawTextW(dc, item.label.c_str(), static_cast<int>(item.label.size()), &text, format);
  SelectObject(dc, old);
}

void SelectListWindow::PaintScrollBar(HDC dc) {
  const RECT track = ScrollTrack();
  FillRect(dc, &track, GetSysColorBrush(COLOR_BTNFACE));
  const RECT thumb = ScrollThumb();
  FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNSHADOW));
}

}  // namespace popups
}  // namespace dzengine
