// Whether keys count as typed into a field, from what the frames' documents report: the main
// frame's document decides, and a sub frame's word counts only where the main frame's document
// says the focus is in a child frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/browser/browser_core_script.h"

namespace browser_test {
namespace {

constexpr int kMain = 1;

struct Report {
  int context_id;  // kMain: the main frame's document
  const char* payload;
};

struct FocusCase {
  const char* name;
  std::vector<Report> reports;
  bool editable;
};

class EditableFocusTest : public ::testing::TestWithParam<FocusCase> {};

TEST_P(EditableFocusTest, TheMainFramesDocumentDecides) {
  dzengine::EditableFocusTracker tracker;
  for (const Report& report : GetParam().reports)
    tracker.OnReport(report.context_id, report.context_id == kMain, report.payload);
  EXPECT_EQ(tracker.editable(), GetParam().editable);
}

INSTANTIATE_TEST_SUITE_P(
    Reports,
    EditableFocusTest,
    ::testing::Values(
        FocusCase{"NothingReported", {}, false},
        FocusCase{"AFieldOfTheMainFrame", {{kMain, "e1"}}, true},
        FocusCase{"TheMainFrameOutsideAnyField", {{kMain, "e1"}, {kMain, "e0"}}, false},
        FocusCase{"ASubFrameAloneChangesNothing", {{7, "e1"}}, false},
        FocusCase{"ASubFrameClaimsWhileTheMainFrameHasTheFocus", {{kMain, "e0"}, {7, "e1"}}, false},
        FocusCase{"AFieldOfTheFocusedSubFrame", {{kMain, "ef"}, {7, "e1"}}, true},
        FocusCase{"TheFocusedSubFrameOutsideAnyField", {{kMain, "ef"}, {7, "en"}}, false},
        FocusCase{"ASubFrameThatLostTheFocus",
                  {{kMain, "ef"}, {7, "e1"}, {7, "e0"}, {8, "en"}},
                  false},
        FocusCase{"AFieldTwoFramesDown", {{kMain, "ef"}, {7, "ef"}, {8, "e1"}}, true},
        // The focus is in a frame that does not report (in a process of its own): its keys stay
        // with the page.
        FocusCase{"AFrameThatDoesNotReport", {{kMain, "ef"}}, true},
        FocusCase{"AFrameThatDoesNotReportTwoFramesDown", {{kMain, "ef"}, {7, "ef"}}, true},
        FocusCase{"UnknownReportsAreIgnored", {{kMain, "e1"}, {kMain, "x"}, {kMain, ""}}, true}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

TEST(EditableFocusTrackerTest, AGoneDocumentReportsNothingAnyMore) {
  dzengine::EditableFocusTracker tracker;
  tracker.OnReport(kMain, true, "e1");
  tracker.OnContextDestroyed(kMain);
  EXPECT_FALSE(tracker.editable());
  tracker.OnReport(2, true, "ef");
  tracker.OnReport(7, false, "en");
  tracker.OnContextDestroyed(7);
  tracker.OnReport(8, false, "e1");
  EXPECT_TRUE(tracker.editable());
  tracker.Clear();
  EXPECT_FALSE(tracker.editable());
}

}  // namespace
}  // namespace browser_test
