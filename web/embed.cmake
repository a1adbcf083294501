# Turns one file into a header that holds its bytes as a constexpr string_view.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<CONSTANT> -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}"
"// Generated from ${NAME_SOURCE} when the program is built. Do not edit.
#pragma once
#include <string_view>
namespace quillmere::web::embedded {
inline constexpr char ${NAME}_BYTES[] = {${bytes} '\\0'};
inline constexpr std::string_view ${NAME}{${NAME}_BYTES, ${size}};
} // namespace quillmere::web::embedded
")
