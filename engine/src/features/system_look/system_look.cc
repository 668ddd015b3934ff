#include "src/features/system_look/system_look.h"

#include <windows.h>

namespace dzengine {
namespace {

const wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";

}  // namespace

SystemLook ReadSystemLook() {
  SystemLook look;
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme, RRF_RT_REG_DWORD,
                   nullptr, &light, &size) == ERROR_SUCCESS) {
    look.dark = light == 0;
  }
  HIGHCONTRASTW contrast = {};
  contrast.cbSize = sizeof(contrast);
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0))
    look.high_contrast = (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  return look;
}

Json EmulatedMediaFor(const SystemLook& look) {
  return Json{
      {"features",
       Json::array(
           {Json{{"name", "prefers-color-scheme"}, {"value", look.dark ? "dark" : "light"}},
            Json{{"name", "forced-colors"}, {"value", look.high_contrast ? "active" : "none"}}})}};
}

}  // namespace dzengine
