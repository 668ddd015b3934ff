# A page that embeds a frame of another site, from a C host (frames_host.c, page
# frames_page.html served by the host's loopback server at 127.0.0.1 and embedded from
# localhost): what the frame may and may not do through the bridge and the browser's own
# channel. Page host and cookie domain 127.0.0.1: the host's own server sets the cookies.
add_executable(frames_host frames_host.c events_http_server.c host_support.c)
target_link_libraries(frames_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(frames_host PROPERTIES C_STANDARD 99)
add_test(NAME e2e_frames COMMAND ${run} $<TARGET_FILE:frames_host> ${dll} frames
  ${cfg}/config-events-cookie.ini
  "getNorixCookie left unanswered: a sub frame may not read the cookies, url="
  "refused: another frame holds the session, frame url=")
set_tests_properties(e2e_frames PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/frames_page.html")
