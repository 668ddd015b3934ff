// Every test program of this directory runs against one engine (and one Chromium).
#include "feature_test_page.h"

namespace {
testing::Environment* const engine_environment =
    testing::AddGlobalTestEnvironment(new features_test::EngineEnvironment());
}  // namespace
