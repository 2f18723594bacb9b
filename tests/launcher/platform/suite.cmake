# The platform's own suites: asset tables (unit, no GTK), the session over the real Secret
# Service (integration) and the real window (e2e, under Xvfb).
set(platform_tests_dir ${CMAKE_CURRENT_LIST_DIR})

corvanite_embed_assets(shell_fixture_assets ROOT ${platform_tests_dir}/asset-fixture
  SCRIPT_HASHES ${platform_tests_dir}/asset-fixture/nested/hashed.js)
add_executable(launcher_platform_asset_table_test ${platform_tests_dir}/asset_table_test.cpp)
corvanite_warnings(launcher_platform_asset_table_test)
target_link_libraries(launcher_platform_asset_table_test PRIVATE corvanite_platform corvanite_test_support
  shell_fixture_assets corvanite_ui_assets corvanite_icon_assets GTest::gtest GTest::gtest_main)
target_compile_definitions(launcher_platform_asset_table_test PRIVATE
  CORVANITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANITE_FONTS_DIR="${CORVANITE_FONTS_DIR}"
  SHELL_FIXTURES="${platform_tests_dir}")
# The MIME table is the page scheme's own: its header is private to the platform.
target_include_directories(launcher_platform_asset_table_test PRIVATE ${platform_src})
add_test(NAME launcher/platform/asset_table COMMAND launcher_platform_asset_table_test)
set_tests_properties(launcher/platform/asset_table PROPERTIES LABELS unit TIMEOUT 120)

# The session over the real Secret Service: a gnome-keyring-daemon in a private D-Bus session
# (support/private-keyring), and the same program against a bus that is not there.
add_executable(launcher_platform_secret_service_test ${platform_tests_dir}/secret_service_test.cpp)
corvanite_warnings(launcher_platform_secret_service_test)
# The Secret Service store itself, behind the platform's credential store factory.
target_include_directories(launcher_platform_secret_service_test PRIVATE ${platform_src})
target_link_libraries(launcher_platform_secret_service_test PRIVATE corvanite_platform GTest::gtest GTest::gtest_main)

add_test(NAME launcher/platform/secret_service
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/private-keyring $<TARGET_FILE:launcher_platform_secret_service_test>
    --gtest_filter=-SecretServiceUnreachable.*)
add_test(NAME launcher/platform/secret_service_unreachable
  COMMAND ${CMAKE_COMMAND} -E env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvanite-test-bus
    $<TARGET_FILE:launcher_platform_secret_service_test> --gtest_filter=SecretServiceUnreachable.*)
set_tests_properties(launcher/platform/secret_service launcher/platform/secret_service_unreachable
  PROPERTIES LABELS integration TIMEOUT 300)

if(CORVANITE_BUILD_SHELL)
  # A font of the system's (fonts-bebas-neue) stands in for the page's own.
  set(probe_font /usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf)
  corvanite_embed_assets(shell_test_pages ROOT ${platform_tests_dir}/pages FILES /fonts/probe.otf=${probe_font})
  add_executable(shell_probe ${platform_tests_dir}/shell_probe.cpp)
  corvanite_warnings(shell_probe)
  target_link_libraries(shell_probe PRIVATE corvanite_platform corvanite_config corvanite_test_support shell_test_pages
                        corvanite_icon_assets PkgConfig::GTK)

  add_executable(launcher_platform_shell_window_test ${platform_tests_dir}/shell_window_test.cpp)
  corvanite_warnings(launcher_platform_shell_window_test)
  target_link_libraries(launcher_platform_shell_window_test PRIVATE corvanite_test_support GTest::gtest
                        GTest::gtest_main PkgConfig::HTTPLIB PkgConfig::X11 PkgConfig::XTST Threads::Threads)
  target_compile_definitions(launcher_platform_shell_window_test PRIVATE
    SHELL_PROBE="$<TARGET_FILE:shell_probe>" SHELL_FIXTURES="${platform_tests_dir}" PROBE_FONT="${probe_font}"
    CORVANITE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(launcher_platform_shell_window_test shell_probe)
  add_test(NAME launcher/platform/shell_window
    COMMAND ${corvanite_xvfb} dbus-run-session -- $<TARGET_FILE:launcher_platform_shell_window_test>)
  set_tests_properties(launcher/platform/shell_window PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
