// The run's records: the journal line, reading the journal back from its
// end, the transcript's text, and secrets masked in both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/Journal.h"
#include "records/Transcript.h"
#include "support/TempDir.h"

namespace vornix {
namespace {

using nlohmann::json;

RunRecord::Data macAndBootRun() {
    RunRecord::Data data;
    data.runId = "run-1";
    data.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765190400123));
    data.ended = data.started + std::chrono::seconds(42);
    data.router = "192.168.1.1";
    data.log = {"Found 192.168.1.1", "wget ftp://station:ftp-secret@10.0.0.2/u-boot.bin\r\n", "BUILD_VERSION = 0.9 != 1.2"};
    data.startMacBefore = "00:11:22:00:00:10";
    data.startMacAfter = "00:11:22:00:00:12";
    data.macs = {{"ethaddr", "00:11:22:00:00:10", "00:11:22:00:00:10"}, {"wan", "00:11:22:00:00:11", "00:11:22:00:00:11"}};
    data.environment = {{"ProductID", "VX\xE9"}};
    data.bootExpected = "1.2";
    data.bootFound = "0.9";
    data.failure[1] = "BUILD_VERSION = 0.9 != 1.2";
    return data;
}

TEST(Journal, ARecordSaysWhatTheRunDidWithoutItsSecrets) {
    RunOutcome outcome;
    outcome.routerFound = true;
    outcome.stages[0] = StageResult::Succeeded;
    outcome.stages[1] = StageResult::Failed;
    outcome.stageMs[0] = 5100;
    Secrets secrets;
    secrets.add("ftp-secret");
    const std::string line =
        journal::recordLine(macAndBootRun(), outcome, {"station-7", "vornix 1.0.0"}, "transcripts/x.log", secrets);
    ASSERT_EQ(line.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(line.find("ftp-secret"), std::string::npos) << line;
    const json record = json::parse(line);
    EXPECT_EQ(record["format"], 1);
    EXPECT_EQ(record["started"], "2025-12-08T10:40:00.123Z");
    EXPECT_EQ(record["ended"], "2025-12-08T10:40:42.123Z");
    EXPECT_EQ(record["station"], "station-7");
    EXPECT_EQ(record["program"], "vornix 1.0.0");
    EXPECT_EQ(record["router"], "192.168.1.1");
    EXPECT_EQ(record["result"], "failed");
    EXPECT_EQ(record["ticked"], json::array({"mac", "boot"}));
    EXPECT_EQ(record["stages"]["mac"]["result"], "succeeded");
    EXPECT_EQ(record["stages"]["mac"]["ms"], 5100);
    EXPECT_EQ(record["stages"]["boot"]["failure"], "BUILD_VERSION = 0.9 != 1.2");
    EXPECT_EQ(record["mac"]["startMacAfter"], "00:11:22:00:00:12");
    EXPECT_EQ(record["mac"]["addresses"][1]["readBack"], "00:11:22:00:00:11");
    EXPECT_EQ(record["mac"]["environment"][0]["value"], "VX\xC3\xA9") << "8-bit text kept as UTF-8";
    EXPECT_EQ(record["boot"]["found"], "0.9");
    EXPECT_FALSE(record.contains("firmware"));
    EXPECT_EQ(record["log"][1], "wget ftp://station:***@10.0.0.2/u-boot.bin\r\n");
    EXPECT_EQ(record["transcript"], "transcripts/x.log");
}

TEST(Journal, TimesAreUtcCalendarText) {
    const struct {
        long long ms;
        const char* text;
    } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
                 {951782400999, "2000-02-29T00:00:00.999Z"},
                 {4107542399000, "2100-02-28T23:59:59.000Z"},
                 {4107542400000, "2100-03-01T00:00:00.000Z"}};
    for (const auto& c : cases)
        EXPECT_EQ(journal::utcText(std::chrono::system_clock::time_point(std::chrono::milliseconds(c.ms))), c.text);
}

// The journal is read from its end: only the records asked for are parsed,
// a torn last line (a process killed while writing) is skipped.
TEST(Journal, TheLastRecordsReadFromTheEnd) {
    test::TempDir dir;
    auto records = [&](const std::string& bytes, std::size_t count) {
        const std::string path = dir.write("journal.jsonl", bytes);
        std::vector<std::string> found;
        std::string why;
        EXPECT_TRUE(journal::lastRecords(path, count, found, why)) << why;
        return found;
    };
    std::vector<std::string> none;
    std::string why;
    EXPECT_TRUE(journal::lastRecords(dir.file("missing.jsonl"), 20, none, why));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(records("", 20).empty());
    EXPECT_EQ(records("{\"n\":1}\n{\"n\":2}\n{\"n\":3,\"torn", 5), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    EXPECT_EQ(records("{\"n\":1}\n{\"n\":2,\"torn\n{\"n\":3}\n", 5), (std::vector<std::string>{"{\"n\":1}", "{\"n\":3}"}))
        << "a torn line followed by the next append, which starts a fresh line";

    std::string many;
    for (int i = 0; i < 20000; ++i) many += "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 300, 'x') + "\"}\n";
    const std::vector<std::string> last = records(many, 3);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(json::parse(last[0])["n"], 19997);
    EXPECT_EQ(json::parse(last[2])["n"], 19999);

    const std::string huge = "{\"log\":\"" + std::string(200000, 'y') + "\"}";
    EXPECT_EQ(records("{\"n\":0}\n" + huge + "\n{\"n\":2}\n", 2), (std::vector<std::string>{huge, "{\"n\":2}"}))
        << "a record longer than a block of the read";
}

TEST(Transcript, BothWaysEveryByteEscapedSecretsMasked) {
    Transcript transcript(Transcript::Clock::now());
    transcript.opened(7, "127.0.0.1", 23, true);
    transcript.sent(7, "station\r\n", 9);
    transcript.received(7, "router login: station\r\nPass", 27);
    transcript.received(7, "word: ", 6);
    transcript.sent(7, "s3cret\r\n", 8);
    transcript.received(7, "s3", 2);  // an echo of the password, split between two receives
    transcript.received(7, "cret\r\n\x1b[0m# ", 12);
    transcript.opened(9, "127.0.0.1", 23, false);
    transcript.closed(7);
    Secrets secrets;
    secrets.add("s3cret");
    std::string text = transcript.text(secrets);
    // Without the times, which vary.
    std::string lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        lines += line.substr(line.find("] ") + 2) + "\n";
        at = end + 1;
    }
    EXPECT_EQ(lines,
              "#1 connected to 127.0.0.1:23\n"
              "#1 -> station\\r\\n\n"
              "#1 <- router login: station\\r\\n\n"
              "#1 <- Pas\n"  // the "s" might have begun the password: it waits for the next receive
              "#1 <- sword: \n"
              "#1 -> ***\\r\\n\n"
              "#1 <- ***\\r\\n\n"  // the split echo: held back whole, masked once
              "#1 <- \\x1B[0m# \n"
              "#2 could not connect to 127.0.0.1:23\n"
              "#1 closed\n");

    Transcript full(Transcript::Clock::now(), 10);
    full.received(1, "0123456789abc", 13);
    full.received(1, "more", 4);
    text = full.text(Secrets());
    EXPECT_NE(text.find("<- 0123456789\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ transcript full: 7 more bytes were not recorded ]"), std::string::npos) << text;
}

}  // namespace
}  // namespace vornix
