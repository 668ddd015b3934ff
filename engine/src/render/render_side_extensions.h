// The page script embedders register (CefRegisterExtension), as the render side of each new
// browser takes it. Any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace dzengine {

struct RenderSideExtensions {
  std::vector<std::string> code;  // in registration order
  std::set<std::string> retained_messages;
};

// What is registered now.
RenderSideExtensions RegisteredExtensions();
// Forgets every registration (CefShutdown).
void ClearRegisteredExtensions();

}  // namespace dzengine
