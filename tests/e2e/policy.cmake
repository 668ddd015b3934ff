# The request policy from a C host with real browsers (policy_host.c); the host serves its own
# loopback pages.
add_executable(policy_host policy_host.c host_support.c)
target_link_libraries(policy_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(policy_host PROPERTIES C_STANDARD 99)
set(phost $<TARGET_FILE:policy_host>)

add_test(NAME e2e_policy_useragent COMMAND ${run} ${phost} ${dll} useragent
  ${cfg}/config-log-debug.ini
  "CefClientHandler::ModifyUserAgent after append userAgent="
  "OnProtocolExecution refused, not started by the user, url=mailto:nobody@example.com")
set_tests_properties(e2e_policy_useragent PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display)
