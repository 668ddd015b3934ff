// The user's fixed proxy, as Internet Options writes it and as the library reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "net/system_proxy.h"

using namespace dz;

namespace {

using systemproxy::ProxyServer;

std::wstring Shown(const std::vector<ProxyServer>& proxies) {
  std::wstring out;
  for (const auto& proxy : proxies)
    out += proxy.host + L":" + std::to_wstring(proxy.port) + L" ";
  return out;
}

TEST(SystemProxyTest, ProxyServerSettingsAreReadAsInternetOptionsWritesThem) {
  const struct {
    const wchar_t* text;
    const wchar_t* proxies;
  } cases[] = {
      {L"127.0.0.1:3128", L"127.0.0.1:3128 "},
      {L"Proxy.Example", L"proxy.example:80 "},
      {L"http=a.example:8080;https=b.example:8443", L"a.example:8080 b.example:8443 "},
      {L"http://a.example:8080/ socks=s.example:1080", L"a.example:8080 s.example:1080 "},
      {L"[::1]:3128;[fe80::1]", L"::1:3128 fe80::1:80 "},
      {L"a.example:port;b.example:99999;:80;;", L""},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Shown(systemproxy::ParseProxyServers(c.text)), c.proxies) << c.text;
  const std::vector<ProxyServer> proxies = systemproxy::ParseProxyServers(L"http=A.example:8080");
  EXPECT_TRUE(systemproxy::IsOneOf(proxies, L"a.EXAMPLE", 8080));
  EXPECT_FALSE(systemproxy::IsOneOf(proxies, L"a.example", 8081));
  EXPECT_FALSE(systemproxy::IsOneOf(proxies, L"b.example", 8080));
}

// The user's Internet Settings in the registry of the test's prefix, restored afterwards.
class InternetSettingsTest : public ::testing::Test {
 protected:
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr const wchar_t* kValues[] = {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL"};

  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    for (const wchar_t* name : kValues) {
      Saved saved;
      saved.name = name;
      DWORD size = sizeof(saved.data);
      saved.present =
          RegQueryValueExW(key_, name, nullptr, &saved.type, saved.data, &size) == ERROR_SUCCESS;
      saved.size = size;
      saved_.push_back(saved);
      RegDeleteValueW(key_, name);
    }
  }
  void TearDown() override {
    for (const Saved& saved : saved_) {
      RegDeleteValueW(key_, saved.name);
      if (saved.present)
        RegSetValueExW(key_, saved.name, 0, saved.type, saved.data, saved.size);
    }
    RegCloseKey(key_);
  }
  void Set(const wchar_t* name, DWORD value) {
    RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }
  void Set(const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  struct Saved {
    const wchar_t* name = nullptr;
    bool present = false;
    DWORD type = 0;
    BYTE data[4096] = {};
    DWORD size = 0;
  };
  HKEY key_ = nullptr;
  std::vector<Saved> saved_;
};

TEST_F(InternetSettingsTest, OnlyAnEnabledFixedProxyCounts) {
  EXPECT_EQ(Shown(systemproxy::UserFixedProxies()), L"");
  Set(L"ProxyServer", L"fixed.example:8080");
  EXPECT_EQ(Shown(systemproxy::UserFixedProxies()), L"") << "set but not enabled";
  Set(L"ProxyEnable", 1);
  EXPECT_EQ(Shown(systemproxy::UserFixedProxies()), L"fixed.example:8080 ");
  Set(L"AutoConfigURL", L"http://pac.example/proxy.pac");
  EXPECT_EQ(Shown(systemproxy::UserFixedProxies()), L"fixed.example:8080 ") << "with a script";
  // Only a script: the proxy it picks is no fixed proxy.
  Set(L"ProxyEnable", 0);
  EXPECT_EQ(Shown(systemproxy::UserFixedProxies()), L"");
}

}  // namespace
