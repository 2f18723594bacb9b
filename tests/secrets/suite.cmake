# The session over the real Secret Service: a gnome-keyring-daemon in a private D-Bus session
# (private-keyring), and the same program against a bus that is not there.
set(secrets_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(integration_secret_service_test ${secrets_dir}/secret_service_test.cpp)
corvanite_warnings(integration_secret_service_test)
# The Secret Service store itself, behind the platform's credential store factory.
target_include_directories(integration_secret_service_test PRIVATE ${platform_src})
target_link_libraries(integration_secret_service_test PRIVATE corvanite_platform GTest::gtest GTest::gtest_main)

add_test(NAME integration/secret_service
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/private-keyring $<TARGET_FILE:integration_secret_service_test>
    --gtest_filter=-SecretServiceUnreachable.*)
add_test(NAME integration/secret_service_unreachable
  COMMAND ${CMAKE_COMMAND} -E env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvanite-test-bus
    $<TARGET_FILE:integration_secret_service_test> --gtest_filter=SecretServiceUnreachable.*)
set_tests_properties(integration/secret_service integration/secret_service_unreachable
  PROPERTIES LABELS integration TIMEOUT 300)
