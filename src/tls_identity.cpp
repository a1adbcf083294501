#include "tls_identity.hpp"

#include "net/address.hpp"
#include "ossl/error.hpp"
#include "ossl/handle.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <string_view>

namespace quillmere {

namespace {

using ossl::BioPtr;
using ossl::PkeyPtr;
using ossl::X509Ptr;
using BignumPtr = ossl::Handle<BIGNUM, BN_free>;
using AsnIntegerPtr = ossl::Handle<ASN1_INTEGER, ASN1_INTEGER_free>;
using AsnTimePtr = ossl::Handle<ASN1_TIME, ASN1_TIME_free>;
using NamePtr = ossl::Handle<X509_NAME, X509_NAME_free>;
using NameEntryPtr = ossl::Handle<X509_NAME_ENTRY, X509_NAME_ENTRY_free>;
using GeneralNamesPtr = ossl::Handle<GENERAL_NAMES, GENERAL_NAMES_free>;
using GeneralNamePtr = ossl::Handle<GENERAL_NAME, GENERAL_NAME_free>;

/// The names the program is reached by: those it serves at.
constexpr std::string_view SUBJECT_ALT_NAMES[] = {net::LOCAL_HOST_NAME, net::LISTEN_ADDRESS};
constexpr const char* NOT_BEFORE = "19750101000000Z"; // UTCTime
constexpr const char* NOT_AFTER = "40960101000000Z";  // GeneralizedTime

template <typename T> boost::system::result<T, std::string> error_of(std::string description) {
    return {boost::system::in_place_error, std::move(description)};
}

std::string failure(std::string_view what) {
    return ossl::failure_text("cannot create the TLS certificate", what);
}

/// An iPAddress name for text that parses as an IPv4 or IPv6 address, else a dNSName, which must
/// be 7-bit ASCII.
boost::system::result<GeneralNamePtr, std::string> alt_name(std::string_view entry) {
    const std::string text{entry};
    GeneralNamePtr name{GENERAL_NAME_new()};
    if (!name)
        return failure("out of memory");
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str())) {
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, ip);
        return name;
    }
    ERR_clear_error();
    for (const char c : entry) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return failure("the name " + text + " is not IA5 text");
    }
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns == nullptr || ASN1_STRING_set(dns, text.data(), static_cast<int>(text.size())) != 1) {
        ASN1_IA5STRING_free(dns);
        return failure("cannot encode the name " + text);
    }
    GENERAL_NAME_set0_value(name.get(), GEN_DNS, dns);
    return name;
}

boost::system::result<std::string, std::string> to_pem(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size <= 0)
        return error_of<std::string>(failure("cannot write PEM"));
    return boost::system::result<std::string, std::string>{boost::system::in_place_value, data,
                                                           static_cast<std::size_t>(size)};
}

} // namespace

boost::system::result<TlsPem, std::string> generate_tls_pem() {
    GeneralNamesPtr names{sk_GENERAL_NAME_new_null()};
    if (!names)
        return error_of<TlsPem>(failure("out of memory"));
    for (const auto entry : SUBJECT_ALT_NAMES) {
        auto name = alt_name(entry);
        if (!name)
            return error_of<TlsPem>(name.error());
        if (sk_GENERAL_NAME_push(names.get(), name->get()) == 0)
            return error_of<TlsPem>(failure("out of memory"));
        static_cast<void>(name->release());
    }

    PkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
    if (!key)
        return error_of<TlsPem>(failure("cannot generate the P-256 key"));

    std::array<unsigned char, 65> point{};
    std::size_t point_size = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                        point.size(), &point_size) != 1 ||
        point_size != point.size() || point[0] != 0x04)
        return error_of<TlsPem>(failure("cannot read the public point"));

    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(point.data(), point.size(), digest.data());
    digest[0] &= 0x7F; // a positive serial
    BignumPtr serial_bn{BN_bin2bn(digest.data(), 20, nullptr)};
    AsnIntegerPtr serial{serial_bn ? BN_to_ASN1_INTEGER(serial_bn.get(), nullptr) : nullptr};

    NamePtr subject{X509_NAME_new()};
    const std::string_view common_name{CERTIFICATE_COMMON_NAME};
    NameEntryPtr cn{
        X509_NAME_ENTRY_create_by_NID(nullptr, NID_commonName, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char*>(common_name.data()),
                                      static_cast<int>(common_name.size()))};
    AsnTimePtr not_before{ASN1_TIME_new()};
    AsnTimePtr not_after{ASN1_TIME_new()};
    X509Ptr cert{X509_new()};
    if (!serial || !subject || !cn || !not_before || !not_after || !cert ||
        X509_NAME_add_entry(subject.get(), cn.get(), -1, 0) != 1 ||
        ASN1_TIME_set_string_X509(not_before.get(), NOT_BEFORE) != 1 ||
        ASN1_TIME_set_string_X509(not_after.get(), NOT_AFTER) != 1)
        return error_of<TlsPem>(failure("cannot build the certificate fields"));

    if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        X509_set_serialNumber(cert.get(), serial.get()) != 1 ||
        X509_set_issuer_name(cert.get(), subject.get()) != 1 ||
        X509_set_subject_name(cert.get(), subject.get()) != 1 ||
        X509_set1_notBefore(cert.get(), not_before.get()) != 1 ||
        X509_set1_notAfter(cert.get(), not_after.get()) != 1 ||
        X509_set_pubkey(cert.get(), key.get()) != 1 ||
        X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) !=
            1)
        return error_of<TlsPem>(failure("cannot fill in the certificate"));

    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return error_of<TlsPem>(failure("cannot sign the certificate"));

    BioPtr cert_bio{BIO_new(BIO_s_mem())};
    BioPtr key_bio{BIO_new(BIO_s_secmem())}; // cleared when freed
    if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return error_of<TlsPem>(failure("cannot write PEM"));

    auto cert_pem = to_pem(cert_bio.get());
    auto key_pem = to_pem(key_bio.get());
    if (!cert_pem)
        return error_of<TlsPem>(cert_pem.error());
    if (!key_pem)
        return error_of<TlsPem>(key_pem.error());
    return TlsPem{std::move(*cert_pem), std::move(*key_pem)};
}

} // namespace quillmere
