# The launcher program itself in the real window (label e2e): its start, the whole road, and a start
# after a killed update.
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

# A program test written for node's test runner: the launcher under Xvfb with a window manager, a
# private session bus and keyring, driven through WebKitWebDriver against the fixture backend. Needs
# a build with CORVANITE_WEB_AUTOMATION (scripts/test has it). Screenshots go to SHOTS in the build.
function(corvanite_window_test name script shots)
  add_test(NAME program/${name}
    COMMAND ${corvanite_xvfb} dbus-run-session --
      ${CORVANITE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/${script})
  set(environment CORVANITE_BUILD_DIR=${PROJECT_BINARY_DIR} CORVANITE_E2E_SCREENSHOTS=${PROJECT_BINARY_DIR}/${shots}
      ${ARGN})
  set_tests_properties(program/${name} PROPERTIES
    LABELS e2e
    TIMEOUT 400
    RESOURCE_LOCK xvfb
    ENVIRONMENT "${environment}")
endfunction()

if(CORVANITE_BUILD_SHELL AND CORVANITE_WEB_AUTOMATION)
  # The whole road.
  corvanite_window_test(road road.test.js e2e-screenshots)
  # A start after an update killed at each point where a kill leaves a state of its own: the kills
  # are made by the patch engine's crash child.
  corvanite_window_test(staging staging.test.js e2e-staging-screenshots
    "CORVANITE_CRASH_CHILD=$<TARGET_FILE:corvanite_apply_crash_child>")
endif()
