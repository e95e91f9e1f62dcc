#include "revocation/HttpUrl.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace foundation::certificates;

namespace {

using Halves = std::optional<std::pair<std::string, std::string>>;

Halves halvesOf(std::optional<HttpUrl> const& url)
{
    return url ? Halves(std::in_place, url->host, url->path) : std::nullopt;
}

Halves parsed(std::string const& url)
{
    return halvesOf(parseHttpUrl(url));
}

/// What the pattern says to a regular expression engine.
Halves matched(std::string const& url)
{
    static std::regex const pattern("http://(.*?)/(.*)");
    std::smatch groups;
    if (!std::regex_match(url, groups, pattern)) {
        return std::nullopt;
    }
    return Halves(std::in_place, groups[1].str(), "/" + groups[2].str());
}

} // namespace

TEST(HttpUrl, IsSplitAtFirstSlashAfterScheme)
{
    using namespace std::string_literals;
    struct
    {
        std::string url;
        std::string host;
        std::string path;
    } const rows[] = {
        {"http://ca.example/root.crl", "ca.example", "/root.crl"},
        {"http://ca.example/", "ca.example", "/"},
        {"http://ca.example//", "ca.example", "//"},
        {"http://ca.example/a/b/c.crl", "ca.example", "/a/b/c.crl"},
        {"http://ca.example:8080/root.crl", "ca.example:8080", "/root.crl"},
        {"http://user:secret@ca.example/root.crl", "user:secret@ca.example", "/root.crl"},
        {"http://[::1]/root.crl", "[::1]", "/root.crl"},
        {"http://ca.example/crl?issuer=a/b&x=%20#part", "ca.example", "/crl?issuer=a/b&x=%20#part"},
        {"http://ca%2Eexample/%2F", "ca%2Eexample", "/%2F"},
        {"http:///root.crl", "", "/root.crl"},
        {"http:////", "", "//"},
        {"http://http://ca.example/", "http:", "//ca.example/"},
        {"http://ca.example/a b", "ca.example", "/a b"},
        {"http://c\0a/\0"s, "c\0a"s, "/\0"s},
        {"http://\xC3\xBC\xFF/\x85\x80", "\xC3\xBC\xFF", "/\x85\x80"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(parsed(row.url), Halves(std::in_place, row.host, row.path)) << row.url;
        EXPECT_EQ(matched(row.url), parsed(row.url)) << row.url;
    }
}

TEST(HttpUrl, RejectsEveryOtherText)
{
    using namespace std::string_literals;
    std::string const rows[] = {
        "",
        "http",
        "http://",
        "http:/",
        "http:/ca.example/",
        "http://ca.example",
        "http://ca.example?a=b",
        "HTTP://ca.example/",
        "Http://ca.example/",
        "https://ca.example/",
        "ldap://ca.example/cn=root",
        " http://ca.example/",
        "xhttp://ca.example/",
        "\0http://ca.example/"s,
        "http://ca.example/\n",
        "http://ca.example/\r",
        "http://ca\n.example/",
        "http://ca\r.example/",
        "http://ca.example/a\r\nX-Injected: yes",
        "\nhttp://ca.example/",
    };
    for (auto const& row : rows) {
        EXPECT_EQ(parsed(row), std::nullopt) << row;
        EXPECT_EQ(matched(row), std::nullopt) << row;
    }
}

TEST(HttpUrl, AgreesWithRegularExpressionOnShortTexts)
{
    std::mt19937 random(20);
    std::string const alphabet = std::string("htp:/ /a.\n\r\t\v\f\x85\xA0\xFF") + '\0';
    std::uniform_int_distribution<std::size_t> character(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::string const beginnings[] = {"http://", "http://", "http://", "http:/", "http", ""};
    std::uniform_int_distribution<std::size_t> beginning(0, std::size(beginnings) - 1);

    for (int round = 0; round < 30000; ++round) {
        std::string url = beginnings[beginning(random)];
        for (auto remaining = length(random); remaining > 0; --remaining) {
            url.push_back(alphabet[character(random)]);
        }
        ASSERT_EQ(parsed(url), matched(url)) << testing::PrintToString(url);
    }
}

TEST(HttpUrl, MayBeOfAnyLength)
{
    std::string const longText(200000, 'a');

    EXPECT_EQ(parsed("http://" + longText + "/"), Halves(std::in_place, longText, "/"));
    EXPECT_EQ(parsed("http://a/" + longText), Halves(std::in_place, "a", "/" + longText));
    EXPECT_EQ(
        parsed("http://" + std::string(200000, '/')), Halves(std::in_place, "", std::string(200000, '/')));
    EXPECT_EQ(parsed("http://" + longText), std::nullopt);
    EXPECT_EQ(parsed("http://a/" + longText + "\n"), std::nullopt);
    EXPECT_EQ(parsed(longText), std::nullopt);
}

TEST(FirstHttpUrl, SkipsUrlsThatAreNotPlainHttp)
{
    struct
    {
        std::vector<std::string> urls;
        Halves expected;
    } const rows[] = {
        {{}, std::nullopt},
        {{""}, std::nullopt},
        {{"ldap://a/b", "https://a/b", "http://a"}, std::nullopt},
        {{"http://a/b"}, Halves(std::in_place, "a", "/b")},
        {{"ldap://a/b", "http://c/d", "http://e/f"}, Halves(std::in_place, "c", "/d")},
        {{"http://a", "HTTP://b/", "http://c/\n", "http:///"}, Halves(std::in_place, "", "/")},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(halvesOf(firstHttpUrl(row.urls)), row.expected) << testing::PrintToString(row.urls);
    }
}
