# Browser tests of the page (label e2e): headless Debian Chromium driven by playwright-core
# (installed by scripts/install-deps from tests/ui/package-lock.json) over a loopback server.

set(corvanite_ui_tests ${CMAKE_CURRENT_LIST_DIR})

# The page's fonts in launcher/ui/fonts/ are copied there by the launcher's build (corvanite_copy_fonts).

find_program(CORVANITE_NODE node REQUIRED)
foreach(suite format behaviour layout focus mock screenshots)
  add_test(NAME ui/${suite}
    COMMAND ${CORVANITE_NODE} --test --test-reporter=spec ${corvanite_ui_tests}/${suite}.test.js)
  set_tests_properties(ui/${suite} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "CORVANITE_UI_SCREENSHOTS=${CMAKE_BINARY_DIR}/ui-screenshots")
endforeach()
