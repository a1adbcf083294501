/*
 * Joins strerror's text, the number and glibc's symbolic name, which is null for a code it does
 * not know.
 */
#include "os_error.hpp"

#include <cstring>

namespace quillmere::host {

std::string describe_os_error(int code) {
    std::string text = std::strerror(code);
    text.append(" (os error ").append(std::to_string(code));
    if (const char* name = strerrorname_np(code))
        text.append(", ").append(name);
    text.append(")");
    return text;
}

} // namespace quillmere::host
