#include "console.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace quillmere::host {

// A console shows a line feed alone as the end of a line too.
void write_standard_streams_verbatim() noexcept {
    static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
    static_cast<void>(_setmode(_fileno(stderr), _O_BINARY));
}

} // namespace quillmere::host
