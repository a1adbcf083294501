#include "os_error.hpp"

#include <windows.h>

namespace quillmere::host {

namespace {

/// The system's message for `code` in the user's language, else in English; one line.
std::string system_message(int code) {
    char buffer[512];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length =
        FormatMessageA(flags, nullptr, static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    if (length == 0)
        length = FormatMessageA(flags, nullptr, static_cast<DWORD>(code),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer,
                                nullptr);
    if (length == 0)
        return "Unknown error";
    std::string text{buffer, length};
    // Messages end in a line break, and long ones may hold more.
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::string describe_os_error(int code) {
    std::string text = system_message(code);
    text.append(" (os error ").append(std::to_string(code));
    if (const char* name = windows_error_name(code))
        text.append(", ").append(name);
    text.append(")");
    return text;
}

} // namespace quillmere::host
