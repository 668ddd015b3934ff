#include "src/chromium/background_services.h"

namespace dzengine {
namespace {

// An address Chromium itself refuses to connect to (port 9 is on its list of unsafe ports), so
// a request sent there fails at once, before any name lookup or socket.
constexpr wchar_t kNowhere[] = L"http://0.0.0.0:9/";

}  // namespace

std::vector<std::wstring> BackgroundServiceSwitches() {
  return {
      // Autofill's server queries, optimisation hints and the models they download, the network
      // time queries, the search engine's preconnect, the Cast and DIAL discovery, translation,
      // and the certificate transparency list updates.
      L"--disable-features=AutofillServerCommunication,OptimizationHints,"
      L"OptimizationHintsFetching,OptimizationGuideModelDownloading,OptimizationTargetPrediction,"
      L"NetworkTimeServiceQuerying,PreconnectToSearch,MediaRouter,DialMediaRouteProvider,"
      L"Translate,CertificateTransparencyComponentUpdater",
      // Reports about failed requests to Google's own domains.
      L"--disable-domain-reliability",
      // The phishing classifier and the models it fetches.
      L"--disable-client-side-phishing-detection",
      // The experiments built into Chromium, which may turn services on.
      L"--disable-field-trial-config",
      // --disable-component-update still lets a component ask for an update of its own (the
      // on-device model manifest does at every start); its update server is nowhere.
      std::wstring(L"--component-updater=url-source=") + kNowhere,
      // Chromium lists the Google accounts of its cookie jar at every start and retries for
      // ever, whatever the sign-in preferences say; its Google sign-in server is nowhere. Pages
      // of Google's own sign-in site load as any other site's.
      std::wstring(L"--gaia-url=") + kNowhere,
  };
}

const std::vector<ProfilePreferences>& BackgroundServicePreferences() {
  static const std::vector<ProfilePreferences> preferences = {
      {L"Local State", R"({"component_updates":{"component_updates_enabled":false}})"},
      {L"Default/Preferences",
       // No preloading or preconnecting, no search suggestions, no sign-in to the browser, no
       // web service for navigation errors, translation or spelling, no password leak checks.
       R"({"net":{"network_prediction_options":2},)"
       R"("search":{"suggest_enabled":false},)"
       R"("signin":{"allowed":false,"allowed_on_next_startup":false},)"
       R"("alternate_error_pages":{"enabled":false},)"
       R"("translate":{"enabled":false},)"
       R"("spellcheck":{"use_spelling_service":false},)"
       R"("profile":{"password_manager_leak_detection":false}})"},
  };
  return preferences;
}

}  // namespace dzengine
