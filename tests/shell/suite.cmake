# The shell's own suites: asset tables (unit, no GTK) and the real window (e2e, under Xvfb).
set(shell_tests_dir ${CMAKE_CURRENT_LIST_DIR})

corvanite_embed_assets(shell_fixture_assets ROOT ${shell_tests_dir}/asset-fixture
  SCRIPT_HASHES ${shell_tests_dir}/asset-fixture/nested/hashed.js)
add_executable(unit_shell_asset_table_test ${shell_tests_dir}/asset_table_test.cpp)
corvanite_warnings(unit_shell_asset_table_test)
target_link_libraries(unit_shell_asset_table_test PRIVATE corvanite_platform corvanite_test_support
  shell_fixture_assets corvanite_ui_assets corvanite_icon_assets GTest::gtest GTest::gtest_main)
target_compile_definitions(unit_shell_asset_table_test PRIVATE
  CORVANITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANITE_FONTS_DIR="${CORVANITE_FONTS_DIR}"
  SHELL_FIXTURES="${shell_tests_dir}")
# The MIME table is the page scheme's own: its header is private to the platform.
target_include_directories(unit_shell_asset_table_test PRIVATE ${platform_src})
add_test(NAME unit/shell_asset_table COMMAND unit_shell_asset_table_test)
set_tests_properties(unit/shell_asset_table PROPERTIES LABELS unit TIMEOUT 120)

if(CORVANITE_BUILD_SHELL)
  # A font of the system's (fonts-bebas-neue) stands in for the page's own.
  set(probe_font /usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf)
  corvanite_embed_assets(shell_test_pages ROOT ${shell_tests_dir}/pages FILES /fonts/probe.otf=${probe_font})
  add_executable(shell_probe ${shell_tests_dir}/shell_probe.cpp)
  corvanite_warnings(shell_probe)
  target_link_libraries(shell_probe PRIVATE corvanite_platform corvanite_config corvanite_test_support shell_test_pages
                        corvanite_icon_assets PkgConfig::GTK)

  add_executable(e2e_shell_window_test ${shell_tests_dir}/shell_window_test.cpp)
  corvanite_warnings(e2e_shell_window_test)
  target_link_libraries(e2e_shell_window_test PRIVATE corvanite_test_support GTest::gtest GTest::gtest_main PkgConfig::HTTPLIB
                        PkgConfig::X11 PkgConfig::XTST Threads::Threads)
  target_compile_definitions(e2e_shell_window_test PRIVATE
    SHELL_PROBE="$<TARGET_FILE:shell_probe>" SHELL_FIXTURES="${shell_tests_dir}" PROBE_FONT="${probe_font}"
    CORVANITE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(e2e_shell_window_test shell_probe)
  add_test(NAME e2e/shell_window
    COMMAND xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- $<TARGET_FILE:e2e_shell_window_test>)
  # One X server at a time: xvfb-run -a can hand two parallel tests the same display.
  set_tests_properties(e2e/shell_window PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
