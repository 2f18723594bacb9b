# Every package the build uses, found once, here, under one name. What only the development tools
# or the tests need is looked for only when they are built.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Core: Ed25519 and big numbers (OpenSSL, also the minisign check's BLAKE2b-512 and the embedder's
# SHA-256), the chunk codec (zstd, BLAKE3), Unicode lower case (ICU) and the HTTP client (libcurl).
find_package(OpenSSL REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
include(Blake3)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(CURL REQUIRED)

# The embedded assets: compressed by the embedder, decompressed by the application context.
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The platform: the Secret Service, and the window when it is built.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
if(CORVANITE_BUILD_SHELL)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()

# The fixture backend and the benchmark's blob server.
if(CORVANITE_WITH_DEV_TOOLS)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# The suites: GoogleTest, X11 for the window tests, node for the page's and the whole road's.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  if(CORVANITE_BUILD_SHELL)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
  endif()
  find_program(CORVANITE_NODE node REQUIRED)
endif()
