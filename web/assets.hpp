#pragma once

#include <string_view>

namespace quillmere::web {

/// The page, its style sheet and its script, exactly as served.
extern const std::string_view INDEX_HTML;
extern const std::string_view STYLES_CSS;
extern const std::string_view APP_JS;

} // namespace quillmere::web
