# The render process of a shown page dies: event 4, the crash page over the browser, and its
# reload button bringing the page back.
add_test(NAME e2e_browser_crash COMMAND ${run} ${bhost} ${dll} crash ${cfg}/config-log-debug.ini)
set_tests_properties(e2e_browser_crash PROPERTIES
  TIMEOUT 180 LABELS e2e RESOURCE_LOCK display ENVIRONMENT "DZ_E2E_PAGE=${page}")

# Chromium's main process dies under a shown page, twice: event 4, the crash page, and the next
# navigation loading in a new Chromium; nothing is left behind after Browser_Shutdown.
add_test(NAME e2e_browser_chromium_dies COMMAND ${run} ${bhost} ${dll} chromium-dies
  ${cfg}/config-log-debug.ini "engine: Chromium started again" "engine: stopped in")
set_tests_properties(e2e_browser_chromium_dies PROPERTIES
  TIMEOUT 240 LABELS e2e RESOURCE_LOCK display ENVIRONMENT "DZ_E2E_PAGE=${page}")
