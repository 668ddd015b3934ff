# Browsers in host windows: painting, placement, when the window shows, bad input, several host
# threads, and hosts that destroy their window first. Included by CMakeLists.txt (run, dll, cfg).
add_executable(window_host window_host.c host_support.c)
target_link_libraries(window_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(window_host PROPERTIES C_STANDARD 99)
set(whost $<TARGET_FILE:window_host>)
set(wlog ${cfg}/config-log-debug.ini)

set(window_scenarios paint-move ready-by-page ready-by-load-end ready-slow bad-parent bad-handles
  threads host-first host-first-early shutdown-two-hosts no-methods background)
set(window_tests)
# Log lines a scenario must leave besides the end of shutdown.
set(window_log_bad-parent "BrowserManager::CreateBrowser refused: the parent window")
foreach(scenario ${window_scenarios})
  add_test(NAME e2e_window_${scenario}
    COMMAND ${run} ${whost} ${dll} ${scenario} ${wlog} "BrowserManager::Shutdown,  time used:"
      ${window_log_${scenario}})
  list(APPEND window_tests e2e_window_${scenario})
endforeach()
set_tests_properties(${window_tests} PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/window_page.html")
