// Chromium's own background services: component and model updates, Google sign-in, time
// queries, network prediction, autofill and optimisation hints, domain reliability reports and
// the like. Each of them reaches servers that no page asked for, so the engine turns them off,
// with switches and with preferences in the profile it starts Chromium with - never with a
// policy of the machine or of the user, which the user's own Chrome or Edge obeys too.
#pragma once

#include <string>
#include <vector>

namespace dzengine {

// The switches, for AddEngineSwitches (an application's own choice of one of them wins).
std::vector<std::wstring> BackgroundServiceSwitches();

// One preferences file of a user data directory and what the engine sets in it.
struct ProfilePreferences {
  std::wstring relative_path;  // below the user data directory, '/' between the parts
  std::string json;            // a JSON object, merged over what the file holds
};

// "Local State" (the browser's) and "Default/Preferences" (the profile's).
const std::vector<ProfilePreferences>& BackgroundServicePreferences();

}  // namespace dzengine
