# The view as the page sees it: hidden by the host, and the user's app theme. Included by
# CMakeLists.txt (run, dll, cfg).
add_executable(view_host view_host.c host_support.c)
target_link_libraries(view_host PRIVATE DoZurEzuImport user32 gdi32 advapi32)
set_target_properties(view_host PROPERTIES C_STANDARD 99)
set(vhost $<TARGET_FILE:view_host>)

add_test(NAME e2e_view_hidden COMMAND ${run} ${vhost} ${dll} hidden-view
  ${cfg}/config-log-debug.ini "BrowserInstance::NotifyShowWindow bShow=0,last_show=1")
# It changes the user's app theme, so it runs in a Wine prefix of its own.
add_test(NAME e2e_view_dark_theme COMMAND ${run} ${vhost} ${dll} dark-theme
  ${cfg}/config-log-debug.ini)
set_tests_properties(e2e_view_hidden e2e_view_dark_theme PROPERTIES TIMEOUT 180 LABELS e2e
  RESOURCE_LOCK display ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/view_page.html")
set_tests_properties(e2e_view_dark_theme PROPERTIES
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/view_page.html;DZ_E2E_OWN_PREFIX=1")
