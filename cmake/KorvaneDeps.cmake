# Every third-party dependency is found once here, as global targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# fmt and spdlog are compiled in from their installed headers, not linked as the
# packaged shared libraries: those need the shared libstdc++, which a program
# that links libstdc++ statically (the command-line tools) would then load too,
# with its relocations and data pages. The definitions are the packaged
# targets' own, so every object that includes them stays the same.
find_path(FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)
find_path(SPDLOG_INCLUDE_DIR spdlog/spdlog-inl.h REQUIRED)
add_library(korvane_fmt STATIC ${PROJECT_SOURCE_DIR}/common/third_party/fmt.cpp)
target_include_directories(korvane_fmt SYSTEM PUBLIC ${FMT_INCLUDE_DIR})
target_compile_definitions(korvane_fmt PUBLIC FMT_SHARED)
add_library(fmt::fmt ALIAS korvane_fmt)
add_library(korvane_spdlog STATIC ${PROJECT_SOURCE_DIR}/common/third_party/spdlog.cpp)
target_include_directories(korvane_spdlog SYSTEM PUBLIC ${SPDLOG_INCLUDE_DIR})
target_compile_definitions(korvane_spdlog PUBLIC SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_link_libraries(korvane_spdlog PUBLIC korvane_fmt Threads::Threads)
add_library(spdlog::spdlog ALIAS korvane_spdlog)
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
