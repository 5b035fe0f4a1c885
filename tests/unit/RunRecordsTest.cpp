// The run's records: the journal line, reading the journal back from its
// end, the transcript's text, and secrets masked in both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/JournalingConsole.h"
#include "link/WireTap.h"
#include "platform/CurrentDirectory.h"
#include "platform/FileRecords.h"
#include "records/Journal.h"
#include "records/RunRecords.h"
#include "records/Transcript.h"
#include "support/RecordingConsole.h"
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

// A transcript written as it goes, one write at a time.
struct Written {
    std::string text;
    Transcript::Sink sink() {
        return [this](const std::string& lines) { text += lines; };
    }
};

Secrets secretsOf(const std::string& secret) {
    Secrets secrets;
    secrets.add(secret);
    return secrets;
}

// No two bytes of the secret next to each other: no part of it that tells anything.
::testing::AssertionResult noPartOf(const std::string& secret, const std::string& text) {
    for (std::size_t i = 0; i + 2 <= secret.size(); ++i)
        if (text.find(secret.substr(i, 2)) != std::string::npos)
            return ::testing::AssertionFailure() << "\"" << secret.substr(i, 2) << "\" is in: " << text;
    return ::testing::AssertionSuccess();
}

// What the transcript's lines of one way of a connection say, unescaped.
std::string streamOf(const std::string& text, const std::string& arrow, int connection = 1) {
    std::string bytes;
    const std::string head = "] #" + std::to_string(connection) + " " + arrow + " ";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t found = line.find(head);
        if (found != std::string::npos) bytes += unescapeTranscript(line.substr(found + head.size()));
    }
    return bytes;
}

// However the router's answer is cut into receives, no part of the password
// is ever written, and the stream reads back as the masked whole.
TEST(Transcript, ASecretSplitBetweenReceivesNeverReachesTheDisk) {
    const std::string secret = "Zq9#xK!", answer = "login: station\r\nPassword: Zq9#xK!\r\n# ";
    std::vector<std::vector<std::size_t>> cuts;
    for (std::size_t at = 1; at < answer.size(); ++at) cuts.push_back({at});
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < answer.size(); ++at) everyByte.push_back(at);
    cuts.push_back(everyByte);
    for (const auto& cut : cuts) {
        Written written;
        Transcript transcript(Transcript::Clock::now(), secretsOf(secret), written.sink());
        std::size_t from = 0;
        for (std::size_t i = 0; i <= cut.size(); ++i) {
            const std::size_t to = i < cut.size() ? cut[i] : answer.size();
            transcript.received(7, answer.data() + from, to - from);
            from = to;
            ASSERT_TRUE(noPartOf(secret, written.text)) << "cut at " << cut[0];
        }
        transcript.closed(7);
        EXPECT_EQ(streamOf(written.text, "<-"), "login: station\r\nPassword: ***\r\n# ") << "cut at " << cut[0];
    }
}

// A flood cut at the cap anywhere in a secret: the secret is masked whole
// (what came after the cap tells it was one); the count of bytes dropped is
// exact.
TEST(Transcript, TheCapNeverKeepsPartOfASecret) {
    const std::string secret = "Zq9#xK!", flood = "abc Zq9#xK! def";
    for (std::size_t cap = 4; cap <= 11; ++cap) {
        for (const bool oneReceive : {true, false}) {
            Written written;
            Transcript transcript(Transcript::Clock::now(), secretsOf(secret), written.sink(), cap);
            if (oneReceive) {
                transcript.received(1, flood.data(), flood.size());
            } else {
                transcript.received(1, flood.data(), cap);  // the cap falls between two receives
                transcript.received(1, flood.data() + cap, flood.size() - cap);
            }
            transcript.finish();
            EXPECT_TRUE(noPartOf(secret, written.text)) << "cap " << cap;
            EXPECT_EQ(streamOf(written.text, "<-"), cap == 4 ? "abc " : "abc ***") << "cap " << cap;
            EXPECT_NE(written.text.find("[ transcript full: " + std::to_string(flood.size() - cap) + " more bytes"),
                      std::string::npos)
                << written.text;
        }
    }
}

// A stream that ends inside a secret (closed, or the transcript finished
// with it open) and a note cut inside one: none of it is written.
TEST(Transcript, AStreamEndingInsideASecretShowsNoneOfIt) {
    const std::string secret = "Zq9#xK!";
    for (std::size_t length = 1; length < secret.size(); ++length) {
        const std::string start = secret.substr(0, length), answer = "Password: " + start;
        Written written;
        Transcript transcript(Transcript::Clock::now(), secretsOf(secret), written.sink());
        transcript.received(7, answer.data(), answer.size());
        transcript.closed(7);
        transcript.sent(8, start.data(), start.size());  // never closed
        // A log line cut to its length inside the secret; a shorter one ends where it ends.
        const std::string cut = "wget ftp://" + std::string(maxLogLineLength - 11 - 1 - start.size(), 's') + ":" + start;
        transcript.note("log: " + cut);
        transcript.finish();
        EXPECT_EQ(written.text.find(start), std::string::npos) << written.text;
        EXPECT_EQ(streamOf(written.text, "<-"), "Password: ***") << written.text;
        EXPECT_EQ(streamOf(written.text, "->", 2), "***") << written.text;
        EXPECT_NE(written.text.find("s:***\n"), std::string::npos) << written.text;
    }
    // A whole line ends where it ends: its end is no secret's start.
    Written whole;
    Transcript transcript(Transcript::Clock::now(), secretsOf(secret), whole.sink());
    transcript.note("log: Found Zq");
    transcript.finish();
    EXPECT_NE(whole.text.find("] log: Found Zq\n"), std::string::npos) << whole.text;
}

// Record files whose writes can be made to fail.
class FailingFiles : public RecordFiles {
public:
    bool transcriptFails = false, journalFails = false, renameFails = false;

    bool appendLine(const std::string& path, const std::string& line, std::string& why) override {
        if (journalFails) return (why = "disk full", false);
        return real_.appendLine(path, line, why);
    }
    bool writeNew(const std::string& directory, const std::string& name, const std::string& bytes,
                  std::string& why) override {
        return real_.writeNew(directory, name, bytes, why);
    }
    std::unique_ptr<HeldFile> create(const std::string& directory, const std::string& name, const std::string& heading,
                                     std::string& why) override {
        auto file = real_.create(directory, name, heading, why);
        if (!file || !(transcriptFails || renameFails)) return file;
        // Made, then its writes or its renaming fail.
        return std::make_unique<Failing>(std::move(file), transcriptFails, renameFails);
    }
    std::vector<std::string> names(const std::string& directory, const std::string& suffix) override {
        return real_.names(directory, suffix);
    }
    std::unique_ptr<HeldFile> claim(const std::string& directory, const std::string& name) override {
        return real_.claim(directory, name);
    }

private:
    struct Failing : HeldFile {
        Failing(std::unique_ptr<HeldFile> file, bool appendFails, bool renameFails)
            : file(std::move(file)), appendFails(appendFails), renameFails(renameFails) {}
        bool append(const std::string& bytes, std::string& why) override {
            return appendFails ? (why = "disk full", false) : file->append(bytes, why);
        }
        bool sync(std::string& why) override { return file->sync(why); }
        bool read(std::string& bytes, std::string& why) override { return file->read(bytes, why); }
        bool rename(const std::string& name, std::string& why) override {
            return renameFails ? (why = "access denied", false) : file->rename(name, why);
        }
        bool remove(std::string& why) override { return file->remove(why); }
        std::unique_ptr<HeldFile> file;
        bool appendFails, renameFails;
    };
    platform::FileRecords real_;
};

// The line database's keeper as a list of what it was given.
struct KeptRecords : LineRecordKeeper {
    std::string failure;
    std::vector<std::string> kept, released;
    std::string keep(const std::string&, const std::string& record) override {
        kept.push_back(record);
        return failure;
    }
    std::string spentFirst;  // what the database would say it spent
    int spentCount = 0;
    std::string release(const std::string& runId, std::string& first, int& count) override {
        released.push_back(runId);
        first = spentFirst;
        count = spentCount;
        return "";
    }
};

// A station directory and the records of its runs, as Station wires them.
struct StationRecords {
    std::string directory;
    test::RecordingConsole screen;
    JournalingConsole console{screen, 0};
    RunRecords records;
    StationRecords(RecordFiles& files, std::string station)
        : directory(std::move(station)),
          records(files, directory, platform::pathSeparator(), {"st-1", "vornix test"}, console) {
        std::filesystem::create_directories(directory);
    }

    std::shared_ptr<RunRecord> begin(const std::string& runId) {
        RunRecord::Data start;
        start.runId = runId;
        start.started = std::chrono::system_clock::now();
        start.router = "10.0.0.1";
        auto record = records.begin(start, secretsOf("pw-1"));
        console.setRecord(record.get());
        return record;
    }
    std::vector<json> journal() const {
        std::vector<json> lines;
        std::ifstream in(directory + "/" + journal::fileName);
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

// Whatever of its records fails, the run fails, and the record kept says so:
// vornix-cli's exit status and the journal agree.
TEST(RunRecords, TheRecordsResultIsTheRunsWhateverFailed) {
    const struct {
        const char* name;
        bool transcriptFails, keeperFails, journalFails, renameFails;
        const char* logLine;        // its start
        std::size_t kept;           // keeper->keep() calls
        const char* journalResult;  // of the last record; nullptr: no record in the journal
        std::size_t journaled;      // records
    } cases[] = {
        {"all kept", false, false, false, false, nullptr, 1, "succeeded", 1},
        {"transcript", true, false, false, false, "Can't write the run journal: disk full", 1, "failed", 1},
        {"line database", false, true, false, false, "Can't write the run journal to the line database: gone", 1,
         "failed", 1},
        {"journal", false, false, true, false, "Can't write the run journal: disk full", 2, nullptr, 0},
        // Written as succeeded, then corrected.
        {"rename", false, false, false, true, "Can't write the run journal: cannot name the transcript ", 2, "failed",
         2},
    };
    for (const auto& c : cases) {
        FailingFiles files;
        files.transcriptFails = c.transcriptFails;
        files.journalFails = c.journalFails;
        files.renameFails = c.renameFails;
        test::TempDir dir;
        StationRecords station(files, dir.file("station"));
        KeptRecords keeper;
        if (c.keeperFails) keeper.failure = "Can't write the run journal to the line database: gone";
        auto record = station.begin("run-1");
        record->logLine("Found 10.0.0.1");
        wireTap()->sent(1, "pw-1\r\n", 6);
        RunOutcome outcome;
        outcome.routerFound = true;
        station.records.end(outcome, &keeper);

        EXPECT_EQ(outcome.succeeded(), c.logLine == nullptr) << c.name;
        const std::vector<std::string> log = station.screen.log();
        if (c.logLine) {
            EXPECT_EQ(log.back().rfind(c.logLine, 0), 0u) << c.name << ": " << log.back();
        }
        ASSERT_EQ(keeper.kept.size(), c.kept) << c.name;
        // The line's record ends as the run did: a journal that failed after it was kept corrects it.
        if (!c.keeperFails) {
            EXPECT_EQ(json::parse(keeper.kept.back())["result"], c.logLine ? "failed" : "succeeded") << c.name;
        }
        const std::vector<json> journal = station.journal();
        ASSERT_EQ(journal.size(), c.journaled) << c.name;
        if (c.journalResult) {
            EXPECT_EQ(journal.back()["result"], c.journalResult) << c.name;
            if (c.logLine) {
                EXPECT_EQ(journal.back()["log"].back(), log.back()) << c.name << ": the record says why";
            }
        }
    }
}

// A run whose process ends without ending its run (as a kill leaves it):
// its transcript, up to then, and a record "interrupted" at the next start,
// once. While its process lives, no other takes it for a killed one.
TEST(RunRecords, AKilledRunIsRecordedOnceAsInterruptedAndALiveOneNot) {
    platform::FileRecords files;
    test::TempDir dir;
    const std::string directory = dir.file("station");
    std::string name;
    {
        StationRecords live(files, directory);
        auto record = live.begin("run-killed");
        record->logLine("Found 10.0.0.1");
        record->macBlock("00:11:22:00:00:10", "", 2);
        record->blockWriting();
        record->macWritten("ethaddr", "00:11:22:00:00:10");
        record->logLine("wget ftp://station:pw-1@10.0.0.2/u-boot.bin\r\n");
        wireTap()->sent(3, "pw-1\r\n", 6);
        name = files.names(directory + "/transcripts", RunRecords::liveSuffix).at(0);

        StationRecords other(files, directory);
        other.records.recoverInterrupted(Secrets(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(directory + "/" + journal::fileName)) << "a live run is no killed one";
        setWireTap(nullptr);
    }  // gone without its end: its file let go, still ".open"

    const std::string done = name.substr(0, name.size() - 5) + ".log";
    KeptRecords keeper;
    keeper.spentFirst = "00:11:22:00:00:10";  // the database marked it written
    keeper.spentCount = 2;
    for (int start = 0; start < 2; ++start) {
        StationRecords next(files, directory);
        next.records.recoverInterrupted(Secrets(), &keeper);
        const std::vector<json> journal = next.journal();
        ASSERT_EQ(journal.size(), 1u) << "start " << start;
        const json& record = journal[0];
        EXPECT_EQ(record["run"], "run-killed");
        EXPECT_EQ(record["result"], "interrupted");
        EXPECT_EQ(record["router"], "10.0.0.1");
        EXPECT_EQ(record["station"], "st-1");
        EXPECT_EQ(record["mac"]["startMacBefore"], "00:11:22:00:00:10");
        EXPECT_EQ(record["mac"]["addresses"][0]["written"], "00:11:22:00:00:10");
        EXPECT_EQ(record["spentBlock"], json({{"first", "00:11:22:00:00:10"}, {"count", 2}}));
        EXPECT_EQ(record["log"], json::array({"Found 10.0.0.1", "wget ftp://station:***@10.0.0.2/u-boot.bin\r\n"}));
        EXPECT_EQ(record["transcript"], "transcripts/" + done);
    }
    EXPECT_EQ(keeper.kept.size(), 1u);
    EXPECT_EQ(keeper.released, std::vector<std::string>{"run-killed"});
    EXPECT_TRUE(files.names(directory + "/transcripts", RunRecords::liveSuffix).empty());
    const std::string transcript = test::readAll(directory + "/transcripts/" + done);
    EXPECT_NE(transcript.find("] #1 -> ***\\r\\n\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("pw-1"), std::string::npos) << transcript;
}

// A gang port's run killed after it took its block from start_mac: its
// record names the port, and the block, already behind start_mac, is spent.
TEST(RunRecords, AKilledGangPortsRunNamesItsPortAndSpendsItsTakenBlock) {
    platform::FileRecords files;
    test::TempDir dir;
    const std::string directory = dir.file("station");
    {
        StationRecords live(files, directory);
        RunRecord::Data start;
        start.runId = "run-port-3";
        start.started = std::chrono::system_clock::now();
        start.router = "192.168.1.1";
        start.port = 3;
        start.interfaceName = "Ethernet 3";
        auto record = live.records.begin(start, Secrets());
        record->macBlock("00:11:22:00:00:10", "", 2);
        record->blockTaken();
        const std::vector<std::string> names = files.names(directory + "/transcripts", RunRecords::liveSuffix);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(names[0].find("-192.168.1.1-port3.open"), std::string::npos) << names[0];
        setWireTap(nullptr);
    }
    StationRecords next(files, directory);
    next.records.recoverInterrupted(Secrets(), nullptr);
    const std::vector<json> journal = next.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["result"], "interrupted");
    EXPECT_EQ(journal[0]["port"], 3);
    EXPECT_EQ(journal[0]["interface"], "Ethernet 3");
    EXPECT_EQ(journal[0]["spentBlock"], json({{"first", "00:11:22:00:00:10"}, {"count", 2}}));
}

}  // namespace
}  // namespace vornix
