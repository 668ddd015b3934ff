# The export layer's own behaviour with real browsers: text through the narrow exports under a
# double-byte and a single-byte ANSI code page (narrow_text_host.c), and the exports that are
# accepted and ignored (inert_host.c). Their pages are served by the host's loopback server.
add_executable(narrow_text_host narrow_text_host.c events_http_server.c host_support.c)
target_link_libraries(narrow_text_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(narrow_text_host PROPERTIES C_STANDARD 99)
add_executable(inert_host inert_host.c events_http_server.c host_support.c)
target_link_libraries(inert_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(inert_host PROPERTIES C_STANDARD 99)

set(narrow_page ${CMAKE_CURRENT_SOURCE_DIR}/narrow_text_page.html)
# Wine takes the process's ANSI code page from its locale environment.
add_test(NAME e2e_narrow_text_cp936 COMMAND ${run} $<TARGET_FILE:narrow_text_host> ${dll} narrow
  ${cfg}/config-log-debug.ini)
set_tests_properties(e2e_narrow_text_cp936 PROPERTIES
  ENVIRONMENT "DZ_E2E_PAGE=${narrow_page};LC_ALL=zh_CN.GBK;DZ_EXPECT_ACP=936")
add_test(NAME e2e_narrow_text_cp1252 COMMAND ${run} $<TARGET_FILE:narrow_text_host> ${dll} narrow
  ${cfg}/config-log-debug.ini)
set_tests_properties(e2e_narrow_text_cp1252 PROPERTIES
  ENVIRONMENT "DZ_E2E_PAGE=${narrow_page};LC_ALL=en_US.UTF-8;DZ_EXPECT_ACP=1252")
add_test(NAME e2e_inert_exports COMMAND ${run} $<TARGET_FILE:inert_host> ${dll} inert
  ${cfg}/config-log-debug.ini)
set_tests_properties(e2e_inert_exports PROPERTIES
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/inert_page.html")
set_tests_properties(e2e_narrow_text_cp936 e2e_narrow_text_cp1252 e2e_inert_exports PROPERTIES
  TIMEOUT 180 LABELS e2e RESOURCE_LOCK display)
