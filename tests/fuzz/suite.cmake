# libFuzzer targets (tests/fuzz/*_fuzz.cpp), built only with -DCORVANITE_FUZZ=ON and clang.
# scripts/fuzz builds and runs them.
if(CORVANITE_FUZZ)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    corvanite_warnings(${name})
    target_link_libraries(${name} PRIVATE corvanite_core)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
  # The reply rule's message from any bytes: a private piece of the backend client.
  target_include_directories(backend_records_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
endif()
