# corvanite_embed_assets(<name> ROOT <dir> [SCRIPT_HASHES <file>...] [FILES <key>=<path>...]
#                        [DEPENDS <target>...])
# Compresses every file under ROOT into a static library <name> that defines
# `corvanite::context::AssetTable corvanite::embedded::<name>()` (header <name>.hpp).
if(NOT TARGET embed-assets)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(embed-assets ${PROJECT_SOURCE_DIR}/tools/embed-assets/embed_assets.cpp)
  corvanite_warnings(embed-assets)
  # corvanite_command_line is defined in tools/.
  target_link_libraries(embed-assets PRIVATE corvanite_core corvanite_command_line PkgConfig::BROTLI_ENC OpenSSL::Crypto)
endif()

function(corvanite_embed_assets name)
  cmake_parse_arguments(arg "" "ROOT" "SCRIPT_HASHES;FILES;DEPENDS" ${ARGN})
  set(out_dir ${PROJECT_BINARY_DIR}/generated/${name})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${arg_ROOT}/*)
  set(hash_args)
  foreach(script ${arg_SCRIPT_HASHES})
    list(APPEND hash_args --script-hash ${script})
  endforeach()
  foreach(file ${arg_FILES})
    list(APPEND hash_args --file ${file})
    string(REGEX REPLACE "^[^=]*=" "" file_path ${file})
    list(APPEND inputs ${file_path})
  endforeach()
  add_custom_command(
    OUTPUT ${out_dir}/${name}.cpp ${out_dir}/${name}.hpp
    COMMAND embed-assets --root ${arg_ROOT} --name ${name} --out-dir ${out_dir} ${hash_args}
    DEPENDS embed-assets ${inputs} ${arg_SCRIPT_HASHES} ${arg_DEPENDS}
    COMMENT "Embedding ${arg_ROOT}"
    VERBATIM)
  add_library(${name} STATIC ${out_dir}/${name}.cpp)
  target_include_directories(${name} PUBLIC ${out_dir})
  target_link_libraries(${name} PUBLIC corvanite_context)
endfunction()
