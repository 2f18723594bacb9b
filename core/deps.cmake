# HTTP client of the backend module.
find_package(CURL REQUIRED)
target_link_libraries(corvanite_core PUBLIC CURL::libcurl)
