# The launcher program itself in the real window (label e2e): its start, and the whole road.
if(CORVANITE_BUILD_SHELL)
  # The start: the real program under Xvfb with a private session bus and keyring.
  add_executable(program_startup_window_test ${CMAKE_CURRENT_LIST_DIR}/startup_window_test.cpp)
  corvanite_warnings(program_startup_window_test)
  target_link_libraries(program_startup_window_test PRIVATE corvanite_fixture corvanite_test_support GTest::gtest
                        GTest::gtest_main PkgConfig::X11)
  target_compile_definitions(program_startup_window_test PRIVATE CORVANITE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(program_startup_window_test corvanite-launcher)
  add_test(NAME program/startup_window
    COMMAND ${corvanite_xvfb} ${PROJECT_SOURCE_DIR}/tests/support/private-keyring
      $<TARGET_FILE:program_startup_window_test>)
  set_tests_properties(program/startup_window PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

# The whole road: the launcher under Xvfb with a window manager, a private session bus and
# keyring, driven through WebKitWebDriver by node's test runner against the fixture backend.
# Needs a build with CORVANITE_WEB_AUTOMATION (scripts/test has it).
if(CORVANITE_BUILD_SHELL AND CORVANITE_WEB_AUTOMATION)
  add_test(NAME program/road
    COMMAND ${corvanite_xvfb} dbus-run-session --
      ${CORVANITE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/road.test.js)
  set_tests_properties(program/road PROPERTIES
    LABELS e2e
    TIMEOUT 400
    RESOURCE_LOCK xvfb
    ENVIRONMENT "CORVANITE_BUILD_DIR=${PROJECT_BINARY_DIR};CORVANITE_E2E_SCREENSHOTS=${PROJECT_BINARY_DIR}/e2e-screenshots")
endif()

# A start after an update killed at each point where a kill leaves a state of its own: the kills are
# made by the patch engine's crash child, the start by the launcher under Xvfb, driven as above.
if(CORVANITE_BUILD_SHELL AND CORVANITE_WEB_AUTOMATION)
  add_test(NAME program/staging
    COMMAND ${corvanite_xvfb} dbus-run-session --
      ${CORVANITE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/staging.test.js)
  set_tests_properties(program/staging PROPERTIES
    LABELS e2e
    TIMEOUT 400
    RESOURCE_LOCK xvfb
    ENVIRONMENT "CORVANITE_BUILD_DIR=${PROJECT_BINARY_DIR};CORVANITE_E2E_SCREENSHOTS=${PROJECT_BINARY_DIR}/e2e-staging-screenshots;CORVANITE_CRASH_CHILD=$<TARGET_FILE:corvanite_apply_crash_child>")
endif()
