// What a drop-down list shows and where its highlight is, without any window: the rows, which
// of them can be chosen, the first row in view, and the moves of the keys a list answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/features/popups/popup_report.h"

namespace dzengine {
namespace popups {

class SelectListModel {
 public:
  // |selected_option| is the select's selectedIndex; its row is highlighted (none when it has
  // no row).
  SelectListModel(std::vector<ListItem> items, int selected_option, int visible_rows);

  int rows() const { return static_cast<int>(items_.size()); }
  const ListItem& item(int row) const { return items_[static_cast<size_t>(row)]; }
  bool Choosable(int row) const;
  int visible_rows() const { return visible_rows_; }
  // The list's height in rows changed: the highlight stays in view.
  void SetVisibleRows(int visible_rows);
  int top() const { return top_; }
  int highlighted() const { return highlighted_; }
  // The option index of the highlighted row, -1 when nothing choosable is highlighted.
  int HighlightedOption() const;

  // Highlights |row| when it can be chosen (and scrolls it into view); false otherwise.
  bool Highlight(int row);
  // The keys: a step of |delta| choosable rows (arrows), a page (|delta| pages), the first and
  // the last choosable row. Each highlights and scrolls; a move past either end stops there.
  void Step(int delta);
  void Page(int delta);
  void Home();
  void End();
  // Type-ahead: the next choosable row after the highlighted one (wrapping) whose label starts
  // with |prefix|, ignoring case; with one repeated letter, the next row starting with it.
  // False when none does.
  bool TypeAhead(const std::wstring& prefix);

  // Scrolling without moving the highlight, clamped to the list.
  void ScrollTo(int top);
  void ScrollBy(int rows) { ScrollTo(top_ + rows); }

 private:
  int NextChoosable(int from, int direction) const;
  void EnsureVisible(int row);

  std::vector<ListItem> items_;
  int visible_rows_;
  int top_ = 0;
  int highlighted_ = -1;
};

// Letters typed in a row, as a list's type-ahead collects them: a pause longer than
// kTypeAheadPauseMs starts a new search.
class TypeAheadBuffer {
 public:
  static constexpr uint32_t kTypeAheadPauseMs = 1000;
  // The search text after |letter| typed at |now_ms|.
  const std::wstring& Add(wchar_t letter, uint32_t now_ms);

 private:
  std::wstring text_;
  uint32_t last_ms_ = 0;
};

}  // namespace popups
}  // namespace dzengine
