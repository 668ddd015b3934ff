#include "src/chromium/chromium_launcher.h"

#include "src/chromium/windows_chromium_launcher.h"
#include "src/chromium/wine_chromium_launcher.h"

namespace dzengine {

ChosenChromium ChooseChromiumLauncher(const std::wstring& configured) {
  ChosenChromium chosen;
  if (!IsUnderWine()) {
    chosen.launcher = std::make_unique<WindowsChromiumLauncher>();
    chosen.executable = WindowsChromiumLauncher::ResolveExecutable(configured);
  } else if (IsWindowsProgramUnderWine(configured)) {
    chosen.launcher = std::make_unique<WindowsChromiumLauncher>();
    chosen.executable =
        WindowsChromiumLauncher::ResolveExecutable(WindowsPathUnderWine(configured));
  } else {
    chosen.launcher = std::make_unique<WineChromiumLauncher>();
    const std::wstring named = WineChromiumLauncher::ResolveExecutable(configured);
    chosen.executable = ProgramBehindLauncherScript(named);
    if (chosen.executable != named)
      chosen.script = named;
  }
  return chosen;
}

}  // namespace dzengine
