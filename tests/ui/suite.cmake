# Browser tests of the page (label e2e): headless Debian Chromium driven by playwright-core
# (installed by scripts/install-deps from tests/ui/package-lock.json) over a loopback server.

set(corvanite_ui_tests ${CMAKE_CURRENT_LIST_DIR})

# The page's fonts come from Debian packages and are copied into launcher/ui/fonts/ (git-ignored)
# at configure time and again by this target, before anything embeds launcher/ui.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/copy-fonts RESULT_VARIABLE corvanite_fonts_copied)
if(NOT corvanite_fonts_copied EQUAL 0)
  message(FATAL_ERROR "tools/copy-fonts failed; run scripts/install-deps")
endif()
add_custom_target(corvanite_ui_fonts ALL
  COMMAND ${PROJECT_SOURCE_DIR}/tools/copy-fonts
  COMMENT "Copying the page's fonts"
  VERBATIM)

find_program(CORVANITE_NODE node REQUIRED)
foreach(suite format behaviour mock screenshots)
  add_test(NAME ui/${suite}
    COMMAND ${CORVANITE_NODE} --test --test-reporter=spec ${corvanite_ui_tests}/${suite}.test.js)
  set_tests_properties(ui/${suite} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "CORVANITE_UI_SCREENSHOTS=${CMAKE_BINARY_DIR}/ui-screenshots")
endforeach()
