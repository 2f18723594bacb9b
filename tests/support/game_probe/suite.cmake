# The game's stand-in for the launch tests, and for the launcher's other children: a program
# that records its command line, working folder, descriptors, signals and session.
add_executable(corvanite_game_probe ${CMAKE_CURRENT_LIST_DIR}/game_probe.cpp)
corvanite_warnings(corvanite_game_probe)
foreach(test integration_game_launch_test integration_child_process_test)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE GAME_PROBE="$<TARGET_FILE:corvanite_game_probe>")
    add_dependencies(${test} corvanite_game_probe)
  endif()
endforeach()
