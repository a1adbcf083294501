#include "net/tls_context.hpp"
#include "ossl/handle.hpp"
#include "tls_identity.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

namespace quillmere {
namespace {

ossl::X509Ptr read_certificate(const std::string& pem) {
    const ossl::BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    return ossl::X509Ptr{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
}

TEST(GenerateTlsPem, MakesTheSelfSignedProfile) {
    const auto pem = generate_tls_pem();
    ASSERT_TRUE(pem.has_value()) << pem.error();
    EXPECT_TRUE(pem->certificate.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(pem->private_key.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const auto cert = read_certificate(pem->certificate);
    ASSERT_TRUE(cert);

    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())),
              0);

    // The subject: one common name, a UTF8String.
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    const X509_NAME_ENTRY* cn = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(cn)), NID_commonName);
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(cn)), V_ASN1_UTF8STRING);

    // Validity: UTCTime 1975 and GeneralizedTime 4096.
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert.get())), V_ASN1_UTCTIME);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(cert.get())), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(
                  ASN1_STRING_get0_data(X509_get0_notBefore(cert.get())))),
              "750101000000Z");
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(
                  ASN1_STRING_get0_data(X509_get0_notAfter(cert.get())))),
              "40960101000000Z");

    // The serial: the first 20 bytes of SHA-256 of the uncompressed point, top bit cleared.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ASSERT_EQ(EVP_PKEY_get_bits(key), 256);
    std::array<unsigned char, 65> point{};
    std::size_t point_size = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                              point.size(), &point_size),
              1);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(point.data(), point_size, digest.data());
    digest[0] &= 0x7F;
    BIGNUM* expected = BN_bin2bn(digest.data(), 20, nullptr);
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
    EXPECT_EQ(BN_cmp(expected, serial), 0);
    BN_free(expected);
    BN_free(serial);

    // Exactly one extension: a non-critical subjectAltName, localhost then 127.0.0.1.
    ASSERT_EQ(X509_get_ext_count(cert.get()), 1);
    X509_EXTENSION* ext = X509_get_ext(cert.get(), 0);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_subject_alt_name);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), 0);
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
    const GENERAL_NAME* dns = sk_GENERAL_NAME_value(names, 0);
    const GENERAL_NAME* ip = sk_GENERAL_NAME_value(names, 1);
    ASSERT_EQ(dns->type, GEN_DNS);
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns->d.dNSName))),
        "localhost");
    ASSERT_EQ(ip->type, GEN_IPADD);
    ASSERT_EQ(ASN1_STRING_length(ip->d.iPAddress), 4);
    const unsigned char* octets = ASN1_STRING_get0_data(ip->d.iPAddress);
    EXPECT_EQ(std::vector<unsigned char>(octets, octets + 4),
              (std::vector<unsigned char>{127, 0, 0, 1}));
    GENERAL_NAMES_free(names);

    EXPECT_EQ(X509_verify(cert.get(), key), 1);
}

TEST(GenerateTlsPem, EveryCallMakesANewKey) {
    const auto a = generate_tls_pem();
    const auto b = generate_tls_pem();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->private_key, b->private_key);
    EXPECT_NE(a->certificate, b->certificate);
}

TlsPem fresh_pem() {
    auto pem = generate_tls_pem();
    if (!pem)
        throw std::runtime_error{pem.error()};
    return std::move(*pem);
}

TEST(TlsContextFromPem, AcceptsOneKeyAndRejectsTheRest) {
    const auto pem = fresh_pem();
    const auto other = fresh_pem();
    EXPECT_TRUE(net::TlsContext::from_pem(pem.certificate, pem.private_key).has_value());

    const struct {
        std::string chain, key;
        std::string_view error;
    } cases[] = {
        {"", pem.private_key, "no certificate"},
        {pem.certificate, "", "no private key"},
        {pem.certificate, pem.private_key + other.private_key, "more than one private key"},
        {pem.certificate, other.private_key, "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto context = net::TlsContext::from_pem(c.chain, c.key);
        ASSERT_FALSE(context.has_value());
        EXPECT_NE(context.error().find(c.error), std::string::npos) << context.error();
        EXPECT_EQ(context.error().find('\n'), std::string::npos);
    }
}

} // namespace
} // namespace quillmere
