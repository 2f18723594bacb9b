# The game's stand-in for the launch tests: a program that records its command line and
# working folder.
add_executable(corvanite_game_probe ${CMAKE_CURRENT_LIST_DIR}/game_probe.cpp)
corvanite_warnings(corvanite_game_probe)
if(TARGET integration_game_launch_test)
  target_compile_definitions(integration_game_launch_test PRIVATE GAME_PROBE="$<TARGET_FILE:corvanite_game_probe>")
  add_dependencies(integration_game_launch_test corvanite_game_probe)
endif()
