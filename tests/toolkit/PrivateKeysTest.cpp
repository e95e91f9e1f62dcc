#include "support/Text.hpp"
#include "support/assertions/ExactThrow.hpp"
#include "support/openssl/OpenSSLErrors.hpp"
#include "support/pki/TestBundles.hpp"
#include "support/pki/TestKeys.hpp"
#include "support/pki/TestPki.hpp"

#include <foundation/certificates/Exceptions.hpp>
#include <foundation/toolkit/PrivateKeys.hpp>

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace foundation::certificates;
using namespace foundation::test;
using namespace foundation::toolkit;

namespace {

/// An array of characters, and what it holds when its memory is released.
struct WatchedArray
{
    void const* array = nullptr;
    std::size_t size = 0;
    std::vector<char> released;
};

WatchedArray watched;

void watch(SecretString const& secret)
{
    watched = {secret.view().data(), secret.view().size(), std::vector<char>(64, '?')};
}

/// The watched array's content at its release. The vector has room already: nothing is allocated here.
void recordRelease(void const* array) noexcept
{
    if (array != nullptr && array == watched.array) {
        auto const* const characters = static_cast<char const*>(array);
        watched.released.assign(characters, characters + watched.size);
        watched.array = nullptr;
    }
}

std::vector<char> zeros(std::size_t size)
{
    return std::vector<char>(size, '\0');
}

template <class Type, class = void>
struct IsStreamable : std::false_type
{};

template <class Type>
struct IsStreamable<Type, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<Type const&>())>>
    : std::true_type
{};

constexpr char const passphrase[] = "secret";

PKCS12Certificate bundleOf(KeyHandle const& key, std::string const& secret = passphrase)
{
    Pkcs12Spec spec;
    spec.passphrase = secret;
    spec.key = key;
    return PKCS12Certificate(toDer(makePkcs12(spec)), secret);
}

std::string text(SecretString const& secret)
{
    return std::string(secret.view());
}

/// Returns the key after decryption with the passphrase; null if it does not decrypt.
KeyHandle decrypted(std::string const& pem, std::string const& secret)
{
    ErrorQueueMark const mark;
    auto const bio = own(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    auto const giveSecret = [](char* buffer, int size, int, void* userData) {
        auto const& given = *static_cast<std::string const*>(userData);
        return static_cast<int>(given.copy(buffer, static_cast<std::size_t>(size)));
    };
    auto given = secret;
    return {PEM_read_bio_PrivateKey(bio.get(), nullptr, giveSecret, &given), EVP_PKEY_free};
}

bool isSameKey(KeyHandle const& first, KeyHandle const& second)
{
    return first != nullptr && second != nullptr && EVP_PKEY_eq(first.get(), second.get()) == 1;
}

struct Encryption
{
    int scheme = NID_undef;
    int derivation = NID_undef;
    int digest = NID_undef;
    int cipher = NID_undef;
    long rounds = 0;
    Bytes salt{};
};

/// Reads the parameters of an encrypted PKCS#8 key with bare OpenSSL.
Encryption encryptionOf(std::string const& pem)
{
    auto const bio = own(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::shared_ptr<X509_SIG> const structure(
        PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr), X509_SIG_free);
    X509_ALGOR const* algorithm = nullptr;
    X509_SIG_get0(structure.get(), &algorithm, nullptr);
    Encryption found;
    ASN1_OBJECT const* object = nullptr;
    int type = V_ASN1_UNDEF;
    void const* value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    found.scheme = OBJ_obj2nid(object);
    std::shared_ptr<PBE2PARAM> const scheme(
        static_cast<PBE2PARAM*>(
            ASN1_item_unpack(static_cast<ASN1_STRING const*>(value), ASN1_ITEM_rptr(PBE2PARAM))),
        PBE2PARAM_free);
    X509_ALGOR_get0(&object, nullptr, nullptr, scheme->encryption);
    found.cipher = OBJ_obj2nid(object);
    X509_ALGOR_get0(&object, &type, &value, scheme->keyfunc);
    found.derivation = OBJ_obj2nid(object);
    std::shared_ptr<PBKDF2PARAM> const derivation(
        static_cast<PBKDF2PARAM*>(
            ASN1_item_unpack(static_cast<ASN1_STRING const*>(value), ASN1_ITEM_rptr(PBKDF2PARAM))),
        PBKDF2PARAM_free);
    found.rounds = ASN1_INTEGER_get(derivation->iter);
    X509_ALGOR_get0(&object, nullptr, nullptr, derivation->prf);
    found.digest = OBJ_obj2nid(object);
    auto const* const salt = derivation->salt->value.octet_string;
    found.salt = Bytes(ASN1_STRING_get0_data(salt), ASN1_STRING_get0_data(salt) + ASN1_STRING_length(salt));
    return found;
}

struct KindOfKey
{
    char const* name;
    KeyHandle (*make)();
};

class PrivateKeyOfEachKind : public testing::TestWithParam<KindOfKey>
{};

} // namespace

// Replace the operators for arrays, to see what an array holds when its memory is released.

void* operator new[](std::size_t size)
{
    if (auto* const memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete[](void* memory) noexcept
{
    recordRelease(memory);
    std::free(memory);
}

void operator delete[](void* memory, std::size_t /*size*/) noexcept
{
    recordRelease(memory);
    std::free(memory);
}

TEST(SecretString, IsMovedOnly)
{
    EXPECT_FALSE(std::is_copy_constructible_v<SecretString>);
    EXPECT_FALSE(std::is_copy_assignable_v<SecretString>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<SecretString>);
    EXPECT_TRUE(std::is_nothrow_move_assignable_v<SecretString>);
}

TEST(SecretString, IsNotMadeOrPrintedByAccident)
{
    EXPECT_FALSE((std::is_convertible_v<std::string_view, SecretString>));
    EXPECT_FALSE((std::is_convertible_v<std::string, SecretString>));
    EXPECT_FALSE((std::is_convertible_v<SecretString, std::string_view>));
    EXPECT_FALSE(IsStreamable<SecretString>::value);
}

TEST(SecretString, ShowsItsText)
{
    EXPECT_EQ(SecretString("open sesame").view(), "open sesame");
    EXPECT_EQ(SecretString(std::string_view("a\0b", 3)).view(), std::string_view("a\0b", 3));
    EXPECT_EQ(SecretString("").view(), "");
}

TEST(SecretString, MoveLeavesSourceEmpty)
{
    SecretString source("open sesame");
    SecretString const target(std::move(source));
    EXPECT_EQ(target.view(), "open sesame");
    EXPECT_EQ(source.view(), "");
}

TEST(SecretString, AssignmentReplacesText)
{
    SecretString target("old");
    SecretString source("new");
    target = std::move(source);
    EXPECT_EQ(target.view(), "new");
    EXPECT_EQ(source.view(), "");
}

TEST(SecretString, SelfAssignmentKeepsText)
{
    SecretString secret("open sesame");
    auto& same = secret;
    secret = std::move(same);
    EXPECT_EQ(secret.view(), "open sesame");
}

TEST(SecretString, DestructionWipesText)
{
    {
        SecretString const secret("open sesame");
        watch(secret);
    }
    EXPECT_EQ(watched.released, zeros(11));
}

TEST(SecretString, AssignmentWipesOldText)
{
    SecretString secret("open sesame");
    watch(secret);
    secret = SecretString("other");
    EXPECT_EQ(watched.released, zeros(11));
}

TEST(SecretString, MoveCopiesNoCharacter)
{
    SecretString source("open sesame");
    auto const* const characters = source.view().data();
    SecretString const target(std::move(source));
    EXPECT_EQ(target.view().data(), characters);
}

TEST_P(PrivateKeyOfEachKind, IsWrittenAsPkcs8)
{
    auto const key = GetParam().make();
    EXPECT_EQ(text(privateKeyAsPEM(bundleOf(key), passphrase)), toPem(key));
}

TEST_P(PrivateKeyOfEachKind, IsEncryptedWithNewPassphrase)
{
    auto const key = GetParam().make();
    auto const pem = text(privateKeyAsPEM(bundleOf(key), passphrase, SecretString("new")));
    EXPECT_TRUE(beginsWith(pem, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_TRUE(endsWith(pem, "\n-----END ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_TRUE(isSameKey(decrypted(pem, "new"), key));
    EXPECT_FALSE(isSameKey(decrypted(pem, passphrase), key));
}

INSTANTIATE_TEST_SUITE_P(
    PrivateKeys, PrivateKeyOfEachKind,
    testing::Values(
        KindOfKey{"RSA", [] { return rsaKey(); }}, KindOfKey{"P256", [] { return p256Key(); }},
        KindOfKey{"Ed25519", [] { return ed25519Key(); }}),
    [](auto const& chosen) { return std::string(chosen.param.name); });

TEST(PrivateKeyAsPEM, EncryptsWithPbes2AndManyRounds)
{
    auto const bundle = bundleOf(p256Key());
    auto const first = encryptionOf(text(privateKeyAsPEM(bundle, passphrase, SecretString("new"))));
    EXPECT_EQ(first.scheme, NID_pbes2);
    EXPECT_EQ(first.cipher, NID_aes_256_cbc);
    EXPECT_EQ(first.derivation, NID_id_pbkdf2);
    EXPECT_EQ(first.digest, NID_hmacWithSHA256);
    EXPECT_EQ(first.rounds, 600000);
    EXPECT_EQ(first.salt.size(), 16U);
    auto const second = encryptionOf(text(privateKeyAsPEM(bundle, passphrase, SecretString("new"))));
    EXPECT_NE(first.salt, second.salt);
}

TEST(PrivateKeyAsPEM, UsesWholeNewPassphrase)
{
    auto const key = p256Key();
    std::string const withNul("new\0passphrase", 14);
    auto const pem = text(privateKeyAsPEM(bundleOf(key), passphrase, SecretString(withNul)));
    EXPECT_TRUE(isSameKey(decrypted(pem, withNul), key));
    EXPECT_FALSE(isSameKey(decrypted(pem, "new"), key));
}

TEST(PrivateKeyAsPEM, AcceptsLongestNewPassphrase)
{
    auto const key = p256Key();
    std::string const longest(1024, 'x');
    auto const pem = text(privateKeyAsPEM(bundleOf(key), passphrase, SecretString(longest)));
    EXPECT_TRUE(isSameKey(decrypted(pem, longest), key));
}

TEST(PrivateKeyAsPEM, RefusesNewPassphraseThatReadersTruncate)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The new passphrase is longer than 1024 bytes.",
        privateKeyAsPEM(bundleOf(p256Key()), passphrase, SecretString(std::string(1025, 'x'))));
}

TEST(PrivateKeyAsPEM, RefusesEmptyNewPassphrase)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The new passphrase is empty.",
        privateKeyAsPEM(bundleOf(p256Key()), passphrase, SecretString("")));
}

TEST(PrivateKeyAsPEM, RefusesIncorrectPassphrase)
{
    auto const bundle = bundleOf(p256Key());
    for (std::string const& wrong : {std::string("Secret"), std::string(), std::string("secret\0", 7)}) {
        EXPECT_THROWS_EXACTLY(
            IncorrectPassphrase, "Input passphrase is incorrect.", privateKeyAsPEM(bundle, wrong));
        EXPECT_THROWS_EXACTLY(
            IncorrectPassphrase, "Input passphrase is incorrect.",
            privateKeyAsPEM(bundle, wrong, SecretString("new")));
    }
}

TEST(PrivateKeyAsPEM, AcceptsEmptyPassphrase)
{
    auto const key = p256Key();
    EXPECT_EQ(text(privateKeyAsPEM(bundleOf(key, ""), "")), toPem(key));
}

TEST(PrivateKeyAsPEM, RefusesBundleWithoutKey)
{
    Pkcs12Spec spec;
    spec.passphrase = passphrase;
    spec.certificate = makeRoot("root").certificate;
    PKCS12Certificate const bundle(toDer(makePkcs12(spec)), passphrase);
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The bundle holds no private key.", privateKeyAsPEM(bundle, passphrase));
}

TEST(PrivateKeyAsPEM, RefusesEmptyBundle)
{
    EXPECT_THROWS_EXACTLY(
        InvalidArgument, "The bundle has no content.", privateKeyAsPEM(PKCS12Certificate(), passphrase));
}

TEST(PrivateKeyAsPEM, RefusesMovedFromBundle)
{
    auto bundle = bundleOf(p256Key());
    auto const taker = std::move(bundle);
    EXPECT_THROWS_EXACTLY(
        PKCS12CertificateException, "Error: PKCS12Certificate is uninitialized.",
        privateKeyAsPEM(bundle, passphrase));
}

TEST(PrivateKeyAsPEM, KeepsErrorQueue)
{
    auto const bundle = bundleOf(p256Key());
    CleanErrorQueue const queue;
    auto const foreign = queueForeignError();
    if (OPENSSL_VERSION_MAJOR < 4) { // the code for PBES2 of OpenSSL 4.0 removes one mark too many
        privateKeyAsPEM(bundle, passphrase);
        privateKeyAsPEM(bundle, passphrase, SecretString("new"));
    }
    EXPECT_THROW(privateKeyAsPEM(bundle, "wrong"), IncorrectPassphrase);
    EXPECT_THROW(privateKeyAsPEM(PKCS12Certificate(), "wrong"), InvalidArgument);
    EXPECT_EQ(drainErrorQueue(), std::vector<unsigned long>{foreign});
}
