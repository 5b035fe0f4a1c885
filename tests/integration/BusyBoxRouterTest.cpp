// vornix-cli against Debian's BusyBox as the router (support/busybox-router):
// the real telnetd, login (which throws away what was typed before its
// prompt, as getty does), ash with its line editing, wget from the station's
// FTP server, cp to the boot partition and reboot. Every case runs in both
// pacings, one after the other on the same addresses, and both must log the
// same lines. Each test owns four addresses of 127.0.0.200-215, or two of
// 127.0.0.218-219 or 127.0.0.222-223.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/BusyBoxRouter.h"
#include "support/CliRun.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace vornix {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// What a station and its router are given.
struct Site {
    std::string router, ftp = "NULL";
    test::BusyBoxRouter::Options account;
    long copyRate = 0;
    std::string startMac = "00:11:22:00:00:0A";
    std::vector<std::string> macEntries = {"ethaddr,lan_mac", "wan_mac"};
    std::vector<std::string> envEntries = {"ProductID,VX100"};
    std::string bootCopyMs = "500";
    std::string image;  // served as u-boot.bin when not empty
    std::string moreIni;  // sections after the sample's
    long cutBytes = -1;  // >=0: the FTP server cuts every download after this many bytes
    // Not empty: a fixed-pacing run holds before its verify until the
    // router's store holds this line. Its writes are paced by time, and the
    // session's end hangs up a shell still working through them; a loaded
    // machine's shell can fall behind a pacing a router keeps.
    std::string lastWrite;
};

// The keys of samples/setup.ini, pointed at the site.
std::string setupIni(const Site& site, const std::string& pacing) {
    // Prompt pacing's waits end at the prompt: a long limit costs nothing
    // and holds on a loaded machine.
    const std::string wait = pacing == "prompt" ? "1000" : "100";
    std::string ini = "[Environment]\r\nTELNETWAITTIME(ms)=" + wait + "\r\nTempDirectory=/var/tmp\r\nPacing=" + pacing +
                      "\r\n\r\n[SETUP]\r\nCPE_LAN_IP=" + site.router + "\r\nTelnet Username=" + site.account.user +
                      "\r\nTelnet Password=" + site.account.password + "\r\nPC_IP=" + site.ftp +
                      "\r\nPC_FTP_ID=station\r\nPC_FTP_PWD=station\r\nBOOTCODE=u-boot.bin\r\n"
                      "BOOT_PARTITION=/dev/mtdblock0\r\nTIME2BOOTCOPY(ms)=" + site.bootCopyMs +
                      "\r\nTIME2WAITBOOT(ms)=3000\r\nENV_PATH=/proc/ticfg/env\r\nBOOTCODENAME=BUILD_VERSION\r\n"
                      "BOOTVERSION=1.2.3\r\nCHIP=7200\r\n\r\n[WRITE_MAC]\r\npath=/proc/ticfg/env\r\nstart_mac=" +
                      site.startMac + "\r\nnumber=" + std::to_string(site.macEntries.size()) + "\r\n";
    for (std::size_t i = 0; i < site.macEntries.size(); ++i)
        ini += std::to_string(i) + "=" + site.macEntries[i] + "\r\n";
    ini += "\r\n[WRITE_ENV]\r\npath=/proc/ticfg/env\r\nnumber=" + std::to_string(site.envEntries.size()) + "\r\n";
    for (std::size_t i = 0; i < site.envEntries.size(); ++i)
        ini += std::to_string(i) + "=" + site.envEntries[i] + "\r\n";
    return ini + site.moreIni;
}

struct StationRun {
    std::string pacing;
    test::CliResult cli;
    std::string setup, setupAfter, env, flash, transcript;
    bool imageLeft = false;  // the downloaded image is still in the router's /var/tmp
};

// A long text's beginning and end.
std::string ends(const std::string& t) {
    return t.size() <= 4000 ? t : t.substr(0, 1500) + "[...]\n" + t.substr(t.find('\n', t.size() - 2500) + 1);
}

// For a failure message: the run's output and how its dialogue began and ended.
std::string story(const StationRun& run) {
    return "\nstdout:\n" + ends(run.cli.out) + "stderr:\n" + run.cli.err + "transcript:\n" + ends(run.transcript);
}

class BusyBoxStation : public ::testing::Test {
protected:
    // vornix-cli ARGUMENTS once per pacing, each time in a station directory
    // of its own against a fresh router (and FTP server). Empty when the
    // router cannot run here (skipReason) or did not start (a failure).
    std::vector<StationRun> runBothPacings(const Site& site, const std::string& arguments) {
        std::vector<StationRun> runs;
        for (const char* pacing : {"fixed", "prompt"}) {
            StationRun run;
            if (!runOnce(site, pacing, arguments, run)) return {};
            runs.push_back(std::move(run));
        }
        return runs;
    }
    std::string skipReason;

private:
    bool runOnce(const Site& site, const std::string& pacing, const std::string& arguments, StationRun& run) {
        run.pacing = pacing;
        test::TempDir dir;
        test::BusyBoxRouter::Options options = site.account;
        options.copyRate = site.copyRate;
        test::BusyBoxRouter router(site.router, options);
        if (!router.skipReason().empty()) {
            skipReason = router.skipReason();
            return false;
        }
        if (!router.ready()) {
            ADD_FAILURE() << router.failure();
            return false;
        }
        std::unique_ptr<test::FtpServer> ftp;
        if (!site.image.empty()) {
            std::filesystem::create_directories(dir.file("ftp"));
            dir.write("ftp/u-boot.bin", site.image);
            const test::FtpServer::Cut cut{VORNIX_CUTTING_FTP_SERVER, site.cutBytes};
            ftp = std::make_unique<test::FtpServer>(site.ftp, 21, "station", "station", dir.file("ftp"),
                                                    site.cutBytes >= 0 ? &cut : nullptr);
            if (!ftp->ready()) {
                ADD_FAILURE() << "no FTP server on " << site.ftp << ":21 (python3-pyftpdlib, scripts/install-deps)";
                return false;
            }
        }
        const std::string station = dir.file("station");
        std::filesystem::create_directories(station);
        run.setup = setupIni(site, pacing);
        dir.write("station/setup.ini", run.setup);
        std::thread settle;
        std::atomic<bool> ended{false};
        if (!site.lastWrite.empty() && run.pacing == "fixed") {
            const std::string gate = dir.file("gate");
            ::setenv("VORNIX_TEST_HOLD_AT", "Verifying", 1);
            ::setenv("VORNIX_TEST_HOLD_GATE", gate.c_str(), 1);
            // A bound for a hang, not a speed: a store still unfinished then fails the verify.
            settle = std::thread([&router, &site, &ended, gate] {
                while (!ended && !std::filesystem::exists(gate + ".held"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (int i = 0; i < 60000 && !ended && router.ticfg("env").find(site.lastWrite + "\n") == std::string::npos; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::ofstream(gate).close();
            });
        }
        run.cli = test::runCli(station, arguments);
        ended = true;
        if (settle.joinable()) settle.join();
        ::unsetenv("VORNIX_TEST_HOLD_AT");
        ::unsetenv("VORNIX_TEST_HOLD_GATE");
        run.setupAfter = test::readAll(dir.file("station/setup.ini"));
        run.env = router.ticfg("env");
        run.flash = router.flash();
        run.imageLeft = router.has("/var/tmp/u-boot.bin");
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("station/transcripts"), ignored))
            run.transcript += test::readAll(entry.path().string());
        return true;
    }
};

// Equal texts, or the first line where they part: one line to read, not two hundred.
::testing::AssertionResult sameLines(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0, line = 1;
    for (; at < actual.size() && at < expected.size() && actual[at] == expected[at]; ++at)
        if (actual[at] == '\n') ++line;
    const std::size_t from = at == 0 ? 0 : actual.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    auto lineOf = [from](const std::string& text) {
        if (from >= text.size()) return std::string("(the end)");
        std::string shown = "\"";
        for (std::size_t i = from; i < text.size() && text[i] != '\n'; ++i)
            shown += text[i] == '\r' ? std::string("\\r") : std::string(1, text[i]);
        return shown + "\"";
    };
    return ::testing::AssertionFailure() << "line " << line << " is " << lineOf(actual) << ", expected "
                                         << lineOf(expected);
}

// Where the first transcript line that begins with head and holds part
// begins; npos when none does.
std::size_t firstLine(const std::string& transcript, const std::string& head, const std::string& part) {
    for (std::size_t at = transcript.find(head); at != std::string::npos; at = transcript.find(head, at + 1)) {
        const std::size_t end = transcript.find('\n', at);
        if (transcript.substr(at, end == std::string::npos ? std::string::npos : end - at).find(part) != std::string::npos)
            return at;
    }
    return std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string lines(const std::vector<std::string>& each) {
    std::string text;
    for (const std::string& line : each) text += line + "\n";
    return text;
}

// The MAC stage's log for these addresses and environment values.
std::string macLog(const Pairs& macs, const Pairs& environment) {
    std::vector<std::string> log = {"process login procedure .....", "", "-----writing ENV-----"};
    for (const auto& [name, mac] : macs) log.push_back("Writing " + name + " = \"" + mac + "\"");
    for (const auto& [name, value] : environment) log.push_back("Writing " + name + " " + value);
    log.insert(log.end(), {"---------------------", "Verifying ..... ", ""});
    for (const auto& [name, mac] : macs) log.push_back("Verify OK : " + name + " = \"" + mac + "\"");
    for (const auto& [name, value] : environment) log.push_back("Verify OK : " + name + " = \"" + value + "\"");
    log.insert(log.end(), {"---------------------", ""});
    return lines(log);
}

// The boot stage's log when the router comes back with version 1.2.3.
std::string bootLog(const std::string& ftp) {
    return lines({"", "-----Boot Update-----", "process login procedure .....", "Login router.", "cd /var/tmp\\r\\n",
                  "wget ftp://station:station@" + ftp + "/u-boot.bin\\r\\n",
                  "cp /var/tmp/u-boot.bin /dev/mtdblock0\\r\\n", "rebooting .....", "Waiting for 3000 ms", "",
                  "Verifying Boot Code Version .....", "Boot Loader changed to 1.2.3", "---------------------", ""});
}

// The environment file: the router's own lines, then what was written.
std::string envFile(const std::string& bootVersion, const Pairs& written) {
    std::string text = "bootloaderVersion 1.0.0\nBUILD_VERSION " + bootVersion + "\n";
    for (const auto& [name, value] : written) text += name + " " + value + "\n";
    return text;
}

// setup.ini as it was with only start_mac changed.
std::string withStartMac(std::string setup, const std::string& mac) {
    const std::size_t at = setup.find("start_mac=") + 10;
    return setup.replace(at, setup.find("\r\n", at) - at, mac);
}

// What the sample entries write from start_mac 00:11:22:00:00:0A.
const Pairs sampleMacs = {
    {"ethaddr", "00:11:22:00:00:0A"}, {"lan_mac", "00:11:22:00:00:0A"}, {"wan_mac", "00:11:22:00:00:0B"}};
const Pairs sampleEnvironment = {{"ProductID", "VX100"}};
Pairs sampleWritten() {
    Pairs written = sampleMacs;
    written.insert(written.end(), sampleEnvironment.begin(), sampleEnvironment.end());
    return written;
}


// Two entries of the sample: two names on the first address, one on the next.
TEST_F(BusyBoxStation, MacStageLogsInAndWritesTheSampleEntries) {
    Site site;
    site.router = "127.0.0.200";
    const std::vector<StationRun> runs = runBothPacings(site, "--mac");
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_EQ(runs.size(), 2u);
    for (const StationRun& run : runs) {
        SCOPED_TRACE(run.pacing + " pacing");
        EXPECT_EQ(run.cli.status, 0) << story(run);
        EXPECT_TRUE(sameLines(run.cli.out, "Found 127.0.0.200\n" + macLog(sampleMacs, sampleEnvironment)));
        EXPECT_TRUE(sameLines(run.env, envFile("1.0.0", sampleWritten())));
        EXPECT_TRUE(sameLines(run.setupAfter, withStartMac(run.setup, "00:11:22:00:00:0C")));
    }
    EXPECT_TRUE(sameLines(runs[1].cli.out, runs[0].cli.out)) << "prompt pacing logged otherwise than fixed";
    // Prompt pacing types the name when login asks for it, after its
    // "login:", and once: then the password (the transcript masks both).
    for (const std::string connection : {"#1", "#2"}) {
        const std::string& t = runs[1].transcript;
        EXPECT_LT(firstLine(t, connection + " <- ", "login:"), firstLine(t, connection + " -> ", "***"))
            << connection << story(runs[1]);
        EXPECT_EQ(occurrences(t, connection + " -> ***\\r\\n"), 2u) << connection << story(runs[1]);
    }
}

// A unit's run: the router's listings (what it holds, before a write) end
// where BusyBox's cat says so, and the serial goes first.
TEST_F(BusyBoxStation, AUnitsSerialGoesFirstAndItsListingsEnd) {
    Site site;
    site.router = "127.0.0.218";
    site.moreIni = "\r\n[SERIAL]\r\nSource=scan\r\nName=SerialNumber\r\n";
    const std::vector<StationRun> runs = runBothPacings(site, "--serial VX0001 --mac");
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_EQ(runs.size(), 2u);
    std::string log = "Found 127.0.0.218\n" + macLog(sampleMacs, sampleEnvironment);
    log.insert(log.find("Writing ethaddr"), "Writing SerialNumber VX0001\n");
    log.insert(log.rfind("---------------------"), "Verify OK : SerialNumber = \"VX0001\"\n");
    Pairs written = sampleMacs;
    written.insert(written.begin(), {"SerialNumber", "VX0001"});
    written.insert(written.end(), sampleEnvironment.begin(), sampleEnvironment.end());
    for (const StationRun& run : runs) {
        SCOPED_TRACE(run.pacing + " pacing");
        EXPECT_EQ(run.cli.status, 0) << story(run);
        EXPECT_TRUE(sameLines(run.cli.out, log));
        EXPECT_TRUE(sameLines(run.env, envFile("1.0.0", written)));
    }
}

// 4 entries of 50 names: 200 lines written and read back in one listing.
TEST_F(BusyBoxStation, MacStageWritesAndVerifiesTwoHundredNames) {
    Site site;
    site.router = "127.0.0.204";
    site.startMac = "00:11:22:00:01:00";
    site.macEntries.clear();
    site.envEntries.clear();
    Pairs macs;
    for (int entry = 0; entry < 4; ++entry) {
        std::string names;
        for (int k = 0; k < 50; ++k) {
            const std::string name = "mac" + std::to_string(entry) + "_" + (k < 10 ? "0" : "") + std::to_string(k);
            names += (k ? "," : "") + name;
            macs.emplace_back(name, "00:11:22:00:01:0" + std::to_string(entry));
        }
        site.macEntries.push_back(names);
    }
    site.lastWrite = "mac3_49 00:11:22:00:01:03";
    const std::vector<StationRun> runs = runBothPacings(site, "--mac");
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_EQ(runs.size(), 2u);
    for (const StationRun& run : runs) {
        SCOPED_TRACE(run.pacing + " pacing");
        EXPECT_EQ(run.cli.status, 0) << story(run);
        EXPECT_TRUE(sameLines(run.cli.out, "Found 127.0.0.204\n" + macLog(macs, {})));
        EXPECT_TRUE(sameLines(run.env, envFile("1.0.0", macs)));
        EXPECT_TRUE(sameLines(run.setupAfter, withStartMac(run.setup, "00:11:22:00:01:04")));
    }
    EXPECT_TRUE(sameLines(runs[1].cli.out, runs[0].cli.out)) << "prompt pacing logged otherwise than fixed";
}

// The image reaches the flash byte for byte and the router comes back with
// its version. An account other than the default one.
TEST_F(BusyBoxStation, BootStageFetchesCopiesAndProvesTheNewVersion) {
    Site site;
    site.router = "127.0.0.208";
    site.ftp = "127.0.0.209";
    site.account.user = "station";
    site.account.password = "Pw-9x!";
    site.image = test::bootImage(64 * 1024);
    const std::vector<StationRun> runs = runBothPacings(site, "--boot");
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_EQ(runs.size(), 2u);
    for (const StationRun& run : runs) {
        SCOPED_TRACE(run.pacing + " pacing");
        EXPECT_EQ(run.cli.status, 0) << story(run);
        EXPECT_TRUE(sameLines(run.cli.out, "Found 127.0.0.208\n" + bootLog("127.0.0.209")));
        EXPECT_EQ(run.flash.size(), site.image.size());
        EXPECT_TRUE(run.flash == site.image) << "the flash differs from the image";
        EXPECT_TRUE(sameLines(run.env, envFile("1.2.3", {})));
    }
    EXPECT_TRUE(sameLines(runs[1].cli.out, runs[0].cli.out)) << "prompt pacing logged otherwise than fixed";
}

// The server closes the download's data connection early: BusyBox's wget
// keeps what came, and none of it reaches the flash.
TEST_F(BusyBoxStation, BootStageCopiesNoImageCutShort) {
    Site site;
    site.router = "127.0.0.222";
    site.ftp = "127.0.0.223";
    site.image = test::bootImage(64 * 1024);
    site.cutBytes = 20000;
    const std::vector<StationRun> runs = runBothPacings(site, "--boot");
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_EQ(runs.size(), 2u);
    for (const StationRun& run : runs) {
        SCOPED_TRACE(run.pacing + " pacing");
        EXPECT_EQ(run.cli.status, 1) << story(run);
        const std::string log = lines({"", "-----Boot Update-----", "process login procedure .....", "Login router.",
                                       "cd /var/tmp\\r\\n", "wget ftp://station:station@127.0.0.223/u-boot.bin\\r\\n",
                                       "Boot image incomplete: 20000 of 65536 bytes arrived, not copied"});
        EXPECT_TRUE(sameLines(run.cli.out, "Found 127.0.0.222\n" + log));
        EXPECT_EQ(run.flash, "") << "the cut image reached the flash";
        EXPECT_FALSE(run.imageLeft) << "the router's wget would never write over the part";
        EXPECT_TRUE(sameLines(run.env, envFile("1.0.0", {})));
    }
}

// cp takes about 3 s, far longer than TIME2BOOTCOPY(ms): the station's
// reboot is typed ahead while cp runs, and the copy must not be cut short.
TEST_F(BusyBoxStation, SlowCopyIsWholeBeforeTheRebootAfterAMacStage) {
    Site site;
    site.router = "127.0.0.212";
    site.ftp = "127.0.0.213";
    site.image = test::bootImage(400 * 1024);
    site.copyRate = static_cast<long>(site.image.size() / 3);
    site.bootCopyMs = "500";
    const std::vector<StationRun> runs = runBothPacings(site, "--mac --boot");
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_EQ(runs.size(), 2u);
    for (const StationRun& run : runs) {
        SCOPED_TRACE(run.pacing + " pacing");
        EXPECT_EQ(run.cli.status, 0) << story(run);
        EXPECT_TRUE(sameLines(run.cli.out, "Found 127.0.0.212\n" + macLog(sampleMacs, sampleEnvironment) +
                                               bootLog("127.0.0.213")));
        EXPECT_EQ(run.flash.size(), site.image.size()) << "the copy was cut short";
        EXPECT_TRUE(run.flash == site.image) << "the flash differs from the image";
        EXPECT_TRUE(sameLines(run.env, envFile("1.2.3", sampleWritten())));
    }
    EXPECT_TRUE(sameLines(runs[1].cli.out, runs[0].cli.out)) << "prompt pacing logged otherwise than fixed";
}

}  // namespace
}  // namespace vornix
