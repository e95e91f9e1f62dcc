#include "support/assertions/ExactThrow.hpp"
#include "support/pki/SelfSigned.hpp"

#include <foundation/certificates/Exceptions.hpp>
#include <foundation/certificates/SelfSignedCertBuilder.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

// The settings, checked in the certificates that they produce.

using namespace foundation::certificates;
using namespace foundation::test;

namespace {

using KeyUsage = X509Certificate::KeyUsage;

constexpr char const defaultKeyUsageText[] = "critical,cRLSign,digitalSignature,keyCertSign";
constexpr char const defaultExtendedKeyUsageText[] = "critical,clientAuth,codeSigning,serverAuth";
constexpr char const localhostNamesText[] =
    "DNS:0:0:0:0:0:0:0:1,DNS:127.0.0.1,DNS:::1,DNS:localhost,IP:0:0:0:0:0:0:0:1,IP:127.0.0.1";

constexpr long day = 86400;

} // namespace

TEST(RSAPrivateKeySizes, ValuesAreNumbersOfBits)
{
    EXPECT_EQ(static_cast<std::uint32_t>(RSAPrivateKeySize::Bits1024), 1024U);
    EXPECT_EQ(static_cast<std::uint32_t>(RSAPrivateKeySize::Bits2048), 2048U);
    EXPECT_EQ(static_cast<std::uint32_t>(RSAPrivateKeySize::Bits3072), 3072U);
    EXPECT_EQ(static_cast<std::uint32_t>(RSAPrivateKeySize::Bits4096), 4096U);
    EXPECT_EQ(static_cast<std::uint32_t>(RSAPrivateKeySize::Bits8192), 8192U);
    EXPECT_TRUE((std::is_same_v<std::underlying_type_t<RSAPrivateKeySize>, std::uint32_t>));
}

TEST(SelfSignedCertBuilder, EverySetterReturnsTheBuilder)
{
    SelfSignedCertBuilder builder;

    EXPECT_EQ(&builder.withPrivateKeySize(RSAPrivateKeySize::Bits1024), &builder);
    EXPECT_EQ(&builder.withPrivateKeyPassphrase("secret"), &builder);
    EXPECT_EQ(&builder.withCommonName("name"), &builder);
    EXPECT_EQ(&builder.withAdditionalSubjectAltNames({"DNS:other"}), &builder);
    EXPECT_EQ(&builder.withValidityPeriod(30), &builder);
    EXPECT_EQ(&builder.withValidityPeriodOffset(1), &builder);
    EXPECT_EQ(&builder.withSerialNumber(1), &builder);
    EXPECT_EQ(&builder.withAdditionalKeyUsage({KeyUsage::KeyAgreement}), &builder);
    EXPECT_EQ(&builder.withAdditionalExtendedKeyUsage({"emailProtection"}), &builder);
}

TEST(SelfSignedCertBuilder, ValidityPeriodOutsideItsRangeIsRefused)
{
    SelfSignedCertBuilder builder;
    for (std::uint32_t const days : {0U, 398U, 2147483648U, 4294967295U}) {
        EXPECT_THROWS_EXACTLY(
            X509CertificateException,
            "Certificate validity period must be within the range of 1 and 397 days.",
            builder.withValidityPeriod(days));
    }
}

TEST(SelfSignedCertBuilder, ValidityPeriodsAtBothLimitsAreAccepted)
{
    EXPECT_EQ(lifetimeOf(built(fastBuilder().withValidityPeriod(1))), day);
    EXPECT_EQ(lifetimeOf(built(fastBuilder().withValidityPeriod(397))), 397 * day);
}

TEST(SelfSignedCertBuilder, RefusedValidityPeriodKeepsTheEarlierOne)
{
    auto builder = fastBuilder();
    builder.withValidityPeriod(30);

    EXPECT_THROW(builder.withValidityPeriod(398), X509CertificateException);

    EXPECT_EQ(lifetimeOf(built(builder)), 30 * day);
}

TEST(SelfSignedCertBuilder, LaterValueReplacesTheEarlierOne)
{
    auto builder = fastBuilder();
    builder.withCommonName("first").withCommonName("second");
    builder.withAdditionalSubjectAltNames({"DNS:first"}).withAdditionalSubjectAltNames({"DNS:third"});
    builder.withAdditionalKeyUsage({KeyUsage::KeyAgreement})
        .withAdditionalKeyUsage({KeyUsage::DataEncipherment});
    builder.withAdditionalExtendedKeyUsage({"emailProtection"})
        .withAdditionalExtendedKeyUsage({"timeStamping"});
    builder.withSerialNumber(1).withSerialNumber(2);
    builder.withValidityPeriod(1).withValidityPeriod(2);

    auto const [certificate, key] = builder.build();
    auto const x509 = parsed(certificate);

    EXPECT_EQ(certificate.getSubjectCommonName(), "second");
    EXPECT_EQ(certificate.getSerialNumber(), "2");
    EXPECT_EQ(lifetimeOf(x509), 2 * day);
    EXPECT_EQ(
        extensionOf(x509, NID_subject_alt_name), extensionFrom(NID_subject_alt_name, "DNS:second,DNS:third"));
    EXPECT_EQ(
        extensionOf(x509, NID_key_usage),
        extensionFrom(NID_key_usage, std::string(defaultKeyUsageText) + ",dataEncipherment"));
    EXPECT_EQ(
        extensionOf(x509, NID_ext_key_usage),
        extensionFrom(NID_ext_key_usage, std::string(defaultExtendedKeyUsageText) + ",timeStamping"));
}

TEST(SelfSignedCertBuilder, ResetKeepsOnlyTheOffset)
{
    SelfSignedCertBuilder builder;
    builder.withPrivateKeySize(RSAPrivateKeySize::Bits1024)
        .withPrivateKeyPassphrase("secret")
        .withCommonName("name")
        .withAdditionalSubjectAltNames({"DNS:other"})
        .withValidityPeriod(30)
        .withValidityPeriodOffset(-1)
        .withSerialNumber(1)
        .withAdditionalKeyUsage({KeyUsage::KeyAgreement})
        .withAdditionalExtendedKeyUsage({"emailProtection"});

    builder.resetToDefaults();
    auto const [certificate, key] = builder.build();
    auto const x509 = parsed(certificate);

    EXPECT_EQ(certificate.getKeySize(), 2048U);
    EXPECT_EQ(key.compare(0, 27, "-----BEGIN PRIVATE KEY-----"), 0);
    EXPECT_EQ(certificate.getSubjectCommonName(), "localhost");
    EXPECT_NE(certificate.getSerialNumber(), "1");
    EXPECT_EQ(lifetimeOf(x509), 365 * day);
    EXPECT_NEAR(static_cast<double>(secondsFromNow(X509_get0_notBefore(x509.get()))), -day, 60);
    EXPECT_EQ(
        extensionOf(x509, NID_subject_alt_name), extensionFrom(NID_subject_alt_name, localhostNamesText));
    EXPECT_EQ(extensionOf(x509, NID_key_usage), extensionFrom(NID_key_usage, defaultKeyUsageText));
    EXPECT_EQ(
        extensionOf(x509, NID_ext_key_usage), extensionFrom(NID_ext_key_usage, defaultExtendedKeyUsageText));
}

TEST(SelfSignedCertBuilder, CopiesAndMovesKeepTheSettings)
{
    auto original = fastBuilder();
    original.withCommonName("original").withSerialNumber(7);

    SelfSignedCertBuilder copy(original);
    original.withCommonName("changed");
    EXPECT_EQ(copy.build().first.getSubjectCommonName(), "original");

    SelfSignedCertBuilder const moved(std::move(copy));
    EXPECT_EQ(moved.build().first.getSubjectCommonName(), "original");

    SelfSignedCertBuilder assigned;
    assigned = original;
    EXPECT_EQ(assigned.build().first.getSubjectCommonName(), "changed");

    SelfSignedCertBuilder moveAssigned;
    moveAssigned = std::move(assigned);
    EXPECT_EQ(moveAssigned.build().first.getSubjectCommonName(), "changed");
    EXPECT_EQ(moveAssigned.build().first.getSerialNumber(), "7");
}

TEST(SelfSignedCertBuilder, KeyUsagesAreAddedToTheDefaults)
{
    struct Row
    {
        char const* what;
        std::set<KeyUsage> usages;
        char const* text;
    };
    Row const rows[] = {
        {"none", {}, defaultKeyUsageText},
        {"digital signature", {KeyUsage::DigitalSignature}, defaultKeyUsageText},
        {"non-repudiation",
         {KeyUsage::NonRepudiation},
         "critical,cRLSign,digitalSignature,keyCertSign,nonRepudiation"},
        {"key encipherment",
         {KeyUsage::KeyEncipherment},
         "critical,cRLSign,digitalSignature,keyCertSign,keyEncipherment"},
        {"data encipherment",
         {KeyUsage::DataEncipherment},
         "critical,cRLSign,dataEncipherment,digitalSignature,keyCertSign"},
        {"key agreement",
         {KeyUsage::KeyAgreement},
         "critical,cRLSign,digitalSignature,keyAgreement,keyCertSign"},
        {"certificate signing", {KeyUsage::KeyCertSign}, defaultKeyUsageText},
        {"CRL signing", {KeyUsage::CRLSign}, defaultKeyUsageText},
        {"enciphering only",
         {KeyUsage::EncipherOnly},
         "critical,cRLSign,digitalSignature,encipherOnly,keyCertSign"},
        {"deciphering only",
         {KeyUsage::DecipherOnly},
         "critical,cRLSign,decipherOnly,digitalSignature,keyCertSign"},
        {"two of them",
         {KeyUsage::KeyAgreement, KeyUsage::DecipherOnly},
         "critical,cRLSign,decipherOnly,digitalSignature,keyAgreement,keyCertSign"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        auto const x509 = built(fastBuilder().withAdditionalKeyUsage(row.usages));

        EXPECT_EQ(extensionOf(x509, NID_key_usage), extensionFrom(NID_key_usage, row.text));
    }
}

TEST(SelfSignedCertBuilder, UnknownKeyUsageFailsTheBuild)
{
    CleanErrorQueue const queue;
    EXPECT_THROWS_EXACTLY(
        std::runtime_error,
        failureTextOfExtension(NID_key_usage, "critical,,cRLSign,digitalSignature,keyCertSign"),
        fastBuilder().withAdditionalKeyUsage({static_cast<KeyUsage>(9)}).build());
}

TEST(SelfSignedCertBuilder, ExtendedKeyUsagesAreAddedToTheDefaults)
{
    struct Row
    {
        char const* what;
        std::set<std::string> usages;
        char const* text;
    };
    Row const rows[] = {
        {"none", {}, defaultExtendedKeyUsageText},
        {"a default one", {"serverAuth"}, defaultExtendedKeyUsageText},
        {"the entry critical", {"critical"}, defaultExtendedKeyUsageText},
        {"a name", {"emailProtection"}, "critical,clientAuth,codeSigning,emailProtection,serverAuth"},
        {"an OID that sorts first",
         {"1.3.6.1.4.1.311.10.3.4"},
         "critical,1.3.6.1.4.1.311.10.3.4,clientAuth,codeSigning,serverAuth"},
        {"a name, a default one and the entry critical",
         {"critical", "clientAuth", "timeStamping"},
         "critical,clientAuth,codeSigning,serverAuth,timeStamping"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        auto const x509 = built(fastBuilder().withAdditionalExtendedKeyUsage(row.usages));

        EXPECT_EQ(extensionOf(x509, NID_ext_key_usage), extensionFrom(NID_ext_key_usage, row.text));
    }
}

TEST(SelfSignedCertBuilder, UnknownExtendedKeyUsageFailsTheBuild)
{
    CleanErrorQueue const queue;
    for (std::string const usage : {"Unknown", ""}) {
        auto const text = usage.empty() ? std::string("critical,,clientAuth,codeSigning,serverAuth")
                                        : "critical," + usage + ",clientAuth,codeSigning,serverAuth";
        auto const expected = failureTextOfExtension(NID_ext_key_usage, text);

        EXPECT_THROWS_EXACTLY(
            std::runtime_error, expected, fastBuilder().withAdditionalExtendedKeyUsage({usage}).build());
        ERR_clear_error();
    }
}

TEST(SelfSignedCertBuilder, AlternativeNamesStartFromTheCommonName)
{
    auto const names = [](std::set<std::string> additional) {
        return fastBuilder().withAdditionalSubjectAltNames(std::move(additional));
    };
    struct Row
    {
        char const* what;
        SelfSignedCertBuilder builder;
        char const* text;
    };
    Row const rows[] = {
        {"nothing set", fastBuilder(), localhostNamesText},
        {"the default name", fastBuilder().withCommonName("localhost"), localhostNamesText},
        {"capitals", fastBuilder().withCommonName("LOCALHOST"), "DNS:LOCALHOST"},
        {"a longer name", fastBuilder().withCommonName("localhost.example"), "DNS:localhost.example"},
        {"another name", fastBuilder().withCommonName("build.example"), "DNS:build.example"},
        {"no further names", names({}), localhostNamesText},
        {"a further name in addition to the default ones", names({"DNS:build.example"}),
         "DNS:0:0:0:0:0:0:0:1,DNS:127.0.0.1,DNS:::1,DNS:build.example,DNS:localhost,IP:0:0:0:0:0:0:0:1,"
         "IP:127.0.0.1"},
        {"a further name that is a default one", names({"IP:127.0.0.1"}), localhostNamesText},
        {"further names in their order",
         names({"URI:https://build.example/", "IP:192.0.2.1", "DNS:a.example", "email:a@b.example"})
             .withCommonName("build.example"),
         "DNS:a.example,DNS:build.example,IP:192.0.2.1,URI:https://build.example/,email:a@b.example"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);

        EXPECT_EQ(
            extensionOf(built(row.builder), NID_subject_alt_name),
            extensionFrom(NID_subject_alt_name, row.text));
    }
}
