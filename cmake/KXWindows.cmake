# The Windows build, cross-compiled with MinGW-w64 (cmake/MinGW64Toolchain.cmake): the tools the
# build runs itself (stand-in firmware, image checks) and the tests run under Wine, in a Wine
# prefix of the build tree's own.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(KX_WINE wine)
    if(NOT KX_WINE)
        message(FATAL_ERROR "Cross-compiling for Windows runs the build's own tools under Wine: install wine and wine64")
    endif()
    # No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml= ${KX_WINE})
endif()

# One .exe that needs only the system's DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# zlib (for libpng) comes as a DLL and a static library; take the static one.
set(ZLIB_USE_STATIC_LIBS ON)
