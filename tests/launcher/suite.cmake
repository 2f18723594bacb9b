# The real launcher program in a real window (Xvfb, a private session bus and keyring).
if(CORVANITE_BUILD_SHELL)
  add_executable(e2e_launcher_startup_test ${CMAKE_CURRENT_LIST_DIR}/startup_window_test.cpp)
  corvanite_warnings(e2e_launcher_startup_test)
  target_link_libraries(e2e_launcher_startup_test PRIVATE corvanite_fixture corvanite_test_support GTest::gtest
                        GTest::gtest_main PkgConfig::X11)
  target_compile_definitions(e2e_launcher_startup_test PRIVATE CORVANITE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(e2e_launcher_startup_test corvanite-launcher)
  add_test(NAME e2e/launcher_startup
    COMMAND xvfb-run -a -s "-screen 0 1280x720x24" ${PROJECT_SOURCE_DIR}/tests/support/private-keyring
      $<TARGET_FILE:e2e_launcher_startup_test>)
  set_tests_properties(e2e/launcher_startup PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
