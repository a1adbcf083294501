#include "os_error.hpp"

#include <cstring>

namespace quillmere::host {

std::string describe_os_error(int code) {
    return os_error_text(std::strerror(code), code, strerrorname_np(code));
}

} // namespace quillmere::host
