/*
 * Maps Windows error codes to their symbolic names by binary search in a constant table. The
 * numbers are written out, so no Windows header is needed. The search relies on ascending order,
 * which is checked at compile time, and the names are string literals, so a returned pointer stays
 * valid for the whole run.
 */
#include "os_error.hpp"

#include <algorithm>
#include <array>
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

// Also guards the array's stated size: with fewer entries than 56, the rest would be {0, nullptr}
// pairs after 10101, and this check would fail. Equal neighbours pass it, and the lookup would
// then return the first.
static_assert(std::is_sorted(WINDOWS_ERROR_NAMES.begin(), WINDOWS_ERROR_NAMES.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

} // namespace

const char* windows_error_name(int code) noexcept {
    // Finds the first entry whose code is not below the wanted one. For 10023 that is 10024, so
    // the comparison below yields nullptr; for 10102 it is the end, which must be ruled out before
    // the entry is read.
    const auto found =
        std::lower_bound(WINDOWS_ERROR_NAMES.begin(), WINDOWS_ERROR_NAMES.end(), code,
                         [](const auto& entry, int wanted) { return entry.first < wanted; });
    return found != WINDOWS_ERROR_NAMES.end() && found->first == code ? found->second : nullptr;
}

} // namespace quillmere::host
