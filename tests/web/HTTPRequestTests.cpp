/*
 * Feeds raw request text to the parser and paths to the encoder, and compares the method, decoded
 * path, query, headers and encoded text with fixed expectations, including input that is odd or
 * cut short.
 */
#include <gtest/gtest.h>

#include "web/HTTPRequest.h"

namespace Pravio {
namespace {

struct TargetCase {
    std::string target;
    std::string path;
    std::map<std::string, std::string> query;
};

TEST(HTTPRequest, TargetsBecomeDecodedPathAndQuery) {
    // A repeated name keeps its last value, so to becomes DEF, and a name without = gets an empty
    // one. The path of //app.css comes out empty because two leading slashes start a host name in
    // a URL reference.
    const std::vector<TargetCase> cases{
        {"/", "/", {}},
        {"/app.css?x=1", "/app.css", {{"x", "1"}}},
        {"/link?to=ABC&to=DEF&flag", "/link", {{"to", "DEF"}, {"flag", ""}}},
        {"/a%20b?k=%41%2b", "/a b", {{"k", "A+"}}},
        {"/x#frag", "/x", {}},
        {"https://h:1/p?q=2", "/p", {{"q", "2"}}},
        {"//app.css", "", {}},
        // Not a URL reference: the target itself, no query.
        {"/bad%zz?x=1", "/bad%zz?x=1", {}},
        {"/\xc3\xa9?x=1", "/\xc3\xa9?x=1", {}},
    };
    for (const auto& c : cases) {
        const auto request = HTTPRequest::parse("GET " + c.target + " HTTP/1.1");
        ASSERT_TRUE(request) << c.target;
        EXPECT_EQ(request->path, c.path) << c.target;
        EXPECT_EQ(request->query, c.query) << c.target;
    }
}

TEST(HTTPRequest, RequestLineAndHeaderLines) {
    // Names are trimmed and lowercased, so the second x-twice replaces the first. The line without
    // a colon is skipped, and a lone CR stays part of its value.
    const auto request = HTTPRequest::parse(
        "GET   /link   HTTP/1.1 extra\r\n"
        "Host: h:47821\r\n"
        " Upgrade \t:\t WebSocket  \r\n"
        "no colon here\r\n"
        "X-Twice: first\r\n"
        "x-twice: second\r\n"
        "Empty:\r\n"
        "Weird: a\rb");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/link");
    const std::map<std::string, std::string> expected{{"host", "h:47821"},
                                                      {"upgrade", "WebSocket"},
                                                      {"x-twice", "second"},
                                                      {"empty", ""},
                                                      {"weird", "a\rb"}};
    EXPECT_EQ(request->headers, expected);

    for (const char* unparsable : {"", "GET", "   GET   ", "\r\nHost: x"}) {
        EXPECT_FALSE(HTTPRequest::parse(unparsable)) << unparsable;
    }
    // The method keeps its case, so a caller comparing it with GET won't match this one.
    EXPECT_EQ(HTTPRequest::parse("get / HTTP/1.1")->method, "get");
}

TEST(HTTPRequest, PathsAreEncodedAgainForALocation) {
    // Line breaks must be encoded, or a path could start a header line of its own; ? and # are
    // encoded so that they stay part of the path.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/x", "/x"},
        {"/a b", "/a%20b"},
        {"/\r\nSet-Cookie: x", "/%0D%0ASet-Cookie:%20x"},
        {"/100%?#", "/100%25%3F%23"},
        {"/\xc3\xa9", "/%C3%A9"},
        {"/~user/a-b_c.d!$&'()*+,;=:@", "/~user/a-b_c.d!$&'()*+,;=:@"},
    };
    for (const auto& [path, encoded] : cases) {
        EXPECT_EQ(percentEncodedPath(path), encoded) << path;
        EXPECT_EQ(percentDecoded(encoded), path);
    }
}

}  // namespace
}  // namespace Pravio
