// What the popups read and work out without any window: the script's reports, the lists'
// moves, date and time values, colours and where a popup goes.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "src/features/popups/color_chooser.h"
#include "src/features/popups/popup_placement.h"
#include "src/features/popups/popup_report.h"
#include "src/features/popups/select_list_model.h"
#include "src/features/popups/temporal_value.h"

namespace {

using namespace dzengine::popups;

// ---- Reports -----------------------------------------------------------------------------

TEST(PopupReportTest, ReadsAList) {
  PopupReport report;
  std::string error;
  // Each entry in "items" is read as type, label, disabled flag and option index, with "o" for an
  // option and "g" for a group's label.
  ASSERT_TRUE(ParsePopupReport(
      R"({"k":3,"e":"open","t":"select","c":1,"sel":2,"total":3,
          "items":[["o","Apple",0,0],["g","Berries",0,-1],["o","Cherry",1,1],["o","Fig",0,2]],
          "font":{"family":"\"Segoe UI\", Arial","size":16,"weight":700,"rtl":true}})",
      &report, &error))
      << error;
  EXPECT_EQ(report.token, 3);
  EXPECT_EQ(report.event, PopupReport::Event::kOpen);
  EXPECT_EQ(report.kind, PopupKind::kSelect);
  // Read from "c":1. The picker report in the next test has no "c" and reads as false.
  EXPECT_TRUE(report.chromium_open);
  ASSERT_EQ(report.items.size(), 4u);
  EXPECT_TRUE(report.items[1].group);
  // A group's label takes a row but is no option, so its index is -1 and the options around it
  // count on without it: Fig is entry 3 but option 2. For the same reason the total is 3 for four
  // entries.
  EXPECT_EQ(report.items[1].option_index, -1);
  EXPECT_TRUE(report.items[2].disabled);
  EXPECT_EQ(report.items[3].option_index, 2);
  EXPECT_EQ(report.items[3].label, L"Fig");
  EXPECT_EQ(report.selected_option, 2);
  EXPECT_EQ(report.total_options, 3);
  // Of the CSS list "Segoe UI", Arial only the first family is kept, without its quotes.
  EXPECT_EQ(report.font.family, L"Segoe UI");
  EXPECT_EQ(report.font.size_css, 16);
  EXPECT_EQ(report.font.weight, 700);
  EXPECT_TRUE(report.font.right_to_left);
}

TEST(PopupReportTest, ReadsPickersAndGoneReports) {
  PopupReport report;
  std::string error;
  ASSERT_TRUE(ParsePopupReport(
      R"({"k":9,"e":"open","t":"week","value":"2024-W09","min":"2024-W01","max":"","step":"1"})",
      &report, &error));
  EXPECT_EQ(report.kind, PopupKind::kWeek);
  EXPECT_EQ(report.value, "2024-W09");
  EXPECT_EQ(report.min, "2024-W01");
  EXPECT_FALSE(report.chromium_open);
  // A gone report needs no kind or value, only the token and the event.
  ASSERT_TRUE(ParsePopupReport(R"({"k":9,"e":"gone"})", &report, &error));
  EXPECT_EQ(report.event, PopupReport::Event::kGone);
  // A value no input has is not passed on.
  ASSERT_TRUE(ParsePopupReport(
      R"({"k":1,"e":"open","t":"color","value":")" + std::string(100, 'a') + R"("})", &report,
      &error));
  // The report as a whole is still accepted; only the value of 100 characters is left out. The
  // same object held "2024-W09" after the first parse, so the empty text also shows that no older
  // value stays behind.
  EXPECT_EQ(report.value, "");
}

TEST(PopupReportTest, RefusesWhatIsNoReport) {
  // The objects here are mostly a valid report with one thing wrong, so that a refusal can be put
  // down to that one thing. The last entry has a number where the label should be a text.
  const char* const kBad[] = {
      "",
      "not json",
      "[1,2]",
      R"({"e":"open","t":"select","items":[]})",             // no token
      R"({"k":0,"e":"open","t":"select","items":[]})",       // not a token
      R"({"k":"1","e":"open","t":"select","items":[]})",     // a text
      R"({"k":1,"e":"shut"})",                               // unknown event
      R"({"k":1,"e":"open","t":"file"})",                    // unknown kind
      R"({"k":1,"e":"open","t":"select"})",                  // a list without items
      R"({"k":1,"e":"open","t":"select","items":[["o"]]})",  // a short entry
      R"({"k":1,"e":"open","t":"select","items":[["x","a",0,1]]})",
      R"({"k":1,"e":"open","t":"select","items":[["o","a",0,-1]]})",  // an option without index
      R"({"k":1,"e":"open","t":"select","items":[["o",5,0,1]]})",
  };
  for (const char* payload : kBad) {
    // Report and error are new for each payload; an error text left by an earlier one would
    // otherwise satisfy the check for the next.
    PopupReport report;
    std::string error;
    EXPECT_FALSE(ParsePopupReport(payload, &report, &error)) << payload;
    EXPECT_FALSE(error.empty()) << payload;
  }
}

TEST(PopupReportTest, BoundsLongListsAndLabels) {
  std::string payload = R"({"k":1,"e":"open","t":"select","items":[)";
  // Ten entries over the bound: the list is cut to kMaxListItems and the report is still accepted,
  // unlike one with a malformed entry.
  const size_t count = kMaxListItems + 10;
  for (size_t i = 0; i < count; ++i)
    payload += (i ? "," : "") + std::string("[\"o\",\"x\",0,") + std::to_string(i) + "]";
  payload += "]}";
  PopupReport report;
  std::string error;
  ASSERT_TRUE(ParsePopupReport(payload, &report, &error)) << error;
  EXPECT_EQ(report.items.size(), kMaxListItems);

  // The doubled backslashes reach the JSON as \n and \t, which the JSON reader turns into a real
  // line break and a tab. Both must come out as blanks, giving "line one " (nine characters)
  // before the run of W.
  ASSERT_TRUE(ParsePopupReport(R"({"k":1,"e":"open","t":"select","items":[["o",")" +
                                   std::string("line\\none\\t") + std::string(5000, 'W') +
                                   R"(",0,0]],"font":{"size":1e300,"weight":-5}})",
                               &report, &error))
      << error;
  ASSERT_EQ(report.items.size(), 1u);
  // The text is cut to kMaxLabelChars and one ellipsis is added, hence the extra character.
  EXPECT_EQ(report.items[0].label.size(), kMaxLabelChars + 1);
  EXPECT_EQ(report.items[0].label.substr(0, 9), L"line one ");
  EXPECT_EQ(report.items[0].label.back(), L'\u2026');
  // Font numbers out of range are brought to the nearest limit instead of failing the report:
  // 1e300 becomes 200 and a weight of -5 becomes 100.
  EXPECT_EQ(report.font.size_css, 200);
  EXPECT_EQ(report.font.weight, 100);
}

TEST(PopupReportTest, MapsFontFamilies) {
  // Quotes and outer blanks are removed, and generic CSS names turn into a Windows font. The last
  // name has 44 characters, more than the 31 a LOGFONT face name can hold, and gives an empty
  // text, as an empty list does.
  const struct {
    const char* css;
    const wchar_t* windows;
  } kCases[] = {
      {"Arial", L"Arial"},
      {"  'Times New Roman' , serif", L"Times New Roman"},
      {"sans-serif", L"Arial"},
      {"monospace", L"Courier New"},
      {"system-ui, sans-serif", L"Segoe UI"},
      {"", L""},
      {"An absurdly long font family name of no font", L""},
  };
  for (const auto& entry : kCases)
    EXPECT_EQ(FirstFontFamily(entry.css), entry.windows) << entry.css;
}

// ---- The list's moves --------------------------------------------------------------------

std::vector<ListItem> Fruit() {
  // 0 Apple, 1 [Berries], 2 Blueberry, 3 Cherry (disabled), 4 Raspberry, 5 Melon, 6 Orange
  auto option = [](const wchar_t* label, int index, bool disabled) {
    ListItem item;
    item.label = label;
    item.option_index = index;
    item.disabled = disabled;
    return item;
  };
  // The group's label shifts rows against option indexes: Raspberry is row 4 but option 3. The
  // tests below use both numbers, highlighted() for the row and HighlightedOption() for the option
  // index.
  ListItem group;
  group.group = true;
  group.label = L"Berries";
  return {option(L"Apple", 0, false),     group,
          option(L"Blueberry", 1, false), option(L"Cherry", 2, true),
          option(L"Raspberry", 3, false), option(L"Melon", 4, false),
          option(L" orange", 5, false)};
}

TEST(SelectListModelTest, ArrowsSkipGroupsAndDisabledOptionsAndStopAtTheEnds) {
  // The arguments are the rows, the selected option's index (not its row) and the number of rows
  // in view.
  SelectListModel model(Fruit(), 0, 20);
  EXPECT_EQ(model.highlighted(), 0);
  model.Step(1);
  EXPECT_EQ(model.HighlightedOption(), 1);  // Blueberry, past the group's label
  model.Step(1);
  EXPECT_EQ(model.HighlightedOption(), 3);  // Raspberry, past disabled Cherry
  // A step too long for the list goes as far as it can instead of being ignored.
  model.Step(10);
  EXPECT_EQ(model.HighlightedOption(), 5);  // the last
  // Steps count options that can be chosen, not rows: from orange (5) over Melon (4) to Raspberry
  // (3).
  model.Step(-2);
  EXPECT_EQ(model.HighlightedOption(), 3);
  model.Home();
  EXPECT_EQ(model.HighlightedOption(), 0);
  model.Step(-1);
  EXPECT_EQ(model.HighlightedOption(), 0);
  model.End();
  EXPECT_EQ(model.HighlightedOption(), 5);
  // Highlight takes a row. Row 1 is the group's label and row 3 the disabled Cherry, whereas
  // option 3 would be Raspberry, which can be chosen. A refused row leaves the highlight where it
  // was.
  EXPECT_FALSE(model.Highlight(1));
  EXPECT_FALSE(model.Highlight(3));
  EXPECT_FALSE(model.Highlight(99));
  EXPECT_EQ(model.HighlightedOption(), 5);
}

TEST(SelectListModelTest, OpensOnTheSelectedOptionOrOnNothing) {
  // Option 4 is Melon, which stands in row 5 because of the group's label.
  EXPECT_EQ(SelectListModel(Fruit(), 4, 20).highlighted(), 5);
  // A disabled selected option, or none: nothing is highlighted, and Enter chooses nothing.
  SelectListModel disabled(Fruit(), 2, 20);
  EXPECT_EQ(disabled.highlighted(), -1);
  EXPECT_EQ(disabled.HighlightedOption(), -1);
  SelectListModel none(Fruit(), -1, 20);
  EXPECT_EQ(none.HighlightedOption(), -1);
  // With nothing highlighted, a step down enters the list at its first option and a step up,
  // below, at its last.
  none.Step(1);
  EXPECT_EQ(none.HighlightedOption(), 0);
  SelectListModel from_end(Fruit(), -1, 20);
  from_end.Step(-1);
  EXPECT_EQ(from_end.HighlightedOption(), 5);
}

TEST(SelectListModelTest, TypeAheadFindsLabelsIgnoringCaseAndCyclesOnOneLetter) {
  SelectListModel model(Fruit(), 0, 20);
  EXPECT_TRUE(model.TypeAhead(L"r"));
  EXPECT_EQ(model.HighlightedOption(), 3);
  EXPECT_TRUE(model.TypeAhead(L"O"));  // " orange": leading blanks are not typed
  EXPECT_EQ(model.HighlightedOption(), 5);
  // A failed search returns false and does not move the highlight.
  EXPECT_FALSE(model.TypeAhead(L"ch"));  // Cherry is disabled
  EXPECT_EQ(model.HighlightedOption(), 5);
  EXPECT_FALSE(model.TypeAhead(L"be"));  // a group's label is not an option
  SelectListModel many({}, -1, 20);
  std::vector<ListItem> items;
  for (const wchar_t* label : {L"Ant", L"Bee", L"Bat", L"Cat", L"Bug"}) {
    ListItem item;
    item.label = label;
    item.option_index = static_cast<int>(items.size());
    items.push_back(item);
  }
  SelectListModel animals(items, 0, 20);
  EXPECT_TRUE(animals.TypeAhead(L"b"));
  EXPECT_EQ(animals.HighlightedOption(), 1);
  // No label starts with "bb": a repeated letter counts as the same letter typed again and moves
  // to the next match. From Bee (1) it goes to Bat (2), then past Cat to Bug (4), and then round
  // to Bee.
  EXPECT_TRUE(animals.TypeAhead(L"bb"));
  EXPECT_EQ(animals.HighlightedOption(), 2);
  EXPECT_TRUE(animals.TypeAhead(L"bbb"));
  EXPECT_EQ(animals.HighlightedOption(), 4);
  EXPECT_TRUE(animals.TypeAhead(L"b"));
  EXPECT_EQ(animals.HighlightedOption(), 1);  // wrapped
  // Different letters are searched as a prefix, so this goes to Bat and does not cycle through the
  // labels in b.
  EXPECT_TRUE(animals.TypeAhead(L"ba"));
  EXPECT_EQ(animals.HighlightedOption(), 2);
  // An empty list has nothing to find and must not fail on the search.
  EXPECT_FALSE(many.TypeAhead(L"a"));
}

TEST(SelectListModelTest, ScrollsToKeepTheHighlightInViewAndStaysInTheList) {
  std::vector<ListItem> items;
  for (int i = 0; i < 100; ++i) {
    ListItem item;
    item.label = L"Item " + std::to_wstring(i);
    item.option_index = i;
    items.push_back(item);
  }
  SelectListModel model(items, 50, 10);
  // Together these two checks say that row 50 is among the ten in view, without fixing where in
  // the view it stands.
  EXPECT_LE(model.top(), 50);
  EXPECT_GT(model.top() + 10, 50);
  // A page is one row less than the view: 50 + 9 = 59. The view then moves just far enough to show
  // row 59 last, which makes row 50 the top.
  model.Page(1);
  EXPECT_EQ(model.HighlightedOption(), 59);
  EXPECT_EQ(model.top(), 50);
  model.Page(-1);
  EXPECT_EQ(model.HighlightedOption(), 50);
  model.End();
  // The last top that still fills the view: 100 rows less 10 in view. Scrolling further stops
  // here.
  EXPECT_EQ(model.top(), 90);
  model.ScrollBy(5);
  EXPECT_EQ(model.top(), 90);
  model.ScrollTo(-7);
  EXPECT_EQ(model.top(), 0);
  EXPECT_EQ(model.HighlightedOption(), 99);  // scrolling leaves the highlight
  // Unlike scrolling, a change of the view's height brings the highlight back into view: row 99 is
  // the last of four, so the top is 96.
  model.SetVisibleRows(4);
  EXPECT_EQ(model.top(), 96);
}

TEST(SelectListModelTest, TypeAheadBufferStartsAgainAfterAPause) {
  TypeAheadBuffer buffer;
  EXPECT_EQ(buffer.Add(L'n', 1000), L"n");
  EXPECT_EQ(buffer.Add(L'e', 1500), L"ne");
  EXPECT_EQ(buffer.Add(L'w', 2400), L"new");
  // One millisecond more than the pause after the previous key, so the text starts again with this
  // letter. The gaps of 500 and 900 ms before it were short enough to go on with the word.
  EXPECT_EQ(buffer.Add(L'x', 2400 + TypeAheadBuffer::kTypeAheadPauseMs + 1), L"x");
}

// ---- Dates, times and colours ------------------------------------------------------------

TEST(TemporalValueTest, ReadsAndWritesEveryKind) {
  const struct {
    PopupKind kind;
    const char* value;
    int year, month, day, hour, minute, second;
    const char* written;
    // Handed to FormatTemporal, which writes the seconds only when it is set. The fraction in
    // "07:05:09.5" is accepted but not written back.
    bool seconds;
  } kCases[] = {
      {PopupKind::kDate, "2024-02-29", 2024, 2, 29, 0, 0, 0, "2024-02-29", false},
      {PopupKind::kTime, "13:45", 1970, 1, 1, 13, 45, 0, "13:45", false},
      {PopupKind::kTime, "07:05:09.5", 1970, 1, 1, 7, 5, 9, "07:05:09", true},
      {PopupKind::kDateTimeLocal, "2024-12-31T23:59", 2024, 12, 31, 23, 59, 0, "2024-12-31T23:59",
       false},
      {PopupKind::kMonth, "2023-11", 2023, 11, 1, 0, 0, 0, "2023-11", false},
      // Weeks read as their Monday; week 1 of 2021 starts on 4 January, 2020 had 53 weeks.
      {PopupKind::kWeek, "2021-W01", 2021, 1, 4, 0, 0, 0, "2021-W01", false},
      {PopupKind::kWeek, "2020-W53", 2020, 12, 28, 0, 0, 0, "2020-W53", false},
      {PopupKind::kWeek, "2026-W01", 2025, 12, 29, 0, 0, 0, "2026-W01", false},
  };
  for (const auto& entry : kCases) {
    SYSTEMTIME time = {};
    ASSERT_TRUE(ParseTemporal(entry.kind, entry.value, &time)) << entry.value;
    EXPECT_EQ(time.wYear, entry.year) << entry.value;
    EXPECT_EQ(time.wMonth, entry.month) << entry.value;
    EXPECT_EQ(time.wDay, entry.day) << entry.value;
    EXPECT_EQ(time.wHour, entry.hour) << entry.value;
    EXPECT_EQ(time.wMinute, entry.minute) << entry.value;
    EXPECT_EQ(time.wSecond, entry.second) << entry.value;
    // Writing must give the same week again. For "2026-W01" the date is 29 December 2025, so the
    // year written has to be the week's own year and not the date's.
    EXPECT_EQ(FormatTemporal(entry.kind, time, entry.seconds), entry.written) << entry.value;
  }
}

TEST(TemporalValueTest, RefusesValuesThatAreNoDates) {
  // Besides impossible dates, this covers the strict form: two digits for a month, nothing after
  // the value, at most three digits of a second's fraction. 2021 has only 52 weeks, so its W53 is
  // refused while 2020's is read. A valid date is still refused for a kind that holds no date or
  // time.
  const struct {
    PopupKind kind;
    const char* value;
  } kCases[] = {
      {PopupKind::kDate, ""},
      {PopupKind::kDate, "2023-02-29"},
      {PopupKind::kDate, "2024-13-01"},
      {PopupKind::kDate, "2024-1-01"},
      {PopupKind::kDate, "0999-01-01"},
      {PopupKind::kDate, "2024-01-01x"},
      {PopupKind::kTime, "24:00"},
      {PopupKind::kTime, "12:60"},
      {PopupKind::kTime, "12:00:00.1234"},
      {PopupKind::kDateTimeLocal, "2024-01-01"},
      {PopupKind::kMonth, "2024-00"},
      {PopupKind::kWeek, "2021-W53"},
      {PopupKind::kWeek, "2021-W00"},
      {PopupKind::kWeek, "2021-53"},
      {PopupKind::kColor, "2024-01-01"},
  };
  for (const auto& entry : kCases) {
    SYSTEMTIME time = {};
    EXPECT_FALSE(ParseTemporal(entry.kind, entry.value, &time)) << entry.value;
  }
}

TEST(TemporalValueTest, IsoWeeksAtTheTurnOfTheYear) {
  // An ISO week belongs to the year its Thursday falls in. 30 December 2024 is a Monday whose
  // Thursday is 2 January 2025, so it is in week 1 of 2025; 1 January 2016 is a Friday and stays
  // in week 53 of 2015.
  const struct {
    int year, month, day, week_year, week;
  } kCases[] = {
      {2021, 1, 3, 2020, 53}, {2021, 1, 4, 2021, 1},    {2024, 12, 30, 2025, 1},
      {2024, 2, 27, 2024, 9}, {2015, 12, 31, 2015, 53}, {2016, 1, 1, 2015, 53},
  };
  for (const auto& entry : kCases) {
    int week_year = 0;
    int week = 0;
    IsoWeekOf(entry.year, entry.month, entry.day, &week_year, &week);
    EXPECT_EQ(week_year, entry.week_year) << entry.year << "-" << entry.month << "-" << entry.day;
    EXPECT_EQ(week, entry.week) << entry.year << "-" << entry.month << "-" << entry.day;
  }
}

TEST(TemporalValueTest, SecondsWhenTheValueOrTheStepHasThem) {
  EXPECT_FALSE(TemporalWantsSeconds(PopupKind::kTime, "13:45", ""));
  EXPECT_TRUE(TemporalWantsSeconds(PopupKind::kTime, "13:45:10", ""));
  // A step of one second can reach times between whole minutes, so the seconds must be shown. 120
  // seconds are two whole minutes and need none, and a step that is no number is ignored.
  EXPECT_TRUE(TemporalWantsSeconds(PopupKind::kTime, "13:45", "1"));
  EXPECT_FALSE(TemporalWantsSeconds(PopupKind::kTime, "13:45", "120"));
  EXPECT_TRUE(TemporalWantsSeconds(PopupKind::kDateTimeLocal, "2024-01-01T10:00:30", ""));
  // A date has no time part, so even a step of 1 asks for no seconds.
  EXPECT_FALSE(TemporalWantsSeconds(PopupKind::kDate, "2024-01-01", "1"));
  EXPECT_FALSE(TemporalWantsSeconds(PopupKind::kTime, "", "junk"));
}

TEST(ColorValueTest, ReadsAndWritesColourInputValues) {
  COLORREF color = 0;
  ASSERT_TRUE(ParseCssColor("#FF8000", &color));
  // A COLORREF keeps red in its lowest byte, the reverse of the order in the CSS text. Three
  // different channel values make a swap of red and blue show up.
  EXPECT_EQ(color, RGB(255, 128, 0));
  // Written in lower case with two digits a channel: 1 becomes "01" and 171 becomes "ab".
  EXPECT_EQ(FormatCssColor(RGB(1, 171, 255)), "#01abff");
  for (const char* bad : {"", "#fff", "ff8000", "#ff80zz", "#ff80000"})
    EXPECT_FALSE(ParseCssColor(bad, &color)) << bad;
}

// ---- Placement ---------------------------------------------------------------------------

TEST(PopupPlacementTest, ConvertsCssPixelsOnceWithTheWindowScale) {
  // Left, top, width and height, so at scale 1 the bottom is 20 + 19 = 39.
  const CssBox box{20, 20, 160, 19};
  const RECT plain = CssToWindow(box, 1.0);
  EXPECT_EQ(plain.left, 20);
  EXPECT_EQ(plain.bottom, 39);
  const RECT zoomed = CssToWindow(box, 1.2);
  EXPECT_EQ(zoomed.left, 24);
  EXPECT_EQ(zoomed.top, 24);
  // The far edge is scaled as well: (20 + 160) * 1.2 = 216. The bottom, 39 * 1.2 = 46.8, is
  // rounded to 47.
  EXPECT_EQ(zoomed.right, 216);
  EXPECT_EQ(zoomed.bottom, 47);
  // In C++, converting a double too large for the integer type is undefined, so such values have
  // to be limited before they go into the RECT. The width of -5 gives an empty rectangle.
  const RECT bad = CssToWindow(CssBox{1e300, -1e300, -5, 2}, 0.0);
  EXPECT_EQ(bad.right, bad.left);  // no negative width, no overflow
}

TEST(PopupPlacementTest, BelowWhenItFitsElseWhereThereIsMoreRoom) {
  const RECT work = {0, 0, 1000, 800};
  // The arguments are the element's rectangle, the wanted width and height, the screen area to
  // stay in, and whether the text runs right to left. 300 below the element's bottom at 120 ends
  // at 420, well inside 800.
  RECT place = PlaceBeside(RECT{100, 100, 260, 120}, 200, 300, work, false);
  EXPECT_EQ(place.left, 100);
  EXPECT_EQ(place.top, 120);
  EXPECT_EQ(place.bottom, 420);
  // Near the bottom: above the element.
  place = PlaceBeside(RECT{100, 700, 260, 720}, 200, 300, work, false);
  // Only 80 pixels are left below but 700 above, so the popup's bottom meets the element's top.
  EXPECT_EQ(place.bottom, 700);
  EXPECT_EQ(place.top, 400);
  // More room below than above, but not enough: as tall as the room below.
  place = PlaceBeside(RECT{100, 300, 260, 320}, 200, 900, work, false);
  // 900 fits neither the 480 below nor the 300 above. The larger side wins and the height is cut
  // to it.
  EXPECT_EQ(place.top, 320);
  EXPECT_EQ(place.bottom, 800);
  // Kept on the screen sideways, and no wider than it.
  place = PlaceBeside(RECT{900, 100, 990, 120}, 200, 50, work, false);
  // Starting at 900 it would end at 1100, so it is moved left by 100 and keeps its width.
  EXPECT_EQ(place.right, 1000);
  place = PlaceBeside(RECT{-50, 100, 10, 120}, 5000, 50, work, false);
  EXPECT_EQ(place.left, 0);
  EXPECT_EQ(place.right, 1000);
  // Right to left: the right edges meet.
  place = PlaceBeside(RECT{300, 100, 460, 120}, 200, 50, work, true);
  // The left edge follows from the width, 460 - 200 = 260, rather than from the element's left at
  // 300.
  EXPECT_EQ(place.right, 460);
}

}  // namespace
