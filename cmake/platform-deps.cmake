# Libraries of each platform backend, gathered in one interface target so that
# everything linking qm gets them.
add_library(qm_platform_deps INTERFACE)
if(WIN32)
  target_compile_definitions(qm_platform_deps INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  target_link_libraries(qm_platform_deps INTERFACE
    usp10 wininet winhttp crypt32 advapi32 gdi32 user32 imm32 winmm shell32 comctl32 ole32 ws2_32)
  target_link_options(qm_platform_deps INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(QM_PKG REQUIRED IMPORTED_TARGET
    x11 xext xrandr xfixes gtk+-3.0 ayatana-appindicator3-0.1 freetype2 fontconfig harfbuzz fribidi libcurl openssl libpng libsecret-1)
  # Boost.Beast (headers only) is the WebSocket client's library.
  find_package(Boost 1.74 REQUIRED CONFIG)
  target_link_libraries(qm_platform_deps INTERFACE PkgConfig::QM_PKG Threads::Threads Boost::headers)
endif()
