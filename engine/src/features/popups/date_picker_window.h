// The picker of a date or time input: a popup beside the input with the system's month
// calendar (date, month, week, datetime-local) and time control (time, datetime-local). Like a
// drop-down it takes neither the activation nor the focus: the view keeps the keyboard and
// hands its keys to the picker (arrows and Page Up/Down move the day, Tab goes between the
// controls). A click on a day chooses it (date; month: the day's month; week: the day's week);
// a time is chosen with Enter or the OK button, a day with Enter too. Escape, or a press
// anywhere outside, closes it unchosen.
// UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "src/features/popups/popup_report.h"

namespace dzengine {
namespace popups {

class DatePickerWindow {
 public:
  // The chosen value as the input takes it, or empty when the picker closed unchosen. Called at
  // most once, from inside the window's messages, after the picker has been hidden.
  using Done = std::function<void(const std::string& value)>;

  // The picker for an input of |report|'s kind and value, shown at |anchor| (the input's screen
  // rectangle), owned by |view|'s top-level window. Null when it could not be made (logged).
  static std::unique_ptr<DatePickerWindow> Open(HWND view,
                                                const RECT& anchor,
                                                const PopupReport& report,
                                                Done done);
  ~DatePickerWindow();
  DatePickerWindow(const DatePickerWindow&) = delete;
  DatePickerWindow& operator=(const DatePickerWindow&) = delete;

  // A message of the view window while the picker is open; true when the picker took it.
  bool OnViewMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Closes the picker without a choice and without calling Done.
  void Dismiss();

  HWND window() const { return window_; }
  HWND calendar() const { return calendar_; }
  HWND clock() const { return clock_; }
  bool finished() const { return finished_; }

 private:
  DatePickerWindow(HWND view, const PopupReport& report, Done done);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ChildProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool Create(const RECT& anchor);
  void Subclass(HWND child);
  // The calendar's own day moves (arrows, Page Up/Down); false for other keys.
  bool MoveDay(WPARAM key);
  void OnTimer();
  // The value the controls hold now.
  std::string Value() const;
  void Finish(bool chosen);

  const HWND view_;
  const PopupKind kind_;
  const std::string value_;
  const std::string min_;
  const std::string max_;
  const bool seconds_;
  Done done_;
  bool finished_ = false;
  bool buttons_down_ = false;  // seen by the last poll
  HWND window_ = nullptr;
  HWND calendar_ = nullptr;
  HWND clock_ = nullptr;
  HWND ok_ = nullptr;
  HWND keys_to_ = nullptr;  // the control the view's keys go to
  HFONT font_ = nullptr;
};

}  // namespace popups
}  // namespace dzengine
