#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/// ML-KEM-768 of FIPS 203, deterministic: the caller supplies the random seeds d, z and m, so that
/// tests can inject them and the caller decides where randomness comes from. Secret-dependent work
/// in encapsulation and decapsulation has no branch and no memory index that depends on a secret;
/// every secret intermediate is wiped before return. The caller wipes its own seeds and outputs.
namespace quillmere::pqc::ml_kem768 {

inline constexpr std::size_t SEED_SIZE = 32;
inline constexpr std::size_t ENCAPSULATION_KEY_SIZE = 1184;
inline constexpr std::size_t DECAPSULATION_KEY_SIZE = 2400;
inline constexpr std::size_t CIPHERTEXT_SIZE = 1088;
inline constexpr std::size_t SHARED_SECRET_SIZE = 32;

using Seed = std::span<const std::uint8_t, SEED_SIZE>;
using EncapsulationKey = std::span<const std::uint8_t, ENCAPSULATION_KEY_SIZE>;
using DecapsulationKey = std::span<const std::uint8_t, DECAPSULATION_KEY_SIZE>;
using Ciphertext = std::span<const std::uint8_t, CIPHERTEXT_SIZE>;
using SharedSecretOut = std::span<std::uint8_t, SHARED_SECRET_SIZE>;

/// ML-KEM.KeyGen_internal(d, z) of the final standard: K-PKE key generation hashes G(d || k).
void generate_key_pair(Seed d, Seed z, std::span<std::uint8_t, ENCAPSULATION_KEY_SIZE> ek,
                       std::span<std::uint8_t, DECAPSULATION_KEY_SIZE> dk) noexcept;

/// The encapsulation-key check of FIPS 203 section 7.2 (the length is fixed by the type): every
/// encoded coefficient of t is below q. An encapsulation key is public, so this may branch.
[[nodiscard]] bool encapsulation_key_is_valid(EncapsulationKey ek) noexcept;

/// The decapsulation-key hash check of FIPS 203 section 7.3: the H(ek) stored in dk matches the
/// ek stored in dk.
[[nodiscard]] bool decapsulation_key_is_valid(DecapsulationKey dk) noexcept;

/// ML-KEM.Encaps_internal(ek, m) after the check of section 7.2. Returns false, and writes
/// nothing, when `ek` fails that check.
[[nodiscard]] bool encapsulate(EncapsulationKey ek, Seed m,
                               std::span<std::uint8_t, CIPHERTEXT_SIZE> ciphertext,
                               SharedSecretOut shared_secret) noexcept;

/// ML-KEM.Decaps_internal(dk, c). Never fails: a ciphertext that does not re-encrypt to itself
/// yields the implicit-rejection secret J(z || c), selected without a branch. `dk` must be one
/// that generate_key_pair made (or one that passed decapsulation_key_is_valid).
void decapsulate(DecapsulationKey dk, Ciphertext ciphertext,
                 SharedSecretOut shared_secret) noexcept;

/// Test use only. Key generation of the FIPS 203 draft, which hashed G(d) without the k byte.
/// The published known-answer vectors follow it; encapsulation and decapsulation did not change.
void generate_key_pair_draft(Seed d, Seed z, std::span<std::uint8_t, ENCAPSULATION_KEY_SIZE> ek,
                             std::span<std::uint8_t, DECAPSULATION_KEY_SIZE> dk) noexcept;

} // namespace quillmere::pqc::ml_kem768
