# The view's popups: lists, date and colour pickers, with real X input. Included by
# CMakeLists.txt (run, dll, cfg).
add_executable(popups_host popups_host.c host_support.c ui_driver.c)
target_link_libraries(popups_host PRIVATE DoZurEzuImport user32 gdi32)
set_target_properties(popups_host PROPERTIES C_STANDARD 99)
set(popups_tests)
foreach(scenario mouse keys pickers frames-zoom bad)
  add_test(NAME e2e_popups_${scenario}
    COMMAND ${run} $<TARGET_FILE:popups_host> ${dll} ${scenario} ${cfg}/config-log-debug.ini
      "BrowserManager::Shutdown,  time used:")
  list(APPEND popups_tests e2e_popups_${scenario})
endforeach()
set_tests_properties(${popups_tests} PROPERTIES TIMEOUT 240 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/popups_page.html;DZ_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/popups")
