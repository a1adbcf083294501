#include "error.hpp"

#include <openssl/err.h>

namespace quillmere::ossl {

std::string failure_text(std::string_view context, std::string_view what) {
    std::string text{context};
    text.append(": ").append(what);
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text.append(" (").append(reason).append(")");
    }
    ERR_clear_error();
    return text;
}

} // namespace quillmere::ossl
