#include "progress_floor.hpp"

namespace quillmere::net {

// An answer's client must take 240 bytes a second: a 60 s window then holds 14,400 bytes, more
// than any TLS record, so that even a reader counted one record at a time passes at twice the
// floor. The first 5 s are free (the connection's windows are still opening).
const ProgressLimits PROGRESS_LIMITS{240, std::chrono::seconds{60}, std::chrono::seconds{5}};

} // namespace quillmere::net
