// Page script registered by the embedder (CefRegisterExtension) and how the render side's script
// carries it, without Chromium.
#include <gtest/gtest.h>

#include "include/cef_render_process_handler.h"
#include "src/render/render_side_extensions.h"
#include "src/render/render_side_script.h"

namespace {

// Checks the registry behind CefRegisterExtension and the script text built from extension code.
// The registry is shared by the whole process, so the fixture empties it before and after each
// test. The first test reads registrations back through RegisteredExtensions; the second passes
// code straight to BuildRenderSideScript and searches the resulting text.
class RenderExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override { dzengine::ClearRegisteredExtensions(); }
  void TearDown() override { dzengine::ClearRegisteredExtensions(); }
};

TEST_F(RenderExtensionsTest, RegistrationsKeepTheirOrderAndRefuseBadNames) {
  EXPECT_TRUE(CefRegisterExtension("first", "port.a = 1;", {"kept", "both"}));
  EXPECT_FALSE(CefRegisterExtension("", "port.b = 1;"));
  EXPECT_FALSE(CefRegisterExtension("first", "port.c = 1;"));
  EXPECT_TRUE(CefRegisterExtension("second", "port.d = 1;", {"both"}));
  const dzengine::RenderSideExtensions registered = dzengine::RegisteredExtensions();
  // The refused calls, one with an empty name and one reusing "first", leave no code behind.
  EXPECT_EQ(registered.code, (std::vector<std::string>{"port.a = 1;", "port.d = 1;"}));
  // "both" was named by two extensions but is held once, as this is a set.
  EXPECT_EQ(registered.retained_messages, (std::set<std::string>{"kept", "both"}));

  dzengine::ClearRegisteredExtensions();
  EXPECT_TRUE(dzengine::RegisteredExtensions().code.empty());
  // Clearing also frees the names, so "first" is accepted again.
  EXPECT_TRUE(CefRegisterExtension("first", "again"));
}

TEST_F(RenderExtensionsTest, TheScriptRunsEachExtensionAsAFunctionOfItsPort) {
  dzengine::RenderSideScriptConfig config;
  config.binding = "b";
  config.receiver = "r";
  config.retained = nlohmann::json{{"kept", nlohmann::json::array({true})}};
  // A last line comment must not swallow what the engine closes the function with.
  const std::string script =
      dzengine::BuildRenderSideScript(config, {"port.one = 1; // one", "port.two = 2;"});
  const size_t one = script.find("function (port) {\nport.one = 1; // one\n}");
  const size_t two = script.find("function (port) {\nport.two = 2;\n}");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  // Position in the script is run order, so the first extension given must come first.
  EXPECT_LT(one, two);
  EXPECT_NE(script.find("\"retained\":{\"kept\":[true]}"), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 3), "]);");
}

}  // namespace
