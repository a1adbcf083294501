# Cross-building for Windows x64 on an amd64 Debian machine with Debian's mingw-w64 (POSIX
# threads, for std::thread and the C++20 library). OpenSSL, nghttp2, zlib and GoogleTest come
# built for mingw from Debian's own source packages into QUILLMERE_WINDOWS_DEPS
# (scripts/windows-deps); Boost's headers through QUILLMERE_BOOST_INCLUDE, a folder that holds
# nothing but boost/, so that no header of the build machine's own system is seen. Programs built
# here run on this machine under wine, through scripts/run-windows (set at the end).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(QUILLMERE_WINDOWS_DEPS "" CACHE PATH "Where scripts/windows-deps installed the libraries")
set(QUILLMERE_BOOST_INCLUDE "" CACHE PATH "A folder that holds only boost/")
# Passed on to the compiler checks that try_compile makes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMERE_WINDOWS_DEPS QUILLMERE_BOOST_INCLUDE)

set(CMAKE_FIND_ROOT_PATH ${QUILLMERE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file: the C and C++ run-time libraries and winpthreads linked in, so that the program needs
# only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Under wine, with a wine prefix of the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-windows;${CMAKE_BINARY_DIR}/wine)
