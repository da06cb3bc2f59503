// vantrel-station's page, API and limits with the real station, end to end:
// terminals plugged into a umockdev testbed (the fixture of line_test.cpp),
// the station serving --http on loopback, and what a browser, a factory
// system and a hostile client see. The page and the API are checked from
// outside by tests/station/web/station_check.py (headless Chromium over the
// DevTools pipe, urllib, promtool), which says "plug" when it is watching;
// the limits and the stalled clients are raw sockets here. Real time
// throughout; every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/fakes/umockdev.h"
#include "tests/station/fixture.h"
#include "tests/station/web/raw_client.h"

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Four records: a run takes about two seconds (the waits after open and close).
constexpr const char* kScript = "open\nsend1 2048\nsend2 2048\nclose\n";
// A run that spends several seconds in a delay, with the port open.
constexpr const char* kSlowScript = "open\nsend1 1024\ndelay 4\nsend2 1024\nclose\n";
// The testbed's first four USB devices are 1-1 to 1-4, in plug order.
constexpr const char* kSlotMap = "1-1 A1\n1-2 A2\n1-3 B1\n1-4 B2\n";
constexpr const char* kHostile = "<img src=x onerror=\"window.__pwned=1;document.title='PWNED'\">";
constexpr const char* kToken = "line7-0123456789abcdef";

// One request on a fresh connection; the whole answer.
std::string Ask(unsigned port, const std::string& request) {
    Raw raw(port);
    if (!raw.connected() || !raw.Send(request))
        return "";
    bool closed = false;
    return raw.ReadUntilClosed(5s, &closed);
}

std::string Get(unsigned port, const std::string& path, const std::string& headers = "") {
    return Ask(port, "GET " + path + " HTTP/1.1\r\nHost: station\r\nConnection: close\r\n" + headers + "\r\n");
}

std::string Body(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

class StationWebTest : public StationE2ETest {
protected:
    // The station on a free loopback port.
    void StartServing(std::vector<std::string> args) {
        port_ = FreePort();
        ASSERT_NE(port_, 0u);
        args.push_back("--http");
        args.push_back("127.0.0.1:" + std::to_string(port_));
        StartStation(args);
    }

    // Waits (bounded) until the station answers /healthz.
    bool WaitUntilServing(const std::string& headers = "") {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && station_->Running()) {
            if (Get(port_, "/healthz", headers).rfind("HTTP/1.1 200", 0) == 0)
                return true;
            station_->Pump(50ms);
        }
        return false;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // station_check.py PART against the running station: when it says
    // "plug", A1, A2 (with the hostile serial), B1 (mute: no reply to the
    // first send) and B2 are plugged in. Its output goes to the test's.
    void RunCheck(const std::string& part, const std::vector<std::string>& extra) {
        // Outside umockdev's preload, which has no business in a browser.
        std::vector<std::string> argv = {"/usr/bin/env", "-u",    "LD_PRELOAD", VANTREL_PYTHON, VANTREL_STATION_CHECK,
                                         part,           "--url", Url(),        "--log",        log_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        tools::process::Options options;
        options.error_output = tools::process::Options::ErrorOutput::Merge;
        tools::process::Child check(argv, options);
        const auto plug = check.ReadLineStartingWith("plug", 60s);
        if (plug) {
            Plug("ttyACM1", "WEB-A1");
            Plug("ttyACM2", kHostile);
            Plug("ttyACM3", "WEB-B1", {"1:noreply"});
            Plug("ttyACM4", "WEB-B2");
        }
        // The station's own lines are read meanwhile, for the failure message.
        const auto deadline = Clock::now() + 150s;
        while (check.Running() && Clock::now() < deadline) {
            check.Pump(50ms);
            if (station_->Running())
                station_->Pump(0ms);
        }
        const auto end = check.Wait(1s);
        std::string output = check.text(tools::process::Stream::Out);
        if (end.code != 0)
            output += "\n== the station's output:\n" + station_->text(tools::process::Stream::Out) +
                      station_->text(tools::process::Stream::Err);
        std::printf("%s", output.c_str());
        if (end.code == 77)
            GTEST_SKIP() << output;  // no Chromium or no promtool here
        ASSERT_TRUE(plug) << "the check never got ready:\n" << output;
        ASSERT_FALSE(end.timed_out) << output;
        EXPECT_EQ(end.code, 0) << output;
        EXPECT_NE(output.find(" passed, 0 failed"), std::string::npos) << output;
    }

    unsigned port_ = 0;
};

TEST_F(StationWebTest, ThePageShowsEachSlotGreenOrRedInWordsAndRunsNoDeviceString) {
    UseScript(kScript);
    tools::testing::WriteText(dir_.path("slots"), kSlotMap);
    StartServing({"--slots", dir_.path("slots")});
    RunCheck("page", {"--chromium", VANTREL_CHROMIUM, "--hostile", kHostile, "--screenshot",
                      VANTREL_ARTIFACTS "/station-page-real.png"});
    station_->Signal(SIGINT);
    EXPECT_EQ(FinishStation(20s), 130);
    ASSERT_EQ(LogLines().size(), 4u);
}

TEST_F(StationWebTest, TheRunsAndMetricsAgreeWithTheLogAndTheStreamSurvivesAReconnect) {
    UseScript(kScript);
    tools::testing::WriteText(dir_.path("slots"), kSlotMap);
    StartServing({"--slots", dir_.path("slots")});
    RunCheck("api", {"--promtool", VANTREL_PROMTOOL});
    station_->Signal(SIGINT);
    EXPECT_EQ(FinishStation(20s), 130);
    const auto log = LogLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return JsonField(l, "result") == "\"success\""; }),
              3);
}

TEST_F(StationWebTest, AnOpenAddressWithoutATokenIsRefusedAtStartAndNothingRuns) {
    UseScript(kScript);
    Plug("ttyACM1", "OPEN-1");
    StartStation({"--http", "0.0.0.0:" + std::to_string(FreePort())});
    EXPECT_EQ(FinishStation(10s), 2);
    const std::string err = station_->text(tools::process::Stream::Err);
    EXPECT_NE(err.find("--http-token"), std::string::npos) << err;
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(terminals_.at("ttyACM1").sim->SawHostOpen());
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(StationWebTest, WithATokenOnlyItOpensTheApiAndOversizedRequestsAreCutOffWhileARunGoesOn) {
    UseScript(kSlowScript);
    const std::string token = dir_.path("token");
    tools::testing::WriteText(token, std::string(kToken) + "\n");
    ASSERT_EQ(::chmod(token.c_str(), 0600), 0);
    port_ = FreePort();
    StartStation({"--http", "0.0.0.0:" + std::to_string(port_), "--http-token", token});
    const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
    ASSERT_TRUE(WaitUntilServing(bearer)) << station_->text(tools::process::Stream::Err);
    Plug("ttyACM1", "TOK-1");
    ASSERT_TRUE(WaitForLine("start: ttyACM1", 10s));

    for (const std::string& wrong :
         {std::string(), std::string("Authorization: Bearer line7-0123456789abcdeF\r\n"),
          std::string("Authorization: Bearer ") + kToken + "x\r\n", std::string("Cookie: vantrel_token=nope\r\n")}) {
        const std::string answer = Get(port_, "/api/v1/status", wrong);
        EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << wrong << answer;
        EXPECT_EQ(Body(answer), "{\"error\":\"unauthorized\"}") << "no detail: " << answer;
    }
    EXPECT_EQ(Get(port_, "/metrics").rfind("HTTP/1.1 401", 0), 0u);
    const std::string status = Get(port_, "/api/v1/status", bearer);
    EXPECT_EQ(status.rfind("HTTP/1.1 200", 0), 0u) << status;
    EXPECT_NE(status.find("\"serial\":\"TOK-1\""), std::string::npos) << status;

    {  // A header of 64 KiB: answered 400 and closed long before it ends.
        Raw raw(port_);
        raw.Send("GET /api/v1/status HTTP/1.1\r\nHost: x\r\n" + bearer + "X-Big: ");
        std::size_t sent = 0;
        for (int k = 0; k < 64 && raw.Send(std::string(1024, 'a')); ++k)
            sent += 1024;
        bool closed = false;
        const std::string answer = raw.ReadUntilClosed(5s, &closed);
        EXPECT_TRUE(closed) << "sent " << sent;
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    }
    {  // A body without end: the connection is cut before 8 MiB.
        Raw raw(port_);
        ASSERT_TRUE(
            raw.Send("POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\n\r\n"));
        const std::string chunk = "400\r\n" + std::string(1024, 'a') + "\r\n";
        const auto end = Clock::now() + 10s;
        bool open = true;
        std::size_t sent = 0;
        while (Clock::now() < end && open && sent < (64u << 20)) {
            if (raw.Send(chunk)) {
                sent += chunk.size();
                continue;
            }
            bool closed = false;
            raw.ReadUntilClosed(200ms, &closed);
            open = !closed;
        }
        EXPECT_FALSE(open) << "the station took " << sent << " bytes and kept the connection";
        EXPECT_LT(sent, 8u << 20);
    }

    // The run went on through all of it.
    const auto end = WaitForLine("end: ttyACM1", 20s);
    ASSERT_TRUE(end);
    EXPECT_NE(end->find("end: ttyACM1 success exit=0"), std::string::npos) << *end;
    EXPECT_EQ(Get(port_, "/healthz", bearer).rfind("HTTP/1.1 200", 0), 0u);
    station_->Signal(SIGINT);
    EXPECT_EQ(FinishStation(20s), 130);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(JsonField(LogLines()[0], "result"), "\"success\"");
}

TEST_F(StationWebTest, FiftyStalledConnectionsDoNotDelayARun) {
    UseScript(kScript);
    // The same run twice, alone and then with fifty clients that stopped:
    // half in the middle of a request head, half on the event stream with a
    // tiny window and never reading.
    const auto runOnce = [&](const std::string& name, int stalledCount) -> double {
        readLines_ = 0;
        StartServing({"--count", "1"});
        if (!WaitUntilServing()) {
            ADD_FAILURE() << "the station does not serve: " << station_->text(tools::process::Stream::Err);
            return -1;
        }
        std::vector<std::unique_ptr<Raw>> stalled;
        for (int k = 0; k < stalledCount; ++k) {
            stalled.push_back(std::make_unique<Raw>(port_, 2048));
            EXPECT_TRUE(stalled.back()->connected());
            stalled.back()->Send(k % 2 ? "GET /api/v1/status HTTP/1.1\r\nHo"
                                       : "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        if (stalledCount > 0) {
            // Taken in by the server (not queued behind the others): it still answers.
            EXPECT_EQ(Get(port_, "/healthz").rfind("HTTP/1.1 200", 0), 0u);
        }
        Plug(name, name == "ttyACM1" ? "ALONE-1" : "STALLED-1");
        const auto ended = FinishStation(30s);
        EXPECT_EQ(ended, 0) << "the station ends with the clients still stalled";
        const auto log = LogLines();
        if (log.empty())
            return -1;
        EXPECT_EQ(JsonField(log.back(), "result"), "\"success\"");
        return std::atof(JsonField(log.back(), "duration_s").c_str());
    };
    const double alone = runOnce("ttyACM1", 0);
    Unplug("ttyACM1");  // or the second station would upgrade it again
    const double withStalled = runOnce("ttyACM2", 50);
    ASSERT_GT(alone, 0);
    ASSERT_GT(withStalled, 0);
    std::printf("run alone %.3f s, with 50 stalled connections %.3f s (%.2fx)\n", alone, withStalled,
                withStalled / alone);
    RecordProperty("alone_ms", static_cast<int>(alone * 1000));
    RecordProperty("stalled_ms", static_cast<int>(withStalled * 1000));
    // Generous: the machine is shared, and a run is two seconds of fixed waits.
    EXPECT_LE(withStalled, alone * 1.5 + 1.0);
}

}  // namespace
}  // namespace station::testing

int main(int argc, char** argv) {
    if (const int failed = vantrel::testing::EnterUmockdev(argc, argv); failed >= 0)
        return failed;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
