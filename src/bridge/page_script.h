// The bridge's page script (the files of bridge/page, compiled in): the page's half of the
// bridge, run by the engine in every frame.
#pragma once

namespace page_script {

// Registers the script with the engine (CefRegisterExtension). False, logged by the engine,
// when it was registered already.
bool Register();

}  // namespace page_script
