// The boot stage against the simulated router and a real FTP server on
// loopback: the log, the bytes the router received on both connections, the
// fetched image, the reboot and the version the router reports afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "RouterSim.h"
#include "support/RouterEcho.h"
#include "config/IniProfile.h"
#include "link/TelnetChannel.h"
#include "link/WireTap.h"
#include "procedures/BootUpdater.h"
#include "support/FtpServer.h"
#include "support/RecordingConsole.h"
#include "support/TempDir.h"

namespace vornix {
namespace {

bool noReplace(const std::string&, const std::string&) { return false; }

constexpr int telnetWait = 250;
const std::string login = "admin\r\nadmin\r\ncd /proc/ticfg\r\nls env\r\ncat env\r\n";

// Loopback always answers ICMP: the router's echo is answered while its
// telnet service is up, as a real router's would be.
// Real pauses, recorded; the 2000 ms before the search is skipped, and so
// are the probe's 100 ms pauses once instant() says so.
struct TestPause : Pause {
    std::function<bool()> instant = [] { return false; };
    std::vector<int> pauses;
    void sleepMs(int ms) override {
        pauses.push_back(ms);
        if (ms >= 2000 || (ms == 100 && instant())) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

struct BootRun {
    int result = -1;
    std::vector<std::string> log, received;
    std::string version;
    int reboots = 0, bootBusy = -1, bootSucceeded = -1;
    std::vector<int> pauses;
    bool startEnabled = false;
};

std::string setupFor(const std::string& address, const std::string& ftp, const std::string& overrides = "") {
    return "[Environment]\r\nTempDirectory=/var/tmp\r\n[SETUP]\r\n" + overrides + "CPE_LAN_IP=" + address +
           "\r\nTelnet Username=admin\r\nTelnet Password=admin\r\nPC_IP=" + ftp +
           "\r\nPC_FTP_ID=station\r\nPC_FTP_PWD=secret\r\nBOOTCODE=u-boot.bin\r\nBOOT_PARTITION=/dev/mtdblock0\r\n"
           "TIME2BOOTCOPY(ms)=200\r\nTIME2WAITBOOT(ms)=3000\r\nENV_PATH=/proc/ticfg/env\r\nBOOTVERSION=1.2.3\r\n"
           "BOOTCODENAME=BUILD_VERSION\r\n";
}

// neverBack: the router stays away; the probe's pauses are then skipped.
// router: the simulated router's fault switches and hooks.
BootRun runBoot(const char* address, const char* ftpAddress, const std::string& setupIni, bool neverBack = false,
                int latencyMs = 200, const std::function<void(routersim::Options&)>& routerOptions = {}) {
    BootRun run;
    test::TempDir dir;
    dir.write("u-boot.bin", std::string("\x7f" "BOOT image\n", 12) + "BOOTVERSION=1.2.3\n" + std::string(4096, '\xAA'));
    test::FtpServer ftp(ftpAddress, 21, "station", "secret", dir.file(""));
    if (!ftp.ready()) {
        ADD_FAILURE() << "no FTP server on " << ftpAddress << ":21 (python3-pyftpdlib, installed by scripts/install-deps)";
        return run;
    }
    routersim::Options options;
    options.address = address;
    options.rebootMs = neverBack ? 600000 : 1500;
    options.latencyMs = latencyMs;
    if (routerOptions) routerOptions(options);
    routersim::RouterSim router(options);
    std::string error;
    EXPECT_TRUE(router.start(&error)) << error;

    IniProfile profile(dir.write("setup.ini", setupIni), &noReplace);
    test::RecordingConsole console;
    RunFlags flags;
    TestPause pause;
    if (neverBack) pause.instant = [&] { return router.rebooting(); };
    StationContext context{console, profile, dir.file("setup.ini"), telnetWait, flags, pause};
    test::RouterEcho echo(router);
    console.enableStart(false);
    run.result = BootUpdater(context, echo).run();
    EXPECT_TRUE(awaitCollectors(3000));
    run.version = router.bootloaderVersion();
    run.reboots = router.reboots();
    router.stop();
    run.log = console.log();
    run.received = router.received();
    run.bootBusy = flags.bootBusy;
    run.bootSucceeded = flags.bootSucceeded;
    run.pauses = pause.pauses;
    run.startEnabled = console.startEnabled();
    EXPECT_TRUE(run.startEnabled) << "Start is enabled again on every way out";
    EXPECT_EQ(run.bootBusy, 0);
    return run;
}

const std::string cd = "cd /var/tmp\r\n";
const std::string wget = "wget ftp://station:secret@127.0.0.131/u-boot.bin\r\n";
const std::string size = "wc -c /var/tmp/u-boot.bin\r\n";
const std::string cp = "cp /var/tmp/u-boot.bin /dev/mtdblock0\r\n";
constexpr std::size_t imageBytes = 12 + 18 + 4096;

// The same dialogue and log whether the router answers at once or after a while.
TEST(BootUpdater, FetchesCopiesRebootsAndProvesTheNewVersionAtEveryRouterLatency) {
    for (int latency : {200, 0, 20, 40}) {
    SCOPED_TRACE(std::to_string(latency) + " ms");
    const BootRun run = runBoot("127.0.0.121", "127.0.0.131", setupFor("127.0.0.121", "127.0.0.131"), false, latency);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, (std::vector<std::string>{"", "-----Boot Update-----", "process login procedure .....",
                                                 "Login router.", cd, wget, cp, "rebooting .....",
                                                 "Waiting for 3000 ms", "", "Verifying Boot Code Version .....",
                                                 "Boot Loader changed to 1.2.3", "---------------------", ""}));
    ASSERT_EQ(run.received.size(), 2u);
    EXPECT_EQ(run.received[0], login + cd + wget + size + cp + "reboot\r\n");
    EXPECT_EQ(run.received[1], login + "cat /proc/ticfg/env\r\n");
    EXPECT_EQ(run.reboots, 1);
    EXPECT_EQ(run.version, "1.2.3") << "the router really runs the new boot loader";
    EXPECT_EQ(run.bootSucceeded, 1);
    }
}

// What went out and came back on the first connection, in order.
struct OrderTap : WireTap {
    std::mutex mutex;
    int first = 0;
    std::vector<std::pair<char, std::string>> events;
    void opened(int connection, const std::string&, int, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first) first = connection;
    }
    void add(int connection, char way, const char* bytes, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        if (connection == first) events.emplace_back(way, std::string(bytes, size));
    }
    void sent(int connection, const char* bytes, std::size_t size) override { add(connection, '>', bytes, size); }
    void received(int connection, const char* bytes, std::size_t size) override { add(connection, '<', bytes, size); }
    void closed(int) override {}
    // The prompts that came back before to was sent, and the shell commands
    // sent before it (all but the user name and the password).
    std::pair<int, int> promptsAndCommandsBefore(const std::string& to) {
        std::lock_guard<std::mutex> lock(mutex);
        int prompts = 0, sends = 0;
        for (const auto& [way, bytes] : events) {
            if (way == '>' && bytes == to) break;
            if (way == '>') ++sends;
            for (std::size_t at = bytes.find("# "); way == '<' && at != std::string::npos; at = bytes.find("# ", at + 2))
                ++prompts;
        }
        return {prompts, sends - 2};
    }
};

// A router slower than the pauses gets "wget" and "cp" typed ahead: the
// prompt that follows is an earlier command's, and the reboot waits for the
// prompt of the copy itself. Same bytes and log as fixed pacing.
TEST(BootUpdaterPacing, TheRebootWaitsForThePromptOfTheCopyItself) {
    std::string setup = setupFor("127.0.0.220", "127.0.0.221");
    setup.replace(setup.find("TempDirectory"), 0, "Pacing=prompt\r\n");
    for (int latency : {200, 20}) {
        SCOPED_TRACE(std::to_string(latency) + " ms");
        const auto tap = std::make_shared<OrderTap>();
        setWireTap(tap);
        const BootRun run = runBoot("127.0.0.220", "127.0.0.221", setup, false, latency);
        setWireTap(nullptr);
        EXPECT_EQ(run.result, 1) << run.log.back();
        EXPECT_EQ(run.received[0],
                  login + cd + "wget ftp://station:secret@127.0.0.221/u-boot.bin\r\n" + size + cp + "reboot\r\n");
        // The shell's first prompt, then one for each command: cp's the last.
        const auto [prompts, commands] = tap->promptsAndCommandsBefore("reboot\r\n");
        EXPECT_EQ(prompts, commands + 1) << "the reboot went before every command was answered";
    }
}

// The router's fetch fails, and so does the station's own question.
TEST(BootUpdater, AWrongAccountFailsBeforeTheCopy) {
    const std::string setup = setupFor("127.0.0.122", "127.0.0.132", "PC_FTP_PWD=wrong\r\n");
    const BootRun run = runBoot("127.0.0.122", "127.0.0.132", setup);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log.back(),
              "Can't get the size of u-boot.bin from the FTP server 127.0.0.132: the login answered 530 Authentication "
              "failed.");
    ASSERT_EQ(run.received.size(), 1u);
    EXPECT_EQ(run.received[0], login + cd + "wget ftp://station:wrong@127.0.0.132/u-boot.bin\r\n");
    EXPECT_EQ(run.reboots, 0);
    EXPECT_EQ(run.bootSucceeded, 0);
}


TEST(BootUpdater, FailureExitsAndTheirPlaceInTheDialogue) {
    {
        const BootRun run = runBoot("127.0.0.123", "127.0.0.133", setupFor("127.0.0.123", "NULL"));
        EXPECT_EQ(run.log.back(), "Can't read PC_IP");
        EXPECT_TRUE(run.received.empty());
    }
    {
        // The partition is read only after the download was started.
        std::string setup = setupFor("127.0.0.123", "127.0.0.133");
        setup.replace(setup.find("BOOT_PARTITION="), 29, "BOOT_PARTITION=null\r\n");
        const BootRun run = runBoot("127.0.0.123", "127.0.0.133", setup);
        EXPECT_EQ(run.log.back(), "Can't read BOOT_PARTITION");
        ASSERT_EQ(run.received.size(), 1u);
        EXPECT_EQ(run.received[0], login + cd + "wget ftp://station:secret@127.0.0.133/u-boot.bin\r\n");
        EXPECT_EQ(run.reboots, 0);
    }
    {
        const BootRun run = runBoot("127.0.0.124", "127.0.0.134",
                                    "[SETUP]\r\nCPE_LAN_IP=127.0.0.124\r\nPC_IP=127.0.0.134\r\nTelnet Username=admin\r\n"
                                    "Telnet Password=admin\r\n");
        EXPECT_EQ(run.log.back(), "Can't read TempDirectory");
    }
}

// setup.ini with one key's value replaced (or, with "", the key removed).
std::string without(std::string setup, const std::string& key, const std::string& value = "NULL") {
    const std::size_t at = setup.find(key + "=");
    const std::size_t end = setup.find("\r\n", at) + 2;
    setup.replace(at, end - at, value.empty() ? "" : key + "=" + value + "\r\n");
    return setup;
}

TEST(BootUpdater, EveryExitBeforeTheReboot) {
    const std::string base = setupFor("127.0.0.127", "127.0.0.137");
    const struct {
        std::string setup;
        const char* line;
        std::size_t connections;
        int reboots;
    } cases[] = {
        {without(base, "CPE_LAN_IP", ""), "Can't read CPE_LAN_IP", 0, 0},
        {without(base, "CPE_LAN_IP", "127.0.0.128"), "Can't telnet router!", 0, 0},
        {without(base, "Telnet Password", "wrong"), "Can't login router!", 1, 0},
        {without(base, "PC_FTP_ID"), "Can't read PC_FTP_ID", 1, 0},
        {without(base, "PC_FTP_PWD"), "Can't read PC_FTP_PWD", 1, 0},
        {without(base, "BOOTCODE"), "Can't read BOOTCODE", 1, 0},
        {without(base, "TIME2BOOTCOPY(ms)"), "Can't read TIME2BOOTCOPY", 1, 0},
    };
    for (const auto& c : cases) {
        const BootRun run = runBoot("127.0.0.127", "127.0.0.137", c.setup);
        EXPECT_EQ(run.result, 0) << c.line;
        EXPECT_EQ(run.log.back(), c.line);
        EXPECT_EQ(run.received.size(), c.connections) << c.line;
        EXPECT_EQ(run.reboots, c.reboots) << c.line;
        EXPECT_EQ(run.bootSucceeded, 0) << c.line;
    }
}

TEST(BootUpdater, EveryExitAfterTheReboot) {
    const std::string base = setupFor("127.0.0.129", "127.0.0.139");
    const struct {
        std::string setup;
        const char* line;
        std::size_t connections;
    } cases[] = {
        {without(base, "TIME2WAITBOOT(ms)"), "Can't read TIME2WAITBOOT(ms)!", 1},
        {without(base, "ENV_PATH"), "Can't read ENV_PATH", 2},
        {without(base, "BOOTVERSION"), "Can't read BOOTVERSION!", 2},
        {without(base, "BOOTCODENAME"), "Can't read BOOTCODENAME!", 2},
        {without(base, "BOOTCODENAME", "NO_SUCH_LABEL"), "Can't verify the boot code version!", 2},
    };
    for (const auto& c : cases) {
        const BootRun run = runBoot("127.0.0.129", "127.0.0.139", c.setup);
        EXPECT_EQ(run.result, 0) << c.line;
        EXPECT_EQ(run.log.back(), c.line);
        EXPECT_EQ(run.received.size(), c.connections) << c.line;
        EXPECT_EQ(run.reboots, 1) << c.line << ": the reboot is not undone";
        EXPECT_EQ(run.bootSucceeded, 0) << c.line;
    }
}

TEST(BootUpdater, ACopyTimeThatIsNoNumberWaitsNothing) {
    std::string setup = setupFor("127.0.0.125", "127.0.0.135");
    setup.replace(setup.find("TIME2BOOTCOPY(ms)=200"), 21, "TIME2BOOTCOPY(ms)=soon");
    const BootRun run = runBoot("127.0.0.125", "127.0.0.135", setup);
    EXPECT_EQ(run.result, 1);
    // After "cd" 50 ms, after "wget" 1000 ms, after "cp" nothing; after
    // "reboot" no pause: the router ends the connection.
    const auto at = std::find(run.pauses.begin(), run.pauses.end(), 1000);
    ASSERT_NE(at, run.pauses.end());
    EXPECT_EQ(*(at + 1), 0);
    EXPECT_EQ(std::count(at, run.pauses.end(), telnetWait), 0);
}

TEST(BootUpdater, ARouterThatNeverComesBack) {
    std::string setup = setupFor("127.0.0.126", "127.0.0.136");
    setup.replace(setup.find("TIME2WAITBOOT(ms)=3000"), 22, "TIME2WAITBOOT(ms)=500");
    const BootRun run = runBoot("127.0.0.126", "127.0.0.136", setup, true);
    EXPECT_EQ(run.result, 0);
    std::vector<std::string> tail(run.log.end() - 11, run.log.end());
    EXPECT_EQ(tail.back(), "reboot fail! Please check!");
    EXPECT_EQ(tail.front(), "Try to ping the router, 0 times");
    EXPECT_EQ(tail[9], "Try to ping the router, 9 times");
    EXPECT_EQ(run.received.size(), 1u) << "no second connection";
}

std::string paced(const char* pacing, const char* address, const char* ftp) {
    std::string setup = setupFor(address, ftp);
    return setup.replace(setup.find("TempDirectory"), 0, std::string("Pacing=") + pacing + "\r\n");
}

TEST(BootUpdaterImage, ADownloadCutShortIsNeitherCopiedNorBooted) {
    for (const char* pacing : {"fixed", "prompt"}) {
        SCOPED_TRACE(pacing);
        const BootRun run = runBoot("127.0.0.180", "127.0.0.181", paced(pacing, "127.0.0.180", "127.0.0.181"), false,
                                    200, [](routersim::Options& o) { o.wgetCutBytes = 1000; });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.log.back(),
                  "Boot image incomplete: 1000 of " + std::to_string(imageBytes) + " bytes arrived, not copied");
        ASSERT_EQ(run.received.size(), 1u);
        EXPECT_EQ(run.received[0], login + cd + "wget ftp://station:secret@127.0.0.181/u-boot.bin\r\n" + size +
                                       "rm -f /var/tmp/u-boot.bin\r\n")
            << "the part is removed: the router's wget would not write over it on the next try";
        EXPECT_EQ(run.reboots, 0);
        EXPECT_EQ(run.version, "0.9.0");
        EXPECT_EQ(run.bootSucceeded, 0);
    }
}

// Tells when the station has asked the router for the image's size.
struct SizeAsked : WireTap {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    void opened(int, const std::string&, int, bool) override {}
    void sent(int, const char* bytes, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        asked = asked || std::string(bytes, length) == size;
        changed.notify_all();
    }
    void received(int, const char*, std::size_t) override {}
    void closed(int) override {}
    bool waitForIt() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return asked; });
    }
};

// The download is held until the station has asked for the size: the
// station waits for the answer, then copies, in both pacings.
TEST(BootUpdaterImage, ADownloadStillRunningIsWaitedFor) {
    for (const char* pacing : {"fixed", "prompt"}) {
        SCOPED_TRACE(pacing);
        const auto tap = std::make_shared<SizeAsked>();
        setWireTap(tap);
        bool heldUntilAsked = false;
        const BootRun run = runBoot("127.0.0.182", "127.0.0.183", paced(pacing, "127.0.0.182", "127.0.0.183"), false,
                                    200, [&](routersim::Options& o) {
                                        o.wgetArrived = [&](const std::string&) { heldUntilAsked = tap->waitForIt(); };
                                    });
        setWireTap(nullptr);
        EXPECT_TRUE(heldUntilAsked);
        EXPECT_EQ(run.result, 1) << run.log.back();
        EXPECT_EQ(run.received[0],
                  login + cd + "wget ftp://station:secret@127.0.0.183/u-boot.bin\r\n" + size + cp + "reboot\r\n");
    }
}

TEST(BootUpdaterImage, ARouterThatNeverTellsTheSize) {
    // The eighth line is the size command: the router hangs up on it.
    const BootRun run = runBoot("127.0.0.184", "127.0.0.185", setupFor("127.0.0.184", "127.0.0.185"), false, 200,
                                [](routersim::Options& o) { o.closeAfterLines = 8; });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log.back(), "Can't read the size of /var/tmp/u-boot.bin on the router");
    EXPECT_EQ(run.reboots, 0);
}

}  // namespace
}  // namespace vornix
