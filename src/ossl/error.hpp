#pragma once

#include <string>
#include <string_view>

namespace quillmere::ossl {

/// "<context>: <what>", with OpenSSL's reason for the last failure when it gave one, on one line.
/// Empties OpenSSL's error queue of this thread.
[[nodiscard]] std::string failure_text(std::string_view context, std::string_view what);

} // namespace quillmere::ossl
