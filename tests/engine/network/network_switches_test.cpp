// The switches the network layer gives Chromium, and how they join the application's.
#include <gtest/gtest.h>

#include "src/chromium/chromium_switches.h"
#include "src/net/net_chromium_switches.h"
#include "src/net/net_stream_server.h"
#include "src/net/net_system_proxy.h"

namespace {

TEST(NetworkSwitchesTest, TheNetworkLayerAsksForItsSwitchesAndStartsTheStreamServer) {
  const std::vector<std::wstring> switches = dzengine::NetworkChromiumSwitches();
  ASSERT_NE(dzengine::StreamServer::Get(), nullptr);
  const std::wstring overrides = L"--ip-address-space-overrides=127.0.0.1:" +
                                 std::to_wstring(dzengine::StreamServer::Get()->port()) +
                                 L"=public";
  EXPECT_EQ(switches, (std::vector<std::wstring>{overrides}));
  EXPECT_TRUE(dzengine::StreamServerUsable());
}

TEST(NetworkSwitchesTest, EngineSwitchesJoinTheApplicationsWithoutOverridingThem) {
  const std::vector<std::wstring> engine = {L"--example-engine-switch",
                                            L"--ip-address-space-overrides=127.0.0.1:5=public"};
  struct Case {
    std::vector<std::wstring> before;
    std::vector<std::wstring> after;
  } cases[] = {
      {{L"--headless"},
       {L"--headless", L"--example-engine-switch",
        L"--ip-address-space-overrides=127.0.0.1:5=public"}},
      // The application's list keeps its entries; the engine's come first in it.
      {{L"--headless", L"--ip-address-space-overrides=10.0.0.1:80=private", L"--lang=de"},
       {L"--headless", L"--ip-address-space-overrides=127.0.0.1:5=public,10.0.0.1:80=private",
        L"--lang=de", L"--example-engine-switch"}},
      // A switch the application gave already is not given twice.
      {{L"--Example-Engine-Switch"},
       {L"--Example-Engine-Switch", L"--ip-address-space-overrides=127.0.0.1:5=public"}},
      {{L"--ip-address-space-overrides="},
       {L"--ip-address-space-overrides=127.0.0.1:5=public", L"--example-engine-switch"}},
  };
  for (auto& c : cases) {
    std::vector<std::wstring> switches = c.before;
    dzengine::AddEngineSwitches(engine, &switches);
    EXPECT_EQ(switches, c.after) << CefString(c.before.back()).ToString();
  }
}

// The plain Internet Settings values, as a user, a policy or a script sets them.
TEST(NetworkSwitchesTest, InternetSettingsValuesGiveTheProxyOnlyWhenEnabled) {
  const wchar_t kScratch[] = L"Software\\DoZurEzuTests\\InternetSettings";
  struct Value {
    const wchar_t* name;
    DWORD type;
    std::wstring text;  // REG_DWORD: its first character is the number
  };
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::wstring server, bypass, pac;
  } cases[] = {
      {"enabled",
       {{L"ProxyEnable", REG_DWORD, std::wstring(1, L'\1')},
        {L"ProxyServer", REG_SZ, L"127.0.0.1:3128"},
        {L"ProxyOverride", REG_SZ, L"<local>;*.intra"}},
       L"127.0.0.1:3128",
       L"<local>;*.intra",
       L""},
      {"disabled",
       {{L"ProxyEnable", REG_DWORD, std::wstring(1, L'\0')},
        {L"ProxyServer", REG_SZ, L"127.0.0.1:3128"}},
       L"",
       L"",
       L""},
      {"enable of the wrong type",
       {{L"ProxyEnable", REG_SZ, L"1"}, {L"ProxyServer", REG_SZ, L"127.0.0.1:3128"}},
       L"",
       L"",
       L""},
      {"server of the wrong type",
       {{L"ProxyEnable", REG_DWORD, std::wstring(1, L'\1')},
        {L"ProxyServer", REG_BINARY, L"127.0.0.1:3128"}},
       L"",
       L"",
       L""},
      {"script only",
       {{L"AutoConfigURL", REG_SZ, L"http://wpad.intra/proxy.pac"}},
       L"",
       L"",
       L"http://wpad.intra/proxy.pac"},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    for (const Value& v : c.values) {
      DWORD number = v.text.empty() ? 0 : v.text[0];
      if (v.type == REG_DWORD)
        RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
      else
        RegSetValueExW(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.text.c_str()),
                       static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
    }
    const dzengine::SystemProxy proxy = dzengine::ReadInternetSettings(key);
    RegCloseKey(key);
    EXPECT_EQ(proxy.server, c.server) << c.what;
    EXPECT_EQ(proxy.bypass, c.bypass) << c.what;
    EXPECT_EQ(proxy.pac_url, c.pac) << c.what;
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
}

}  // namespace
