#include "tools/FoundationCerts.hpp"

#include "support/pki/TestKeys.hpp"

#include <foundation/toolkit/Issuance.hpp>
#include <foundation/toolkit/PathValidation.hpp>

#include <chrono>
#include <filesystem>

using namespace foundation::test;
using namespace foundation::toolkit;

namespace fs = std::filesystem;

namespace {

using Kind = AlternativeName::Kind;

class Issuance : public FoundationCerts
{
protected:
    ProgramRun make(std::vector<std::string> const& arguments) const
    {
        std::vector<std::string> all{"make", "--key", key, "--certificate", certificate};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return foundationCerts(all);
    }

    ProgramRun makeRequest(std::vector<std::string> const& arguments) const
    {
        std::vector<std::string> all{"request", "--key", key, "--request", request};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return foundationCerts(all);
    }

    void expectRefusal(ProgramRun const& run, std::string const& message) const
    {
        expectBadInput(run, message);
        EXPECT_FALSE(fs::exists(key));
    }

    std::string const key = pathOf("new.key");
    std::string const request = pathOf("new.csr");
    std::string const certificate = pathOf("new.pem");
};

std::vector<std::string> const allNames{"--alternative", "DNS:seven.example", "--alternative",
                                        "IP:192.0.2.7",  "--alternative",     "email:seven@example",
                                        "--alternative", "URI:urn:seven"};

std::vector<AlternativeName> const allNamesExpected{
    {Kind::DNS, "seven.example"},
    {Kind::IPAddress, "192.0.2.7"},
    {Kind::Email, "seven@example"},
    {Kind::URI, "urn:seven"}};

} // namespace

TEST_F(Issuance, MakesRequest)
{
    auto arguments = allNames;
    arguments.insert(arguments.end(), {"--name", "device 7, left"});
    expectSilence(makeRequest(arguments));
    auto const made = CertificateRequest::fromPEM(contentOfFile(request));
    EXPECT_EQ(made.getSubject(), "CN=device 7\\, left");
    EXPECT_EQ(made.getAlternativeNames(), allNamesExpected);
    EXPECT_TRUE(made.isSignatureValid());
    EXPECT_TRUE(beginsWith(contentOfFile(key), "-----BEGIN PRIVATE KEY-----\n"));
}

TEST_F(Issuance, MakesCertificateThatSignsItself)
{
    expectSilence(make({"--name", "device 7"}));
    auto const made = Certificate::fromPEM(contentOfFile(certificate));
    EXPECT_EQ(made.getSubject(), "CN=device 7");
    EXPECT_EQ(made.getKeyKind(), "prime256v1");
    EXPECT_TRUE(made.isIssuedBy(made));
    EXPECT_EQ(made.getNotAfter() - made.getNotBefore(), std::chrono::hours(24 * 90));
}

TEST_F(Issuance, MakesCertificateThatCASigns)
{
    auto arguments = allNames;
    arguments.insert(
        arguments.end(), {"--name", "device 7", "--days", "30", "--ca", write("ca.pem", root.pem()),
                          "--ca-key", write("ca.key", toPem(root.key))});
    expectSilence(make(arguments));
    auto const made = Certificate::fromPEM(contentOfFile(certificate));
    EXPECT_EQ(made.getAlternativeNames(), allNamesExpected);
    EXPECT_EQ(made.getNotAfter() - made.getNotBefore(), std::chrono::hours(24 * 30));
    PathOptions options;
    options.host = "seven.example";
    options.purpose = Purpose::TLSServer;
    PathValidator const validator({Certificate::fromDER(root.der())});
    EXPECT_TRUE(validator.validate(made, {}, options).isValid());
}

TEST_F(Issuance, MakesEachKindOfKey)
{
    struct Row
    {
        char const* type;
        char const* kind;
    };
    for (auto const& row : // larger RSA keys take seconds
         {Row{"p256", "prime256v1"}, Row{"p384", "secp384r1"}, Row{"ed25519", "ED25519"},
          Row{"rsa2048", "RSA"}}) {
        expectSilence(make({"--name", "device", "--key-type", row.type, "--force"}));
        EXPECT_EQ(Certificate::fromPEM(contentOfFile(certificate)).getKeyKind(), row.kind);
    }
}

TEST_F(Issuance, KeyIsReadableByOwnerOnly)
{
    expectSilence(make({"--name", "device"}));
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Issuance, ReplacesFilesOnlyWithForce)
{
    folder.write(certificate, std::string("old"));
    expectRefusal(make({"--name", "device"}), certificate + ": File exists");
    EXPECT_EQ(contentOfFile(certificate), "old");
    expectSilence(make({"--name", "device", "--force"}));
    EXPECT_NE(contentOfFile(certificate), "old");

    fs::remove(key);
    folder.write(request, std::string("old"));
    expectRefusal(makeRequest({"--name", "device"}), request + ": File exists");
    EXPECT_EQ(contentOfFile(request), "old");
}

TEST_F(Issuance, RefusesImpossibleCertificates)
{
    expectRefusal(
        make({"--name", "a", "--alternative", "nowhere"}),
        "nowhere: an alternative name is DNS:x, IP:x, email:x or URI:x");
    expectRefusal(make({"--name", "a", "--alternative", "IP:nowhere"}), "Invalid alternative name: nowhere");
    expectRefusal(make({"--name", ""}), "Invalid value of the attribute CN");
    auto const authority = write("ca.pem", root.pem());
    auto const otherKey = write("other.key", toPem(p256Key("other")));
    expectRefusal(
        make({"--name", "a", "--ca", authority, "--ca-key", otherKey}),
        "The key is not that of the authority.");
    expectRefusal(
        make(
            {"--name", "a", "--ca", write("leaf.pem", leaf.pem()), "--ca-key",
             write("leaf.key", toPem(leaf.key))}),
        "The authority is no CA.");
    expectRefusal(
        make({"--name", "a", "--ca", "missing", "--ca-key", otherKey}),
        "missing: The file cannot be opened: No such file or directory");
}

TEST_F(Issuance, RefusesWrongUsage)
{
    auto const authority = write("ca.pem", root.pem());
    for (auto const& arguments : std::vector<std::vector<std::string>>{
             {},
             {"--name"},
             {"--name", "a", "--key-type", "dsa"},
             {"--name", "a", "--days", "0"},
             {"--name", "a", "--days", "3651"},
             {"--name", "a", "--days", "30x"},
             {"--name", "a", "--ca", authority},
             {"--name", "a", "--ca-key", authority},
             {"--name", "a", "--alternative", "DNS:a", "DNS:b"},
             {"--name", "a", "--unknown"}}) {
        auto const run = make(arguments);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(beginsWith(run.errors, "foundation-certs: ")) << run.errors;
    }
    EXPECT_EQ(makeRequest({"--name", "a", "--days", "30"}).exitStatus, 2);
    EXPECT_FALSE(fs::exists(key));
}
