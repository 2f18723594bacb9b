# Browser tests of the page (label e2e): headless Debian Chromium driven by playwright-core
# (installed by scripts/install-deps from tests/launcher/ui/package-lock.json) over a loopback
# server.

set(corvanite_ui_tests ${CMAKE_CURRENT_LIST_DIR})

# The page's fonts are served from the build tree, where the launcher's build copies them.
foreach(suite format behaviour layout focus mock screenshots)
  add_test(NAME launcher/ui/${suite}
    COMMAND ${CORVANITE_NODE} --test --test-reporter=spec ${corvanite_ui_tests}/${suite}.test.js)
  set_tests_properties(launcher/ui/${suite} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "CORVANITE_UI_SCREENSHOTS=${CMAKE_BINARY_DIR}/ui-screenshots;CORVANITE_FONTS_DIR=${CORVANITE_FONTS_DIR}")
endforeach()
