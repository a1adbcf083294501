#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <string>
#include <type_traits>

/// Wiping memory that held a secret, in a way the optimiser keeps.
namespace quillmere::ossl {

inline void wipe(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }
inline void wipe(std::string& text) noexcept { wipe(text.data(), text.size()); }

/// Holds a secret value and wipes it when it goes out of scope, on every path.
template <class T> struct Wiped {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { wipe(&value, sizeof value); }
};

} // namespace quillmere::ossl
