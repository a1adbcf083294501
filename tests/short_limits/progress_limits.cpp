#include "net/progress_floor.hpp"

// The program of the black-box tests of slow clients: the floor rate of the real program over a
// window of seconds instead of a minute. Linked ahead of the serving library, whose own
// definition is then not taken.
namespace quillmere::net {

const ProgressLimits PROGRESS_LIMITS{240, std::chrono::seconds{4}, std::chrono::seconds{1}};

} // namespace quillmere::net
