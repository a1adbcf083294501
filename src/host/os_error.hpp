#pragma once

#include <string>

namespace quillmere::host {

/// "<message> (os error <code>, <name>)" for an error code of the system (errno on Linux, a
/// Windows or Winsock error code on Windows); without ", <name>" where the code has none.
[[nodiscard]] std::string describe_os_error(int code);

/// The symbolic name of a Windows or Winsock error code ("WSAEADDRINUSE"), or nullptr.
[[nodiscard]] const char* windows_error_name(int code) noexcept;

} // namespace quillmere::host
