// Which frame may end a page session: the one whose call first carried its id, or the main
// frame for an id nobody holds.
#include <gtest/gtest.h>

#include <vector>

#include "bridge/session_holders.h"

using namespace dz;
using Release = bridge::SessionHolders::Release;

namespace {

const bridge::SessionFrame kMain{true, 1};
const bridge::SessionFrame kFrameA{false, 2};
const bridge::SessionFrame kFrameB{false, 3};

struct Step {
  enum { kCall, kRelease } what;
  bridge::SessionFrame frame;
  int session_id;
  Release expected;  // of a release
};

struct HoldersCase {
  const char* name;
  std::vector<Step> steps;
};

class SessionHoldersTest : public ::testing::TestWithParam<HoldersCase> {};

TEST_P(SessionHoldersTest, ReleasesPassOnlyFromTheHolder) {
  bridge::SessionHolders holders;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    if (step.what == Step::kCall)
      holders.NoteCall(step.session_id, step.frame);
    else
      EXPECT_EQ(holders.NoteRelease(step.session_id, step.frame), step.expected)
          << "step " << index;
    ++index;
  }
}

Step Call(const bridge::SessionFrame& frame, int id) {
  return Step{Step::kCall, frame, id, Release::kPassOn};
}
Step Released(const bridge::SessionFrame& frame, int id, Release expected) {
  return Step{Step::kRelease, frame, id, expected};
}

INSTANTIATE_TEST_SUITE_P(
    Sequences,
    SessionHoldersTest,
    ::testing::Values(
        HoldersCase{"AFrameCannotEndTheMainFramesSession",
                    {Call(kMain, 5), Released(kFrameA, 5, Release::kHeldByAnotherFrame),
                     Released(kMain, 5, Release::kPassOn),
                     // Ended: nobody holds it any more.
                     Released(kFrameA, 5, Release::kNotHeld)}},
        HoldersCase{
            "SubFramesEndOnlyTheirOwn",
            {Call(kFrameA, 7), Call(kFrameB, 7), Released(kFrameB, 7, Release::kHeldByAnotherFrame),
             Released(kMain, 7, Release::kHeldByAnotherFrame),
             Released(kFrameA, 7, Release::kPassOn)}},
        HoldersCase{"TheMainFrameTakesAnIdOverFromASubFrame",
                    {Call(kFrameA, 9), Call(kMain, 9), Call(kFrameA, 9),
                     Released(kFrameA, 9, Release::kHeldByAnotherFrame),
                     Released(kMain, 9, Release::kPassOn)}},
        HoldersCase{"IdsNobodyHoldsEndOnlyFromTheMainFrame",
                    {Released(kFrameA, 11, Release::kNotHeld),
                     Released(kMain, 11, Release::kPassOn), Released(kMain, 11, Release::kPassOn)}},
        HoldersCase{"CallsWithoutASessionHoldNothing",
                    {Call(kFrameA, 0), Released(kFrameA, 0, Release::kNotHeld),
                     Released(kMain, 0, Release::kPassOn)}},
        HoldersCase{
            "TheMainFrameIsOneWhateverItsIdentifier",
            {Call(kMain, 13), Released(bridge::SessionFrame{true, 99}, 13, Release::kPassOn)}},
        HoldersCase{
            "ASubFrameIsKnownByItsIdentifier",
            {Call(kFrameA, 15), Released(bridge::SessionFrame{false, 2}, 15, Release::kPassOn)}}),
    [](const ::testing::TestParamInfo<HoldersCase>& info) { return std::string(info.param.name); });

TEST(SessionHoldersLimitTest, BeyondTheLimitIdsAreNotNotedAndOnlyTheMainFrameEndsThem) {
  bridge::SessionHolders holders;
  for (int id = 1; id <= static_cast<int>(bridge::SessionHolders::kMaxHeld); ++id)
    holders.NoteCall(id, kFrameA);
  EXPECT_EQ(holders.size(), bridge::SessionHolders::kMaxHeld);
  const int beyond = static_cast<int>(bridge::SessionHolders::kMaxHeld) + 1;
  holders.NoteCall(beyond, kFrameB);
  EXPECT_EQ(holders.size(), bridge::SessionHolders::kMaxHeld);
  EXPECT_EQ(holders.NoteRelease(beyond, kFrameB), Release::kNotHeld);
  EXPECT_EQ(holders.NoteRelease(beyond, kMain), Release::kPassOn);
  // The ids that were noted still belong to their frame; ending one makes room.
  EXPECT_EQ(holders.NoteRelease(1, kMain), Release::kHeldByAnotherFrame);
  EXPECT_EQ(holders.NoteRelease(1, kFrameA), Release::kPassOn);
  holders.NoteCall(beyond, kFrameB);
  EXPECT_EQ(holders.NoteRelease(beyond, kFrameB), Release::kPassOn);
}

TEST(SessionHoldersLimitTest, ClearForgetsEveryHolder) {
  bridge::SessionHolders holders;
  holders.NoteCall(3, kFrameA);
  holders.Clear();
  EXPECT_EQ(holders.size(), 0u);
  EXPECT_EQ(holders.NoteRelease(3, kMain), Release::kPassOn);
}

}  // namespace
