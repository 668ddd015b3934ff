# A minute on a loopback page (quiet_host.c) with Chromium's network calls traced from outside:
# no name lookup and no connection to any host but the loopback server.
add_executable(quiet_host quiet_host.c host_support.c events_http_server.c)
target_link_libraries(quiet_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(quiet_host PROPERTIES C_STANDARD 99)

add_test(NAME e2e_quiet_minute COMMAND ${run} $<TARGET_FILE:quiet_host> ${dll} minute
  ${cfg}/config-log-debug.ini)
set_tests_properties(e2e_quiet_minute PROPERTIES TIMEOUT 240 LABELS e2e
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/quiet_page.html;DZ_E2E_NETWORK_TRACE=1;DZ_E2E_HOST_TIMEOUT=180")

# The trace checker itself, against small traces of the shapes strace writes.
add_test(NAME e2e_network_trace_check
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/network_trace_check_test.py)
set_tests_properties(e2e_network_trace_check PROPERTIES TIMEOUT 60 LABELS e2e)
