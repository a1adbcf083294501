// Test-only helper for the cross-check against an independent implementation
// (tests/blackbox/pqc_crosscheck.test.mjs). Reads one command a line on standard input and
// answers one line on standard output; all byte strings are hex.
//
//   mlkem-keygen <d> <z>     -> <ek> <dk>            ML-KEM-768 key generation, final standard
//   mlkem-encaps <ek> <m>    -> <c> <K> | invalid    encapsulation after the key check
//   mlkem-decaps <dk> <c>    -> <K>
//   hybrid-encaps <share>    -> <reply> <secret> | invalid
//                               what a server with the provider answers to a client's share
//   hybrid-keygen            -> <share>              a client key pair, kept for hybrid-decaps
//   hybrid-decaps <reply>    -> <secret> | invalid
//
// Anything else is answered with "error".
//
// Started as `pqc_vector_tool serve-tls` it is instead a TLS 1.3 server on 127.0.0.1 for a
// browser: it prints "port <n>" once, then for every connection a line with the group that
// libssl negotiated, and answers each request with that name as a text/plain body. It uses the
// server groups of the program and runs until it is ended.

#include "ossl/handle.hpp"
#include "pqc/hybrid_provider.hpp"
#include "pqc/ml_kem768.hpp"
#include "tls_harness.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace quillmere::pqc;
using Bytes = std::vector<unsigned char>;

std::optional<Bytes> from_hex(const std::string& hex) {
    if (hex.empty())
        return Bytes{};
    long length = 0;
    unsigned char* decoded = OPENSSL_hexstr2buf(hex.c_str(), &length);
    if (decoded == nullptr)
        return std::nullopt;
    Bytes out(decoded, decoded + length);
    OPENSSL_free(decoded);
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

template <std::size_t Size>
std::optional<std::span<const unsigned char, Size>> fixed(const std::optional<Bytes>& bytes) {
    if (!bytes || bytes->size() != Size)
        return std::nullopt;
    return std::span<const unsigned char, Size>{bytes->data(), Size};
}

class Tool {
  public:
    Tool() : libctx_{OSSL_LIB_CTX_new()} {
        auto loaded = load_hybrid_provider(libctx_.get());
        if (loaded)
            providers_ = std::move(*loaded);
        else
            std::cerr << "pqc_vector_tool: " << loaded.error() << '\n';
    }

    [[nodiscard]] bool ready() const { return providers_.has_value(); }

    std::string answer(const std::string& line) {
        std::istringstream words{line};
        std::string command, first, second;
        words >> command >> first >> second;
        if (command == "mlkem-keygen")
            return mlkem_keygen(from_hex(first), from_hex(second));
        if (command == "mlkem-encaps")
            return mlkem_encaps(from_hex(first), from_hex(second));
        if (command == "mlkem-decaps")
            return mlkem_decaps(from_hex(first), from_hex(second));
        if (command == "hybrid-encaps")
            return hybrid_encaps(from_hex(first));
        if (command == "hybrid-keygen")
            return hybrid_keygen();
        if (command == "hybrid-decaps")
            return hybrid_decaps(from_hex(first));
        return "error";
    }

  private:
    static std::string mlkem_keygen(const std::optional<Bytes>& d, const std::optional<Bytes>& z) {
        const auto d_seed = fixed<ml_kem768::SEED_SIZE>(d);
        const auto z_seed = fixed<ml_kem768::SEED_SIZE>(z);
        if (!d_seed || !z_seed)
            return "error";
        Bytes ek(ml_kem768::ENCAPSULATION_KEY_SIZE), dk(ml_kem768::DECAPSULATION_KEY_SIZE);
        ml_kem768::generate_key_pair(
            *d_seed, *z_seed, std::span<unsigned char, ml_kem768::ENCAPSULATION_KEY_SIZE>{ek},
            std::span<unsigned char, ml_kem768::DECAPSULATION_KEY_SIZE>{dk});
        return to_hex(ek) + ' ' + to_hex(dk);
    }

    static std::string mlkem_encaps(const std::optional<Bytes>& ek, const std::optional<Bytes>& m) {
        const auto key = fixed<ml_kem768::ENCAPSULATION_KEY_SIZE>(ek);
        const auto message = fixed<ml_kem768::SEED_SIZE>(m);
        if (!key || !message)
            return "error";
        Bytes c(ml_kem768::CIPHERTEXT_SIZE), k(ml_kem768::SHARED_SECRET_SIZE);
        if (!ml_kem768::encapsulate(*key, *message,
                                    std::span<unsigned char, ml_kem768::CIPHERTEXT_SIZE>{c},
                                    ml_kem768::SharedSecretOut{k}))
            return "invalid";
        return to_hex(c) + ' ' + to_hex(k);
    }

    static std::string mlkem_decaps(const std::optional<Bytes>& dk, const std::optional<Bytes>& c) {
        const auto key = fixed<ml_kem768::DECAPSULATION_KEY_SIZE>(dk);
        const auto ciphertext = fixed<ml_kem768::CIPHERTEXT_SIZE>(c);
        if (!key || !ciphertext)
            return "error";
        Bytes k(ml_kem768::SHARED_SECRET_SIZE);
        ml_kem768::decapsulate(*key, *ciphertext, ml_kem768::SharedSecretOut{k});
        return to_hex(k);
    }

    quillmere::ossl::PkeyPtr generate(int (*init)(EVP_PKEY_CTX*),
                                      int (*run)(EVP_PKEY_CTX*, EVP_PKEY**)) {
        const quillmere::ossl::PkeyCtxPtr ctx{
            EVP_PKEY_CTX_new_from_name(libctx_.get(), HYBRID_GROUP_NAME, nullptr)};
        EVP_PKEY* pkey = nullptr;
        if (!ctx || init(ctx.get()) != 1 || run(ctx.get(), &pkey) != 1)
            return nullptr;
        return quillmere::ossl::PkeyPtr{pkey};
    }

    std::string hybrid_encaps(const std::optional<Bytes>& share) {
        if (!share)
            return "error";
        const quillmere::ossl::PkeyPtr peer = generate(EVP_PKEY_paramgen_init, EVP_PKEY_paramgen);
        if (!peer ||
            EVP_PKEY_set1_encoded_public_key(peer.get(), share->data(), share->size()) != 1)
            return "invalid";
        const quillmere::ossl::PkeyCtxPtr ctx{
            EVP_PKEY_CTX_new_from_pkey(libctx_.get(), peer.get(), nullptr)};
        std::size_t reply_size = 0, secret_size = 0;
        if (!ctx || EVP_PKEY_encapsulate_init(ctx.get(), nullptr) != 1 ||
            EVP_PKEY_encapsulate(ctx.get(), nullptr, &reply_size, nullptr, &secret_size) != 1)
            return "error";
        Bytes reply(reply_size), secret(secret_size);
        if (EVP_PKEY_encapsulate(ctx.get(), reply.data(), &reply_size, secret.data(),
                                 &secret_size) != 1)
            return "error";
        return to_hex(reply) + ' ' + to_hex(secret);
    }

    std::string hybrid_keygen() {
        client_key_ = generate(EVP_PKEY_keygen_init, EVP_PKEY_keygen);
        unsigned char* share = nullptr;
        const std::size_t size =
            client_key_ ? EVP_PKEY_get1_encoded_public_key(client_key_.get(), &share) : 0;
        if (size == 0)
            return "error";
        const Bytes bytes(share, share + size);
        OPENSSL_free(share);
        return to_hex(bytes);
    }

    std::string hybrid_decaps(const std::optional<Bytes>& reply) {
        if (!reply || !client_key_)
            return "error";
        const quillmere::ossl::PkeyCtxPtr ctx{
            EVP_PKEY_CTX_new_from_pkey(libctx_.get(), client_key_.get(), nullptr)};
        Bytes secret(64);
        std::size_t size = secret.size();
        if (!ctx || EVP_PKEY_decapsulate_init(ctx.get(), nullptr) != 1 ||
            EVP_PKEY_decapsulate(ctx.get(), secret.data(), &size, reply->data(), reply->size()) !=
                1)
            return "invalid";
        secret.resize(size);
        return to_hex(secret);
    }

    quillmere::ossl::LibCtxPtr libctx_;
    std::optional<HybridProviders> providers_; // after libctx_: unloaded before it is freed
    quillmere::ossl::PkeyPtr client_key_;      // last: freed while the providers are loaded
};

std::mutex output_mutex;

/// Serves one connection: handshake, read the request head, answer with the group's name.
void serve_connection(SSL_CTX* ctx, boost::asio::ip::tcp::socket socket) {
    SSL* ssl = SSL_new(ctx);
    // OpenSSL takes a socket as an int on every system; a Windows SOCKET fits in one.
    if (ssl != nullptr && SSL_set_fd(ssl, static_cast<int>(socket.native_handle())) == 1 &&
        SSL_accept(ssl) == 1) {
        const char* name = SSL_group_to_name(ssl, static_cast<int>(SSL_get_negotiated_group(ssl)));
        const std::string group = name != nullptr ? name : "unknown";
        {
            const std::lock_guard lock{output_mutex};
            std::cout << group << std::endl;
        }
        std::string head;
        char buffer[4096];
        int n = 0;
        while (head.find("\r\n\r\n") == std::string::npos &&
               (n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
            head.append(buffer, static_cast<std::size_t>(n));
        const std::string response = "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n"
                                     "content-length: " +
                                     std::to_string(group.size()) +
                                     "\r\nconnection: close\r\n\r\n" + group;
        SSL_write(ssl, response.data(), static_cast<int>(response.size()));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

int serve_tls() {
    using namespace quillmere::pqc::tls_harness;
    const Library library = make_library(true);
    const SslCtxPtr ctx = make_server_context(library.libctx.get(), quillmere::net::TLS_GROUPS);
    using tcp = boost::asio::ip::tcp;
    boost::asio::io_context io;
    tcp::acceptor listener{io};
    boost::system::error_code ec;
    const tcp::endpoint any_port{boost::asio::ip::address_v4::loopback(), 0};
    if (listener.open(any_port.protocol(), ec); !ec)
        listener.bind(any_port, ec);
    if (!ec)
        listener.listen(16, ec);
    if (!library.providers || !ctx || ec) {
        std::cerr << "pqc_vector_tool: cannot serve TLS\n";
        return 1;
    }
    std::cout << "port " << listener.local_endpoint().port() << std::endl;
    for (;;) {
        tcp::socket socket{io};
        listener.accept(socket, ec);
        // A thread each: a browser may open a connection that it never uses, which must not
        // hold up the next. The threads live until the tool is ended.
        if (!ec)
            std::thread{serve_connection, ctx.get(), std::move(socket)}.detach();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view{argv[1]} == "serve-tls")
        return serve_tls();
    Tool tool;
    if (!tool.ready())
        return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << tool.answer(line) << std::endl; // the test waits for each answer
        ERR_clear_error();
    }
    return 0;
}
