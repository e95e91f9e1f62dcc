#include "support/Text.hpp"
#include "support/assertions/ExactThrow.hpp"
#include "support/pki/SelfSigned.hpp"
#include "support/pki/TestBundles.hpp"
#include "support/system/RunProgram.hpp"
#include "support/system/TemporaryFolder.hpp"

#include <foundation/certificates/Exceptions.hpp>
#include <foundation/certificates/PKCS12Certificate.hpp>
#include <foundation/certificates/SelfSignedCertBuilder.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace foundation::certificates;
using namespace foundation::test;

namespace {

constexpr char const failureText[] = "Failed to generate a certificate: ";
constexpr long day = 86400;

int givePassphrase(char* buffer, int size, int /*forWriting*/, void* userData)
{
    auto const& passphrase = *static_cast<std::string const*>(userData);
    auto const length = std::min(passphrase.size(), static_cast<std::size_t>(size));
    passphrase.copy(buffer, length);
    return static_cast<int>(length);
}

/// Returns the key; null if the passphrase does not open it.
KeyHandle readKey(std::string const& pem, std::string passphrase)
{
    ErrorQueueMark const queue;
    auto const bio = own(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return KeyHandle(PEM_read_bio_PrivateKey(bio.get(), nullptr, givePassphrase, &passphrase), EVP_PKEY_free);
}

bool belongTogether(X509Certificate const& certificate, KeyHandle const& key)
{
    return X509_check_private_key(parsed(certificate).get(), key.get()) == 1;
}

Pkcs12Handle parsedBundle(ByteArray const& bytes)
{
    return own(d2i_PKCS12_bio(readerOf(bytes).get(), nullptr));
}

KeyHandle keyOfBundle(ByteArray const& bytes, char const* passphrase)
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    require(PKCS12_parse(parsedBundle(bytes).get(), passphrase, &key, &certificate, nullptr));
    EXPECT_EQ(certificate, nullptr);
    return own(key);
}

struct NameAttribute
{
    std::string field;
    std::string value;
    int type;

    bool operator==(NameAttribute const& other) const
    {
        return field == other.field && value == other.value && type == other.type;
    }
};

std::vector<NameAttribute> attributesOf(X509_NAME const* name)
{
    std::vector<NameAttribute> attributes;
    for (int index = 0; index < X509_NAME_entry_count(name); ++index) {
        X509_NAME_ENTRY const* const entry = X509_NAME_get_entry(name, index);
        ASN1_STRING const* const value = X509_NAME_ENTRY_get_data(entry);
        auto const* const bytes = ASN1_STRING_get0_data(value);
        attributes.push_back(
            {OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))),
             std::string(bytes, bytes + ASN1_STRING_length(value)), ASN1_STRING_type(value)});
    }
    return attributes;
}

std::vector<NameAttribute> const fixedAttributes{
    {"C", "US", V_ASN1_PRINTABLESTRING},        {"ST", "Ostravale", V_ASN1_UTF8STRING},
    {"L", "Bexhollow", V_ASN1_UTF8STRING},      {"O", "Corvane, Inc.", V_ASN1_UTF8STRING},
    {"OU", "Corvane, Inc.", V_ASN1_UTF8STRING},
};

std::vector<NameAttribute> subjectOf(std::string const& commonName)
{
    std::vector<NameAttribute> attributes{{"CN", commonName, V_ASN1_UTF8STRING}};
    attributes.insert(attributes.end(), fixedAttributes.begin(), fixedAttributes.end());
    return attributes;
}

/// Returns the alternative names, all of which must have type DNS.
std::vector<std::string> alternativeNamesOf(X509Handle const& certificate)
{
    std::shared_ptr<GENERAL_NAMES> const names(
        static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    std::vector<std::string> texts;
    for (int index = 0; index < sk_GENERAL_NAME_num(names.get()); ++index) {
        int type = -1;
        auto const* const value = static_cast<ASN1_STRING const*>(
            GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names.get(), index), &type));
        require(type == GEN_DNS);
        auto const* const bytes = ASN1_STRING_get0_data(value);
        texts.emplace_back(bytes, bytes + ASN1_STRING_length(value));
    }
    return texts;
}

std::vector<std::pair<int, bool>> extensionsOf(X509Handle const& certificate)
{
    std::vector<std::pair<int, bool>> extensions;
    for (int index = 0; index < X509_get_ext_count(certificate.get()); ++index) {
        auto* const extension = X509_get_ext(certificate.get(), index);
        extensions.emplace_back(
            OBJ_obj2nid(X509_EXTENSION_get_object(extension)), X509_EXTENSION_get_critical(extension) == 1);
    }
    return extensions;
}

template <class Expected>
void expectBothFail(SelfSignedCertBuilder const& builder, std::string const& text)
{
    CleanErrorQueue const queue;
    EXPECT_THROWS_EXACTLY(Expected, text, builder.build());
    ERR_clear_error();
    EXPECT_THROWS_EXACTLY(Expected, text, builder.buildAndGetKeyBytesInPKCS12());
}

/// Returns the algorithm's parameter, read as the given type.
template <class T>
std::shared_ptr<T> parameterOf(X509_ALGOR const* algorithm, ASN1_ITEM const* type)
{
    auto* const parameter = static_cast<T*>(ASN1_TYPE_unpack_sequence(type, algorithm->parameter));
    require(parameter == nullptr ? 0 : 1);
    return std::shared_ptr<T>(
        parameter, [type](T* owned) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(owned), type); });
}

/// Returns the openssl command's description of the certificate.
std::string describedByCommand(X509Certificate const& certificate)
{
    TemporaryFolder const folder;
    auto const file = folder.write("certificate.pem", certificate.getAsPEMString());
    // The default format of names differs between versions.
    auto const result = runProgram(
        "openssl", {"x509", "-in", file.string(), "-noout", "-text", "-nameopt", "oneline,space_eq"});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    return result.output;
}

} // namespace

TEST(SelfSignedCertSynthesis, DefaultsMakeALocalhostCertificate)
{
    auto const [certificate, privateKey] = SelfSignedCertBuilder().build();
    auto const x509 = parsed(certificate);

    EXPECT_EQ(X509_get_version(x509.get()), 2);
    EXPECT_EQ(certificate.getSubjectCommonName(), "localhost");
    EXPECT_EQ(certificate.getKeySize(), 2048U);
    EXPECT_EQ(certificate.getPublicExponent(), (ByteArray{1, 0, 1}));
    EXPECT_TRUE(certificate.isSelfSigned());
    EXPECT_TRUE(certificate.isCACertificate());
    EXPECT_TRUE(certificate.isValidForDigitalSigning());
    EXPECT_EQ(certificate.getSignatureAlgorithm(), "RSASSA-PSS");
    EXPECT_NEAR(static_cast<double>(secondsFromNow(X509_get0_notBefore(x509.get()))), 0, 60);
    EXPECT_EQ(lifetimeOf(x509), 365 * day);
    EXPECT_EQ(X509_verify(x509.get(), X509_get0_pubkey(x509.get())), 1);
    EXPECT_EQ(privateKey.compare(0, 28, "-----BEGIN PRIVATE KEY-----\n"), 0);
    EXPECT_TRUE(belongTogether(certificate, readKey(privateKey, "")));
}

TEST(SelfSignedCertSynthesis, SubjectAndIssuerHaveFixedOrderAndTypes)
{
    for (std::string const name : {"localhost", "build.example", "B\xC3\xBCro"}) {
        SCOPED_TRACE(name);
        auto const x509 = built(fastBuilder().withCommonName(name));

        EXPECT_EQ(attributesOf(X509_get_subject_name(x509.get())), subjectOf(name));
        EXPECT_EQ(attributesOf(X509_get_issuer_name(x509.get())), subjectOf(name));
    }
}

TEST(SelfSignedCertSynthesis, ExtensionsHaveFixedOrder)
{
    auto const x509 = built(fastBuilder());

    EXPECT_EQ(
        extensionsOf(x509), (std::vector<std::pair<int, bool>>{
                                {NID_subject_alt_name, false},
                                {NID_basic_constraints, true},
                                {NID_key_usage, true},
                                {NID_ext_key_usage, true}}));
    EXPECT_EQ(
        extensionOf(x509, NID_basic_constraints), extensionFrom(NID_basic_constraints, "critical,CA:TRUE"));
}

TEST(SelfSignedCertSynthesis, EveryKeySizeSignsWithPss)
{
    for (auto const size :
         {RSAPrivateKeySize::Bits1024, RSAPrivateKeySize::Bits2048, RSAPrivateKeySize::Bits3072}) {
        auto const bits = static_cast<std::uint32_t>(size);
        SCOPED_TRACE(bits);
        auto const certificate = SelfSignedCertBuilder().withPrivateKeySize(size).build().first;
        auto const x509 = parsed(certificate);
        X509_ALGOR const* algorithm = nullptr;
        X509_get0_signature(nullptr, &algorithm, x509.get());
        ASSERT_EQ(OBJ_obj2nid(algorithm->algorithm), NID_rsassaPss);
        auto const pss = parameterOf<RSA_PSS_PARAMS>(algorithm, ASN1_ITEM_rptr(RSA_PSS_PARAMS));
        auto const maskHash = parameterOf<X509_ALGOR>(pss->maskGenAlgorithm, ASN1_ITEM_rptr(X509_ALGOR));

        EXPECT_EQ(certificate.getKeySize(), bits);
        EXPECT_EQ(certificate.getSignatureAlgorithm(), "RSASSA-PSS");
        EXPECT_EQ(OBJ_obj2nid(pss->hashAlgorithm->algorithm), NID_sha512);
        EXPECT_EQ(OBJ_obj2nid(pss->maskGenAlgorithm->algorithm), NID_mgf1);
        EXPECT_EQ(OBJ_obj2nid(maskHash->algorithm), NID_sha512);
        EXPECT_EQ(ASN1_INTEGER_get(pss->saltLength), static_cast<long>(bits / 8 - 64 - 2));
        EXPECT_EQ(X509_verify(x509.get(), X509_get0_pubkey(x509.get())), 1);
    }
}

TEST(SelfSignedCertSynthesis, CommandLineShowsTheCertificate)
{
    auto const certificate = SelfSignedCertBuilder().withSerialNumber(4660).build().first;
    auto const text = describedByCommand(certificate);

    for (char const* const part :
         {"Version: 3 (0x2)", "Serial Number: 4660 (0x1234)", "Signature Algorithm: rsassaPss",
          "Hash Algorithm: sha512", "Mask Algorithm: mgf1 with sha512", "Salt Length: 0xBE",
          "Issuer: CN = localhost, C = US, ST = Ostravale, L = Bexhollow, O = \"Corvane, Inc.\", OU = "
          "\"Corvane, Inc.\"",
          "Subject: CN = localhost, C = US, ST = Ostravale, L = Bexhollow, O = \"Corvane, Inc.\", OU = "
          "\"Corvane, Inc.\"",
          "Public-Key: (2048 bit)",
          "X509v3 Subject Alternative Name: \n                DNS:0:0:0:0:0:0:0:1, DNS:127.0.0.1, DNS:::1, "
          "DNS:localhost, IP Address:0:0:0:0:0:0:0:1, IP Address:127.0.0.1",
          "X509v3 Basic Constraints: critical\n                CA:TRUE",
          "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign",
          "X509v3 Extended Key Usage: critical\n                TLS Web Client Authentication, Code Signing, "
          "TLS Web Server Authentication"}) {
        EXPECT_TRUE(contains(text, part)) << part << "\n\n" << text;
    }
}

TEST(SelfSignedCertSynthesis, CommandLineVerifiesItAgainstItself)
{
    TemporaryFolder const folder;
    auto const file =
        folder.write("certificate.pem", SelfSignedCertBuilder().build().first.getAsPEMString()).string();
    auto const result = runProgram("openssl", {"verify", "-check_ss_sig", "-CAfile", file, file});

    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.output, file + ": OK\n");
}

TEST(SelfSignedCertSynthesis, SerialNumberThatIsSetIsUsed)
{
    for (std::uint64_t const number :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 63U,
          std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_EQ(
            fastBuilder().withSerialNumber(number).build().first.getSerialNumber(), std::to_string(number));
    }
}

TEST(SelfSignedCertSynthesis, RandomSerialNumbersDifferAndHaveAtMost64Bits)
{
    auto const builder = fastBuilder();
    std::set<std::uint64_t> numbers;
    bool longOneSeen = false;
    for (int count = 0; count < 100; ++count) {
        auto const x509 = built(builder);
        auto const number = own(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509.get()), nullptr));
        EXPECT_LE(BN_num_bits(number.get()), 64);
        EXPECT_FALSE(BN_is_negative(number.get()));
        longOneSeen = longOneSeen || BN_num_bits(number.get()) == 64;
        std::uint64_t value = 0;
        EXPECT_EQ(ASN1_INTEGER_get_uint64(&value, X509_get0_serialNumber(x509.get())), 1);
        numbers.insert(value);
    }

    EXPECT_EQ(numbers.size(), 100U);
    EXPECT_TRUE(longOneSeen);
}

TEST(SelfSignedCertSynthesis, EachBuildMakesANewKey)
{
    auto const builder = fastBuilder().withSerialNumber(1);
    auto const [first, firstKey] = builder.build();
    auto const [second, secondKey] = builder.build();
    auto const left = parsed(first);
    auto const right = parsed(second);

    EXPECT_NE(first.getModulus(), second.getModulus());
    EXPECT_NE(firstKey, secondKey);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.getSerialNumber(), second.getSerialNumber());
    EXPECT_EQ(first.getSubjectName(), second.getSubjectName());
    for (int const nid : {NID_subject_alt_name, NID_basic_constraints, NID_key_usage, NID_ext_key_usage}) {
        EXPECT_EQ(extensionOf(left, nid), extensionOf(right, nid));
    }
}

TEST(SelfSignedCertSynthesis, OffsetShiftsTheStartAndKeepsTheLifetime)
{
    struct Row
    {
        std::int32_t offsetInDays;
        std::uint32_t lifetimeInDays;
    };
    for (auto const& row : {Row{-1, 1}, Row{1, 1}, Row{-365, 30}, Row{-24855, 1}, Row{24458, 397}}) {
        SCOPED_TRACE(row.offsetInDays);
        auto const x509 = built(
            fastBuilder().withValidityPeriodOffset(row.offsetInDays).withValidityPeriod(row.lifetimeInDays));

        EXPECT_NEAR(
            static_cast<double>(secondsFromNow(X509_get0_notBefore(x509.get()))),
            static_cast<double>(row.offsetInDays * day), 60);
        EXPECT_EQ(lifetimeOf(x509), row.lifetimeInDays * day);
    }
}

TEST(SelfSignedCertSynthesis, StartOnePeriodAgoEndsNow)
{
    auto const x509 = built(fastBuilder().withValidityPeriodOffset(-1).withValidityPeriod(1));

    EXPECT_NEAR(static_cast<double>(secondsFromNow(X509_get0_notAfter(x509.get()))), 0, 60);
}

TEST(SelfSignedCertSynthesis, DatesNextToTheLimitsAreAccepted)
{
    EXPECT_NO_THROW(fastBuilder().withValidityPeriodOffset(-24855).build());
    EXPECT_NO_THROW(fastBuilder().withValidityPeriodOffset(24490).build());
    EXPECT_NO_THROW(fastBuilder().withValidityPeriodOffset(24854).withValidityPeriod(1).build());
}

TEST(SelfSignedCertSynthesis, DatesBeyondTheLimitsFailBeforeKeyGeneration)
{
    // A key of 0 bits cannot be generated. The attempt would report an error number other than 0.
    auto const refusing = [](std::int32_t offset) {
        return SelfSignedCertBuilder()
            .withPrivateKeySize(static_cast<RSAPrivateKeySize>(0))
            .withValidityPeriodOffset(offset);
    };
    for (std::int32_t const offset :
         {-24856, 24491, 24856, -49711, 49711, std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(offset);
        expectBothFail<std::runtime_error>(refusing(offset), std::string(failureText) + "0");
    }
    expectBothFail<std::runtime_error>(refusing(24855).withValidityPeriod(1), std::string(failureText) + "0");
}

TEST(SelfSignedCertSynthesis, FailureReportsTheOldestErrorAndKeepsTheOthers)
{
    auto const ownFailure = failureTextOfExtension(NID_subject_alt_name, "DNS:a,nonsense");
    CleanErrorQueue const queue;
    auto const foreignFailure = failureText + std::to_string(queueForeignError());

    EXPECT_THROWS_EXACTLY(
        std::runtime_error, foreignFailure,
        fastBuilder().withCommonName("a").withAdditionalSubjectAltNames({"nonsense"}).build());
    EXPECT_EQ(failureText + std::to_string(oldestError()), ownFailure);
    EXPECT_THROWS_EXACTLY(
        std::runtime_error, ownFailure, fastBuilder().withValidityPeriodOffset(-30000).build());
}

TEST(SelfSignedCertSynthesis, NamesThatOpenSSLRefusesFailTheBuild)
{
    struct Row
    {
        char const* what;
        SelfSignedCertBuilder builder;
        char const* names;
    };
    Row const rows[] = {
        {"a further name without its type",
         fastBuilder().withCommonName("a").withAdditionalSubjectAltNames({"build.example"}),
         "DNS:a,build.example"},
        {"a further name of an unknown type",
         fastBuilder().withCommonName("a").withAdditionalSubjectAltNames({"HOST:build.example"}),
         "DNS:a,HOST:build.example"},
        {"an invalid address",
         fastBuilder().withCommonName("a").withAdditionalSubjectAltNames({"IP:256.0.0.1"}),
         "DNS:a,IP:256.0.0.1"},
        {"an empty further name", fastBuilder().withCommonName("a").withAdditionalSubjectAltNames({""}),
         ",DNS:a"},
        {"a common name with a comma", fastBuilder().withCommonName("a,b"), "DNS:a,b"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        expectBothFail<std::runtime_error>(
            row.builder, failureTextOfExtension(NID_subject_alt_name, row.names));
    }
}

TEST(SelfSignedCertSynthesis, EmptyCommonNameFailsTheBuild)
{
    CleanErrorQueue const queue;
    auto const builder = fastBuilder().withCommonName("");

    // The subject stays without a name, which leaves the oldest error. The alternative name fails the build.
    EXPECT_THROWS_WITH_PREFIX(std::runtime_error, failureText, builder.build());
    EXPECT_THROWS_WITH_PREFIX(std::runtime_error, failureText, builder.buildAndGetKeyBytesInPKCS12());
}

TEST(SelfSignedCertSynthesis, CommonNameAbove64CharactersIsNotInTheSubject)
{
    std::string const longest(64, 'n');
    std::string const tooLong(65, 'n');
    std::string letters;
    for (int count = 0; count < 64; ++count) {
        letters += "\xC3\xA4";
    }

    EXPECT_EQ(
        attributesOf(X509_get_subject_name(built(fastBuilder().withCommonName(longest)).get())),
        subjectOf(longest));
    EXPECT_EQ(
        attributesOf(X509_get_subject_name(built(fastBuilder().withCommonName(letters)).get())),
        subjectOf(letters));
    auto const without = built(fastBuilder().withCommonName(tooLong));
    EXPECT_EQ(attributesOf(X509_get_subject_name(without.get())), fixedAttributes);
    EXPECT_EQ(
        extensionOf(without, NID_subject_alt_name), extensionFrom(NID_subject_alt_name, "DNS:" + tooLong));
}

TEST(SelfSignedCertSynthesis, CommonNameThatIsNotUtf8IsNotInTheSubject)
{
    auto const x509 = built(fastBuilder().withCommonName("\xFF\xFE"));

    EXPECT_EQ(attributesOf(X509_get_subject_name(x509.get())), fixedAttributes);
    EXPECT_EQ(extensionOf(x509, NID_subject_alt_name), extensionFrom(NID_subject_alt_name, "DNS:\xFF\xFE"));
}

TEST(SelfSignedCertSynthesis, CommonNameCannotPlantAlternativeNames)
{
    struct Row
    {
        char const* what;
        std::string commonName;
    };
    Row const rows[] = {
        {"a second DNS name", "a,DNS:evil.example"},
        {"an IP address", "a,IP:10.0.0.1"},
        {"names of two other types", "a,email:x@y,URI:http://z/"},
        {"the loopback name and another", "localhost,DNS:evil.example"},
        {"a line feed", "a\nb"},
        {"a carriage return", "a\rb"},
        {"a line feed at the end", "a\n"},
        {"a carriage return and a line feed at the end", "a\r\n"},
        {"a comma after a line feed", "a\n,DNS:evil.example"},
        {"a NUL", std::string("a\0b", 3)},
        {"a NUL at the end", std::string("a\0", 2)},
        {"a comma after a NUL", std::string("a\0,DNS:evil.example", 20)},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        CleanErrorQueue const queue;
        auto builder = fastBuilder().withCommonName(row.commonName);
        expectBothFail<std::runtime_error>(builder, std::string(failureText) + "0");
        EXPECT_TRUE(queueIsEmpty());
        builder.withAdditionalSubjectAltNames({"IP:192.0.2.1"});
        expectBothFail<std::runtime_error>(builder, std::string(failureText) + "0");
        EXPECT_TRUE(queueIsEmpty());
    }
}

TEST(SelfSignedCertSynthesis, CommonNameThatOpenSSLRefusesLeavesItsErrors)
{
    for (std::string const name : {"a,b", "a,", ",", "a,b\n"}) {
        SCOPED_TRACE(name);
        auto const left = errorsOfExtension(NID_subject_alt_name, "DNS:" + name);
        ASSERT_FALSE(left.empty());
        CleanErrorQueue const queue;

        EXPECT_THROWS_EXACTLY(
            std::runtime_error, failureText + std::to_string(left.front()),
            fastBuilder().withCommonName(name).build());
        EXPECT_EQ(drainErrorQueue(), std::vector<unsigned long>(left.begin() + 1, left.end()));
    }
}

TEST(SelfSignedCertSynthesis, AlternativeNameEntryMayHoldSeveralNames)
{
    auto const x509 = built(fastBuilder().withCommonName("a").withAdditionalSubjectAltNames({"DNS:b,DNS:c"}));

    EXPECT_EQ(alternativeNamesOf(x509), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SelfSignedCertSynthesis, KeySizeBelow1024BitsIsRefusedByTheLoad)
{
    expectBothFail<X509CertificateException>(
        SelfSignedCertBuilder().withPrivateKeySize(static_cast<RSAPrivateKeySize>(1023)),
        "RSA key size does not meet minimum cryptographic requirements");
}

TEST(SelfSignedCertSynthesis, KeySizeThatOpenSSLRefusesFailsTheBuild)
{
    for (std::size_t const bits : {0U, 1U, 511U}) {
        auto const expected =
            failureTextAfter([&] { EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits)); });

        expectBothFail<std::runtime_error>(
            SelfSignedCertBuilder().withPrivateKeySize(static_cast<RSAPrivateKeySize>(bits)), expected);
    }
}

TEST(SelfSignedCertSynthesis, KeyTooSmallForTheSignatureFailsTheBuild)
{
    CleanErrorQueue const queue;
    EXPECT_THROWS_WITH_PREFIX(
        std::runtime_error, failureText,
        SelfSignedCertBuilder().withPrivateKeySize(static_cast<RSAPrivateKeySize>(512)).build());
}

TEST(SelfSignedCertPrivateKey, OnlyItsPassphraseOpensIt)
{
    for (std::string const& passphrase :
         {std::string("secret"), std::string("x"), std::string("Pa\xC3\x9Fwort"), std::string(1000, 'p')}) {
        auto const [certificate, pem] = fastBuilder().withPrivateKeyPassphrase(passphrase).build();

        EXPECT_EQ(pem.compare(0, 38, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"), 0);
        EXPECT_TRUE(belongTogether(certificate, readKey(pem, passphrase)));
        EXPECT_EQ(readKey(pem, passphrase + "x"), nullptr);
        EXPECT_EQ(readKey(pem, ""), nullptr);
    }
}

TEST(SelfSignedCertPrivateKey, First1024BytesOfThePassphraseCount)
{
    std::string const counted(1024, 'p');
    auto const [certificate, pem] = fastBuilder().withPrivateKeyPassphrase(counted + "more").build();

    EXPECT_TRUE(belongTogether(certificate, readKey(pem, counted)));
    EXPECT_EQ(readKey(pem, counted.substr(1)), nullptr);
}

TEST(SelfSignedCertPrivateKey, CommandLineOpensIt)
{
    auto const [certificate, pem] = fastBuilder().withPrivateKeyPassphrase("secret").build();
    TemporaryFolder const folder;
    auto const file = folder.write("key.pem", pem).string();

    auto const opened = runProgram("openssl", {"pkey", "-in", file, "-passin", "pass:secret", "-noout"});
    EXPECT_EQ(opened.exitStatus, 0) << opened.errors;
    EXPECT_NE(runProgram("openssl", {"pkey", "-in", file, "-passin", "pass:other", "-noout"}).exitStatus, 0);
    auto const algorithms = runProgram("openssl", {"asn1parse", "-in", file});
    EXPECT_TRUE(contains(algorithms.output, "des-ede3-cbc")) << algorithms.output;
}

TEST(SelfSignedCertPKCS12, OnlyItsPassphraseOpensIt)
{
    auto const made = fastBuilder().withPrivateKeyPassphrase("secret").buildAndGetKeyBytesInPKCS12();
    ByteArray const& bytes = made.second;
    PKCS12Certificate const bundle(bytes, "secret");

    ASSERT_TRUE(bundle.getPrivateKeyInfo().has_value());
    EXPECT_EQ(bundle.getPrivateKeyInfo()->getType(), KeyType::RSA);
    EXPECT_TRUE(bundle.getCertificate().empty());
    EXPECT_TRUE(bundle.getCAChain().empty());
    EXPECT_TRUE(belongTogether(made.first, keyOfBundle(bytes, "secret")));
    EXPECT_THROWS_WITH_PREFIX(
        IncorrectPassphrase,
        "Input passphrase is incorrect. OpenSSL error message=", PKCS12Certificate(bytes, "other"));
}

TEST(SelfSignedCertPKCS12, HasRoundsAndAttributesOfOpenSSLsDefaults)
{
    auto const bytes = fastBuilder().withPrivateKeyPassphrase("secret").buildAndGetKeyBytesInPKCS12().second;
    auto const key = keyOfBundle(bytes, "secret");
    auto const bare = own(PKCS12_create("secret", "localhost", key.get(), nullptr, nullptr, 0, 0, 0, 0, 0));
    // Only salts and what is encrypted differ, and not in size.
    EXPECT_EQ(bytes.size(), toDer(bare).size());
}

TEST(SelfSignedCertPKCS12, EmptyPassphraseThatIsSetOpensIt)
{
    auto const bytes = fastBuilder().withPrivateKeyPassphrase("").buildAndGetKeyBytesInPKCS12().second;

    EXPECT_TRUE(PKCS12Certificate(bytes, "").getPrivateKeyInfo().has_value());
}

TEST(SelfSignedCertPKCS12, UnsetPassphraseMeansNone)
{
    auto const made = fastBuilder().buildAndGetKeyBytesInPKCS12();
    ByteArray const& bytes = made.second;

    EXPECT_EQ(PKCS12_verify_mac(parsedBundle(bytes).get(), nullptr, 0), 1);
    EXPECT_TRUE(belongTogether(made.first, keyOfBundle(bytes, nullptr)));
    EXPECT_THROWS_WITH_PREFIX(
        IncorrectPassphrase,
        "Input passphrase is incorrect. OpenSSL error message=", PKCS12Certificate(bytes, ""));
}

TEST(SelfSignedCertPKCS12, FriendlyNameIsTheCommonName)
{
    auto const friendlyNames = [](SelfSignedCertBuilder const& builder) {
        TemporaryFolder const folder;
        SelfSignedCertBuilder copy(builder);
        copy.withPrivateKeyPassphrase("secret");
        auto const file = folder.write("key.p12", copy.buildAndGetKeyBytesInPKCS12().second).string();
        return runProgram("openssl", {"pkcs12", "-in", file, "-passin", "pass:secret", "-noenc"}).output;
    };

    auto const byDefault = friendlyNames(fastBuilder());
    EXPECT_TRUE(contains(byDefault, "friendlyName: localhost\n")) << byDefault;
    EXPECT_FALSE(contains(byDefault, "BEGIN CERTIFICATE")) << byDefault;
    auto const named = friendlyNames(fastBuilder().withCommonName("build.example"));
    EXPECT_TRUE(contains(named, "friendlyName: build.example\n")) << named;
}

TEST(SelfSignedCertPKCS12, CommonNameThatIsNoFriendlyNameFails)
{
    CleanErrorQueue const queue;
    for (char const* const name : {"\xFF\xFE", "\xF0\x9F\x94\x91"}) {
        auto const builder = fastBuilder().withCommonName(name);

        EXPECT_NO_THROW(builder.build());
        EXPECT_THROWS_WITH_PREFIX(std::runtime_error, failureText, builder.buildAndGetKeyBytesInPKCS12());
        ERR_clear_error();
    }
}
