#include "support/toolkit/IssuanceOperations.hpp"

#include "support/Text.hpp"
#include "support/openssl/Encoding.hpp"
#include "support/pki/TestBundles.hpp"
#include "support/pki/TestKeys.hpp"
#include "support/pki/TestPki.hpp"
#include "support/toolkit/ToolkitOperations.hpp"

#include <foundation/certificates/Exceptions.hpp>
#include <foundation/toolkit/PrivateKeys.hpp>

#include <openssl/pem.h>

#include <chrono>
#include <memory>

namespace foundation::toolkit {

std::string rendered(SecretString const& secret)
{
    return std::string(secret.view());
}

std::string rendered(CertificateRequest const& request)
{
    return request.getSubject() + "\n" + test::rendered(request.getAlternativeNames()) +
           (request.isSignatureValid() ? "signed" : "not signed");
}

} // namespace foundation::toolkit

namespace foundation::test {

using namespace certificates;
using namespace toolkit;

namespace {

using Builder = EndEntityCertificateBuilder;
using Kind = AlternativeName::Kind;

constexpr char const passphrase[] = "secret";

SecretString const& leafKey()
{
    static SecretString const key(toPem(p256Key("leaf")));
    return key;
}

SecretString const& rootKey()
{
    static SecretString const key(toPem(p256Key("root")));
    return key;
}

Certificate const& root()
{
    static auto const certificate = Certificate::fromDER(makeRoot("root").der());
    return certificate;
}

std::vector<AlternativeName> const& names()
{
    static std::vector<AlternativeName> const all{
        {Kind::DNS, "leaf.example"}, {Kind::IPAddress, "192.0.2.1"}, {Kind::Email, "leaf@leaf.example"}};
    return all;
}

CertificateRequest const& request()
{
    static auto const made = CertificateRequest::make({{"O", "Example"}, {"CN", "leaf"}}, names(), leafKey());
    return made;
}

Bytes derOf(CertificateRequest const& made)
{
    auto const pem = asBytes(made.getAsPEM());
    auto const reader = readerOf(pem);
    std::shared_ptr<X509_REQ> const parsed(
        PEM_read_bio_X509_REQ(reader.get(), nullptr, nullptr, nullptr), X509_REQ_free);
    return encodedBy(i2d_X509_REQ, parsed.get());
}

/// A certificate that was issued, rendered without its random serial number.
struct Issued
{
    Certificate certificate;
};

std::string rendered(Issued const& issued)
{
    auto const& certificate = issued.certificate;
    auto const& issuer = certificate.getIssuer() == "CN=root" ? root() : certificate;
    return certificate.getSubject() + "\n" + certificate.getIssuer() + "\n" +
           certificate.getSubjectKeyIdentifier() + "\n" + certificate.getAuthorityKeyIdentifier() + "\n" +
           test::rendered(certificate.getAlternativeNames()) + test::rendered(certificate.getKeyUsages()) +
           test::rendered(certificate.getExtendedKeyUsages()) +
           (certificate.isIssuedBy(issuer) ? "signed" : "not signed");
}

AllowedOutcomes shortage(std::size_t stride = 1)
{
    return failsWith(
        Failures{
            failureBeginning<CertificateException>("Internal error: "), toolkitOutOfMemory(), nameUnread(),
            extensionsUnread()},
        stride);
}

/// Returns the row of an operation with many allocations, of which some are refused.
template <class Object>
Operation<Object> withManyAllocations(Operation<Object> const& operation)
{
    constexpr std::size_t stride = 73;
    return operation.withoutOpenSSLMemory(shortage(stride)).withoutHeap(withStride(stride));
}

template <class Function>
Operation<Builder> setter(std::string const& name, Function const& function)
{
    return change<Builder>(name, [function](Builder& builder, Objects const&) { function(builder); });
}

} // namespace

std::string renderedBuilder(Builder const& builder)
{
    return rendered(Issued{builder.signBy(root(), rootKey(), leafKey())});
}

CertificateRequest newRequest()
{
    return CertificateRequest::fromPEM(request().getAsPEM());
}

Builder newBuilder()
{
    return Builder()
        .withSubject({{"CN", "leaf"}})
        .withAlternativeNames(names())
        .withPurposes({Purpose::TLSServer});
}

PKCS12Certificate newBundle()
{
    Pkcs12Spec spec;
    spec.passphrase = passphrase;
    spec.key = p256Key("leaf");
    spec.iterations = 1;
    return PKCS12Certificate(toDer(makePkcs12(spec)), passphrase);
}

std::vector<Operation<CertificateRequest>> const& certificateRequestOperations()
{
    using R = CertificateRequest;
    static std::vector<Operation<R>> const table{
        withManyAllocations(query<R>(
            "CertificateRequest::make",
            [](R const&) {
                return R::make({{"CN", "a"}}, names(), leafKey());
            })),
        withManyAllocations(query<R>(
            "CertificateRequest::fromPEM",
            [pem = request().getAsPEM()](R const&) { return R::fromPEM(pem); })),
        withManyAllocations(query<R>(
            "CertificateRequest::fromDER", [der = derOf(request())](R const&) { return R::fromDER(der); })),
        FOUNDATION_TEST_QUERY(CertificateRequest, getSubject).withoutOpenSSLMemory(shortage()),
        FOUNDATION_TEST_QUERY(CertificateRequest, getAlternativeNames).withoutOpenSSLMemory(shortage()),
        withManyAllocations(FOUNDATION_TEST_QUERY(CertificateRequest, isSignatureValid)),
        FOUNDATION_TEST_QUERY(CertificateRequest, getAsPEM).withoutOpenSSLMemory(shortage()),
    };
    return table;
}

std::vector<Operation<Builder>> const& endEntityBuilderOperations()
{
    auto const now = std::chrono::system_clock::now();
    static std::vector<Operation<Builder>> const table{
        setter(
            "EndEntityCertificateBuilder::withSubject",
            [](Builder& builder) {
                builder.withSubject({{"O", "Example"}, {"CN", "new"}});
            })
            .withoutOpenSSLMemory(shortage()),
        setter(
            "EndEntityCertificateBuilder::withAlternativeNames",
            [](Builder& builder) {
                builder.withAlternativeNames({{Kind::DNS, "new.example"}, {Kind::URI, "urn:a"}});
            })
            .withoutOpenSSLMemory(shortage()),
        setter(
            "EndEntityCertificateBuilder::withPurposes",
            [](Builder& builder) {
                builder.withPurposes({Purpose::TLSClient, Purpose::CodeSigning});
            }),
        setter(
            "EndEntityCertificateBuilder::withValidity",
            [now](Builder& builder) { builder.withValidity(now, now + std::chrono::hours(1)); })
            .withoutOpenSSLMemory(shortage()),
        withManyAllocations(setter(
            "EndEntityCertificateBuilder::fromRequest",
            [](Builder& builder) { builder.fromRequest(request()); })),
        withManyAllocations(query<Builder>(
            "EndEntityCertificateBuilder::signSelf",
            [](Builder const& builder) { return Issued{builder.signSelf(leafKey())}; })),
        withManyAllocations(query<Builder>(
            "EndEntityCertificateBuilder::signBy, a key",
            [](Builder const& builder) { return Issued{builder.signBy(root(), rootKey(), leafKey())}; })),
        withManyAllocations(query<Builder>(
            "EndEntityCertificateBuilder::signBy, a request",
            [](Builder const& builder) { return Issued{builder.signBy(root(), rootKey(), request())}; })),
    };
    return table;
}

std::vector<Operation<PKCS12Certificate>> const& privateKeyOperations()
{
    using Bundle = PKCS12Certificate;
    auto outcomes = shortage(7);
    outcomes.failures.push_back(failure<PKCS12CertificateException>("The bundle could not be decrypted."));
    outcomes.failures.push_back(failure<PKCS12CertificateException>("Unable to write out PKCS12 bytes."));
    static std::vector<Operation<Bundle>> const table{
        query<Bundle>(
            "privateKeyAsPEM", [](Bundle const& bundle) { return privateKeyAsPEM(bundle, passphrase); })
            .usesPassphrase()
            .withoutOpenSSLMemory(outcomes)
            .withoutHeap(withStride(3)),
        query<Bundle>(
            "privateKeyAsPEM, encrypted",
            [](Bundle const& bundle) {
                auto const text = privateKeyAsPEM(bundle, passphrase, SecretString("new"));
                return text.view().substr(0, text.view().find('\n')) ==
                       "-----BEGIN ENCRYPTED PRIVATE KEY-----";
            })
            .usesPassphrase()
            .costly(),
        withManyAllocations(query<Bundle>(
            "makePrivateKey",
            [](Bundle const&) { return makePrivateKey(KeyChoice::Ed25519).view().size(); })),
        query<Bundle>("SecretString::view", [](Bundle const&) { return SecretString(passphrase); }),
    };
    return table;
}

} // namespace foundation::test
