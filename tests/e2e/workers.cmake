# Pages with workers and frames of other sites, and the user agent after a late token, from a C
# host with real browsers (workers_host.c); the host serves its pages through interception or
# from its own loopback server.
add_executable(workers_host workers_host.c loopback_listener.c host_support.c)
target_link_libraries(workers_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(workers_host PROPERTIES C_STANDARD 99)
set(whost $<TARGET_FILE:workers_host>)

add_test(NAME e2e_workers COMMAND ${run} ${whost} ${dll} workers ${cfg}/config-log-debug.ini)
add_test(NAME e2e_workers_late_agent COMMAND ${run} ${whost} ${dll} late-agent
  ${cfg}/config-log-debug.ini "CefClientHandler::ModifyUserAgent after append userAgent=")
set_tests_properties(e2e_workers e2e_workers_late_agent
  PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display)
