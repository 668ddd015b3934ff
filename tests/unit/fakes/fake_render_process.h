// A stand-in of the engine's page script registry (CefRegisterExtension): it records what was
// registered.
#pragma once

#include <string>
#include <vector>

namespace fakes {

struct RegisteredExtension {
  std::string name;
  std::string code;
  std::vector<std::string> retained_messages;
};

// Everything registered since the last call of ClearRegisteredExtensions.
std::vector<RegisteredExtension> RegisteredExtensions();
void ClearRegisteredExtensions();

}  // namespace fakes
