# The tests' temporary folder ($TMPDIR of every test): STEP=prepare empties it before the tests
# run; STEP=check, after them, fails naming whatever a test left there.
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(STEP STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true "${FOLDER}/*" "${FOLDER}/.*")
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "the tests left these in their temporary folder:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "STEP must be prepare or check")
endif()
