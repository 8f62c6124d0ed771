// The client's helpers that need no hub: base URL, path segments, token files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CorvaneControlClient.h"
#include "controls_test_support.h"

namespace corvane::controls {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Checks the client's pure helpers and its construction with no hub running. The helpers form a
// chain: normalizedBaseURL prepares the configured text, encodePathSegment makes an id fit for a
// path, and resolveBelowBase joins the two or refuses. readToken and groupContainerPath cover
// where a token may come from and what counts as one. Most tests are tables of input and expected
// output, where std::nullopt means the helper refuses.
TEST(ControlClientBaseURL, TrailingSlashAddedAndMalformedTextGivesTheDefault) {
    // Two kinds of bad input are told apart. Text that is no URL at all, such as one with a space
    // or "%zz", is replaced whole by the default. Text that parses but cannot be used, such as ""
    // or an ftp address, is kept and only gains the slash, so the request fails rather than
    // quietly going to the default hub.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "http://127.0.0.1:8080/app/os/mac-control/"},
        {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api/"},
        {"http://127.0.0.1:9/api/", "http://127.0.0.1:9/api/"},
        {" http://127.0.0.1:9/api", "http://127.0.0.1:8080/app/os/mac-control/"},  // not trimmed: malformed
        {"http://h/a b", "http://127.0.0.1:8080/app/os/mac-control/"},
        {"http://h/%zz", "http://127.0.0.1:8080/app/os/mac-control/"},
        {"http://h/%2F", "http://h/%2F/"},
        {"", "/"},                  // a relative reference stays; requests then fail
        {"ftp://h/x", "ftp://h/x/"},  // kept as configured; requests refuse the scheme
    };
    for (const auto& [configured, expected] : cases)
        EXPECT_EQ(detail::normalizedBaseURL(configured), expected) << configured.value_or("(absent)");
}

TEST(ControlClientPathSegment, EveryIdStaysOneSegment) {
    // Ids are taken as raw text, never as already escaped: the percent sign in "..%2F" becomes
    // %25, giving "..%252F", so decoding once returns the original id. The long punctuation case
    // lists characters that must pass through unchanged.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"scene.movie", "scene.movie"},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"../state", "..%2Fstate"},
        {"..%2F", "..%252F"},
        {"x?y#z", "x%3Fy%23z"},
        {"a;b", "a%3Bb"},
        {"!$&'()*+,-.:=_~@", "!$&'()*+,-.:=_~@"},
        {"\xC3\xBC", "%C3%BC"},
        {std::string("a\0b", 3), "a%00b"},
        {"...", "..."},  // not a dot segment
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(detail::encodePathSegment(id), expected) << id;
}

TEST(ControlClientResolve, AppendsBelowTheBasePathOnlyForHttp) {
    struct Case {
        std::string base;
        std::string relative;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/app/os/mac-control/", "items", "http://127.0.0.1:8080/app/os/mac-control/items"},
        {"https://hub.example:8443/x/", "items/a%2Fb/run", "https://hub.example:8443/x/items/a%2Fb/run"},
        {"http://h/", "items", "http://h/items"},
        {"http://h/api?debug=1/", "items", "http://h/items"},  // the query swallowed the slash; dropped
        {"http://h/api/#frag/", "items", "http://h/api/items"},
        {"http://h/a/../b/", "items", "http://h/b/items"},
        {"/", "items", std::nullopt},
        {"relative/path/", "items", std::nullopt},
        {"ftp://h/x/", "items", std::nullopt},
        {"file:///etc/", "items", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::resolveBelowBase(c.base, c.relative), c.expected) << c.base;
}

TEST(ControlClientToken, ReadsTrimmedTextOfSmallRegularFilesOnly) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string contents;
        std::optional<std::string> expected;
    };
    // Whitespace is trimmed at both ends only. A control character left inside, bad UTF-8 or one
    // byte over the limit refuses the whole file; nothing is cut short or repaired, so a damaged
    // token is not sent.
    const std::vector<Case> cases = {
        {"plain", "secret", "secret"},
        {"line break", "secret\n", "secret"},
        {"crlf and spaces", " \t secret \r\n", "secret"},
        {"unicode spaces", "\xC2\xA0secret\xE2\x80\xA8\xE3\x80\x80", "secret"},
        {"inner space kept", "two words", "two words"},
        {"only whitespace", " \n\t\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid utf-8", "sec\xFFret", std::nullopt},
        {"overlong utf-8", "sec\xC0\xAFret", std::nullopt},
        {"inner line break", "secret\nX-Other: 1", std::nullopt},  // would split the header
        {"inner control", std::string("sec\0ret", 7), std::nullopt},
        {"at the limit", std::string(kMaxTokenFileBytes, 'a'), std::string(kMaxTokenFileBytes, 'a')},
        {"over the limit", std::string(kMaxTokenFileBytes + 1, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        // The file name is the index of the case, found by pointer difference. This works only
        // because the loop variable is a reference into the vector; a copy would have an unrelated
        // address.
        const std::string path = dir.write(std::string("token-") + std::to_string(&c - cases.data()), c.contents);
        EXPECT_EQ(detail::readToken(path), c.expected) << c.name;
    }
    EXPECT_EQ(detail::readToken(dir.path() + "/absent"), std::nullopt);
    // An empty path gives no token, so a token file variable set to "" behaves like a missing
    // file.
    EXPECT_EQ(detail::readToken(""), std::nullopt);
    EXPECT_EQ(detail::readToken(dir.path()), std::nullopt);  // a folder

    // A FIFO would block a plain open; it is refused at once.
    const std::string fifo = dir.path() + "/fifo";
    // Asserted, because without the FIFO the next check would pass merely because the path is
    // absent.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(detail::readToken(fifo), std::nullopt);

    // A link to a regular file is a regular file.
    const std::string target = dir.write("real", "linked\n");
    ASSERT_EQ(::symlink(target.c_str(), (dir.path() + "/link").c_str()), 0);
    EXPECT_EQ(detail::readToken(dir.path() + "/link"), "linked");

    // A relative path is taken from the working directory.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back below,
    // before the temporary folder goes away and other tests run.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // The file "real" written above is found by its bare name, which works only from inside the
    // temporary folder.
    EXPECT_EQ(detail::readToken("real"), "linked");
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST(ControlClientToken, GroupContainerLivesUnderTheXdgDataHome) {
    // HOME is set as well, so the fallback to ".local/share" has a known result when XDG_DATA_HOME
    // is unusable.
    ScopedEnv env{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}};
    EXPECT_EQ(detail::groupContainerPath("group.x"), "/data/group.x");
    env.set("XDG_DATA_HOME", "relative");  // not absolute: ignored
    EXPECT_EQ(detail::groupContainerPath("group.x"), "/home/u/.local/share/group.x");
    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(detail::groupContainerPath("group.x"), "/home/u/.local/share/group.x");
    // The identifier becomes one folder name, so an empty name, a dot segment or a slash is
    // refused; "../../etc" would otherwise leave the data folder.
    for (const char* bad : {"", ".", "..", "../../etc", "a/b"}) EXPECT_EQ(detail::groupContainerPath(bad), std::nullopt);
}

TEST(ControlClientConfig, ReadsTheEnvironmentOnceAtConstruction) {
    TempDir dir;
    ScopedEnv env;
    testing::isolateEnvironment(env, dir);
    // Built while the variables are unset, so it shows the defaults.
    const CorvaneControlClient defaults;
    EXPECT_EQ(defaults.baseURL(), "http://127.0.0.1:8080/app/os/mac-control/");
    EXPECT_EQ(defaults.tokenFile(), std::nullopt);
    EXPECT_EQ(defaults.groupIdentifier(), kDefaultGroupIdentifier);

    env.set("CORVANE_MAC_CONTROL_BASE_URL", "http://127.0.0.1:1/x");
    // Set but empty is kept as "" and not turned into std::nullopt, which stands for a variable
    // that is absent.
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", "");
    env.set("CORVANE_MAC_CONTROL_APP_GROUP", "group.test");
    const CorvaneControlClient configured;
    // Changed after construction on purpose: the client must still report the first address.
    env.set("CORVANE_MAC_CONTROL_BASE_URL", "http://127.0.0.1:2/y");
    EXPECT_EQ(configured.baseURL(), "http://127.0.0.1:1/x/");
    EXPECT_EQ(configured.tokenFile(), std::optional<std::string>(""));
    EXPECT_EQ(configured.groupIdentifier(), "group.test");
}

TEST(ControlClientErrors, DescriptionsAreTheSystemTexts) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on what() would compare pointers. The exact
    // wording matters because the host prints these texts.
    EXPECT_STREQ(CorvaneControlClientError::missingToken().what(), "Mac control token is missing");
    EXPECT_STREQ(CorvaneControlClientError::badURL().what(), "Bad Mac control URL");
    // An empty message from the hub stays empty and gets no substitute text.
    EXPECT_STREQ(CorvaneControlClientError::requestFailed("").what(), "");
    EXPECT_EQ(CorvaneControlClientError::requestFailed("x").kind(), CorvaneControlClientError::Kind::requestFailed);
}

}  // namespace
}  // namespace corvane::controls
