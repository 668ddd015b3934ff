# Floods from outside the host (flood_host.c): another program's idle connections to the stream
# server, and a page's huge requests that the host keeps; the page is flood_page.html, served by
# the host's loopback server.
add_executable(flood_host flood_host.c events_http_server.c host_support.c)
target_link_libraries(flood_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(flood_host PROPERTIES C_STANDARD 99)
set(fhost $<TARGET_FILE:flood_host>)
set(fpage ${CMAKE_CURRENT_SOURCE_DIR}/flood_page.html)

add_test(NAME e2e_flood_stream_server COMMAND ${run} ${fhost} ${dll} stream-flood
  ${cfg}/config-log-debug.ini)
add_test(NAME e2e_flood_queries COMMAND ${run} ${fhost} ${dll} query-flood
  ${cfg}/config-log-info.ini "refused: the browser's waiting requests would pass their budget")
set_tests_properties(e2e_flood_stream_server e2e_flood_queries PROPERTIES
  TIMEOUT 300 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT "DZ_E2E_PAGE=${fpage};DZ_E2E_FLOODER=${CMAKE_CURRENT_SOURCE_DIR}/connection_flood.py;DZ_E2E_HOST_TIMEOUT=280")
