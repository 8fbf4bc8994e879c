# Every third-party dependency is found once here, as global targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)

pkg_check_modules(sodium REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(argon2 REQUIRED IMPORTED_TARGET GLOBAL libargon2)
pkg_check_modules(utf8proc REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
pkg_check_modules(qrencode REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
pkg_check_modules(curl REQUIRED IMPORTED_TARGET GLOBAL libcurl)
# The approval profiles: their TOML text and their patterns.
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET GLOBAL re2)
find_package(tomlplusplus REQUIRED)
# The keyring and the desktop notifier talk D-Bus through it.
find_package(sdbus-c++ REQUIRED)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(korvane_asio INTERFACE)
target_include_directories(korvane_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(korvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(korvane_asio INTERFACE Threads::Threads)
# Asio 1.22 looks for <experimental/coroutine> under clang; libstdc++ has <coroutine>.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(korvane_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
add_library(asio::asio ALIAS korvane_asio)

if(NOT KORVANE_FUZZ)
  # libvterm only for the terminal benchmark's comparison; optional.
  pkg_check_modules(vterm IMPORTED_TARGET GLOBAL vterm)
  if(NOT TARGET PkgConfig::vterm)
    add_library(PkgConfig::vterm INTERFACE IMPORTED GLOBAL)
  endif()
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
