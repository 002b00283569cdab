# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the -posix compilers, whose
# threads are what std::thread and std::mutex need). tools/windows/build-windows.sh uses it:
#
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW64Toolchain.cmake \
#         -DKX_MINGW_PREFIX=<the folder tools/windows/build-dependencies.sh prints>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kxMinGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kxMinGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kxMinGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${kxMinGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${kxMinGW}-windres)

# The libraries built for MinGW from source (libpng, libjpeg-turbo, GoogleTest) sit beside the
# packaged ones (zlib). Try-compiles read this file again, so the prefix is passed on to them.
set(KX_MINGW_PREFIX "" CACHE PATH "Prefix of the MinGW libraries built by tools/windows/build-dependencies.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KX_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${kxMinGW} ${KX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's modules are sources, the same for every target; its CMake package lives with the host's
# libraries (and brings the host's juceaide, which runs here as it is).
if(NOT JUCE_DIR)
    file(GLOB kxJuceDirs /usr/lib/*/cmake/JUCE-*)
    if(kxJuceDirs)
        list(GET kxJuceDirs 0 kxJuceDir)
        set(JUCE_DIR ${kxJuceDir} CACHE PATH "JUCE's CMake package")
    endif()
endif()
