// A drop-down list as a Win32 window: a popup beside the select it belongs to, drawn by the
// engine, that neither takes the activation nor the focus (the view keeps both and hands its
// keys on, as a combo box's list does). It holds the mouse capture while open: the mouse
// hot-tracks the rows, a click chooses, the wheel and its scroll bar scroll, and a press
// anywhere outside closes it (a press elsewhere in the view then goes on to the page; one on
// the select itself only closes it). Keys: arrows, Page Up/Down, Home/End and type-ahead move
// the highlight; Enter, Tab, F4 and Alt+Up/Down choose it; Escape closes unchosen.
// UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "src/features/popups/popup_report.h"
#include "src/features/popups/select_list_model.h"

namespace dzengine {
namespace popups {

class SelectListWindow {
 public:
  // The chosen option's index, or -1 when the list closed without a choice. Called at most
  // once, from inside the window's messages, after the list has been hidden: the owner may
  // release the list only once this call has returned.
  using Done = std::function<void(int option_index)>;

  // The list for a select shown at |anchor| (the select's screen rectangle), owned by |view|'s
  // top-level window. |scale| is the view's window pixels per CSS pixel. Null when the window
  // could not be made (logged).
  static std::unique_ptr<SelectListWindow> Open(HWND view,
                                                const RECT& anchor,
                                                std::vector<ListItem> items,
                                                int selected_option,
                                                const ListFont& font,
                                                double scale,
                                                Done done);
  ~SelectListWindow();
  SelectListWindow(const SelectListWindow&) = delete;
  SelectListWindow& operator=(const SelectListWindow&) = delete;

  // A message of the view window while the list is open; true when the list took it.
  bool OnViewMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Closes the list without a choice and without calling Done.
  void Dismiss();

  HWND window() const { return window_; }
  bool finished() const { return finished_; }
  const SelectListModel& model() const { return model_; }
  // The screen rectangle of a row (for tests and for the accessibility of the list).
  RECT RowRect(int row) const;

 private:
  SelectListWindow(HWND view, std::vector<ListItem> items, int selected_option, Done done);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool Create(const RECT& anchor, const ListFont& font, double scale);
  void Paint(HDC dc);
  void PaintRow(HDC dc, int row, const RECT& rect);
  void PaintScrollBar(HDC dc);
  bool OnKey(UINT message, WPARAM wparam);
  void OnMouseMove(POINT point);
  void OnButtonDown(UINT message, WPARAM wparam, POINT point);
  void OnButtonUp(POINT point);
  void OnWheel(int delta);
  void OnTimer();
  int RowAt(POINT client) const;  // -1 outside the rows
  RECT RowsArea() const;
  bool HasScrollBar() const;
  RECT ScrollTrack() const;
  RECT ScrollThumb() const;
  void DragThumbTo(int y);
  void Changed();  // the highlight or the scrolling moved: repaint
  // Ends the list: hidden, capture released, then |done_| with |option_index|.
  void Finish(int option_index);

  const HWND view_;
  HWND window_ = nullptr;
  SelectListModel model_;
  Done done_;
  bool finished_ = false;
  HFONT font_ = nullptr;
  HFONT group_font_ = nullptr;
  int row_height_ = 16;
  int text_pad_ = 4;
  int group_indent_ = 0;
  int scroll_width_ = 16;
  bool rtl_ = false;
  bool has_groups_ = false;
  RECT anchor_ = {};  // the select, on screen
  // The thumb being dragged: where it was taken, relative to its top.
  bool dragging_ = false;
  int drag_offset_ = 0;
  // Buttons seen down by the last poll (presses the capture did not bring to the list).
  bool buttons_down_ = false;
  TypeAheadBuffer type_ahead_;
};

}  // namespace popups
}  // namespace dzengine
