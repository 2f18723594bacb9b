# The launcher's self-update hand-over and its second start as processes: the real shell and
# page in a probe program, under Xvfb with a window manager and a private D-Bus session.
if(CORVANITE_BUILD_SHELL)
  set(self_update_tests_dir ${CMAKE_CURRENT_LIST_DIR})
  add_executable(update_probe ${self_update_tests_dir}/update_probe.cpp)
  corvanite_warnings(update_probe)
  target_link_libraries(update_probe PRIVATE corvanite_launcher corvanite_platform corvanite_self_update
                        corvanite_config corvanite_fixture corvanite_test_support corvanite_ui_assets
                        corvanite_icon_assets)

  add_executable(launcher_self_update_handover_test ${self_update_tests_dir}/handover_test.cpp)
  corvanite_warnings(launcher_self_update_handover_test)
  target_link_libraries(launcher_self_update_handover_test PRIVATE corvanite_fixture corvanite_test_support
                        GTest::gtest GTest::gtest_main PkgConfig::X11 Threads::Threads)
  target_compile_definitions(launcher_self_update_handover_test PRIVATE
    UPDATE_PROBE="$<TARGET_FILE:update_probe>" CORVANITE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(launcher_self_update_handover_test update_probe)
  add_test(NAME launcher/self_update/handover
    COMMAND ${corvanite_xvfb} dbus-run-session -- $<TARGET_FILE:launcher_self_update_handover_test>)
  set_tests_properties(launcher/self_update/handover PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
