// The switches the network layer gives Chromium, and how they join the application's.
#include <gtest/gtest.h>

#include "src/chromium/chromium_switches.h"
#include "src/net/net_chromium_switches.h"
#include "src/net/net_stream_server.h"

namespace {

TEST(NetworkSwitchesTest, TheNetworkLayerAsksForItsSwitchesAndStartsTheStreamServer) {
  const std::vector<std::wstring> switches = dzengine::NetworkChromiumSwitches();
  // The call above starts the server, so Get is asked after it.
  ASSERT_NE(dzengine::StreamServer::Get(), nullptr);
  const std::wstring overrides = L"--ip-address-space-overrides=127.0.0.1:" +
                                 std::to_wstring(dzengine::StreamServer::Get()->port()) +
                                 L"=public";
  EXPECT_EQ(switches, (std::vector<std::wstring>{L"--disable-site-isolation-trials", overrides}));
  EXPECT_TRUE(dzengine::StreamServerUsable());
}

TEST(NetworkSwitchesTest, EngineSwitchesJoinTheApplicationsWithoutOverridingThem) {
  // Fixed text takes the place of the engine's real list, so the cases do not depend on a port.
  const std::vector<std::wstring> engine = {L"--disable-site-isolation-trials",
                                            L"--ip-address-space-overrides=127.0.0.1:5=public"};
  struct Case {
    std::vector<std::wstring> before;
    std::vector<std::wstring> after;
  } cases[] = {
      {{L"--headless"},
       {L"--headless", L"--disable-site-isolation-trials",
        L"--ip-address-space-overrides=127.0.0.1:5=public"}},
      // The application's list keeps its entries; the engine's come first in it.
      {{L"--headless", L"--ip-address-space-overrides=10.0.0.1:80=private", L"--lang=de"},
       {L"--headless", L"--ip-address-space-overrides=127.0.0.1:5=public,10.0.0.1:80=private",
        L"--lang=de", L"--disable-site-isolation-trials"}},
      // A switch the application gave already is not given twice.
      {{L"--Disable-Site-Isolation-Trials"},
       {L"--Disable-Site-Isolation-Trials", L"--ip-address-space-overrides=127.0.0.1:5=public"}},
      {{L"--ip-address-space-overrides="},
       {L"--ip-address-space-overrides=127.0.0.1:5=public", L"--disable-site-isolation-trials"}},
  };
  for (auto& c : cases) {
    std::vector<std::wstring> switches = c.before;
    // A switch that is not there is appended in the engine's order. An address space list that is
    // there keeps its place, and the two values are joined by a comma only when the application's
    // is not empty, as the last case shows.
    dzengine::AddEngineSwitches(engine, &switches);
    // The message names the case by its last switch, so before must not be empty.
    EXPECT_EQ(switches, c.after) << CefString(c.before.back()).ToString();
  }
}

}  // namespace
