/*
 * Keeps what an open drop-down list shows and highlights, without drawing it. Rows are positions
 * in items_, group lines included, and so differ from option indexes; HighlightedOption translates
 * the one into the other. Once the list is built, moves by key, page or typed text look for a
 * choosable row and end in Highlight, which refuses other rows and scrolls the new one into view.
 */
#include "src/features/popups/select_list_model.h"

#include <windows.h>

#include <algorithm>

namespace dzengine {
namespace popups {
namespace {

// CharLowerW takes a single character in place of a pointer when the upper bits are zero, and
// returns it the same way.
wchar_t Folded(wchar_t c) {
  return static_cast<wchar_t>(reinterpret_cast<uintptr_t>(
      CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(static_cast<uint16_t>(c))))));
}

bool StartsWith(const std::wstring& label, const std::wstring& prefix) {
  // Leading blanks are not typed.
  size_t start = label.find_first_not_of(L" \u00a0");
  if (start == std::wstring::npos || label.size() - start < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Folded(label[start + i]) != Folded(prefix[i]))
      return false;
  }
  return true;
}

}  // namespace

SelectListModel::SelectListModel(std::vector<ListItem> items, int selected_option, int visible_rows)
    : items_(std::move(items)), visible_rows_(std::max(1, visible_rows)) {
  for (int row = 0; row < rows(); ++row) {
    if (!items_[static_cast<size_t>(row)].group &&
        items_[static_cast<size_t>(row)].option_index == selected_option) {
      highlighted_ = Choosable(row) ? row : -1;
      // A disabled selected option is still where the list opens.
      EnsureVisible(row);
      break;
    }
  }
}

bool SelectListModel::Choosable(int row) const {
  if (row < 0 || row >= rows())
    return false;
  const ListItem& entry = items_[static_cast<size_t>(row)];
  return !entry.group && !entry.disabled;
}

int SelectListModel::HighlightedOption() const {
  return Choosable(highlighted_) ? items_[static_cast<size_t>(highlighted_)].option_index : -1;
}

bool SelectListModel::Highlight(int row) {
  if (!Choosable(row))
    return false;
  highlighted_ = row;
  EnsureVisible(row);
  return true;
}

int SelectListModel::NextChoosable(int from, int direction) const {
  for (int row = from; row >= 0 && row < rows(); row += direction) {
    if (Choosable(row))
      return row;
  }
  return -1;
}

void SelectListModel::Step(int delta) {
  if (delta == 0)
    return;
  const int direction = delta > 0 ? 1 : -1;
  int row = highlighted_;
  if (row < 0) {
    // Nothing highlighted yet: the first step lands on the first (or last) choosable row.
    row = NextChoosable(direction > 0 ? 0 : rows() - 1, direction);
    // Landing on that row uses up one step: Step(3) with no highlight takes the first choosable
    // row and then moves two further.
    delta -= direction;
  }
  // Only choosable rows count as steps, and the walk stops at the last one without wrapping round.
  for (int steps = std::abs(delta); steps > 0 && row >= 0; --steps) {
    const int next = NextChoosable(row + direction, direction);
    if (next < 0)
      break;
    row = next;
  }
  Highlight(row);
}

void SelectListModel::Page(int delta) {
  if (delta == 0)
    return;
  const int direction = delta > 0 ? 1 : -1;
  const int from = highlighted_ >= 0 ? highlighted_ : (direction > 0 ? 0 : rows() - 1);
  // One row stays in common between pages: with 10 visible rows, Page(1) from row 4 aims at row
  // 13. In an empty list the target is -1, which Highlight refuses.
  const int target = std::min(std::max(from + delta * (visible_rows_ - 1), 0), rows() - 1);
  // The nearest choosable row at the page's end, else the last one before it.
  int row = NextChoosable(target, direction);
  if (row < 0)
    row = NextChoosable(target, -direction);
  Highlight(row);
}

void SelectListModel::Home() {
  Highlight(NextChoosable(0, 1));
}

void SelectListModel::End() {
  Highlight(NextChoosable(rows() - 1, -1));
}

bool SelectListModel::TypeAhead(const std::wstring& prefix) {
  if (prefix.empty() || rows() == 0)
    return false;
  std::wstring search = prefix;
  // "aaa" cycles through the rows that start with "a".
  if (search.size() > 1 &&
      std::all_of(search.begin(), search.end(), [&](wchar_t c) { return c == search[0]; }))
    search.resize(1);
  // A longer search may match the highlighted row itself; a new letter looks past it.
  const int start = highlighted_ < 0 ? 0 : (search.size() > 1 ? highlighted_ : highlighted_ + 1);
  // The search wraps round, so for a single letter the highlighted row is tried last and stays
  // highlighted if it is the only match.
  for (int i = 0; i < rows(); ++i) {
    const int row = (start + i) % rows();
    if (Choosable(row) && StartsWith(items_[static_cast<size_t>(row)].label, search))
      return Highlight(row);
  }
  return false;
}

void SelectListModel::SetVisibleRows(int visible_rows) {
  visible_rows_ = std::max(1, visible_rows);
  // More visible rows can leave the top too far down: with 20 rows, growing from 5 visible to 10
  // moves a top of 15 back to 10.
  ScrollTo(top_);
  EnsureVisible(highlighted_);
}

void SelectListModel::ScrollTo(int top) {
  // The limit of 0 is applied last because a short list makes the other one negative: 5 rows with
  // 8 visible give -3.
  top_ = std::max(0, std::min(top, rows() - visible_rows_));
}

void SelectListModel::EnsureVisible(int row) {
  if (row < 0)
    return;
  if (row < top_)
    ScrollTo(row);
  else if (row >= top_ + visible_rows_)
    ScrollTo(row - visible_rows_ + 1);
}

const std::wstring& TypeAheadBuffer::Add(wchar_t letter, uint32_t now_ms) {
  // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967290 to 10 is
  // 16 ms.
  if (text_.empty() || now_ms - last_ms_ > kTypeAheadPauseMs)
    text_.clear();
  last_ms_ = now_ms;
  text_.push_back(letter);
  return text_;
}

}  // namespace popups
}  // namespace dzengine
