# corvanite_embed_assets(<name> ROOT <dir> [SCRIPT_HASHES <file>...] [FILES <key>=<path>...]
#                        [DEPENDS <target>...])
# Compresses every file under ROOT, and each FILES entry under its key, into a static library
# <name> that defines `corvanite::context::AssetTable corvanite::embedded::<name>()` (header
# <name>.hpp). The embedder (tools/embed_assets) writes the list of what it read as a depfile, so
# a changed, added or removed file embeds again.
function(corvanite_embed_assets name)
  cmake_parse_arguments(arg "" "ROOT" "SCRIPT_HASHES;FILES;DEPENDS" ${ARGN})
  set(out_dir ${PROJECT_BINARY_DIR}/generated/${name})
  set(args --root ${arg_ROOT} --name ${name} --out-dir ${out_dir} --depfile ${out_dir}/${name}.d)
  set(inputs ${arg_SCRIPT_HASHES})
  foreach(script ${arg_SCRIPT_HASHES})
    list(APPEND args --script-hash ${script})
  endforeach()
  foreach(file ${arg_FILES})
    list(APPEND args --file ${file})
    string(REGEX REPLACE "^[^=]*=" "" file_path ${file})
    list(APPEND inputs ${file_path})
  endforeach()
  add_custom_command(
    OUTPUT ${out_dir}/${name}.cpp ${out_dir}/${name}.hpp
    COMMAND corvanite-embed-assets ${args}
    DEPENDS corvanite-embed-assets ${inputs} ${arg_DEPENDS}
    DEPFILE ${out_dir}/${name}.d
    COMMENT "Embedding ${arg_ROOT}"
    VERBATIM)
  add_library(${name} STATIC ${out_dir}/${name}.cpp)
  target_include_directories(${name} PUBLIC ${out_dir})
  target_link_libraries(${name} PUBLIC corvanite_context)
endfunction()
