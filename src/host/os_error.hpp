#pragma once

#include <string>

namespace quillmere::host {

/// "<message> (os error <code>, <name>)" for an error code of the system (errno on Linux, a
/// Windows or Winsock error code on Windows); without ", <name>" where the code has none.
[[nodiscard]] std::string describe_os_error(int code);

/// "<message> (os error <code>, <name>)", without ", <name>" when `name` is nullptr.
[[nodiscard]] std::string os_error_text(std::string message, int code, const char* name);

/// The symbolic name of a Windows or Winsock error code ("WSAEADDRINUSE"), or nullptr.
[[nodiscard]] const char* windows_error_name(int code) noexcept;

/// Windows's English message for a Winsock error that opening a listener meets, for where the
/// system has none; nullptr for other codes.
[[nodiscard]] const char* windows_error_message(int code) noexcept;

} // namespace quillmere::host
