# The developer tools from a C host with a real browser (devtools_host.c): developer mode
# switched on in config.ini while the host runs, the tools chosen from the context menu.
# The screenshot of the tools' window lands in the build's e2e-artifacts directory.
add_executable(devtools_host devtools_host.c host_support.c)
target_link_libraries(devtools_host PRIVATE DoZurEzuImport user32 gdi32 ws2_32)
set_target_properties(devtools_host PROPERTIES C_STANDARD 99)

add_test(NAME e2e_devtools_menu COMMAND ${run} $<TARGET_FILE:devtools_host> ${dll} menu
  ${cfg}/config-log-debug.ini "developer tools attached")
set_tests_properties(e2e_devtools_menu PROPERTIES TIMEOUT 180 LABELS e2e RESOURCE_LOCK display
  ENVIRONMENT
  "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/devtools_page.html;DZ_E2E_ARTIFACTS=Z:${CMAKE_BINARY_DIR}/e2e-artifacts")

# The remote debugging port: asked for by developer mode at start-up or by the command-line key
# of config.ini, it opens only with [Cef] AllowRemoteDebugging=1, and the log warns of it.
foreach(scenario port-dev-mode port-command-line port-dev-mode-allowed port-command-line-allowed)
  add_test(NAME e2e_devtools_${scenario} COMMAND ${run} $<TARGET_FILE:devtools_host> ${dll}
    ${scenario} ${cfg}/config-log-debug.ini)
  set_tests_properties(e2e_devtools_${scenario} PROPERTIES TIMEOUT 180 LABELS e2e
    RESOURCE_LOCK display
    ENVIRONMENT "DZ_E2E_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/devtools_page.html")
endforeach()
