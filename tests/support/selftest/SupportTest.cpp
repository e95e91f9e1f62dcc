#include "support/assertions/ExactThrow.hpp"
#include "support/openssl/OpenSSLErrors.hpp"
#include "support/pki/TestKeys.hpp"
#include "support/pki/TestPki.hpp"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

using namespace foundation::test;
using namespace std::chrono_literals;

namespace {

struct Plain : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Derived : Plain
{
    using Plain::Plain;
};

int throwDerived(std::string const& text, int)
{
    throw Derived(text);
}

[[nodiscard]] int one()
{
    return 1;
}

int expectInsideFunctionWithResult()
{
    EXPECT_THROWS_EXACTLY(Derived, "text", throwDerived("text", 0));
    return 1;
}

/// Returns X509_V_OK or the first error of a strict verification.
int verifyStrictly(
    X509Handle const& leaf, std::vector<X509Handle> const& intermediates, X509Handle const& root)
{
    auto const store = own(X509_STORE_new());
    require(X509_STORE_add_cert(store.get(), root.get()));
    auto const untrusted = makeStack(intermediates);
    auto const context = own(X509_STORE_CTX_new());
    require(X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()));
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE);
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

int verifyTopology(Topology const& pki)
{
    return verifyStrictly(pki["leaf"].certificate, {pki["ca"].certificate}, pki["root"].certificate);
}

std::vector<Topology::Node> const threeLevels = {{"root", ""}, {"ca", "root"}, {"leaf", "ca"}};

std::string numberText(ASN1_INTEGER const* number)
{
    auto const value = own(ASN1_INTEGER_to_BN(number, nullptr));
    std::shared_ptr<char> const text(BN_bn2hex(value.get()), [](char* string) { OPENSSL_free(string); });
    return text.get();
}

void expectSignsAndVerifies(KeyHandle const& key)
{
    auto const root = makeRoot("root", [&](CertificateSpec& spec) { spec.key = key; });
    auto const leaf = makeLeaf(root, "leaf");
    EXPECT_EQ(X509_verify(leaf.certificate.get(), root.key.get()), 1) << EVP_PKEY_get0_type_name(key.get());
}

} // namespace

TEST(ExactThrow, AcceptsExactTypeAndText)
{
    EXPECT_THROWS_EXACTLY(Derived, "text", throwDerived("text", 0));
    EXPECT_THROWS_EXACTLY(Derived, std::string("text"), throwDerived("text", 0));
    EXPECT_EQ(expectInsideFunctionWithResult(), 1);
}

TEST(ExactThrow, RejectsBaseClass)
{
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROWS_EXACTLY(Plain, "text", throwDerived("text", 0)), "Derived with text \"text\"");
}

TEST(ExactThrow, RejectsOtherText)
{
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROWS_EXACTLY(Derived, "text", throwDerived("text.", 0)), "with text \"text.\"");
}

TEST(ExactThrow, RejectsExpressionWithoutException)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_THROWS_EXACTLY(Derived, "text", one()), "nothing was thrown");
}

TEST(ExactThrow, RejectsOtherThrownTypes)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_THROWS_EXACTLY(Derived, "text", throw 1), "not a std::exception");
}

TEST(ExactThrow, ComparesPrefixWithTheBeginning)
{
    EXPECT_THROWS_WITH_PREFIX(Derived, "te", throwDerived("text", 0));
    EXPECT_NONFATAL_FAILURE(EXPECT_THROWS_WITH_PREFIX(Derived, "ext", throwDerived("text", 0)), "beginning");
    EXPECT_NONFATAL_FAILURE(EXPECT_THROWS_WITH_PREFIX(Derived, "text", throwDerived("t", 0)), "beginning");
}

TEST(ErrorQueue, ShowsForeignErrorUntilDrained)
{
    CleanErrorQueue const clean;
    EXPECT_TRUE(queueIsEmpty());
    EXPECT_EQ(oldestReasonText(), "");

    auto const code = queueForeignError();

    EXPECT_FALSE(queueIsEmpty());
    EXPECT_EQ(oldestError(), code);
    EXPECT_EQ(oldestReasonText(), "div by zero");
    EXPECT_EQ(drainErrorQueue(), std::vector<unsigned long>{code});
    EXPECT_TRUE(queueIsEmpty());
}

TEST(ErrorQueue, NamesReasons)
{
    EXPECT_EQ(reasonText(ERR_LIB_PEM, PEM_R_NO_START_LINE), "no start line");
    EXPECT_EQ(reasonText(ERR_LIB_USER, 1), "");
}

TEST(ErrorQueue, MarkKeepsOlderEntries)
{
    CleanErrorQueue const clean;
    auto const older = queueForeignError();
    {
        ErrorQueueMark const mark;
        ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    }
    EXPECT_EQ(drainErrorQueue(), std::vector<unsigned long>{older});
}

TEST(TestKeys, AreOfTheRequestedKind)
{
    struct Row
    {
        KeyHandle key;
        char const* type;
        int bits;
    };
    for (auto const& [key, type, bits] :
         {Row{p256Key(), "EC", 256}, Row{p384Key(), "EC", 384}, Row{p521Key(), "EC", 521},
          Row{secp256k1Key(), "EC", 256}, Row{explicitP256Key(), "EC", 256}, Row{rsaKey(1023), "RSA", 1023},
          Row{rsaKey(1024), "RSA", 1024}, Row{rsaKey(), "RSA", 2048}, Row{rsaPssKey(1024), "RSA-PSS", 1024},
          Row{ed25519Key(), "ED25519", 256}, Row{ed448Key(), "ED448", 456}, Row{x25519Key(), "X25519", 253},
          Row{dsaKey(), "DSA", 2048}}) {
        EXPECT_TRUE(EVP_PKEY_is_a(key.get(), type)) << type;
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), bits) << type;
    }
}

TEST(TestKeys, KeyOnCurveWithoutNameSignsAndVerifies)
{
    if (!acceptsNamelessCurves()) {
        GTEST_SKIP() << refusesNamelessCurves;
    }
    auto const key = namelessCurveKey();
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "EC"));
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 256);
    expectSignsAndVerifies(key);
}

TEST(TestKeys, AreTheSameForTheSameNameOnly)
{
    EXPECT_EQ(rsaKey(1024, "one"), rsaKey(1024, "one"));
    EXPECT_NE(EVP_PKEY_eq(rsaKey(1024, "one").get(), rsaKey(1024, "two").get()), 1);
}

TEST(TestKeys, WriteExplicitCurveAsNumbers)
{
    EXPECT_GT(publicKeyDer(explicitP256Key()).size(), 2 * publicKeyDer(p256Key()).size());
}

TEST(TestKeys, WritePem)
{
    EXPECT_EQ(toPem(p256Key()).find("-----BEGIN PRIVATE KEY-----\n"), 0u);
    EXPECT_EQ(toPem(p256Key(), "secret").find("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"), 0u);
}

TEST(TestPki, DefaultHierarchyPassesStrictValidation)
{
    EXPECT_EQ(verifyTopology(Topology(threeLevels)), X509_V_OK);
}

TEST(TestPki, OneMutationGivesOneError)
{
    struct Row
    {
        char const* node;
        Mutation mutate;
        int error;
    };
    for (auto const& [node, mutate, error] :
         {Row{"leaf", [](CertificateSpec& spec) { spec.notAfter = TimeSpec::fromNow(-1h); },
              X509_V_ERR_CERT_HAS_EXPIRED},
          Row{"ca", [](CertificateSpec& spec) { spec.notBefore = TimeSpec::fromNow(1h); },
              X509_V_ERR_CERT_NOT_YET_VALID},
          Row{"leaf", [](CertificateSpec& spec) { spec.damagedSignature = true; },
              X509_V_ERR_CERT_SIGNATURE_FAILURE},
          Row{"ca", [](CertificateSpec& spec) { spec.signingKey = p256Key("other"); },
              X509_V_ERR_CERT_SIGNATURE_FAILURE},
          Row{"leaf", [](CertificateSpec& spec) { spec.issuer = commonName("nobody"); },
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
          Row{"ca", [](CertificateSpec& spec) { spec.setExtension("basicConstraints", "critical,CA:FALSE"); },
              X509_V_ERR_INVALID_CA},
          Row{"leaf", [](CertificateSpec& spec) { spec.removeExtension("authorityKeyIdentifier"); },
              X509_V_ERR_MISSING_AUTHORITY_KEY_IDENTIFIER},
          Row{"leaf", [](CertificateSpec& spec) { spec.notAfter = TimeSpec::unreadable(); },
              X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD}}) {
        EXPECT_EQ(verifyTopology(Topology(threeLevels, node, mutate)), error)
            << X509_verify_cert_error_string(error);
    }
}

TEST(TestPki, EveryKindOfKeySignsAndVerifies)
{
    for (auto const& key :
         {p256Key(), p384Key(), secp256k1Key(), explicitP256Key(), rsaKey(1024), rsaPssKey(1024),
          ed25519Key(), ed448Key(), dsaKey()}) {
        expectSignsAndVerifies(key);
    }
}

TEST(TestPki, SignsWithPssOnRequest)
{
    auto const root = makeRoot("root", [](CertificateSpec& spec) {
        spec.key = rsaKey(1024);
        spec.pssSignature = true;
    });
    EXPECT_EQ(X509_get_signature_nid(root.certificate.get()), NID_rsassaPss);
    EXPECT_EQ(X509_verify(root.certificate.get(), root.key.get()), 1);
}

TEST(TestPki, FaultyPublicKeyCannotBeRead)
{
    for (auto const fault : {PublicKeyFault::Undecodable, PublicKeyFault::UnknownType}) {
        CleanErrorQueue const clean;
        auto const root = makeRoot("root", [&](CertificateSpec& spec) { spec.publicKeyFault = fault; });
        EXPECT_TRUE(queueIsEmpty());
        EXPECT_EQ(X509_get0_pubkey(root.certificate.get()), nullptr);
    }
}

TEST(TestPki, CurveWithoutNameCanBeReadIfOpenSSLAcceptsIt)
{
    CleanErrorQueue const clean;
    auto const root =
        makeRoot("root", [](CertificateSpec& spec) { spec.publicKeyFault = PublicKeyFault::NamelessCurve; });
    EXPECT_TRUE(queueIsEmpty());
    EXPECT_EQ(X509_get0_pubkey(root.certificate.get()) != nullptr, acceptsNamelessCurves());
}

TEST(TestPki, StoresNamesAsGiven)
{
    std::string const embeddedNull("a\0b", 3);
    auto const root = makeRoot("root", [&](CertificateSpec& spec) {
        spec.subject = {
            {"C", "DE", V_ASN1_PRINTABLESTRING},
            {"OU", "first"},
            {"OU", embeddedNull},
            {"x500UniqueIdentifier", "\x01\x02", V_ASN1_BIT_STRING},
            {"CN", std::string("\0A\0B", 4), V_ASN1_BMPSTRING}};
    });
    auto const* const subject = X509_get_subject_name(root.certificate.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 5);
    auto const* const second = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 2));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(ASN1_STRING_get0_data(second)), 3), embeddedNull);
    auto const* const last = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 4));
    EXPECT_EQ(ASN1_STRING_type(last), V_ASN1_BMPSTRING);
}

TEST(TestPki, AllowsEmptyName)
{
    auto const leaf = makeLeaf(makeRoot("root"), "leaf", [](CertificateSpec& spec) { spec.subject.clear(); });
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(leaf.certificate.get())), 0);
}

TEST(TestPki, StoresSerialNumbersOfAnyKind)
{
    struct Row
    {
        char const* given;
        char const* hexadecimal;
    };
    for (auto const& row :
         {Row{"256", "0100"}, Row{"0", "0"}, Row{"-5", "-05"}, Row{"-0xff", "-FF"},
          Row{"0x7f00000000000000000000000000000000000001", "7F00000000000000000000000000000000000001"},
          Row{"0x7f0000000000000000000000000000000000000102",
              "7F0000000000000000000000000000000000000102"}}) {
        auto const root = makeRoot("root", [&](CertificateSpec& spec) { spec.serialNumber = row.given; });
        auto const text = numberText(X509_get0_serialNumber(root.certificate.get()));
        EXPECT_EQ(text, row.hexadecimal);
    }
}

TEST(TestPki, StoresTimesOfAnyYear)
{
    struct Row
    {
        TimeSpec time;
        char const* encoded;
    };
    for (auto const& row :
         {Row{TimeSpec::at(0), "700101000000Z"}, Row{TimeSpec::at(-1), "691231235959Z"},
          Row{TimeSpec::at(2524608000), "20500101000000Z"},
          Row{TimeSpec::at(253402300799), "99991231235959Z"},
          Row{TimeSpec::at(-2208988800), "19000101000000Z"}, Row{TimeSpec::unreadable(), "no time at all"}}) {
        auto const root = makeRoot("root", [&](CertificateSpec& spec) { spec.notBefore = row.time; });
        auto const* const stored = X509_get0_notBefore(root.certificate.get());
        EXPECT_EQ(
            std::string(
                reinterpret_cast<char const*>(ASN1_STRING_get0_data(stored)),
                static_cast<std::size_t>(ASN1_STRING_length(stored))),
            row.encoded);
    }
}

TEST(TestPki, StoresRawExtensionsUnchecked)
{
    Bytes const damaged = {0x30, 0x7f, 0x00};
    auto const root =
        makeRoot("root", [&](CertificateSpec& spec) { spec.setRawExtension("keyUsage", damaged, true); });
    auto const position = X509_get_ext_by_NID(root.certificate.get(), NID_key_usage, -1);
    ASSERT_GE(position, 0);
    auto* const extension = X509_get_ext(root.certificate.get(), position);
    EXPECT_TRUE(X509_EXTENSION_get_critical(extension));
    auto const* const content = X509_EXTENSION_get_data(extension);
    auto const* const bytes = ASN1_STRING_get0_data(content);
    EXPECT_EQ(Bytes(bytes, bytes + ASN1_STRING_length(content)), damaged);
}

TEST(TestPki, WritesDistributionPointsInOrder)
{
    auto const root = makeRoot("root", [](CertificateSpec& spec) {
        spec.setDistributionPoints({"http://127.0.0.2/a,b.crl", "http://127.0.0.3/c.crl"});
    });
    std::shared_ptr<CRL_DIST_POINTS> const points(
        static_cast<CRL_DIST_POINTS*>(
            X509_get_ext_d2i(root.certificate.get(), NID_crl_distribution_points, nullptr, nullptr)),
        CRL_DIST_POINTS_free);
    ASSERT_TRUE(points);
    ASSERT_EQ(sk_DIST_POINT_num(points.get()), 2);
    auto const* const names = sk_DIST_POINT_value(points.get(), 0)->distpoint->name.fullname;
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    auto const* const uri = sk_GENERAL_NAME_value(names, 0)->d.uniformResourceIdentifier;
    EXPECT_STREQ(reinterpret_cast<char const*>(ASN1_STRING_get0_data(uri)), "http://127.0.0.2/a,b.crl");
}

TEST(TestPki, ReadsSectionsOfExtensionTexts)
{
    auto const root = makeRoot("root", [](CertificateSpec& spec) {
        spec.extensionSections = "[policy]\npolicyIdentifier = 1.2.3.4\nCPS.1 = \"http://127.0.0.2/\"\n";
        spec.setExtension("certificatePolicies", "@policy,2.5.29.32.0");
    });
    EXPECT_GE(X509_get_ext_by_NID(root.certificate.get(), NID_certificate_policies, -1), 0);
}

TEST(TestPki, MakesVersion1WithoutExtensions)
{
    auto const root = makeRoot("root", [](CertificateSpec& spec) {
        spec.version = X509_VERSION_1;
        spec.extensions.clear();
    });
    EXPECT_EQ(X509_get_version(root.certificate.get()), X509_VERSION_1);
    EXPECT_NE(verifyStrictly(makeLeaf(root, "leaf").certificate, {}, root.certificate), X509_V_OK);
}

TEST(TestPki, MakesVersion1WithExtensionsToo)
{
    auto const root = makeRoot("root", [](CertificateSpec& spec) { spec.version = X509_VERSION_1; });
    EXPECT_EQ(X509_get_version(root.certificate.get()), X509_VERSION_1);
    EXPECT_GT(X509_get_ext_count(root.certificate.get()), 0);
    EXPECT_EQ(X509_verify(root.certificate.get(), root.key.get()), 1);
}

TEST(TestPki, DoesNotChangeErrorQueue)
{
    CleanErrorQueue const clean;
    auto const code = queueForeignError();
    auto const leaf = makeLeaf(makeRoot("root"), "leaf");
    EXPECT_EQ(drainErrorQueue(), std::vector<unsigned long>{code});
}

TEST(TestPki, WritesPemAndDerOfTheSameCertificate)
{
    Topology const pki(threeLevels);
    auto const& leaf = pki["leaf"];
    EXPECT_EQ(toDer(parseDer(leaf.der())), leaf.der());
    EXPECT_EQ(leaf.pem().find("-----BEGIN CERTIFICATE-----\n"), 0u);
    EXPECT_EQ(pki.pemBundle({"leaf", "ca"}), leaf.pem() + pki["ca"].pem());
    EXPECT_EQ(toPemBundle(std::vector<CertificateAndKey>{leaf, pki["ca"]}), pki.pemBundle({"leaf", "ca"}));
}
