# The script bridge and the browser events from a C host with real browsers (events_host.c);
# the page is events_page.html. The host serves its own loopback HTTP pages.
add_executable(events_host events_host.c events_http_server.c events_json.c host_support.c)
target_link_libraries(events_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(events_host PROPERTIES C_STANDARD 99)
set(ehost $<TARGET_FILE:events_host>)
set(epage ${CMAKE_CURRENT_SOURCE_DIR}/events_page.html)
set(elog ${cfg}/config-log-debug.ini)

add_test(NAME e2e_events_events COMMAND ${run} ${ehost} ${dll} events ${elog})
add_test(NAME e2e_events_dialogs COMMAND ${run} ${ehost} ${dll} dialogs ${elog})
add_test(NAME e2e_events_hidden COMMAND ${run} ${ehost} ${dll} hidden ${elog})
add_test(NAME e2e_events_bad_input COMMAND ${run} ${ehost} ${dll} bad-input ${elog}
  "refused: Exceeded stackLimit")
add_test(NAME e2e_events_surrogate_title COMMAND ${run} ${ehost} ${dll} surrogate-title ${elog})
add_test(NAME e2e_events_unanswered COMMAND ${run} ${ehost} ${dll} unanswered ${elog}
  "[request]onQuery query_id=" "BrowserManager::Shutdown,  time used:")
add_test(NAME e2e_events_late COMMAND ${run} ${ehost} ${dll} late ${elog})
# Page host and cookie domain 127.0.0.1: the host's own server sets the cookies.
add_test(NAME e2e_events_cookie COMMAND ${run} ${ehost} ${dll} cookie
  ${cfg}/config-events-cookie.ini
  "getNorixCookie left unanswered: the page may not read the cookies, url=http://localhost:")
set_tests_properties(e2e_events_events e2e_events_dialogs e2e_events_hidden e2e_events_bad_input
  e2e_events_surrogate_title e2e_events_unanswered e2e_events_late e2e_events_cookie PROPERTIES
  TIMEOUT 180 LABELS e2e RESOURCE_LOCK display ENVIRONMENT "DZ_E2E_PAGE=${epage}")

# Timings of the bridge and of event 6 (run by hand, see the file; not a test).
add_executable(bench_bridge_host bench_bridge_host.c host_support.c)
target_link_libraries(bench_bridge_host PRIVATE DoZurEzuImport user32 gdi32)
set_target_properties(bench_bridge_host PROPERTIES C_STANDARD 99)

# Soak and load: 4 browsers on 2 home threads under queries, subscriptions, notifications and
# navigations; samples of the host and of Chromium every 10 s. The suite runs it for 60 s; for
# the long run with its plot: scripts/soak.sh [seconds] (600 by default).
add_executable(soak_host soak_host.c host_support.c)
target_link_libraries(soak_host PRIVATE DoZurEzuImport user32 gdi32 psapi)
set_target_properties(soak_host PROPERTIES C_STANDARD 99)
add_test(NAME e2e_soak COMMAND ${run} $<TARGET_FILE:soak_host> ${dll} soak none)
set_tests_properties(e2e_soak PROPERTIES TIMEOUT 240 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/soak_page.html")
