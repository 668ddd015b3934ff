# Cookies, HTTP requests, custom schemes and resource interception from a C host with real
# browsers (net_host.c); the page is net_page.html, served by the host's loopback server.
add_executable(net_host net_host.c events_http_server.c host_support.c)
target_link_libraries(net_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(net_host PROPERTIES C_STANDARD 99)
set(nhost $<TARGET_FILE:net_host>)
set(npage ${CMAKE_CURRENT_SOURCE_DIR}/net_page.html)

add_test(NAME e2e_net_cookies COMMAND ${run} ${nhost} ${dll} cookies ${cfg}/config-log-debug.ini
  "refused: a text argument is null")
add_test(NAME e2e_net_scheme COMMAND ${run} ${nhost} ${dll} scheme ${cfg}/config-log-debug.ini)
# Navigations kept out of the page: host prefixes and patterns (engine lines in the log).
add_test(NAME e2e_net_patterns COMMAND ${run} ${nhost} ${dll} patterns ${cfg}/config-log-debug.ini
  "net: navigation to http://ads-1.blocked.test/x cancelled by OnBeforeBrowse"
  "net: navigation to zev://do/thing cancelled by OnBeforeBrowse"
  "net: navigation to norix://x cancelled by OnBeforeBrowse")
# 1,000,000-character URLs against a counted-repeat pattern while the host thread is watched.
add_test(NAME e2e_net_long_url COMMAND ${run} ${nhost} ${dll} long-url none)
add_test(NAME e2e_net_intercept COMMAND ${run} ${nhost} ${dll} intercept
  ${cfg}/config-log-debug.ini)
add_test(NAME e2e_net_shutdown_pending COMMAND ${run} ${nhost} ${dll} shutdown-pending
  ${cfg}/config-log-debug.ini "BrowserManager::Shutdown,  time used:")
set_tests_properties(e2e_net_cookies e2e_net_scheme e2e_net_patterns e2e_net_long_url
  e2e_net_intercept e2e_net_shutdown_pending
  PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display ENVIRONMENT "DZ_E2E_PAGE=${npage}")

# The runnable example of docs/cookies-schemes.md, as a host would build it.
add_executable(net_demo ${CMAKE_SOURCE_DIR}/docs/examples/net_demo.c)
target_link_libraries(net_demo PRIVATE DoZurEzuImport user32)
set_target_properties(net_demo PROPERTIES C_STANDARD 99)
add_test(NAME e2e_net_demo COMMAND ${run} $<TARGET_FILE:net_demo> ${dll} demo none)
set_tests_properties(e2e_net_demo PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display)
