// Run under Valgrind's memcheck (ctest does): the secret inputs of ML-KEM-768 encapsulation and
// decapsulation are marked undefined, so that memcheck reports every branch and every memory
// index that depends on them. The public parts stay defined: the encapsulation key, the
// ciphertext, and the copy of ek inside dk. Outputs are marked defined again before they are
// compared. Without Valgrind the marks do nothing and only the results are checked.

#include "pqc/ml_kem768.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <valgrind/memcheck.h>

namespace {

namespace mlkem = quillmere::pqc::ml_kem768;

template <class T> void mark_secret(T& bytes) {
    VALGRIND_MAKE_MEM_UNDEFINED(bytes.data(), bytes.size());
}

template <class T> void mark_public(T& bytes) {
    VALGRIND_MAKE_MEM_DEFINED(bytes.data(), bytes.size());
}

} // namespace

int main() {
    std::array<std::uint8_t, mlkem::SEED_SIZE> d{}, z{}, m{};
    d.fill(1);
    z.fill(2);
    m.fill(3);
    std::array<std::uint8_t, mlkem::ENCAPSULATION_KEY_SIZE> ek{};
    std::array<std::uint8_t, mlkem::DECAPSULATION_KEY_SIZE> dk{};
    mlkem::generate_key_pair(d, z, ek, dk);

    std::array<std::uint8_t, mlkem::CIPHERTEXT_SIZE> ciphertext{};
    std::array<std::uint8_t, mlkem::SHARED_SECRET_SIZE> sent{}, received{}, rejected{};
    mark_secret(m);
    const bool encapsulated = mlkem::encapsulate(ek, m, ciphertext, sent);
    mark_public(ciphertext);
    mark_public(sent);

    // The secret parts of dk: s-hat (the first 1152 bytes) and z (the last 32).
    const auto mark_dk_secret = [&dk] {
        VALGRIND_MAKE_MEM_UNDEFINED(dk.data(), 1152);
        VALGRIND_MAKE_MEM_UNDEFINED(dk.data() + dk.size() - 32, 32);
    };
    mark_dk_secret();
    mlkem::decapsulate(dk, ciphertext, received);
    mark_public(received);

    ciphertext[7] ^= 1; // implicit rejection takes the other side of the select
    mark_dk_secret();
    mlkem::decapsulate(dk, ciphertext, rejected);
    mark_public(rejected);

    const bool ok = encapsulated && received == sent && rejected != sent;
    std::puts(ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
