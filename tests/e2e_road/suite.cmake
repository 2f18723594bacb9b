# The whole road in the real window (label e2e): the launcher under Xvfb with a window manager,
# a private session bus and keyring, driven through WebKitWebDriver by node's test runner
# against the fixture backend. Needs a build with CORVANITE_WEB_AUTOMATION (scripts/test has it).
if(CORVANITE_BUILD_SHELL AND CORVANITE_WEB_AUTOMATION)
  add_test(NAME e2e/road
    COMMAND xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session --
      ${CORVANITE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/road.test.js)
  set_tests_properties(e2e/road PROPERTIES
    LABELS e2e
    TIMEOUT 400
    RESOURCE_LOCK xvfb
    ENVIRONMENT "CORVANITE_BUILD_DIR=${PROJECT_BINARY_DIR};CORVANITE_E2E_SCREENSHOTS=${PROJECT_BINARY_DIR}/e2e-screenshots")
endif()
