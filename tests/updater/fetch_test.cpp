// GetHtmlSource and the scan against a real HTTP server on 127.0.0.1.
#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "fixture.h"
#include "tiny_http.h"
#include "updater/qt_html_source.h"
#include "updater/update_logic.h"

using namespace kx::upd;

namespace {

struct Fetch {
    bool ok = false;
    std::string text;
    int32_t errorNumber = 0;
    std::string errorText;
    qint64 ms = 0;
};

Fetch Get(QtHtmlFetcher& f, const std::string& address, int16_t timeout, const std::string& method = "get") {
    Fetch r;
    r.text = "stale";
    QElapsedTimer t;
    t.start();
    r.ok = f.GetHtmlSource(address, r.text, method, "", "", "", r.errorNumber, r.errorText, timeout);
    r.ms = t.elapsed();
    return r;
}

TEST(GetHtmlSource, OnlyStatus200Succeeds) {
    TinyHttp server;
    server.Set("/a.txt", {200, "hello  \r\nworld  "});
    server.Set("/moved", {301, ""});
    QtHtmlFetcher f;

    Fetch r = Get(f, "  " + server.Root() + "a.txt  ", 5);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "hello  \r\nworld  ");
    EXPECT_EQ(r.errorNumber, 0);

    r = Get(f, server.Root() + "missing", 5);  // 404
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.errorNumber, 0);
    EXPECT_EQ(r.errorText, "");

    r = Get(f, server.Root() + "moved", 5);  // a redirect without a target
    EXPECT_FALSE(r.ok);

    // Status 200, but the connection closes before the announced body has
    // arrived: a cut answer is a failed fetch, not a short answer.
    server.Set("/cut", {200, "0;0;0;1,KORVEX,H,N,0605", 100});
    r = Get(f, server.Root() + "cut", 5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_NE(r.errorNumber, 0);

    r = Get(f, "   ", 5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorNumber, -1);
    EXPECT_EQ(r.errorText, "No valid URL specified");
    EXPECT_EQ(server.requests, (std::vector<std::string>{"/a.txt", "/missing", "/moved", "/cut"}));
}

TEST(GetHtmlSource, RefusedConnectionGivesTheRequestsError) {
    quint16 port;
    {
        QTcpServer probe;  // a port that was free a moment ago
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QtHtmlFetcher f;
    Fetch r = Get(f, "http://kxuser:s3cret@127.0.0.1:" + std::to_string(port) + "/x", 30);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.errorNumber, 0);
    EXPECT_FALSE(r.errorText.empty());
    // The error text never repeats the credentials of the address.
    EXPECT_EQ(r.errorText.find("kxuser"), std::string::npos) << r.errorText;
    EXPECT_EQ(r.errorText.find("s3cret"), std::string::npos) << r.errorText;
    EXPECT_LT(r.ms, 15000);  // at once, not after the 30 seconds
}

TEST(GetHtmlSource, ServerThatNeverAnswersEndsAfterTheTimeout) {
    struct Case {
        int16_t timeout;
        qint64 minMs, maxMs;  // generous upper bounds: the machine may be busy
    } cases[] = {
        {1, 1000, 6000},
        {0, 10000, 16000},  // 0 waits ten seconds
    };
    TinyHttp server;
    QtHtmlFetcher f;
    for (const Case& c : cases) {
        server.silent = true;
        Fetch r = Get(f, server.Root() + "products/kxupdate/update.php?type=official", c.timeout);
        EXPECT_FALSE(r.ok) << c.timeout;
        EXPECT_EQ(r.errorNumber, QtHtmlFetcher::kTimedOut) << c.timeout;
        EXPECT_FALSE(r.errorText.empty()) << c.timeout;
        EXPECT_GE(r.ms, c.minMs) << c.timeout;
        EXPECT_LT(r.ms, c.maxMs) << c.timeout;
        // The request was released: the next fetch works normally.
        server.silent = false;
        server.SetDefault({200, "ok"});
        EXPECT_TRUE(Get(f, server.Root() + "again", 2).ok) << c.timeout;
    }
}

TEST(GetHtmlSource, AnswerOfMegabytesWithNulBytes) {
    TinyHttp server;
    std::string big(3 << 20, 'x');
    big[10] = '\0';
    server.SetDefault({200, big});
    QtHtmlFetcher f;
    Fetch r = Get(f, server.Root() + "big", 30);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text.size(), big.size());
    EXPECT_EQ(r.text[10], '\0');

    // Beyond the limit the fetch fails as soon as that much has arrived or
    // has been announced, and the next fetch works normally.
    QtHtmlFetcher limited(1 << 20);
    server.Set("/announced", {200, "0;0;0;1,KORVEX,,,999999", 8LL << 30});
    server.Set("/small", {200, "ok"});
    for (const char* path : {"big", "announced"}) {
        r = Get(limited, server.Root() + path, 30);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.text, "") << path;
        EXPECT_EQ(r.errorNumber, QtHtmlFetcher::kTooLarge) << path;
        EXPECT_LT(r.ms, 15000) << path;  // at once, not after the 30 seconds
        EXPECT_TRUE(Get(limited, server.Root() + "small", 10).ok) << path;
    }
}

struct Scan : MainDirTest {
    TinyHttp server;
    QtHtmlFetcher fetcher;
    Scan() : MainDirTest({"kxupdate", "korvex"}) {}
    std::string Query(const char* word) const {
        return std::string("/products/kxupdate/update.php?type=") + word + "&version=1.1.060118";
    }
};

TEST_F(Scan, OneAndSeveralEntriesFromTheService) {
    server.Set(Query("official"), {200, "0;0;0;1,KORVEX,H.TXT,N.TXT,060501,KORVEX.ZIP,1001,AB\r\n"});
    int16_t type = 3;
    ScanOutcome out = ScanForUpdates(type, fetcher, server.Root(), ctx, list);
    EXPECT_TRUE(out.updatesFound);
    EXPECT_EQ(list.items, std::vector<std::string>{"KORVEX .060501  (IRC Client)"});
    EXPECT_EQ(server.requests, std::vector<std::string>{Query("official")});

    server.Set(Query("build"), {200, "1,KXUPDATE,,,060119;1,BRAMBLE,,,1;0;1,KORVEX,,,060402;1,X,,,9;1,Y,,,9"});
    list.Reset();
    type = 1;
    out = ScanForUpdates(type, fetcher, server.Root(), ctx, list);
    EXPECT_EQ(out.scanTypeCaption, "Update Type: Latest Build");
    EXPECT_EQ(list.items, std::vector<std::string>{"KXUpdate .060119  (KX Update)"});
}

TEST_F(Scan, ServiceErrorsShowTheErrorNotice) {
    server.Set(Query("unofficial"), {200, "   "});
    int16_t type = 2;
    EXPECT_TRUE(ScanForUpdates(type, fetcher, server.Root(), ctx, list).failed);
    type = 3;  // not set on the server: 404
    EXPECT_TRUE(ScanForUpdates(type, fetcher, server.Root(), ctx, list).failed);
}

}  // namespace
