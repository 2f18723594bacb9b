# The crash test: a child process applying a real build is killed at chosen moments, and the
# install folder must recover on the next run.
set(crash_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(corvanite_apply_crash_child ${crash_dir}/apply_crash_child.cpp)
corvanite_warnings(corvanite_apply_crash_child)
target_include_directories(corvanite_apply_crash_child PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(corvanite_apply_crash_child PRIVATE corvanite_core corvanite_test_support)

add_executable(core_patch_apply_crash_test ${crash_dir}/apply_crash_test.cpp)
corvanite_warnings(core_patch_apply_crash_test)
target_include_directories(core_patch_apply_crash_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(core_patch_apply_crash_test PRIVATE corvanite_core corvanite_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(core_patch_apply_crash_test PRIVATE
  CRASH_CHILD="$<TARGET_FILE:corvanite_apply_crash_child>")
add_dependencies(core_patch_apply_crash_test corvanite_apply_crash_child)
add_test(NAME core/patch/apply_crash COMMAND core_patch_apply_crash_test)
set_tests_properties(core/patch/apply_crash PROPERTIES LABELS integration TIMEOUT 600)
