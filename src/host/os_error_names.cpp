#include "os_error.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quillmere::host {

namespace {

/// The Winsock error codes and the few system error codes that the program's own calls meet,
/// sorted by code.
constexpr std::array<std::pair<int, const char*>, 56> WINDOWS_ERROR_NAMES{{
    {2, "ERROR_FILE_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {14, "ERROR_OUTOFMEMORY"},
    {87, "ERROR_INVALID_PARAMETER"},
    {995, "ERROR_OPERATION_ABORTED"},
    {1225, "ERROR_CONNECTION_REFUSED"},
    {1236, "ERROR_CONNECTION_ABORTED"},
    {10004, "WSAEINTR"},
    {10009, "WSAEBADF"},
    {10013, "WSAEACCES"},
    {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},
    {10024, "WSAEMFILE"},
    {10035, "WSAEWOULDBLOCK"},
    {10036, "WSAEINPROGRESS"},
    {10037, "WSAEALREADY"},
    {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},
    {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},
    {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"},
    {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},
    {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},
    {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},
    {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},
    {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},
    {10054, "WSAECONNRESET"},
    {10055, "WSAENOBUFS"},
    {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},
    {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},
    {10060, "WSAETIMEDOUT"},
    {10061, "WSAECONNREFUSED"},
    {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},
    {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},
    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"},
    {10093, "WSANOTINITIALISED"},
    {10101, "WSAEDISCON"},
}};

constexpr auto BY_CODE = [](const auto& a, const auto& b) { return a.first < b.first; };
static_assert(std::is_sorted(WINDOWS_ERROR_NAMES.begin(), WINDOWS_ERROR_NAMES.end(), BY_CODE));

/// Windows's own English texts of the errors that opening the listener meets, for a system that
/// has no text of its own for them (wine has none for Winsock's).
constexpr std::array<std::pair<int, const char*>, 5> WINSOCK_MESSAGES{{
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10024, "Too many open sockets."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally "
            "permitted."},
    {10049, "The requested address is not valid in its context."},
    {10055, "An operation on a socket could not be performed because the system lacked "
            "sufficient buffer space or because a queue was full."},
}};
static_assert(std::is_sorted(WINSOCK_MESSAGES.begin(), WINSOCK_MESSAGES.end(), BY_CODE));

template <std::size_t N>
const char* look_up(const std::array<std::pair<int, const char*>, N>& table, int code) noexcept {
    const auto found =
        std::lower_bound(table.begin(), table.end(), code,
                         [](const auto& entry, int wanted) { return entry.first < wanted; });
    return found != table.end() && found->first == code ? found->second : nullptr;
}

} // namespace

std::string os_error_text(std::string message, int code, const char* name) {
    message.append(" (os error ").append(std::to_string(code));
    if (name != nullptr)
        message.append(", ").append(name);
    message.append(")");
    return message;
}

const char* windows_error_message(int code) noexcept { return look_up(WINSOCK_MESSAGES, code); }

const char* windows_error_name(int code) noexcept { return look_up(WINDOWS_ERROR_NAMES, code); }

} // namespace quillmere::host
