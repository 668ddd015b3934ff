// The look the user chose for Windows that pages follow, as browsers on Windows do: the app
// theme (light or dark, "prefers-color-scheme") and high-contrast mode ("forced-colors").
#pragma once

#include "src/devtools/devtools_connection.h"

namespace dzengine {

struct SystemLook {
  bool dark = false;           // the app theme is dark
  bool high_contrast = false;  // high-contrast mode is on
  bool operator==(const SystemLook& other) const {
    return dark == other.dark && high_contrast == other.high_contrast;
  }
  bool operator!=(const SystemLook& other) const { return !(*this == other); }
};

// Windows' current choice: AppsUseLightTheme under the current user's Personalize key (0 is
// dark; without the value the theme is light) and SPI_GETHIGHCONTRAST. Any thread.
SystemLook ReadSystemLook();

// The Emulation.setEmulatedMedia parameters that give a page |look|.
Json EmulatedMediaFor(const SystemLook& look);

}  // namespace dzengine
