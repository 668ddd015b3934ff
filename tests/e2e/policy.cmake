# The request policy from a C host with real browsers (policy_host.c, policy_protocols.c,
# policy_proxy.c); the host serves its own loopback pages, and runs the proxy of the proxy
# scenario itself.
add_executable(policy_host policy_host.c policy_proxy.c policy_protocols.c loopback_proxy.c
  loopback_listener.c ui_driver.c host_support.c)
target_link_libraries(policy_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32 crypt32)
set_target_properties(policy_host PROPERTIES C_STANDARD 99)
set(phost $<TARGET_FILE:policy_host>)
set(policy_artifacts ${CMAKE_BINARY_DIR}/artifacts/policy)

add_test(NAME e2e_policy_useragent COMMAND ${run} ${phost} ${dll} useragent
  ${cfg}/config-log-debug.ini
  "CefClientHandler::ModifyUserAgent after append userAgent="
  "OnProtocolExecution refused, not started by the user, url=mailto:nobody@example.com")
# A right-click on a sub-frame, its menu and the URL dialog (screenshots kept).
add_test(NAME e2e_policy_menu COMMAND ${run} ${phost} ${dll} menu ${cfg}/config-log-debug.ini)
# These change the user's settings (protocol handlers; the proxy and its credentials), so they
# run in a Wine prefix of their own.
add_test(NAME e2e_policy_mailto COMMAND ${run} ${phost} ${dll} mailto ${cfg}/config-log-debug.ini
  "net: mailto:clicked@example.com is handed to the system")
# Links to protocols of every kind, clicked; the host's own navigation to one.
add_test(NAME e2e_policy_protocols COMMAND ${run} ${phost} ${dll} protocols
  ${cfg}/config-log-debug.ini
  "net: dzt:x%22%20--injected-flag%20%22y is handed to the system")
add_test(NAME e2e_policy_proxy COMMAND ${run} ${phost} ${dll} proxy ${cfg}/config-log-debug.ini
  "the user's proxy is taken from the Internet Settings values"
  "CefClientHandler::GetAuthCredentials proxy 127.0.0.1:"
  "stored credentials" "asking the user"
  "proxy credentials: proxy_username has type 4, taken as empty"
  "proxy credentials: proxy_password does not unprotect for this user, taken as empty"
  "CefClientHandler::GetAuthCredentials the user gave no credentials; cancelled"
  "the stored credentials are not for it" "waiting for its open dialog")
set_tests_properties(e2e_policy_useragent e2e_policy_menu e2e_policy_mailto e2e_policy_protocols
  e2e_policy_proxy PROPERTIES TIMEOUT 240 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT "DZ_E2E_ARTIFACTS=${policy_artifacts};DZ_E2E_HOST_TIMEOUT=200")
set_tests_properties(e2e_policy_mailto e2e_policy_protocols e2e_policy_proxy PROPERTIES
  ENVIRONMENT "DZ_E2E_ARTIFACTS=${policy_artifacts};DZ_E2E_HOST_TIMEOUT=200;DZ_E2E_OWN_PREFIX=1")
