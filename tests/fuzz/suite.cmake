# libFuzzer targets, built only with -DCORVANITE_FUZZ=ON and clang.
# scripts/fuzz builds and runs them.
if(CORVANITE_FUZZ)
  foreach(name backend_records_fuzz json_value_fuzz parse_manifest_fuzz verify_signed_manifest_fuzz)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    corvanite_warnings(${name})
    target_link_libraries(${name} PRIVATE corvanite_core)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
  # The reply rule's message from any bytes: a private piece of the backend client.
  target_include_directories(backend_records_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
endif()
