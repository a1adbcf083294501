// Start-up: runtime, route table, certificate, TLS configuration, the listener, the start-up
// line, then accepting for ever. Only this file prints.

#include "api/memory_budget.hpp"
#include "api/simulate.hpp"
#include "api/simulate_stream.hpp"
#include "engine/engine_pool.hpp"
#include "host/console.hpp"
#include "host/heap.hpp"
#include "host/memory.hpp"
#include "host/random.hpp"
#include "net/connection.hpp"
#include "net/dispatch.hpp"
#include "net/listener.hpp"
#include "net/runtime.hpp"
#include "net/tls_context.hpp"
#include "ossl/secret.hpp"
#include "tls_identity.hpp"
#include "web/handlers.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <memory>

namespace {

using namespace quillmere;

net::Router build_routes(const api::RunPlace& place) {
    std::vector<net::Route> routes;
    routes.push_back({"/", web::index});
    routes.push_back({"/styles.css", web::styles});
    routes.push_back({"/app.js", web::app_js});
    // Both simulations run on the blocking pool: the one-shot for its whole run (a small one
    // inline), the stream while it waits for memory. Pages of other sites may not start them.
    routes.push_back(
        {"/api/simulate",
         [place](const net::Request& request) { return api::simulate(request, place); },
         net::RunOn::blocking_pool, net::Callers::same_origin, api::small_one_shot});
    routes.push_back(
        {"/api/simulate/stream",
         [place](const net::Request& request) { return api::simulate_stream(request, place); },
         net::RunOn::blocking_pool, net::Callers::same_origin});
    return net::Router{std::move(routes), net::Route{"", web::index}};
}

int fail(const std::string& description) {
    std::cerr << "Error: " << description << '\n' << std::flush;
    return 1;
}

/// Builds the TLS configuration as a job on the blocking pool and waits for it.
boost::system::result<net::TlsContext, std::string> build_tls(net::Runtime& runtime, TlsPem pem) {
    std::promise<boost::system::result<net::TlsContext, std::string>> built;
    auto ready = built.get_future();
    runtime.blocking_pool().submit([&built, pem = std::move(pem)]() mutable {
        auto context = net::TlsContext::from_pem(pem.certificate, pem.private_key);
        ossl::wipe(pem.private_key);
        // The random generators that OpenSSL made for this pool thread go now. Left to the
        // thread's end, they could be freed while the process exits after a failed start, racing
        // OpenSSL's own clean-up at exit.
        OPENSSL_thread_stop();
        built.set_value(std::move(context));
    });
    return ready.get();
}

int runtime_failure(const std::string& reason) {
    std::cerr << "Failed building the Runtime: " << reason << '\n' << std::flush;
    return 101;
}

} // namespace

int main() {
    host::write_standard_streams_verbatim();
    host::tune_heap();
    // The random source is found before the first run needs it.
    static_cast<void>(host::prepare_os_random());
    // Before any other OpenSSL call: the library reads no configuration file, neither the system's
    // nor one that OPENSSL_CONF names, so nothing outside the program changes what it does.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
        return fail("cannot initialise OpenSSL");
    auto runtime = net::Runtime::build();
    if (!runtime)
        return runtime_failure(runtime.error());
    // The simulation's own threads, one per CPU this process may use, shared by every run.
    std::unique_ptr<engine::EnginePool> engine;
    try {
        engine = std::make_unique<engine::EnginePool>(engine::usable_cpus());
    } catch (const std::exception& error) { // a thread or its buffers could not be had
        return runtime_failure(std::string{"cannot start the simulation threads: "} + error.what());
    }
    api::MemoryBudget budget{api::MemoryBudget::default_capacity()};
    api::RecentRefusals refusals;
    const net::Router router =
        build_routes({(*runtime)->blocking_pool(), *engine, budget, refusals});

    auto pem = generate_tls_pem();
    if (!pem)
        return fail(pem.error());
    auto tls = build_tls(**runtime, std::move(*pem));
    if (!tls)
        return fail(tls.error());

    // The port is held before the line is printed, so the line never announces a server that
    // cannot serve, and a client that waits for it finds the port open.
    auto listener = net::Listener::open(net::LISTEN_ADDRESS, net::LISTEN_PORT);
    if (!listener)
        return fail(listener.error());
    std::cout << "Serving on https://" << net::LISTEN_ADDRESS << ':' << net::LISTEN_PORT << '\n'
              << std::flush;
    listener->accept_forever(
        **runtime, *tls, router,
        net::connections_that_fit(host::usable_memory(), api::MemoryBudget::default_capacity()));
}
