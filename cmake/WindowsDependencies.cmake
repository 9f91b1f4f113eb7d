# The Windows build's libraries: static ones from the prefix scripts/windows-deps
# builds (the toolchain file makes it the only place searched), under the same
# target names the Linux build gets from pkg-config, so the rest of the tree
# does not tell the two apart. Boost and nlohmann-json are Debian's headers,
# reached through the prefix's include folder.
find_package(Threads REQUIRED)

set(QELVARN_WINDOWS_INCLUDE_DIR ${QELVARN_WINDOWS_PREFIX}/include)
if(NOT EXISTS ${QELVARN_WINDOWS_PREFIX}/.complete)
  message(FATAL_ERROR "${QELVARN_WINDOWS_PREFIX} holds no complete set of Windows libraries: run scripts/windows-deps")
endif()

# A static library of the prefix as an imported target: `name` is the
# target, `file` the library's base name; further arguments are what it
# needs at link time (targets or system libraries).
function(qelvarn_windows_library name file)
  find_library(qelvarn_lib_${file} NAMES lib${file}.a REQUIRED NO_CACHE)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${qelvarn_lib_${file}}
    INTERFACE_INCLUDE_DIRECTORIES ${QELVARN_WINDOWS_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# Windows 10 is the oldest system the program runs on; Asio wants to know.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${QELVARN_WINDOWS_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${QELVARN_WINDOWS_INCLUDE_DIR})

qelvarn_windows_library(OpenSSL::Crypto crypto ws2_32 gdi32 crypt32 advapi32 user32 Threads::Threads)
qelvarn_windows_library(OpenSSL::SSL ssl OpenSSL::Crypto)

qelvarn_windows_library(qelvarn_win_z z)
qelvarn_windows_library(qelvarn_win_bz2 bz2)
qelvarn_windows_library(qelvarn_win_lzma lzma)
set_property(TARGET qelvarn_win_lzma APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
qelvarn_windows_library(qelvarn_win_zstd zstd)
qelvarn_windows_library(qelvarn_win_brotlicommon brotlicommon)
qelvarn_windows_library(qelvarn_win_brotlidec brotlidec qelvarn_win_brotlicommon)
qelvarn_windows_library(qelvarn_win_brotlienc brotlienc qelvarn_win_brotlicommon)

add_library(PkgConfig::BROTLI INTERFACE IMPORTED GLOBAL)
set_property(TARGET PkgConfig::BROTLI PROPERTY INTERFACE_LINK_LIBRARIES qelvarn_win_brotlidec qelvarn_win_brotlienc)

qelvarn_windows_library(PkgConfig::LIBARCHIVE archive
  qelvarn_win_z qelvarn_win_bz2 qelvarn_win_lzma qelvarn_win_zstd bcrypt)
set_property(TARGET PkgConfig::LIBARCHIVE APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)

qelvarn_windows_library(PkgConfig::SODIUM sodium)
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# libcurl with Schannel: the Windows certificate store.
qelvarn_windows_library(PkgConfig::CURL curl
  qelvarn_win_z qelvarn_win_brotlidec qelvarn_win_zstd ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)

if(QELVARN_BUILD_GTK)
  message(FATAL_ERROR "The GTK shell is not built for Windows: configure with -DQELVARN_BUILD_GTK=OFF")
endif()
if(QELVARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QELVARN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
