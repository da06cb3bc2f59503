// The web server against a Board filled by the test: the API over HTTP,
// the token, the event stream across a reconnect, and the limits: an
// oversized head, an endless body, a stalled client, the connection cap,
// and that none of them delays the main loop's Publish/AddRun.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "station/board.h"
#include "station/web/server.h"
#include "tests/station/web/raw_client.h"

namespace station::web {
namespace {

using station::testing::Raw;

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr const char* kToken = "0123456789abcdef-secret";

StationState FourSlots() {
    StationState s;
    s.host = "line7";
    s.scriptName = "upgrader.asc";
    s.scriptSize = 1000;
    s.scriptSha256 = std::string(64, 'a');
    for (const char* key : {"A1", "A2", "B1", "B2"}) {
        SlotState slot;
        slot.key = slot.label = key;
        slot.state = "waiting";
        s.slots.push_back(slot);
    }
    return s;
}

std::string LogLine(int n, const std::string& slot, const std::string& result) {
    Json j;
    j["start"] = "2026-12-08T11:14:38.123Z";
    j["end"] = "2026-12-08T11:14:50.123Z";
    j["port"] = "ttyACM" + std::to_string(n);
    j["location"] = "1-1." + std::to_string(n);
    j["slot"] = slot;
    j["serial"] = "SN" + std::to_string(n);
    j["result"] = result;
    j["exit_code"] = result == "success" ? 0 : 6;
    j["duration_s"] = 12.0;
    j["attempt"] = 1;
    return j.dump();
}

class WebServerTest : public ::testing::Test {
protected:
    void Serve(ServerConfig config = {}) {
        config.address.host = "127.0.0.1";
        config.address.port = 0;
        server_ = std::make_unique<Server>(board_, config);
        ASSERT_EQ(server_->Start(), "");
        ASSERT_NE(server_->Port(), 0u);
    }
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", static_cast<int>(server_->Port()));
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        return c;
    }
    void TearDown() override {
        board_.Close();
        if (server_)
            server_->Stop();
    }

    Board board_;
    std::unique_ptr<Server> server_;
};

TEST_F(WebServerTest, StatusShowsEverySlotInOrder) {
    board_.Publish(FourSlots());
    Serve();
    auto r = Client().Get("/api/v1/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    const Json j = Json::parse(r->body);
    ASSERT_EQ(j["slots"].size(), 4u);
    EXPECT_EQ(j["slots"][0]["key"], "A1");
    EXPECT_EQ(j["slots"][3]["key"], "B2");
    EXPECT_EQ(j["script"]["name"], "upgrader.asc");
}

TEST_F(WebServerTest, RunsMatchTheLogLinesAndSincePages) {
    std::vector<std::string> lines;
    for (int k = 1; k <= 25; ++k) {
        lines.push_back(LogLine(k, k % 2 ? "A1" : "A2", k % 5 ? "success" : "reply-timeout"));
        board_.AddRun(lines.back(), k % 2 ? "A1" : "A2", k % 5 ? "success" : "reply-timeout", 12);
    }
    Serve();
    auto client = Client();
    std::uint64_t since = 0;
    std::size_t seen = 0;
    for (int page = 0; page < 10 && seen < lines.size(); ++page) {
        auto r = client.Get(("/api/v1/runs?limit=10&since=" + std::to_string(since)).c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        const Json j = Json::parse(r->body);
        for (const Json& run : j["runs"]) {
            const Json logged = Json::parse(lines[seen]);
            EXPECT_EQ(run["seq"], seen + 1);
            Json withoutSeq = run;
            withoutSeq.erase("seq");
            EXPECT_EQ(withoutSeq, logged) << "field by field, in the log's order";
            ++seen;
        }
        since = j["next"];
    }
    EXPECT_EQ(seen, lines.size());
    auto after = client.Get(("/api/v1/runs?since=" + std::to_string(since)).c_str());
    ASSERT_TRUE(after);
    EXPECT_TRUE(Json::parse(after->body)["runs"].empty());
}

TEST_F(WebServerTest, ErrorsComeBackAsJsonWithTheirStatus) {
    Serve();
    auto client = Client();
    auto missing = client.Get("/nothing/here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(Json::parse(missing->body)["error"], "not found");
    auto wrongMethod = client.Delete("/api/v1/status");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 405);
    EXPECT_EQ(wrongMethod->get_header_value("Allow"), "GET, HEAD");
    EXPECT_TRUE(Json::parse(wrongMethod->body).contains("error"));
    auto badSince = client.Get("/api/v1/runs?since=-3");
    ASSERT_TRUE(badSince);
    EXPECT_EQ(badSince->status, 400);
    EXPECT_TRUE(Json::parse(badSince->body).contains("error"));
}

TEST_F(WebServerTest, PageAndScriptsComeWithAPolicyAgainstInlineScript) {
    Serve();
    auto client = Client();
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "no inline script";
    const std::string csp = page->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    auto js = client.Get("/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(js->body.find("innerHTML"), std::string::npos) << "device text goes in as text only";
}

TEST_F(WebServerTest, HealthzAnswers) {
    Serve();
    auto r = Client().Get("/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

class WebServerTokenTest : public WebServerTest {
protected:
    void SetUp() override {
        ServerConfig c;
        c.token = kToken;
        Serve(c);
    }
};

TEST_F(WebServerTokenTest, MissingOrWrongTokenGets401WithoutDetail) {
    auto client = Client();
    for (const char* path : {"/api/v1/status", "/api/v1/runs", "/metrics", "/healthz", "/app.js"}) {
        auto none = client.Get(path);
        ASSERT_TRUE(none) << path;
        EXPECT_EQ(none->status, 401) << path;
        auto wrong = client.Get(path, {{"Authorization", "Bearer 0123456789abcdef-secreT"}});
        ASSERT_TRUE(wrong) << path;
        EXPECT_EQ(wrong->status, 401) << path;
        EXPECT_EQ(wrong->body, none->body) << "nothing tells a wrong token from a missing one";
    }
    auto cookie = client.Get("/api/v1/status", {{"Cookie", "vantrel_token=nope-nope-nope-nope"}});
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->status, 401);
}

TEST_F(WebServerTokenTest, BearerTokenOpensTheApi) {
    auto r = Client().Get("/api/v1/status", {{"Authorization", std::string("Bearer ") + kToken}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(WebServerTokenTest, LoginFormSetsAStrictHttpOnlyCookieThatOpensThePage) {
    auto client = Client();
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 401);
    EXPECT_NE(page->body.find("action=\"/login\""), std::string::npos) << "the page asks for the token";

    auto wrong = client.Post("/login", "token=0123456789abcdef-wrong", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    auto login = client.Post("/login", std::string("token=") + kToken, "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    const std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    const std::string pair = cookie.substr(0, cookie.find(';'));
    auto opened = client.Get("/", {{"Cookie", pair}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
}

// Reads an event stream until `want` holds for what was read, or the limit.
std::string ReadEvents(Raw& raw, milliseconds limit, const std::function<bool(const std::string&)>& want) {
    std::string out;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !want(out)) {
        bool closed = false;
        out += raw.ReadUntilClosed(milliseconds(50), &closed);
        if (closed)
            break;
    }
    return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(WebServerTest, EventStreamStartsWithTheStateAndReplaysRunsAfterAReconnect) {
    board_.Publish(FourSlots());
    Serve();
    {
        Raw first(server_->Port());
        ASSERT_TRUE(first.Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string opening = ReadEvents(first, milliseconds(5000), [](const std::string& t) {
            return t.find("event: state") != std::string::npos;
        });
        EXPECT_NE(opening.find("text/event-stream"), std::string::npos);
        EXPECT_NE(opening.find("\"key\":\"B2\""), std::string::npos);
        board_.AddRun(LogLine(1, "A1", "success"), "A1", "success", 12);
        const std::string run = ReadEvents(first, milliseconds(5000), [](const std::string& t) {
            return t.find("event: run\nid: 1\n") != std::string::npos;
        });
        EXPECT_NE(run.find("event: run\nid: 1\n"), std::string::npos) << run;
    }
    // The link is down while two more runs end and a slot changes.
    board_.AddRun(LogLine(2, "A2", "success"), "A2", "success", 12);
    board_.AddRun(LogLine(3, "B1", "reply-timeout"), "B1", "reply-timeout", 31);
    StationState changed = FourSlots();
    changed.slots[2].state = "failed";
    changed.slots[2].result = "reply-timeout";
    board_.Publish(changed);

    Raw again(server_->Port());
    ASSERT_TRUE(again.Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\nLast-Event-ID: 1\r\n\r\n"));
    const std::string replay = ReadEvents(
        again, milliseconds(5000), [](const std::string& t) { return t.find("event: state") != std::string::npos; });
    EXPECT_EQ(replay.find("id: 1\n"), std::string::npos) << "run 1 was seen before";
    EXPECT_NE(replay.find("id: 2\n"), std::string::npos) << replay;
    EXPECT_NE(replay.find("id: 3\n"), std::string::npos) << replay;
    EXPECT_LT(replay.find("id: 3\n"), replay.find("event: state")) << "the runs, then the state";
    EXPECT_NE(replay.find("\"result\":\"reply-timeout\",\"elapsed_s\""), std::string::npos) << "the true state";
}

// Times move without a new board version (a running slot's elapsed
// seconds, the uptime): a page that connects later sees them as they are
// now, not as an earlier page was sent them.
TEST_F(WebServerTest, APageThatConnectsLaterGetsTheTimesAsTheyAreNow) {
    StationState s = FourSlots();
    s.uptimeSeconds = 10;
    s.slots[0].state = "running";
    s.slots[0].elapsedSeconds = 3;
    board_.Publish(s);
    Serve();
    const auto opening = [&](Raw& raw) {
        EXPECT_TRUE(raw.Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
        return ReadEvents(raw, milliseconds(5000), [](const std::string& t) {
            return t.find("event: state") != std::string::npos &&
                   t.find("\n\n", t.find("event: state")) != std::string::npos;
        });
    };
    Raw first(server_->Port());
    const std::string before = opening(first);
    EXPECT_NE(before.find("\"uptime_s\":10"), std::string::npos) << before;
    EXPECT_NE(before.find("\"elapsed_s\":3"), std::string::npos) << before;

    s.uptimeSeconds = 47;
    s.slots[0].elapsedSeconds = 40;
    board_.Publish(s);
    // Longer than a state message is shared between pages woken together.
    std::this_thread::sleep_for(milliseconds(250));
    Raw second(server_->Port());
    const std::string after = opening(second);
    EXPECT_NE(after.find("\"uptime_s\":47"), std::string::npos) << after;
    EXPECT_NE(after.find("\"elapsed_s\":40"), std::string::npos) << after;
}

TEST_F(WebServerTest, EventStreamSendsAtMostTenUpdatesASecond) {
    board_.Publish(FourSlots());
    Serve();
    Raw raw(server_->Port());
    ASSERT_TRUE(raw.Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
    ReadEvents(raw, milliseconds(5000),
               [](const std::string& t) { return t.find("event: state") != std::string::npos; });
    // 200 changes over one second, every 5 ms.
    std::string seen;
    const auto start = Clock::now();
    // Reads until the last change has arrived (bounded), however long the
    // writer takes on a loaded machine.
    std::thread reader([&] {
        seen = ReadEvents(raw, milliseconds(8000),
                          [](const std::string& t) { return t.find("\"position\":199") != std::string::npos; });
    });
    for (int k = 0; k < 200; ++k) {
        StationState s = FourSlots();
        s.slots[0].state = "running";
        s.slots[0].position = k;
        board_.Publish(s);
        std::this_thread::sleep_for(milliseconds(5));
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t updates = Count(seen, "event: state");
    EXPECT_GE(updates, 3u) << "updates keep coming";
    EXPECT_LE(updates, static_cast<std::size_t>(10 * seconds) + 1) << updates << " in " << seconds << " s";
    EXPECT_NE(seen.find("\"position\":199"), std::string::npos) << "the last change arrives";
}

TEST_F(WebServerTest, OversizedHeaderIsCutOff) {
    Serve();
    Raw raw(server_->Port());
    raw.Send("GET /api/v1/status HTTP/1.1\r\nHost: x\r\nX-Big: ");
    for (int k = 0; k < 64 && raw.Send(std::string(1024, 'a')); ++k) {
    }
    bool closed = false;
    const std::string answer = raw.ReadUntilClosed(milliseconds(5000), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_GE(server_->GetStats().cut, 1u);
}

TEST_F(WebServerTest, EndlessHeaderLinesAreCutOff) {
    Serve();
    Raw raw(server_->Port());
    raw.Send("GET /api/v1/status HTTP/1.1\r\nHost: x\r\n");
    for (int k = 0; k < 1000 && raw.Send("X-N: 1\r\n"); ++k) {
    }
    bool closed = false;
    const std::string answer = raw.ReadUntilClosed(milliseconds(5000), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
}

TEST_F(WebServerTest, EndlessBodyIsCutOff) {
    Serve();
    Raw raw(server_->Port());
    ASSERT_TRUE(
        raw.Send("POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\n\r\n"));
    const std::string chunk = "400\r\n" + std::string(1024, 'a') + "\r\n";
    const auto end = Clock::now() + milliseconds(10000);
    bool stillAccepted = true;
    std::size_t sent = 0;
    while (Clock::now() < end && stillAccepted && sent < (64u << 20)) {
        stillAccepted = raw.Send(chunk);
        if (stillAccepted)
            sent += chunk.size();
        else {
            bool closed = false;
            raw.ReadUntilClosed(milliseconds(200), &closed);
            stillAccepted = !closed;
            if (stillAccepted)
                std::this_thread::sleep_for(milliseconds(5));
        }
    }
    EXPECT_FALSE(stillAccepted) << "the server took " << sent << " bytes and kept the connection";
    EXPECT_LT(sent, 8u << 20) << "it stopped reading long before";
}

TEST_F(WebServerTest, StalledClientIsCutOffAtTheRequestDeadline) {
    ServerConfig c;
    c.requestDeadline = milliseconds(400);
    c.readTimeout = milliseconds(300);
    Serve(c);
    Raw raw(server_->Port());
    ASSERT_TRUE(raw.Send("GET /api/v1/status HTTP/1.1\r\n"));
    // A byte every 100 ms keeps every single wait short, but not the request.
    const auto start = Clock::now();
    bool closed = false;
    for (int k = 0; k < 40 && !closed; ++k) {
        raw.Send("X");
        raw.ReadUntilClosed(milliseconds(100), &closed);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, milliseconds(2500));
}

TEST_F(WebServerTest, ConnectionsPastTheLimitAreRefused) {
    ServerConfig c;
    c.maxConnections = 4;
    Serve(c);
    std::vector<std::unique_ptr<Raw>> held;
    for (int k = 0; k < 4; ++k) {
        held.push_back(std::make_unique<Raw>(server_->Port()));
        held.back()->Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // The four streams are being served once each has its first message.
    for (auto& r : held) {
        ReadEvents(*r, milliseconds(5000),
                   [](const std::string& t) { return t.find("event: state") != std::string::npos; });
    }
    Raw fifth(server_->Port());
    bool closed = false;
    const std::string answer = fifth.ReadUntilClosed(milliseconds(5000), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_GE(server_->GetStats().refused, 1u);
}

TEST_F(WebServerTest, FiftyStalledClientsDoNotDelayPublishOrAddRun) {
    // The whole loop's time, and the 99th percentile of one call (a single
    // call may lose the processor to anything on a shared machine).
    const auto timeLoop = [&](int passes) {
        std::vector<Clock::duration> calls;
        const auto start = Clock::now();
        for (int k = 0; k < passes; ++k) {
            StationState s = FourSlots();
            s.slots[k % 4].state = "running";
            s.slots[k % 4].position = k;
            const auto t = Clock::now();
            board_.Publish(s);
            if (k % 10 == 0)
                board_.AddRun(LogLine(k, "A1", "success"), "A1", "success", 12);
            calls.push_back(Clock::now() - t);
        }
        std::sort(calls.begin(), calls.end());
        return std::make_pair(Clock::now() - start, calls[calls.size() * 99 / 100]);
    };
    Serve();
    const auto [alone, aloneWorst] = timeLoop(2000);

    // 25 that stop in the middle of a request head, and 25 event streams
    // that never read a byte of what they are sent.
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int k = 0; k < 50; ++k) {
        stalled.push_back(std::make_unique<Raw>(server_->Port()));
        ASSERT_TRUE(stalled.back()->connected());
        stalled.back()->Send(k % 2 ? "GET /api/v1/status HTTP/1.1\r\nHo"
                                   : "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(milliseconds(200));
    const auto [loaded, loadedWorst] = timeLoop(2000);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    RecordProperty("publish_loop_alone_ms", std::to_string(ms(alone)));
    RecordProperty("publish_loop_with_50_stalled_ms", std::to_string(ms(loaded)));
    std::printf("2000 Publish (+200 AddRun): %.1f ms alone, %.1f ms with 50 stalled clients; p99 call %.3f / %.3f ms\n",
                ms(alone), ms(loaded), ms(aloneWorst), ms(loadedWorst));
    EXPECT_LT(loadedWorst, milliseconds(5)) << "no call waits for a client";
    EXPECT_LT(ms(loaded), 5 * ms(alone) + 200) << "the loop is not slowed beyond the machine's noise";

    // And the server still answers a well-behaved client.
    auto r = Client().Get("/api/v1/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(WebServerTest, StopEndsStalledConnectionsPromptly) {
    Serve();
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int k = 0; k < 10; ++k) {
        stalled.push_back(std::make_unique<Raw>(server_->Port()));
        stalled.back()->Send(k % 2 ? "GET / HTTP/1.1\r\n" : "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(milliseconds(200));
    const auto start = Clock::now();
    server_->Stop();
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

}  // namespace
}  // namespace station::web
