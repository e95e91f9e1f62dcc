#include "support/Text.hpp"
#include "support/assertions/ExactThrow.hpp"
#include "support/openssl/Encoding.hpp"
#include "support/openssl/OpenSSLErrors.hpp"
#include "support/openssl/ReferenceVerifier.hpp"
#include "support/openssl/TLSHandshake.hpp"
#include "support/pki/TestKeys.hpp"
#include "support/pki/TestPki.hpp"
#include "support/toolkit/SigningKeys.hpp"

#include <foundation/certificates/Exceptions.hpp>
#include <foundation/toolkit/Issuance.hpp>
#include <foundation/toolkit/PathValidation.hpp>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace foundation::certificates;
using namespace foundation::test;
using namespace foundation::toolkit;

namespace {

std::string contentOf(ASN1_STRING const* string)
{
    auto const* const data = reinterpret_cast<char const*>(ASN1_STRING_get0_data(string));
    return std::string(data, static_cast<std::size_t>(ASN1_STRING_length(string)));
}

using Kind = AlternativeName::Kind;
using Clock = std::chrono::system_clock;

SecretString secretOf(KeyHandle const& key)
{
    return SecretString(toPem(key));
}

SecretString const& leafKey()
{
    static SecretString const key(toPem(p256Key("leaf")));
    return key;
}

/// A CA of the tests, and its toolkit forms.
struct Authority
{
    explicit Authority(CertificateAndKey theMaterial = makeRoot("root"))
        : material(std::move(theMaterial)),
          certificate(Certificate::fromDER(material.der())),
          key(toPem(material.key))
    {}

    CertificateAndKey material;
    Certificate certificate;
    SecretString key;
};

Authority const& root()
{
    static Authority const authority;
    return authority;
}

EndEntityCertificateBuilder named(std::string const& name = "device 7")
{
    return EndEntityCertificateBuilder().withSubject({{"CN", name}});
}

Certificate signedByRoot(EndEntityCertificateBuilder const& builder, SecretString const& key = leafKey())
{
    return builder.signBy(root().certificate, root().key, key);
}

CertificateRequest request(
    Attributes const& attributes = {{"CN", "requested"}},
    std::vector<AlternativeName> const& names = {{Kind::DNS, "requested.example"}})
{
    return CertificateRequest::make(attributes, names, leafKey());
}

CertificateRequest withDamagedSignature(CertificateRequest const& request)
{
    auto const pem = request.getAsPEM();
    auto const bio = own(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::shared_ptr<X509_REQ> const parsed(
        PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr), X509_REQ_free);
    auto der = encodedBy(i2d_X509_REQ, parsed.get());
    der.back() = static_cast<unsigned char>(der.back() ^ 1);
    return CertificateRequest::fromDER(der);
}

X509Handle parsed(Certificate const& certificate)
{
    return parseDer(certificate.getAsDER());
}

/// Returns OpenSSL's result for the chain from the certificate to the root, under the strict flags.
int strictVerdict(Certificate const& certificate, X509Handle const& trusted)
{
    ReferenceVerifier verifier;
    verifier.leaf = parsed(certificate);
    verifier.trusted = {trusted};
    return verifier.verify().code;
}

bool isCritical(Certificate const& certificate, int nid)
{
    auto const x509 = parsed(certificate);
    return X509_EXTENSION_get_critical(X509_get_ext(x509.get(), X509_get_ext_by_NID(x509.get(), nid, -1))) ==
           1;
}

bool has(Certificate const& certificate, int nid)
{
    return X509_get_ext_by_NID(parsed(certificate).get(), nid, -1) >= 0;
}

constexpr char const serverUsage[] = "1.3.6.1.5.5.7.3.1";
constexpr char const clientUsage[] = "1.3.6.1.5.5.7.3.2";
constexpr char const codeUsage[] = "1.3.6.1.5.5.7.3.3";
constexpr char const mailUsage[] = "1.3.6.1.5.5.7.3.4";
constexpr char const timeUsage[] = "1.3.6.1.5.5.7.3.8";
constexpr char const anyUsage[] = "2.5.29.37.0";

using Texts = std::vector<std::string>;

Clock::time_point timeAt(std::int64_t secondsSince1970)
{
    return Clock::time_point(std::chrono::seconds(secondsSince1970));
}

constexpr std::int64_t lastSecondOf2049 = 2524607999;

} // namespace

TEST(MakePrivateKey, MakesEachKind)
{
    struct Case
    {
        KeyChoice choice;
        char const* kind;
        int bits;
    };
    for (auto const& each :
         {Case{KeyChoice::Prime256v1, "prime256v1", 256}, Case{KeyChoice::Secp384r1, "secp384r1", 384},
          Case{KeyChoice::Ed25519, "ED25519", EVP_PKEY_get_bits(ed25519Key().get())},
          Case{KeyChoice::RSA2048, "RSA", 2048}, Case{KeyChoice::RSA3072, "RSA", 3072},
          Case{KeyChoice::RSA4096, "RSA", 4096}}) {
        SCOPED_TRACE(each.kind);
        auto const key = makePrivateKey(each.choice);
        EXPECT_TRUE(beginsWith(std::string(key.view()), "-----BEGIN PRIVATE KEY-----\n"));
        auto const certificate = named().signSelf(key);
        EXPECT_EQ(certificate.getKeyKind(), each.kind);
        EXPECT_EQ(certificate.getKeyBits(), each.bits);
    }
}

TEST(MakePrivateKey, MakesDifferentKeys)
{
    EXPECT_NE(makePrivateKey(KeyChoice::Prime256v1).view(), makePrivateKey(KeyChoice::Prime256v1).view());
}

TEST(MakePrivateKey, RefusesUnknownChoice)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "Unknown choice of key.", makePrivateKey(static_cast<KeyChoice>(77)));
}

TEST(EndEntityCertificate, HoldsWhatWasSet)
{
    auto const certificate =
        signedByRoot(EndEntityCertificateBuilder()
                         .withSubject({{"C", "SE"}, {"O", "Example"}, {"CN", "device 7"}})
                         .withAlternativeNames({{Kind::DNS, "seven.example"}, {Kind::IPAddress, "192.0.2.7"}})
                         .withPurposes({Purpose::TLSServer, Purpose::TLSClient})
                         .withValidity(timeAt(1700000000), timeAt(1800000000)));
    EXPECT_EQ(certificate.getSubject(), "CN=device 7,O=Example,C=SE");
    EXPECT_EQ(certificate.getIssuer(), "CN=root");
    EXPECT_EQ(
        certificate.getAlternativeNames(),
        (std::vector<AlternativeName>{{Kind::DNS, "seven.example"}, {Kind::IPAddress, "192.0.2.7"}}));
    EXPECT_EQ(certificate.getExtendedKeyUsages(), (Texts{serverUsage, clientUsage}));
    EXPECT_EQ(certificate.getNotBefore(), timeAt(1700000000));
    EXPECT_EQ(certificate.getNotAfter(), timeAt(1800000000));
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(parsed(certificate).get()), p256Key("leaf").get()), 1);
}

TEST(EndEntityCertificate, IsOfVersion3AndNoCA)
{
    auto const certificate = signedByRoot(named());
    EXPECT_EQ(X509_get_version(parsed(certificate).get()), X509_VERSION_3);
    EXPECT_FALSE(certificate.isCA());
    EXPECT_TRUE(isCritical(certificate, NID_basic_constraints));
    EXPECT_TRUE(isCritical(certificate, NID_key_usage));
}

TEST(EndEntityCertificate, HasBothKeyIdentifiers)
{
    auto const certificate = signedByRoot(named());
    EXPECT_EQ(certificate.getSubjectKeyIdentifier().size(), 40U);
    EXPECT_EQ(certificate.getAuthorityKeyIdentifier(), root().certificate.getSubjectKeyIdentifier());
    EXPECT_FALSE(isCritical(certificate, NID_subject_key_identifier));
    EXPECT_FALSE(isCritical(certificate, NID_authority_key_identifier));
    EXPECT_TRUE(certificate.isIssuedBy(root().certificate));
}

TEST(EndEntityCertificate, NamesKeyOfAuthorityWithoutIdentifier)
{
    Authority const authority(
        makeRoot("plain", [](CertificateSpec& spec) { spec.removeExtension("subjectKeyIdentifier"); }));
    auto const certificate = named().signBy(authority.certificate, authority.key, leafKey());
    auto const selfSigned = named().signSelf(authority.key);
    EXPECT_EQ(certificate.getAuthorityKeyIdentifier(), selfSigned.getSubjectKeyIdentifier());
}

TEST(EndEntityCertificate, HasRandomPositiveSerialNumber)
{
    std::set<std::string> numbers;
    std::size_t longest = 0;
    for (int round = 0; round < 40; ++round) {
        auto const number = signedByRoot(named()).getSerialNumber();
        EXPECT_NE(number.front(), '-');
        EXPECT_LE(number.size(), 34U); // 16 bytes, and one of zeros before a high bit
        longest = std::max(longest, number.size());
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), 40U);
    EXPECT_GE(longest, 32U);
}

TEST(EndEntityCertificate, PassesStrictChecks)
{
    struct Case
    {
        char const* name;
        KeyHandle key;
    };
    for (auto const& each :
         {Case{"RSA", rsaKey()}, Case{"P-256", p256Key("leaf")}, Case{"P-384", p384Key()},
          Case{"P-521", p521Key()}, Case{"Ed25519", ed25519Key()}, Case{"Ed448", ed448Key()},
          Case{"RSA-PSS", rsaPssKey()}}) {
        SCOPED_TRACE(each.name);
        auto const builder = named().withAlternativeNames({{Kind::DNS, "seven.example"}});
        auto const issued = signedByRoot(builder, secretOf(each.key));
        EXPECT_EQ(strictVerdict(issued, root().material.certificate), X509_V_OK);
        auto const selfSigned = builder.signSelf(secretOf(each.key));
        EXPECT_EQ(strictVerdict(selfSigned, parsed(selfSigned)), X509_V_OK);
        auto const result = PathValidator({root().certificate}).validate(issued, {});
        EXPECT_EQ(result.status, CertificateChainStatus::Valid);
    }
}

TEST(EndEntityCertificate, PassesStrictChecksUnderEachKindOfAuthority)
{
    for (auto const& each : signingKeys()) {
        SCOPED_TRACE(each.name);
        Authority const authority(makeRoot("ca", [&](CertificateSpec& spec) { spec.key = each.key; }));
        auto const certificate = named().signBy(authority.certificate, authority.key, leafKey());
        EXPECT_EQ(X509_get_signature_nid(parsed(certificate).get()), each.signature);
        EXPECT_EQ(strictVerdict(certificate, authority.material.certificate), X509_V_OK);
    }
}

TEST(EndEntityCertificate, HasCriticalNamesWithoutSubject)
{
    std::vector<AlternativeName> const names{{Kind::DNS, "seven.example"}};
    auto const withoutSubject = signedByRoot(EndEntityCertificateBuilder().withAlternativeNames(names));
    EXPECT_EQ(withoutSubject.getSubject(), "");
    EXPECT_TRUE(isCritical(withoutSubject, NID_subject_alt_name));
    EXPECT_EQ(strictVerdict(withoutSubject, root().material.certificate), X509_V_OK);
    EXPECT_FALSE(isCritical(signedByRoot(named().withAlternativeNames(names)), NID_subject_alt_name));
    EXPECT_FALSE(has(signedByRoot(named()), NID_subject_alt_name));
}

TEST(EndEntityCertificate, SelfSignedOneHasOneName)
{
    auto const certificate = named("self").signSelf(leafKey());
    EXPECT_EQ(certificate.getSubject(), "CN=self");
    EXPECT_EQ(certificate.getIssuer(), "CN=self");
    EXPECT_EQ(certificate.getAuthorityKeyIdentifier(), certificate.getSubjectKeyIdentifier());
    EXPECT_TRUE(certificate.isIssuedBy(certificate));
}

TEST(EndEntityCertificate, ServesTLS)
{
    auto const certificate = signedByRoot(
        named().withAlternativeNames({{Kind::DNS, "seven.example"}}).withPurposes({Purpose::TLSServer}));
    auto const client = makeTLSClient();
    require(X509_STORE_add_cert(SSL_CTX_get_cert_store(client.get()), root().material.certificate.get()));
    auto const server = makeTLSServer(parsed(certificate), p256Key("leaf"));
    EXPECT_EQ(verifyResultOfHandshake(client, server, "seven.example"), X509_V_OK);
    EXPECT_EQ(verifyResultOfHandshake(client, server, "eight.example"), X509_V_ERR_HOSTNAME_MISMATCH);
}

TEST(EndEntityCertificatePurposes, DecideKeyUsages)
{
    struct Case
    {
        char const* name;
        KeyHandle key;
        std::set<Purpose> purposes;
        Texts usages;
    };
    Texts const sign{"digitalSignature"};
    Texts const signAndEncrypt{"digitalSignature", "keyEncipherment"};
    Texts const signAndAgree{"digitalSignature", "keyAgreement"};
    for (auto const& each :
         {Case{"RSA for all", rsaKey(), {}, signAndEncrypt},
          Case{"RSA for any", rsaKey(), {Purpose::Any}, signAndEncrypt},
          Case{"RSA for servers", rsaKey(), {Purpose::TLSServer}, signAndEncrypt},
          Case{"RSA for clients", rsaKey(), {Purpose::TLSClient}, sign},
          Case{"RSA for code", rsaKey(), {Purpose::CodeSigning}, sign},
          Case{"RSA for mail", rsaKey(), {Purpose::EmailProtection}, signAndEncrypt},
          Case{"RSA for time stamps", rsaKey(), {Purpose::TimeStamping}, sign},
          Case{"RSA-PSS for all", rsaPssKey(), {}, sign}, Case{"P-256 for all", p256Key(), {}, signAndAgree},
          Case{"P-256 for servers", p256Key(), {Purpose::TLSServer}, sign},
          Case{"P-256 for mail", p256Key(), {Purpose::EmailProtection}, signAndAgree},
          Case{"Ed25519 for all", ed25519Key(), {}, sign}}) {
        SCOPED_TRACE(each.name);
        auto const certificate = signedByRoot(named().withPurposes(each.purposes), secretOf(each.key));
        EXPECT_EQ(certificate.getKeyUsages(), each.usages);
    }
}

TEST(EndEntityCertificatePurposes, BecomeExtendedKeyUsages)
{
    struct Case
    {
        char const* name;
        std::set<Purpose> purposes;
        Texts usages;
    };
    for (auto const& each :
         {Case{"none", {}, {}}, Case{"any", {Purpose::Any}, {}},
          Case{"server", {Purpose::TLSServer}, {serverUsage}},
          Case{"client", {Purpose::TLSClient}, {clientUsage}},
          Case{"code", {Purpose::CodeSigning}, {codeUsage}},
          Case{"mail", {Purpose::EmailProtection}, {mailUsage}},
          Case{"time stamps", {Purpose::TimeStamping}, {timeUsage}},
          Case{"any and code", {Purpose::Any, Purpose::CodeSigning}, {anyUsage, codeUsage}}}) {
        SCOPED_TRACE(each.name);
        auto const certificate = signedByRoot(named().withPurposes(each.purposes));
        EXPECT_EQ(certificate.getExtendedKeyUsages(), each.usages);
        EXPECT_EQ(has(certificate, NID_ext_key_usage), !each.usages.empty());
    }
}

TEST(EndEntityCertificatePurposes, PassTheirOwnValidation)
{
    PathValidator const validator(std::vector<Certificate>{root().certificate});
    for (auto const purpose :
         {Purpose::Any, Purpose::TLSServer, Purpose::TLSClient, Purpose::CodeSigning,
          Purpose::EmailProtection, Purpose::TimeStamping}) {
        for (auto const& key : {rsaKey(), p256Key(), ed25519Key()}) {
            SCOPED_TRACE(static_cast<int>(purpose));
            PathOptions options;
            options.purpose = purpose;
            auto const certificate = signedByRoot(named().withPurposes({purpose}), secretOf(key));
            EXPECT_TRUE(validator.validate(certificate, {}, options).isValid());
        }
    }
}

TEST(EndEntityCertificatePurposes, TimeStampingIsCriticalAndAlone)
{
    auto const certificate = signedByRoot(named().withPurposes({Purpose::TimeStamping}));
    EXPECT_TRUE(isCritical(certificate, NID_ext_key_usage));
    EXPECT_FALSE(isCritical(signedByRoot(named().withPurposes({Purpose::TLSServer})), NID_ext_key_usage));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "A certificate for time stamping has no other purpose.",
        named().withPurposes({Purpose::TimeStamping, Purpose::CodeSigning}));
}

TEST(EndEntityCertificatePurposes, UnknownOneIsRefused)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "Unknown purpose.", named().withPurposes({static_cast<Purpose>(77)}));
}

TEST(EndEntityCertificateValidity, IsUTCTimeUntil2049)
{
    auto const certificate =
        signedByRoot(named().withValidity(timeAt(lastSecondOf2049), timeAt(lastSecondOf2049 + 1)));
    auto const x509 = parsed(certificate);
    auto const* const start = X509_get0_notBefore(x509.get());
    auto const* const end = X509_get0_notAfter(x509.get());
    EXPECT_EQ(ASN1_STRING_type(start), V_ASN1_UTCTIME);
    EXPECT_EQ(contentOf(start), "491231235959Z");
    EXPECT_EQ(ASN1_STRING_type(end), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(contentOf(end), "20500101000000Z");
}

TEST(EndEntityCertificateValidity, IsGeneralizedTimeBefore1950)
{
    auto const certificate = signedByRoot(named().withValidity(timeAt(-631152001), timeAt(-631152000)));
    auto const x509 = parsed(certificate);
    auto const* const start = X509_get0_notBefore(x509.get());
    auto const* const end = X509_get0_notAfter(x509.get());
    EXPECT_EQ(contentOf(start), "19491231235959Z");
    EXPECT_EQ(contentOf(end), "500101000000Z");
}

TEST(EndEntityCertificateValidity, IsRoundedDownToSeconds)
{
    using std::chrono::milliseconds;
    auto const certificate = signedByRoot(
        named().withValidity(timeAt(-1) - milliseconds(1), timeAt(1700000000) + milliseconds(999)));
    EXPECT_EQ(certificate.getNotBefore(), timeAt(-2));
    EXPECT_EQ(certificate.getNotAfter(), timeAt(1700000000));
}

TEST(EndEntityCertificateValidity, IsAYearFromNowByDefault)
{
    auto const before = Clock::from_time_t(std::time(nullptr));
    auto const certificate = signedByRoot(named());
    EXPECT_GE(certificate.getNotBefore(), before);
    EXPECT_LE(certificate.getNotBefore(), Clock::now());
    EXPECT_EQ(certificate.getNotAfter() - certificate.getNotBefore(), std::chrono::hours(24 * 365));
}

TEST(EndEntityCertificateValidity, MayBeAnInstant)
{
    auto const certificate = signedByRoot(named().withValidity(timeAt(1000), timeAt(1000)));
    EXPECT_EQ(certificate.getNotBefore(), certificate.getNotAfter());
}

TEST(EndEntityCertificateValidity, DoesNotEndBeforeItStarts)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The validity ends before it starts.",
        named().withValidity(timeAt(1000), timeAt(1000) - Clock::duration(1)));
}

TEST(EndEntityCertificateSubject, TakesShortNamesLongNamesAndNumbers)
{
    auto const certificate = signedByRoot(EndEntityCertificateBuilder().withSubject(
        {{"CN", "a"}, {"organizationName", "b"}, {"2.5.4.11", "c"}, {"OU", "d"}, {"1.2.3.4", "e"}}));
    EXPECT_EQ(certificate.getSubject(), "1.2.3.4=#0C0165,OU=d,OU=c,O=b,CN=a");
}

TEST(EndEntityCertificateSubject, KeepsValuesAsTheyAre)
{
    struct Case
    {
        std::string value;
        std::string printed;
    };
    for (auto const& each :
         {Case{"a,CN=b", "CN=a\\,CN=b"}, Case{"a+O=b", "CN=a\\+O=b"}, Case{"a/CN=b", "CN=a/CN=b"},
          Case{"a\nb", "CN=a\\0Ab"}, Case{"a:b=c;d", "CN=a:b=c\\;d"}, Case{"#04", "CN=\\#04"},
          Case{"critical,CA:TRUE", "CN=critical\\,CA:TRUE"}, Case{"\xC3\xA5", "CN=\\C3\\A5"},
          Case{" a ", "CN=\\ a\\ "}}) {
        SCOPED_TRACE(each.printed);
        auto const certificate = signedByRoot(named(each.value));
        EXPECT_EQ(certificate.getSubject(), each.printed);
        auto const x509 = parsed(certificate);
        auto const* const name = X509_get_subject_name(x509.get());
        EXPECT_EQ(X509_NAME_entry_count(name), 1);
        auto const* const value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0));
        EXPECT_EQ(contentOf(value), each.value);
    }
}

TEST(EndEntityCertificateSubject, RefusesUnknownAttributes)
{
    for (std::string const& name :
         {std::string("NOPE"), std::string(), std::string("CN\0", 3), std::string("CN,O"),
          std::string("1.2.x")}) {
        EXPECT_THROWS_EXACTLY(
            InvalidArgument, (std::string("Unknown attribute: ") + name).c_str(),
            EndEntityCertificateBuilder().withSubject({{name, "a"}}));
    }
}

TEST(EndEntityCertificateSubject, RefusesInvalidValues)
{
    for (auto const& [name, value] : Attributes{
             {"CN", ""},
             {"CN", std::string("a\0b", 3)},
             {"CN", "\xFF"},
             {"CN", std::string(65, 'a')},
             {"C", "SWE"},
             {"C", "\xC3\xA5x"}}) {
        SCOPED_TRACE(value);
        auto const subject = Attributes{{name, value}};
        EXPECT_THROWS_EXACTLY(
            InvalidArgument, "Invalid value of the attribute " + subject.front().first,
            EndEntityCertificateBuilder().withSubject(subject));
    }
}

TEST(EndEntityCertificateSubject, OrNamesAreNeeded)
{
    constexpr char text[] = "Neither subject nor alternative names are given.";
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, signedByRoot(EndEntityCertificateBuilder()));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, text,
        signedByRoot(EndEntityCertificateBuilder().withSubject({}).withAlternativeNames({})));
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, EndEntityCertificateBuilder().signSelf(leafKey()));
}

TEST(EndEntityCertificateSubject, IsNeededToSignItself)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "A self-signed certificate needs a subject.",
        EndEntityCertificateBuilder()
            .withAlternativeNames({{Kind::DNS, "seven.example"}})
            .signSelf(leafKey()));
}

TEST(EndEntityCertificateNames, AreValues)
{
    for (auto const kind : {Kind::DNS, Kind::Email, Kind::URI}) {
        for (std::string const value :
             {"a.example,DNS:b.example", "DNS:a", "a:b", "a\nDNS:b", "copy", "critical", "@section", "a;b",
              "a b", "*.a.example", "\x7F"}) {
            SCOPED_TRACE(value);
            std::vector<AlternativeName> const names{{kind, value}};
            EXPECT_EQ(signedByRoot(named().withAlternativeNames(names)).getAlternativeNames(), names);
        }
    }
}

TEST(EndEntityCertificateNames, TakeBothKindsOfAddress)
{
    for (auto const& [given, written] : std::vector<std::pair<std::string, std::string>>{
             {"192.0.2.7", "192.0.2.7"},
             {"2001:DB8:0:0:0:0:0:7", "2001:db8::7"},
             {"::", "::"},
             {"::ffff:192.0.2.7", "::ffff:192.0.2.7"}}) {
        auto const certificate = signedByRoot(named().withAlternativeNames({{Kind::IPAddress, given}}));
        EXPECT_EQ(
            certificate.getAlternativeNames(), (std::vector<AlternativeName>{{Kind::IPAddress, written}}));
    }
}

TEST(EndEntityCertificateNames, RefuseWhatTheirTypeCannotHold)
{
    struct Case
    {
        Kind kind;
        std::string value;
    };
    for (auto const& each :
         {Case{Kind::DNS, ""}, Case{Kind::DNS, std::string("a\0b", 3)}, Case{Kind::DNS, "\xC3\xA5.example"},
          Case{Kind::Email, ""}, Case{Kind::Email, std::string("a@b\0", 4)}, Case{Kind::Email, "\xC3\xA5@b"},
          Case{Kind::URI, ""}, Case{Kind::URI, std::string("\0", 1)}, Case{Kind::URI, "http://\x80/"},
          Case{Kind::IPAddress, ""}, Case{Kind::IPAddress, "seven.example"}, Case{Kind::IPAddress, "192.0.2"},
          Case{Kind::IPAddress, "192.0.2.256"}, Case{Kind::IPAddress, "192.0.2.7 "},
          Case{Kind::IPAddress, "192.0.2.0/24"}, Case{Kind::IPAddress, std::string("192.0.2.7\0", 10)},
          Case{Kind::IPAddress, "[::1]"}}) {
        SCOPED_TRACE(each.value);
        EXPECT_THROWS_EXACTLY(
            InvalidArgument, "Invalid alternative name: " + std::string(each.value.c_str()),
            named().withAlternativeNames({{Kind::DNS, "a.example"}, {each.kind, each.value}}));
    }
}

TEST(EndEntityCertificateNames, OfOtherKindsAreRefused)
{
    constexpr char text[] = "Alternative names of this kind cannot be made.";
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, text, named().withAlternativeNames({{Kind::Other, "Registered ID:1.2.3.4"}}));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, text, named().withAlternativeNames({{static_cast<Kind>(77), "a"}}));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, text,
        CertificateRequest::make({{"CN", "a"}}, {{Kind::Other, "DirName:CN = a"}}, leafKey()));
}

TEST(EndEntityCertificateBuilder, LaterSetterWins)
{
    auto const certificate = signedByRoot(named("first")
                                              .withAlternativeNames({{Kind::DNS, "first.example"}})
                                              .withPurposes({Purpose::TLSServer})
                                              .withSubject({{"CN", "second"}})
                                              .withAlternativeNames({{Kind::DNS, "second.example"}})
                                              .withPurposes({Purpose::TLSClient}));
    EXPECT_EQ(certificate.getSubject(), "CN=second");
    EXPECT_EQ(
        certificate.getAlternativeNames(), (std::vector<AlternativeName>{{Kind::DNS, "second.example"}}));
    EXPECT_EQ(certificate.getExtendedKeyUsages(), Texts{clientUsage});
}

TEST(EndEntityCertificateBuilder, FailedSetterChangesNothing)
{
    auto builder = named("kept")
                       .withAlternativeNames({{Kind::DNS, "kept.example"}})
                       .withPurposes({Purpose::TLSServer})
                       .withValidity(timeAt(1000), timeAt(2000));
    EXPECT_THROW(builder.withSubject({{"CN", "new"}, {"NOPE", "a"}}), InvalidArgument);
    EXPECT_THROW(builder.withAlternativeNames({{Kind::DNS, "new"}, {Kind::DNS, ""}}), InvalidArgument);
    EXPECT_THROW(builder.withPurposes({static_cast<Purpose>(77)}), InvalidArgument);
    EXPECT_THROW(builder.withValidity(timeAt(4000), timeAt(3000)), InvalidArgument);
    EXPECT_THROW(builder.fromRequest(withDamagedSignature(request())), InvalidArgument);
    auto const certificate = signedByRoot(builder, secretOf(ed25519Key()));
    EXPECT_EQ(certificate.getSubject(), "CN=kept");
    EXPECT_EQ(certificate.getAlternativeNames(), (std::vector<AlternativeName>{{Kind::DNS, "kept.example"}}));
    EXPECT_EQ(certificate.getExtendedKeyUsages(), Texts{serverUsage});
    EXPECT_EQ(certificate.getNotBefore(), timeAt(1000));
}

TEST(EndEntityCertificateBuilder, SignsMoreThanOnce)
{
    auto const builder = named();
    EXPECT_NE(signedByRoot(builder).getSerialNumber(), signedByRoot(builder).getSerialNumber());
}

TEST(EndEntityCertificateBuilder, KeepsErrorQueue)
{
    auto const asked = request();
    auto const damaged = withDamagedSignature(asked);
    CleanErrorQueue const queue;
    auto const foreign = queueForeignError();
    makePrivateKey(KeyChoice::Ed25519);
    auto builder = named().withValidity(timeAt(1000), timeAt(2000));
    builder.signSelf(leafKey());
    signedByRoot(builder);
    builder.signBy(root().certificate, root().key, asked);
    EXPECT_THROW(builder.fromRequest(damaged), InvalidArgument);
    EXPECT_THROW(builder.withSubject({{"NOPE", "a"}}), InvalidArgument);
    EXPECT_THROW(builder.withAlternativeNames({{Kind::DNS, ""}}), InvalidArgument);
    EXPECT_THROW(builder.signSelf(SecretString("no key")), InvalidArgument);
    EXPECT_THROW(builder.signBy(root().certificate, leafKey(), leafKey()), InvalidArgument);
    EXPECT_EQ(drainErrorQueue(), std::vector<unsigned long>{foreign});
}

TEST(CertificateFromRequest, HasItsSubjectNamesAndKey)
{
    auto const asked = request(
        {{"O", "Example"}, {"CN", "requested"}},
        {{Kind::DNS, "requested.example"}, {Kind::IPAddress, "192.0.2.7"}});
    auto const certificate =
        EndEntityCertificateBuilder().fromRequest(asked).signBy(root().certificate, root().key, asked);
    EXPECT_EQ(certificate.getSubject(), "CN=requested,O=Example");
    EXPECT_EQ(certificate.getAlternativeNames(), asked.getAlternativeNames());
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(parsed(certificate).get()), p256Key("leaf").get()), 1);
    EXPECT_EQ(strictVerdict(certificate, root().material.certificate), X509_V_OK);
}

TEST(CertificateFromRequest, LaterSettersWin)
{
    auto const asked = request();
    auto const certificate = EndEntityCertificateBuilder()
                                 .fromRequest(asked)
                                 .withSubject({{"CN", "chosen"}})
                                 .withAlternativeNames({})
                                 .signBy(root().certificate, root().key, asked);
    EXPECT_EQ(certificate.getSubject(), "CN=chosen");
    EXPECT_FALSE(has(certificate, NID_subject_alt_name));
}

TEST(CertificateFromRequest, ReplacesEarlierSettings)
{
    auto const asked = request({{"CN", "requested"}}, {});
    auto const certificate = named("earlier")
                                 .withAlternativeNames({{Kind::DNS, "earlier.example"}})
                                 .fromRequest(asked)
                                 .signBy(root().certificate, root().key, asked);
    EXPECT_EQ(certificate.getSubject(), "CN=requested");
    EXPECT_FALSE(has(certificate, NID_subject_alt_name));
}

TEST(CertificateFromRequest, BuilderWithoutNamesTakesThemFromRequest)
{
    auto const certificate = EndEntityCertificateBuilder()
                                 .withPurposes({Purpose::TLSServer})
                                 .signBy(root().certificate, root().key, request());
    EXPECT_EQ(certificate.getSubject(), "CN=requested");
    EXPECT_EQ(
        certificate.getAlternativeNames(), (std::vector<AlternativeName>{{Kind::DNS, "requested.example"}}));
    EXPECT_EQ(certificate.getExtendedKeyUsages(), Texts{serverUsage});
}

TEST(CertificateFromRequest, BuilderWithNamesTakesOnlyKey)
{
    auto const withSubject = named("chosen").signBy(root().certificate, root().key, request());
    EXPECT_EQ(withSubject.getSubject(), "CN=chosen");
    EXPECT_FALSE(has(withSubject, NID_subject_alt_name));
    auto const withNames = EndEntityCertificateBuilder()
                               .withAlternativeNames({{Kind::DNS, "chosen.example"}})
                               .signBy(root().certificate, root().key, request());
    EXPECT_EQ(withNames.getSubject(), "");
    EXPECT_EQ(withNames.getAlternativeNames(), (std::vector<AlternativeName>{{Kind::DNS, "chosen.example"}}));
}

TEST(CertificateFromRequest, MayBeSignedWithPrivateKeyOfRequest)
{
    auto const builder = EndEntityCertificateBuilder().fromRequest(request());
    EXPECT_EQ(signedByRoot(builder).getSubject(), "CN=requested");
    EXPECT_EQ(builder.signSelf(leafKey()).getIssuer(), "CN=requested");
}

TEST(CertificateFromRequest, RefusesKeyOfSomeoneElse)
{
    constexpr char text[] = "The key is not that of the request.";
    auto const builder = EndEntityCertificateBuilder().fromRequest(request());
    auto const other = CertificateRequest::make({{"CN", "other"}}, {}, secretOf(p256Key("other")));
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, signedByRoot(builder, secretOf(p256Key("other"))));
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, builder.signSelf(secretOf(rsaKey())));
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, builder.signBy(root().certificate, root().key, other));
}

TEST(CertificateFromRequest, RefusesSignatureThatDoesNotVerify)
{
    constexpr char text[] = "The signature of the request does not verify.";
    auto const damaged = withDamagedSignature(request());
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, EndEntityCertificateBuilder().fromRequest(damaged));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, text, EndEntityCertificateBuilder().signBy(root().certificate, root().key, damaged));
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, named().signBy(root().certificate, root().key, damaged));
}

TEST(CertificateFromRequest, RefusesSubjectWithNul)
{
    std::shared_ptr<X509_REQ> const made(X509_REQ_new(), X509_REQ_free);
    require(X509_REQ_set_subject_name(
        made.get(), makeName(commonName(std::string("good.example\0.evil.example", 26))).get()));
    require(X509_REQ_set_pubkey(made.get(), p256Key("leaf").get()));
    require(X509_REQ_sign(made.get(), p256Key("leaf").get(), EVP_sha256()));
    auto const asked = CertificateRequest::fromDER(encodedBy(i2d_X509_REQ, made.get()));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "Invalid value of the attribute CN",
        EndEntityCertificateBuilder().fromRequest(asked));
}

TEST(CertificateAuthority, MustBeCA)
{
    constexpr char text[] = "The authority is no CA.";
    Authority const leaf(makeLeaf(root().material, "leaf"));
    Authority const old(makeRoot("old", [](CertificateSpec& spec) {
        spec.version = X509_VERSION_1;
        spec.extensions.clear();
    }));
    Authority const signer(makeRoot(
        "signer", [](CertificateSpec& spec) { spec.setExtension("keyUsage", "critical,digitalSignature"); }));
    for (auto const* const authority : {&leaf, &old, &signer}) {
        EXPECT_THROWS_EXACTLY(
            InvalidArgument, text, named().signBy(authority->certificate, authority->key, leafKey()));
        EXPECT_THROWS_EXACTLY(
            InvalidArgument, text, named().signBy(authority->certificate, authority->key, request()));
    }
}

TEST(CertificateAuthority, NeedsSubject)
{
    Authority const nameless(makeRoot("nameless", [](CertificateSpec& spec) { spec.subject.clear(); }));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The authority has no subject.",
        named().signBy(nameless.certificate, nameless.key, leafKey()));
}

TEST(CertificateAuthority, SignsOnlyWithItsOwnKey)
{
    constexpr char text[] = "The key is not that of the authority.";
    EXPECT_THROWS_EXACTLY(InvalidArgument, text, named().signBy(root().certificate, leafKey(), leafKey()));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, text, named().signBy(root().certificate, secretOf(rsaKey()), request()));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The text holds no private key that can be read without a passphrase.",
        named().signBy(root().certificate, SecretString("no key"), leafKey()));
}

TEST(CertificateAuthority, NeedsKeyThatSigns)
{
    Authority const agreement(makeIntermediate(
        root().material, "agreement", [](CertificateSpec& spec) { spec.key = x25519Key(); }));
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The key cannot sign.",
        named().signBy(agreement.certificate, agreement.key, leafKey()));
}

TEST(EndEntityCertificate, NeedsKeyWhosePublicHalfVerifies)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The key cannot sign.", named().signSelf(SecretString(damagedKeyPem())));
}
