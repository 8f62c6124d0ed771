// CorvaneClient without a network: base URL, path encoding, token discovery
// and the authorised request it builds.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/types.h>

#include "hub/corvane_client.h"
#include "hub/state_values.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using testing::IsolatedHome;
using testing::pumpUntil;

// The table pins the public number and default text of each MenuBarErrorCode, and is() must
// recognise the code that built the error. Changing a number here changes what callers of code()
// see.
TEST(CorvaneClientTest, ErrorDomainAndTexts)
{
    struct Case {
        MenuBarErrorCode code;
        int number;
        const char* text;
    };
    // RequestFailed and HubRefused share one text, so only the numbers 2 and 3 tell them apart.
    const Case cases[] = {
        {MenuBarErrorCode::BadUrl, 1, "Bad Mac control URL"},
        {MenuBarErrorCode::RequestFailed, 2, "Mac control request failed"},
        {MenuBarErrorCode::HubRefused, 3, "Mac control request failed"},
        {MenuBarErrorCode::TokenMissing, 4, "Mac control token is missing"},
        {MenuBarErrorCode::IconUndecodable, 5, "App icon could not be decoded"},
        {MenuBarErrorCode::StreamFailed, 6, "Mac control stream failed"},
        {MenuBarErrorCode::StreamDisconnected, 7, "Mac control stream disconnected"},
    };
    for (const Case& c : cases) {
        const HubError error = HubError::menuBar(c.code);
        EXPECT_EQ(error.domain(), QStringLiteral("CorvaneMenuBar"));
        EXPECT_EQ(error.code(), c.number);
        EXPECT_EQ(error.description(), QString::fromUtf8(c.text));
        EXPECT_TRUE(error.is(c.code));
    }
    // A text passed in replaces the default "Mac control stream failed" but leaves the number at
    // 6.
    const HubError power = HubError::menuBar(MenuBarErrorCode::StreamFailed, QStringLiteral("No power control available."));
    EXPECT_EQ(power.code(), 6);
    EXPECT_EQ(power.description(), QStringLiteral("No power control available."));
    // The number 4 matches TokenMissing but the domain does not, so is() has to compare the domain
    // as well as the number.
    EXPECT_FALSE(HubError(QStringLiteral("Other"), 4, QString()).is(MenuBarErrorCode::TokenMissing));
}

TEST(CorvaneClientTest, BaseUrl)
{
    struct Case {
        std::optional<QString> configured;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral("http://127.0.0.1:9000/api"), "http://127.0.0.1:9000/api/"},
        {QStringLiteral("https://hub.local/x/"), "https://hub.local/x/"},
        {QStringLiteral("HTTP://127.0.0.1:1/A"), "http://127.0.0.1:1/A/"},
        // Not a usable http(s) base: the default.
        {QStringLiteral("not a url"), "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral(""), "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral("file:///etc/"), "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral("ftp://127.0.0.1/x/"), "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral("http:///nohost/"), "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral("http://h/p?token=x"), "http://127.0.0.1:8080/app/os/mac-control/"},
        {QStringLiteral(" http://127.0.0.1/x/"), "http://127.0.0.1:8080/app/os/mac-control/"},  // not trimmed
    };
    for (const Case& c : cases) {
        // The "<absent>" label lets a failure message tell an unset base from the empty string,
        // which is a case of its own.
        EXPECT_EQ(CorvaneClient::resolveBaseUrl(c.configured).toString(QUrl::FullyEncoded),
                  QString::fromLatin1(c.expected))
            << c.configured.value_or(QStringLiteral("<absent>")).toStdString();
    }
}

TEST(CorvaneClientTest, PathSegmentEncoding)
{
    struct Case {
        QString segment;
        const char* encoded;
    };
    // Characters outside the allowed set are escaped as their UTF-8 bytes: u-umlaut becomes the
    // two escapes %C3%BC, and the emoji, a surrogate pair in QString, becomes four. A slash turns
    // into %2F so that an id stays one segment. The percent sign is escaped too, so encoding a
    // segment twice would turn %2F into %252F.
    const Case cases[] = {
        {QStringLiteral("a/b c"), "a%2Fb%20c"},
        {QStringLiteral("AZaz09!$&'()*+,-.:=_~@"), "AZaz09!$&'()*+,-.:=_~@"},
        {QStringLiteral(";?#%[]\"<>"), "%3B%3F%23%25%5B%5D%22%3C%3E"},
        {QStringLiteral("K\u00fcche"), "K%C3%BCche"},
        {QStringLiteral("\U0001F600"), "%F0%9F%98%80"},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CorvaneClient::encodePathSegment(c.segment), QString::fromLatin1(c.encoded))
            << c.segment.toStdString();
    }
}

// Every refusal gives nullopt with no reason attached, so callers cannot tell a missing file from
// an unusable one.
TEST(CorvaneClientTest, ReadTokenAcceptsOnlySmallCleanRegularFiles)
{
    IsolatedHome home;
    struct Case {
        QByteArray contents;
        std::optional<QString> token;
    };
    // White space is trimmed at the ends only; a control character left inside refuses the whole
    // token. The row with a zero byte passes its length, 7, because a QByteArray built from a
    // plain literal would stop at the zero and hold just "sec", a valid token. The size limit is
    // inclusive: kMaxTokenFileBytes bytes are read, one more is refused.
    const Case cases[] = {
        {"secret\n", QStringLiteral("secret")},
        {"  \t secret \r\n\n", QStringLiteral("secret")},
        {"\xef\xbb\xbfsecret", QStringLiteral("secret")},  // a byte-order mark is not part of the token
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
        {"sec\nret", std::nullopt},        // a line break inside would split the header
        {"sec\rret", std::nullopt},
        {QByteArray("sec\0ret", 7), std::nullopt},
        {"sec\x7fret", std::nullopt},
        {"\xff\xfe", std::nullopt},        // not UTF-8
        {QByteArray(kMaxTokenFileBytes, 'a'), QString(kMaxTokenFileBytes, QLatin1Char('a'))},
        {QByteArray(kMaxTokenFileBytes + 1, 'a'), std::nullopt},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, t0, t1 and so on, so no result can come from contents left
        // by an earlier case.
        const QString path = home.dir().write(QStringLiteral("t%1").arg(index++), c.contents);
        // Only the first 40 bytes are printed, which keeps the two size-limit cases from flooding
        // a failure message.
        EXPECT_EQ(CorvaneClient::readToken(path), c.token) << c.contents.left(40).toStdString();
    }
    EXPECT_EQ(CorvaneClient::readToken(home.dir().file(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(CorvaneClient::readToken(home.home()), std::nullopt);  // a directory
    const QString fifo = home.dir().file(QStringLiteral("fifo"));
    // This has to be an ASSERT: if the pipe were not created, the path would merely be missing and
    // the next check would pass for the wrong reason.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A plain blocking open of a pipe for reading waits for a writer. There is none here, so such
    // an open would hang the test instead of failing it.
    EXPECT_EQ(CorvaneClient::readToken(fifo), std::nullopt);  // and it does not block
    // This device never reaches an end of file, so a read without a type or size check would not
    // finish.
    EXPECT_EQ(CorvaneClient::readToken(QStringLiteral("/dev/zero")), std::nullopt);
    // A symbolic link to a regular file is read like the file.
    const QString target = home.dir().write(QStringLiteral("real"), "linked\n");
    ASSERT_TRUE(QFile::link(target, home.dir().file(QStringLiteral("link"))));
    EXPECT_EQ(CorvaneClient::readToken(home.dir().file(QStringLiteral("link"))), QStringLiteral("linked"));
}

// The steps build on each other. Each new token source is added while the weaker ones stay in
// place, so its win proves precedence: named file, then group, then home. Reordering the writes
// would break the later expectations.
TEST(CorvaneClientTest, TokenDiscoveryOrder)
{
    IsolatedHome home;
    const QString group = QString::fromLatin1(kDefaultAppGroup);
    // Folds a result into one string, either the token or "<code N>", so successes and failures
    // compare the same way. Each call builds a new client from the given configuration.
    auto tokenWith = [](CorvaneClientConfig config) {
        CorvaneClient client(std::move(config));
        const HubResult<QString> token = client.token();
        return token ? token.value() : QStringLiteral("<code %1>").arg(token.error().code());
    };

    // Nothing has been written yet, so the search runs dry and reports code 4, TokenMissing.
    EXPECT_EQ(tokenWith({}), QStringLiteral("<code 4>"));
    home.writeHomeToken("home-token\n");
    EXPECT_EQ(tokenWith({}), QStringLiteral("home-token"));
    const QString groupFile = home.writeGroupToken(group, "group-token");
    EXPECT_EQ(tokenWith({}), QStringLiteral("group-token"));
    const QString explicitFile = home.dir().write(QStringLiteral("explicit"), "file-token");
    CorvaneClientConfig withFile;
    withFile.tokenFile = explicitFile;
    EXPECT_EQ(tokenWith(withFile), QStringLiteral("file-token"));

    // A named file that is missing or blank falls through to the group, then home.
    CorvaneClientConfig missingFile;
    missingFile.tokenFile = home.dir().file(QStringLiteral("nope"));
    EXPECT_EQ(tokenWith(missingFile), QStringLiteral("group-token"));
    // This overwrites the default group's token and it stays blank for the rest of the test, so a
    // lookup there can now only end at the home token.
    home.writeGroupToken(group, "  \n");
    EXPECT_EQ(tokenWith(missingFile), QStringLiteral("home-token"));

    // Another group id names another folder.
    home.writeGroupToken(QStringLiteral("group.other"), "other-token");
    CorvaneClientConfig otherGroup;
    otherGroup.appGroup = QStringLiteral("group.other");
    EXPECT_EQ(tokenWith(otherGroup), QStringLiteral("other-token"));

    // A group id cannot lead out of the data folder.
    home.dir().write(QStringLiteral("escaped/mac-control-token"), "escaped-token");
    // A bad group id is not reported as an error: the search simply goes on and ends at the home
    // token.
    for (const char* bad : {"..", ".", "../escaped", "a/b", ""}) {
        CorvaneClientConfig badGroup;
        badGroup.appGroup = QString::fromLatin1(bad);
        EXPECT_EQ(tokenWith(badGroup), QStringLiteral("home-token")) << bad;
    }
    // A relative token path is taken from the working directory.
    const QString saved = QDir::currentPath();
    // The relative name "explicit" must resolve to the file written earlier, so the working
    // directory is moved to the home folder first.
    ASSERT_TRUE(QDir::setCurrent(home.home()));
    CorvaneClientConfig relative;
    relative.tokenFile = QStringLiteral("explicit");
    EXPECT_EQ(tokenWith(relative), QStringLiteral("file-token"));
    // The working directory belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QDir::setCurrent(saved);
}

TEST(CorvaneClientTest, TokenIsReadAfreshEachTime)
{
    IsolatedHome home;
    // One client serves the whole test and is built before any token exists, so a value cached at
    // construction or at first success would show up below.
    CorvaneClient client{CorvaneClientConfig{}};
    EXPECT_FALSE(client.token());
    home.writeHomeToken("one");
    EXPECT_EQ(client.token().value(), QStringLiteral("one"));
    home.writeHomeToken("two");
    EXPECT_EQ(client.token().value(), QStringLiteral("two"));
    // After the file is gone the client must report TokenMissing again and not fall back on the
    // last token it read.
    QFile::remove(home.dir().file(QStringLiteral(".corvane/mac-control/token")));
    EXPECT_TRUE(client.token().error().is(MenuBarErrorCode::TokenMissing));
    EXPECT_EQ(client.token().error().description(), QStringLiteral("Mac control token is missing"));
}

TEST(CorvaneClientTest, ConfigurationComesFromTheEnvironment)
{
    IsolatedHome home;
    home.env().set("CORVANE_MAC_CONTROL_BASE_URL", QByteArray("http://127.0.0.1:4567/base"));
    home.env().set("CORVANE_MAC_CONTROL_TOKEN_FILE", QByteArray(""));
    home.env().set("CORVANE_MAC_CONTROL_APP_GROUP", QByteArray("group.env"));
    // The default constructor takes its settings from the environment, so the variables must be
    // set before this line. Passing a CorvaneClientConfig, as the other tests do, supplies them
    // directly.
    CorvaneClient client;
    EXPECT_EQ(client.baseAPIURL().toString(), QStringLiteral("http://127.0.0.1:4567/base/"));
    EXPECT_EQ(client.config().tokenFile, QString());  // present even when empty
    EXPECT_EQ(client.config().appGroup, QStringLiteral("group.env"));
    home.writeGroupToken(QStringLiteral("group.env"), "env-group-token");
    // The token file setting is empty, so the search moves on to the group named in the
    // environment. The token was written after the client was built and is still found, because
    // settings are read once but tokens are read per call.
    EXPECT_EQ(client.token().value(), QStringLiteral("env-group-token"));
    EXPECT_EQ(client.config().requestTimeout, std::chrono::seconds(60));
    EXPECT_EQ(client.config().streamTimeout, std::chrono::seconds(300));
    EXPECT_EQ(client.config().requestLimit, std::chrono::seconds(60));  // the whole request
    // Read once: later changes do not matter.
    home.env().set("CORVANE_MAC_CONTROL_BASE_URL", QByteArray("http://127.0.0.1:1/other"));
    EXPECT_EQ(client.baseAPIURL().toString(), QStringLiteral("http://127.0.0.1:4567/base/"));
}

TEST(CorvaneClientTest, AuthorizedRequestForm)
{
    IsolatedHome home;
    home.writeHomeToken("tok-123\n");
    CorvaneClientConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:4567/app/os/mac-control");
    CorvaneClient client(config);

    // The path is handed over already encoded. The %2F must survive into the final URL, since
    // decoding it would split the one id "a/b" into two segments.
    const auto rest = client.makeAuthorizedRequest(QStringLiteral("items/a%2Fb/run"), "POST", QByteArray("{}"));
    ASSERT_TRUE(rest);
    const QNetworkRequest& request = rest.value().request;
    EXPECT_EQ(request.url().toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:4567/app/os/mac-control/items/a%2Fb/run"));
    // The token file ends in a line break, which must be trimmed before the value can go into a
    // header.
    EXPECT_EQ(request.rawHeader("X-Mac-Control-Token"), QByteArray("tok-123"));
    EXPECT_EQ(request.rawHeader("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(request.hasRawHeader("Accept"));
    EXPECT_FALSE(request.hasRawHeader("Cache-Control"));
    // No timeout was passed, so the 60 second default applies; Qt counts it in milliseconds.
    EXPECT_EQ(request.transferTimeout(), 60000);
    // With the manual policy Qt reports a redirect instead of following it, so the token header is
    // not carried on to another address.
    EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              static_cast<int>(QNetworkRequest::ManualRedirectPolicy));
    EXPECT_EQ(rest.value().body, QByteArray("{}"));

    // The odd capitals are deliberate: the stream type must be recognised whatever its case to add
    // no-cache, while the Accept header keeps the spelling it was given. The explicit 300 seconds
    // become 300000 milliseconds.
    const auto stream = client.makeAuthorizedRequest(QStringLiteral("state/stream"), "GET", std::nullopt,
                                                     QByteArray("text/Event-Stream"), std::chrono::seconds(300));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream.value().request.rawHeader("Accept"), QByteArray("text/Event-Stream"));
    EXPECT_EQ(stream.value().request.rawHeader("Cache-Control"), QByteArray("no-cache"));
    EXPECT_EQ(stream.value().request.transferTimeout(), 300000);

    // An Accept value alone does not bring in Cache-Control; the event stream type does.
    const auto json = client.makeAuthorizedRequest(QStringLiteral("state"), "GET", std::nullopt,
                                                   QByteArray("application/json"));
    ASSERT_TRUE(json);
    EXPECT_FALSE(json.value().request.hasRawHeader("Cache-Control"));
}

TEST(CorvaneClientTest, PathsThatWouldLeaveTheBaseAreBadUrls)
{
    IsolatedHome home;
    // With a token in place, a refusal below can only come from the path.
    home.writeHomeToken("tok");
    CorvaneClient client{CorvaneClientConfig{}};
    // Dot segments are refused in plain and percent-encoded form, in either letter case, because
    // URL handling treats %2e as a dot. A leading slash or double slash would replace the base
    // path or the host, and a query or fragment would change what the request means.
    const char* bad[] = {
        "", "/state", "//evil.example/x", "items/../../admin", "items/./run",
        "items/%2e%2E/run", "..", "state?x=1", "state#frag", "items/a b/run", "items\\run",
    };
    for (const char* path : bad) {
        const auto built = client.makeAuthorizedRequest(QString::fromLatin1(path), "GET");
        // Stops before error() is read from a result that unexpectedly holds a request.
        ASSERT_FALSE(built) << path;
        EXPECT_TRUE(built.error().is(MenuBarErrorCode::BadUrl)) << path;
        EXPECT_EQ(built.error().description(), QStringLiteral("Bad Mac control URL"));
    }
    // Text that looks like an absolute URL is only a path below the base.
    const auto lookalike = client.makeAuthorizedRequest(QStringLiteral("http://evil.example/state"), "GET");
    // Both outcomes are accepted: the client may refuse this text, but if it builds a request, the
    // host and base path must be unchanged.
    if (lookalike) {
        EXPECT_EQ(lookalike.value().request.url().host(), QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(lookalike.value().request.url().path().startsWith(QStringLiteral("/app/os/mac-control/")));
    }
    // An id made of dots is still one encoded segment, and refused rather than resolved.
    const QString dots = QStringLiteral("items/") + CorvaneClient::encodePathSegment(QStringLiteral("..")) + "/run";
    EXPECT_FALSE(client.makeAuthorizedRequest(dots, "POST"));
}

TEST(CorvaneClientTest, BadUrlIsReportedBeforeAMissingToken)
{
    IsolatedHome home;
    CorvaneClient client{CorvaneClientConfig{}};
    // Both faults apply to this call, the leading slash and the absent token, and the path is the
    // one reported. The valid path on the next line then shows the missing token.
    EXPECT_TRUE(client.makeAuthorizedRequest(QStringLiteral("/abs"), "GET").error().is(MenuBarErrorCode::BadUrl));
    EXPECT_TRUE(client.makeAuthorizedRequest(QStringLiteral("state"), "GET").error().is(MenuBarErrorCode::TokenMissing));
}

TEST(CorvaneClientTest, OperationsFailLaterNotInsideTheCall)
{
    IsolatedHome home;  // no token anywhere
    CorvaneClientConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:9/unused");
    CorvaneClient client(config);
    QObject context;

    std::vector<HubError> errors;
    // The parameter is auto because the operations deliver different result types. A success would
    // fail here and record nothing, so the count awaited below would not be reached.
    auto record = [&errors](auto result) {
        ASSERT_FALSE(result);
        errors.push_back(result.error());
    };
    client.fetchState(&context, record);
    client.fetchMusicPlaylists(&context, record);
    client.fetchDeviceChoices(&context, record);
    client.fetchProgramChoices(&context, record);
    client.fetchDeviceApps(QStringLiteral("d"), &context, record);
    client.runItem(QStringLiteral("i"), true, &context, record);
    client.runCommand(QStringLiteral("d"), QStringLiteral("on"), {}, &context, record);
    client.runMusicCommand(QStringLiteral("play"), {}, &context, record);
    client.runMusicTransfer({}, {}, &context, record);
    client.shuffleListenLater({}, &context, record);
    client.playMusicPlaylist({}, {}, &context, record);
    client.saveDeviceChoice(QStringLiteral("d"), true, &context, record);
    client.saveProgramChoices({QStringLiteral("a")}, &context, record);
    client.launchDeviceApp(QStringLiteral("d"), QStringLiteral("a"), &context, record);
    // This check must come before the event loop is pumped, since pumping is what delivers the
    // queued failures.
    EXPECT_TRUE(errors.empty());  // nothing is reported inside the calls
    // 14 is the number of operations started above; adding or removing a call means changing it
    // too.
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 14; }));
    for (const HubError& error : errors) {
        EXPECT_EQ(error, HubError::menuBar(MenuBarErrorCode::TokenMissing));
    }
}

TEST(CorvaneClientTest, DestroyedContextIsNeverCalled)
{
    IsolatedHome home;
    CorvaneClient client{CorvaneClientConfig{}};
    bool called = false;
    bool otherCalled = false;
    QObject survivor;
    {
        QObject context;
        // The request fails for want of a token and its result is queued, then the context dies at
        // the closing brace before the event loop has run.
        client.fetchState(&context, [&called](HubResult<StateDocument>) { called = true; });
    }
    // This later request with a living context acts as a marker: once its callback has run, the
    // event loop has been delivering results, so the silence of the first one means something.
    client.fetchState(&survivor, [&otherCalled](HubResult<StateDocument>) { otherCalled = true; });
    ASSERT_TRUE(pumpUntil([&] { return otherCalled; }));
    EXPECT_FALSE(called);
}

TEST(CorvaneClientTest, CancelDeliversACancellationOnce)
{
    IsolatedHome home;
    CorvaneClient client{CorvaneClientConfig{}};
    QObject context;
    int calls = 0;
    std::optional<HubError> error;
    HubRequest request = client.runItem(QStringLiteral("x"), std::nullopt, &context, [&](HubResult<void> result) {
        ++calls;
        error = result ? std::nullopt : std::optional<HubError>(result.error());
    });
    // Already failed (no token) and queued: cancel cannot change the result.
    EXPECT_FALSE(request.isRunning());
    request.cancel();
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    // pumpUntil returns at the first callback, so the loop runs a little longer to catch a second
    // one that cancel might have queued.
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(error->is(MenuBarErrorCode::TokenMissing));
    HubRequest().cancel();  // an empty handle is harmless
}

}  // namespace
}  // namespace corvane::menubar
