// ML-KEM-768 operations, and the server's CPU time per full TLS 1.3 handshake with the hybrid
// group X25519MLKEM768 against X25519. The handshakes run in process over memory BIOs; the time
// reported for them is the thread CPU time spent in the server's side alone (SSL_new, every
// SSL_do_handshake call including the session tickets it sends, SSL_free), and the client's
// share is shown as the counter client_cpu_us.

#include "pqc/hybrid_provider.hpp"
#include "pqc/ml_kem768.hpp"
#include "tls_harness.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

using namespace quillmere::pqc;
namespace mlkem = quillmere::pqc::ml_kem768;

struct Keys {
    std::array<std::uint8_t, mlkem::ENCAPSULATION_KEY_SIZE> ek{};
    std::array<std::uint8_t, mlkem::DECAPSULATION_KEY_SIZE> dk{};
    std::array<std::uint8_t, mlkem::CIPHERTEXT_SIZE> ciphertext{};
    std::array<std::uint8_t, mlkem::SHARED_SECRET_SIZE> secret{};
    std::array<std::uint8_t, mlkem::SEED_SIZE> d{1}, z{2}, m{3};

    Keys() {
        mlkem::generate_key_pair(d, z, ek, dk);
        if (!mlkem::encapsulate(ek, m, ciphertext, secret))
            std::abort();
    }
};

void ml_kem768_keygen(benchmark::State& state) {
    Keys keys;
    for (auto _ : state) {
        mlkem::generate_key_pair(keys.d, keys.z, keys.ek, keys.dk);
        benchmark::DoNotOptimize(keys.ek.data());
        ++keys.d[0];
    }
}
BENCHMARK(ml_kem768_keygen);

void ml_kem768_encapsulate(benchmark::State& state) {
    Keys keys;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mlkem::encapsulate(keys.ek, keys.m, keys.ciphertext, keys.secret));
        ++keys.m[0];
    }
}
BENCHMARK(ml_kem768_encapsulate);

void ml_kem768_decapsulate(benchmark::State& state) {
    Keys keys;
    for (auto _ : state) {
        mlkem::decapsulate(keys.dk, keys.ciphertext, keys.secret);
        benchmark::DoNotOptimize(keys.secret.data());
    }
}
BENCHMARK(ml_kem768_decapsulate);

/// Server with the program's groups list; the client offers one key share, of the group named
/// by the benchmark's argument.
void tls13_handshake_server_cpu(benchmark::State& state, const char* client_group) {
    using namespace quillmere::pqc::tls_harness;
    const Library server_library = make_library(true);
    const Library client_library = make_library(true);
    const SslCtxPtr server =
        make_server_context(server_library.libctx.get(), quillmere::net::TLS_GROUPS);
    const SslCtxPtr client = make_client_context(client_library.libctx.get(), client_group);
    if (!server || !client) {
        state.SkipWithError("cannot build the TLS contexts");
        return;
    }
    double client_seconds = 0;
    for (auto _ : state) {
        const Handshake h = run_handshake(client.get(), server.get());
        if (!h.server_done || !h.client_done) {
            state.SkipWithError("handshake failed");
            return;
        }
        state.SetIterationTime(h.server_cpu_seconds);
        client_seconds += h.client_cpu_seconds;
    }
    state.counters["client_cpu_us"] =
        benchmark::Counter(client_seconds * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(tls13_handshake_server_cpu, X25519, "X25519")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tls13_handshake_server_cpu, X25519MLKEM768, "X25519MLKEM768")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
