# The Windows clipboard as the page's clipboard, with real input (clipboard_host.c). Included by
# CMakeLists.txt (run, dll, cfg). The clipboard is the desktop's: one program at a time uses it.
add_executable(clipboard_host clipboard_host.c ui_driver.c host_support.c)
target_link_libraries(clipboard_host PRIVATE DoZurEzuImport user32 gdi32)
set_target_properties(clipboard_host PROPERTIES C_STANDARD 99)
set(chost $<TARGET_FILE:clipboard_host>)

add_test(NAME e2e_clipboard_copy_paste COMMAND ${run} ${chost} ${dll} copy-paste
  ${cfg}/config-log-debug.ini "BrowserManager::Shutdown,  time used:")
add_test(NAME e2e_clipboard_bad_input COMMAND ${run} ${chost} ${dll} bad-input
  ${cfg}/config-log-debug.ini "BrowserManager::Shutdown,  time used:"
  "clipboard: the Windows clipboard holds more than the 16777216 characters a paste takes"
  "clipboard: the Windows clipboard could not be read (held open by another program)")
set_tests_properties(e2e_clipboard_copy_paste e2e_clipboard_bad_input PROPERTIES
  TIMEOUT 180 LABELS e2e RESOURCE_LOCK "display;clipboard"
  ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/clipboard_page.html")
