# The libraries of a Windows build (cmake/x86_64-w64-mingw32.cmake), under the names that the
# Linux build gets from Boost's CMake files and pkg-config: Boost's headers from a folder that
# holds only boost/, and the static OpenSSL, nghttp2 and zlib that scripts/windows-deps built.
if(NOT IS_DIRECTORY "${QUILLMERE_BOOST_INCLUDE}/boost" OR NOT IS_DIRECTORY "${QUILLMERE_WINDOWS_DEPS}")
    message(FATAL_ERROR "a Windows build needs QUILLMERE_BOOST_INCLUDE and QUILLMERE_WINDOWS_DEPS "
                        "(make windows sets both)")
endif()
# Windows 10 is the oldest system the program is for; Asio and the system headers read this.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# The C++ library's semaphores on winpthreads' sem_t rather than on its own atomic waits: without
# futexes, as here, those load the value before taking their mutex and notify without it, so a
# release that slips in between loses its wake-up. A stop callback waits on such a semaphore when
# a stop request runs it on another thread just as the wait it belongs to ends for another reason
# (condition_variable_any::wait with a stop token, as the engine's workers and callers wait):
# that thread then sleeps for good, holding its mutex, and the pool with it. Every file of the
# program and its tests sees the same definition, so the semaphore type has one layout.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
# Boost.System is header-only since 1.69; Asio needs Winsock.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUILLMERE_BOOST_INCLUDE}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${QUILLMERE_BOOST_INCLUDE}")
add_library(Boost::system INTERFACE IMPORTED)
set_target_properties(Boost::system PROPERTIES INTERFACE_LINK_LIBRARIES "Boost::headers;ws2_32;mswsock")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${QUILLMERE_WINDOWS_DEPS}")
find_package(OpenSSL 3.0 REQUIRED)
# What the static libcrypto calls in Windows itself.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32 bcrypt)

find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
find_library(NGHTTP2_LIBRARY NAMES libnghttp2.a nghttp2 nghttp2_static REQUIRED)
add_library(PkgConfig::NGHTTP2 STATIC IMPORTED)
set_target_properties(PkgConfig::NGHTTP2 PROPERTIES
    IMPORTED_LOCATION "${NGHTTP2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${NGHTTP2_INCLUDE_DIR}"
    # Without it the header declares the functions as imported from a DLL.
    INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)
