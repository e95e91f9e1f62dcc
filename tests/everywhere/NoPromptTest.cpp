#include "support/Text.hpp"
#include "support/openssl/OpenSSLErrors.hpp"
#include "support/pki/EncryptedPem.hpp"
#include "support/pki/SelfSigned.hpp"
#include "support/pki/TestBundles.hpp"
#include "support/pki/TestPki.hpp"
#include "support/system/PseudoTerminal.hpp"

#include <foundation/certificates/Exceptions.hpp>
#include <foundation/certificates/PKCS12Certificate.hpp>
#include <foundation/certificates/PKCS7Certificate.hpp>
#include <foundation/certificates/X509Certificate.hpp>
#include <foundation/certificates/X509CertificateChain.hpp>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

using namespace foundation::certificates;
using namespace foundation::test;

namespace {

std::string encryptedPem()
{
    return toEncryptedPem(makeRoot("root").certificate);
}

/// Returns the text of the exception for an encrypted block.
std::string refusedText()
{
    return "Error: Loading a certificate failed. Reason=" + reasonText(ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ);
}

/// Expects the exception and no output from an operation that would need a passphrase.
template <class Exception>
void expectNoPrompt(std::function<void()> const& operation, std::string const& text)
{
    auto const run = runOnTerminal([&] {
        try {
            operation();
        } catch (Exception const& refusal) {
            return refusal.what() == text ? 0 : 1;
        }
        return 2;
    });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
}

bool opensWith(std::string const& privateKey, char const* passphrase)
{
    auto const bio = own(BIO_new_mem_buf(privateKey.data(), static_cast<int>(privateKey.size())));
    return KeyHandle(
               PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase)),
               EVP_PKEY_free) != nullptr;
}

} // namespace

TEST(NoPrompt, AppearsForLoadFromBytes)
{
    auto const pem = encryptedPem();
    expectNoPrompt<X509CertificateException>(
        [&] { X509Certificate(ByteArray(pem.begin(), pem.end())); }, refusedText());
}

TEST(NoPrompt, AppearsForLoadFromString)
{
    auto const pem = encryptedPem();
    expectNoPrompt<X509CertificateException>([&] { X509Certificate(std::string(pem)); }, refusedText());
}

TEST(NoPrompt, AppearsForLoadFromStream)
{
    std::istringstream stream(encryptedPem());
    expectNoPrompt<X509CertificateException>([&] { X509Certificate{stream}; }, refusedText());
}

TEST(NoPrompt, AppearsForLoadOfChain)
{
    auto const pem = encryptedPem();
    expectNoPrompt<X509CertificateChainException>(
        [&] { X509CertificateChain{pem}; }, "Error: Loading a certificate chain failed. Reason=" +
                                                reasonText(ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ));
}

TEST(NoPrompt, AppearsForLoadOfSignedData)
{
    auto const pem = toEncryptedPem(makeSignedData("content", makeSelfSignedLeaf("signer")));
    expectNoPrompt<PKCS7CertificateException>([&] { PKCS7Certificate{pem}; }, refusedText());
}

TEST(NoPrompt, AppearsForLoadOfBundle)
{
    auto const bundle = toDer(makePkcs12(makeSelfSignedLeaf("leaf"), "secret"));
    expectNoPrompt<IncorrectPassphrase>(
        [&] { PKCS12Certificate(bundle, ""); }, "Input passphrase is incorrect. OpenSSL error message=");
}

TEST(NoPrompt, AppearsForBuilderWithEmptyPassphrase)
{
    auto const run = runOnTerminal([] {
        auto const key = fastBuilder().withPrivateKeyPassphrase("").build().second;
        bool const encrypted = beginsWith(key, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n");
        return encrypted && opensWith(key, "") && !opensWith(key, "x") ? 0 : 1;
    });

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
}

// Checks the tests themselves: OpenSSL alone prompts, and the terminal shows it.
TEST(OpenSSLPrompt, IsDetected)
{
    auto const pem = encryptedPem();
    Bytes const bytes(pem.begin(), pem.end());
    auto const run = runOnTerminal(
        [&] {
            X509_free(PEM_read_bio_X509(readerOf(bytes).get(), nullptr, nullptr, nullptr));
            return 0;
        },
        std::chrono::seconds(1));
    EXPECT_FALSE(run.finished);
    EXPECT_NE(run.output, "");
}
