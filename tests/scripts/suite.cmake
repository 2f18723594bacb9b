# The scripts' helpers that have tests of their own: the screenshot of scripts/run-launcher, run
# against the real launcher and a painted stand-in window under Xvfb with a private keyring.
if(CORVANITE_BUILD_SHELL)
  add_executable(scripts_painted_window ${CMAKE_CURRENT_LIST_DIR}/painted_window.cpp)
  corvanite_warnings(scripts_painted_window)
  target_link_libraries(scripts_painted_window PRIVATE PkgConfig::X11)

  add_executable(scripts_screenshot_window_test ${CMAKE_CURRENT_LIST_DIR}/screenshot_window_test.cpp)
  corvanite_warnings(scripts_screenshot_window_test)
  target_link_libraries(scripts_screenshot_window_test PRIVATE corvanite_fixture corvanite_test_support GTest::gtest
                        GTest::gtest_main)
  target_compile_definitions(scripts_screenshot_window_test PRIVATE CORVANITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANITE_BUILD_DIR="${PROJECT_BINARY_DIR}" PAINTED_WINDOW="$<TARGET_FILE:scripts_painted_window>")
  add_dependencies(scripts_screenshot_window_test corvanite-launcher scripts_painted_window)
  add_test(NAME scripts/screenshot_window
    COMMAND ${corvanite_xvfb} ${PROJECT_SOURCE_DIR}/tests/support/private-keyring
      $<TARGET_FILE:scripts_screenshot_window_test>)
  set_tests_properties(scripts/screenshot_window PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
