# Cross-building for arm64 on an amd64 Debian machine, with Debian's cross compiler and the
# multiarch :arm64 libraries (scripts/install-deps arm64 installs both). Programs built here run
# on this machine under qemu-user, through scripts/run-arm64; CMake uses it to list the unit
# tests and ctest to run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and their CMake and pkg-config files come from /usr/lib/aarch64-linux-gnu, which
# CMake searches first once it knows the compiler's target; nothing of the build machine's own
# architecture is linked.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-arm64)
