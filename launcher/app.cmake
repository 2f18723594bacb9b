# The program corvanite-launcher.
if(CORVANITE_BUILD_SHELL)
  add_executable(corvanite-launcher ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/platform/src/credential_store_factory.cpp)
  corvanite_warnings(corvanite-launcher)
  target_link_libraries(corvanite-launcher PRIVATE corvanite_launcher_lib corvanite_platform corvanite_config corvanite_ui_assets corvanite_icon_assets)
endif()
