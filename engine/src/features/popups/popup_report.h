// What the popups' script reports (popup_script.h), read into plain values. Every size is
// bounded here again, whatever the script sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dzengine {
namespace popups {

enum class PopupKind { kSelect, kDate, kTime, kDateTimeLocal, kMonth, kWeek, kColor };

// One line of a drop-down list.
struct ListItem {
  bool group = false;     // an <optgroup>'s label (never chosen)
  bool disabled = false;  // shown greyed, never chosen
  int option_index = -1;  // the option's index in the select (-1 for a group)
  std::wstring label;
};

// The select's font as CSS gives it.
struct ListFont {
  std::wstring family;   // the first family of the CSS list, unquoted ("" when none)
  double size_css = 13;  // CSS pixels
  int weight = 400;
  bool right_to_left = false;
};

struct PopupReport {
  enum class Event { kOpen, kGone };
  int64_t token = 0;
  Event event = Event::kOpen;
  PopupKind kind = PopupKind::kSelect;
  // Chromium's own picker is open too (it opened it itself); the engine closes it.
  bool chromium_open = false;
  // Lists.
  std::vector<ListItem> items;
  int selected_option = -1;  // the select's selectedIndex
  int total_options = 0;     // options in the select (items may hold fewer)
  ListFont font;
  // Pickers: the input's value, min, max and step attributes as the page has them.
  std::string value;
  std::string min;
  std::string max;
  std::string step;
};

// The most a report is read from, and what a list may hold.
constexpr size_t kMaxReportBytes = 64u * 1024 * 1024;
constexpr size_t kMaxListItems = 200000;
constexpr size_t kMaxLabelChars = 1000;

// Reads one report. False (with |error| for the log) for anything that is not a report.
bool ParsePopupReport(const std::string& payload, PopupReport* report, std::string* error);

// "Segoe UI" from a CSS font-family list such as "\"Segoe UI\", Arial, sans-serif"; CSS's
// generic families become the Windows fonts a browser uses for them.
std::wstring FirstFontFamily(const std::string& css_families);

}  // namespace popups
}  // namespace dzengine
