#include "console.hpp"

namespace quillmere::host {

// Linux writes what it is given.
void write_standard_streams_verbatim() noexcept {}

} // namespace quillmere::host
