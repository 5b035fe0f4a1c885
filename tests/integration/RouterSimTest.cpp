// The simulated router over real sockets on loopback: login variants, the
// echo and answer timing, the shell and its variable stores, wget from a
// tiny FTP server, the boot loader update through cp and reboot, the fault
// switches, and a stop that leaves nothing behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "RouterSim.h"
#include "support/ProcessCensus.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

int connectTo(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenOn(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd, 4);
    return fd;
}

int portOf(int fd) {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

// A telnet user: sends lines, reads until a text shows up.
class Client {
public:
    Client(const std::string& address, int port) : fd_(connectTo(address, port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Waits until `text` arrives after the mark; moves the mark past it.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 3000ms) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            const auto at = all.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            if (!readSome(end)) return false;
        }
    }
    // Reads for a while; true when the router closed the connection.
    bool closedWithin(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (readSome(end)) {
        }
        return closed_;
    }
    void login(const std::string& password = "admin") {
        send("admin\r\n");
        ASSERT_TRUE(waitFor("Password: "));
        send(password + "\r\n");
    }
    std::string since(std::size_t at) const { return all.substr(std::min(at, all.size())); }
    std::size_t mark() const { return mark_; }

    std::string all;
    std::vector<std::size_t> chunks;  // size of every read

private:
    bool readSome(Clock::time_point end) {
        if (closed_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd fds{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&fds, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        all.append(buffer, static_cast<std::size_t>(n));
        chunks.push_back(static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::size_t mark_ = 0;
    bool closed_ = false;
};

routersim::Options quick(const char* address) {
    routersim::Options options;
    options.address = address;
    options.port = 0;
    options.latencyMs = 20;
    options.rebootMs = 300;
    return options;
}

struct Router {
    explicit Router(const routersim::Options& o) : options(o), sim(o) {
        std::string error;
        EXPECT_TRUE(sim.start(&error)) << error;
    }
    std::unique_ptr<Client> client() { return std::make_unique<Client>(options.address, sim.port()); }
    // A client at the shell prompt in /proc/ticfg.
    std::unique_ptr<Client> shell() {
        auto c = client();
        c->login();
        EXPECT_TRUE(c->waitFor("# "));
        c->send("cd /proc/ticfg\r\n");
        EXPECT_TRUE(c->waitFor("# "));
        return c;
    }
    routersim::Options options;
    routersim::RouterSim sim;
};

// Command, then its whole answer up to the next prompt.
std::string run(Client& c, const std::string& command) {
    c.send(command + "\r\n");
    EXPECT_TRUE(c.waitFor(command + "\r\n")) << command;
    const auto from = c.mark();
    EXPECT_TRUE(c.waitFor("# ")) << command;
    return c.all.substr(from, c.mark() - from - 2);
}

// A minimal FTP server: one account, files by name, passive mode only.
class FtpServer {
public:
    FtpServer(std::string address, std::map<std::string, std::string> files)
        : address_(std::move(address)), files_(std::move(files)), listener_(listenOn(address_)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FtpServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return portOf(listener_); }
    std::atomic<int> sessions{0};

private:
    void serve() {
        for (;;) {
            const int control = ::accept(listener_, nullptr, nullptr);
            if (control < 0 || stopping_) {
                if (control >= 0) ::close(control);
                return;
            }
            ++sessions;
            talk(control);
            ::close(control);
        }
    }
    void reply(int fd, const std::string& text) { ::send(fd, (text + "\r\n").data(), text.size() + 2, MSG_NOSIGNAL); }
    void talk(int control) {
        reply(control, "220-test server\r\n220 ready");
        std::string in, user;
        int data = -1;
        char buffer[512];
        for (ssize_t n; (n = ::recv(control, buffer, sizeof buffer, 0)) > 0;) {
            in.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = in.find("\r\n")) != std::string::npos;) {
                const std::string line = in.substr(0, end);
                in.erase(0, end + 2);
                const std::string verb = line.substr(0, 4), arg = line.size() > 5 ? line.substr(5) : "";
                if (verb == "USER") {
                    user = arg;
                    reply(control, "331 password please");
                } else if (verb == "PASS") {
                    reply(control, user == "station" && arg == "pw" ? "230 in" : "530 Login incorrect.");
                } else if (verb == "TYPE") {
                    reply(control, "200 binary");
                } else if (verb == "PASV") {
                    data = listenOn(address_);
                    const int p = portOf(data);
                    reply(control, "227 Entering Passive Mode (10,9,8,7," + std::to_string(p / 256) + "," +
                                       std::to_string(p % 256) + ")");
                } else if (verb == "RETR" && files_.count(arg) != 0 && data >= 0) {
                    reply(control, "150 sending");
                    const int out = ::accept(data, nullptr, nullptr);
                    ::send(out, files_[arg].data(), files_[arg].size(), MSG_NOSIGNAL);
                    ::close(out);
                    reply(control, "226 done");
                } else if (verb == "RETR") {
                    reply(control, "550 Failed to open file.");
                } else {
                    reply(control, "221 bye");
                    if (data >= 0) ::close(data);
                    return;
                }
            }
        }
        if (data >= 0) ::close(data);
    }

    std::string address_;
    std::map<std::string, std::string> files_;
    int listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------- login

TEST(RouterSimLogin, GoodPasswordLandsAtTheShellPrompt) {
    Router router(quick("127.0.0.50"));
    auto c = router.client();
    ASSERT_TRUE(c->waitFor("login: "));
    c->login();
    ASSERT_TRUE(c->waitFor("# "));
    EXPECT_EQ(c->all.find("CLI"), std::string::npos);
}

TEST(RouterSimLogin, CliModeNeedsTheShellCommand) {
    auto options = quick("127.0.0.51");
    options.cliMode = true;
    Router router(options);
    auto c = router.client();
    c->login();
    ASSERT_TRUE(c->waitFor("CLI> "));
    c->send("cd /proc/ticfg\r\n");
    ASSERT_TRUE(c->waitFor("CLI> "));
    EXPECT_NE(c->all.find("Unknown command"), std::string::npos);
    c->send("shell\r\n");
    ASSERT_TRUE(c->waitFor("# "));
    EXPECT_EQ(run(*c, "cd /proc/ticfg"), "");
    EXPECT_EQ(run(*c, "pwd"), "/proc/ticfg\r\n");
}

TEST(RouterSimLogin, WrongPasswordOrUserGoesBackToTheLoginPrompt) {
    Router router(quick("127.0.0.52"));
    auto c = router.client();
    c->login("nope");
    ASSERT_TRUE(c->waitFor("Login incorrect\r\nrouter login: "));
    c->send("root\r\n");
    ASSERT_TRUE(c->waitFor("Password: "));
    c->send("admin\r\n");
    ASSERT_TRUE(c->waitFor("Login incorrect\r\nrouter login: "));
    EXPECT_EQ(c->all.find("# "), std::string::npos);
    c->login();
    EXPECT_TRUE(c->waitFor("# "));
}

TEST(RouterSimLogin, PromptVariants) {
    auto lower = quick("127.0.0.53");
    lower.lowercasePrompt = true;
    Router lowerRouter(lower);
    auto c = lowerRouter.client();
    c->send("admin\r\n");
    ASSERT_TRUE(c->waitFor("password: "));
    EXPECT_EQ(c->all.find("Password"), std::string::npos);

    auto none = quick("127.0.0.54");
    none.passwordPrompt = false;
    Router noneRouter(none);
    auto d = noneRouter.client();
    d->send("admin\r\n");
    EXPECT_FALSE(d->waitFor("assword", 200ms));
    d->send("admin\r\n");  // still read, just never asked for
    EXPECT_TRUE(d->waitFor("# "));
    EXPECT_EQ(d->all.find("assword"), std::string::npos);
}

// --------------------------------------------------------------- timing

TEST(RouterSimTiming, EchoAtOnceAnswerAfterTheLatency) {
    auto options = quick("127.0.0.55");
    options.latencyMs = 300;
    Router router(options);
    auto c = router.shell();
    const auto sent = Clock::now();
    c->send("ls env\r\n");
    ASSERT_TRUE(c->waitFor("ls env\r\n"));
    const auto echoed = Clock::now();
    EXPECT_EQ(c->since(c->mark()), "") << "the answer came with the echo";
    ASSERT_TRUE(c->waitFor("env\r\n# "));
    EXPECT_GE(Clock::now() - sent, 300ms);
    EXPECT_LT(echoed - sent, Clock::now() - sent);

    // Typed ahead: the second line's echo overtakes the first line's answer.
    c->send("pwd\r\nls\r\n");
    ASSERT_TRUE(c->waitFor("pwd\r\nls\r\n/proc/ticfg\r\n# env\r\n# "));
}

TEST(RouterSimTiming, ZeroLatencyAnswersAtOnce) {
    auto options = quick("127.0.0.56");
    options.latencyMs = 0;
    Router router(options);
    auto c = router.shell();
    EXPECT_EQ(run(*c, "ls env"), "env\r\n");
}

// ---------------------------------------------------------------- shell

TEST(RouterSimShell, ConfigFilesAreVariableStores) {
    Router router(quick("127.0.0.57"));
    auto c = router.shell();
    EXPECT_EQ(run(*c, "ls env"), "env\r\n");
    run(*c, "echo ethaddr 00:11:22:33:44:55 > env");
    run(*c, "echo ProductID VX 100 > /proc/ticfg/env");
    run(*c, "echo ethaddr 00:11:22:33:44:66 > env");  // set again: new value, same place
    run(*c, "echo BOOTCFG > env");
    run(*c, "echo wan_mac 00:11:22:33:44:77 > mac");

    const std::string listing = run(*c, "cat env");
    EXPECT_EQ(listing,
              "bootloaderVersion       0.9.0\r\n"
              "BUILD_VERSION           0.9.0\r\n"
              "ethaddr                 00:11:22:33:44:66\r\n"
              "ProductID               VX 100\r\n"
              "BOOTCFG\r\n");
    EXPECT_EQ(router.sim.variables("/proc/ticfg/env"),
              (std::map<std::string, std::string>{{"ethaddr", "00:11:22:33:44:66"}, {"ProductID", "VX 100"}, {"BOOTCFG", ""}}));
    EXPECT_EQ(router.sim.variables("/proc/ticfg/mac"), (std::map<std::string, std::string>{{"wan_mac", "00:11:22:33:44:77"}}));
    EXPECT_EQ(router.sim.file("/proc/ticfg/mac"), "wan_mac                 00:11:22:33:44:77\n");
    EXPECT_EQ(run(*c, "ls"), "env  mac\r\n");
    EXPECT_EQ(run(*c, "ls nothing"), "ls: nothing: No such file or directory\r\n");
}

TEST(RouterSimShell, PlainFilesAndErrors) {
    auto options = quick("127.0.0.58");
    options.bootloaderVersion = false;
    options.bootloaderName = "BOOT";
    options.bootloaderVersionText = "7.7";
    Router router(options);
    auto c = router.shell();
    EXPECT_EQ(run(*c, "cat env"), "BOOT                    7.7\r\n");

    run(*c, "cd /tmp");
    run(*c, "echo 'a  b' \"c>d\" > note");
    run(*c, "echo more >> note");
    EXPECT_EQ(router.sim.file("/tmp/note"), "a  b c>d\nmore\n");
    run(*c, "echo new > ../tmp/./note");
    EXPECT_EQ(run(*c, "cat note"), "new\r\n");

    EXPECT_EQ(run(*c, "cat gone"), "cat: can't open 'gone': No such file or directory\r\n");
    EXPECT_EQ(run(*c, "cd /nowhere"), "sh: cd: can't cd to /nowhere\r\n");
    EXPECT_EQ(run(*c, "echo x > /nowhere/f"), "sh: can't create /nowhere/f: nonexistent directory\r\n");
    EXPECT_EQ(run(*c, "flashit now"), "sh: flashit: not found\r\n");
    EXPECT_EQ(run(*c, "pwd"), "/tmp\r\n");
}

// ----------------------------------------------------------------- wget

TEST(RouterSimWget, FetchesIntoTheCurrentDirectoryOrReportsWhyNot) {
    const std::string image = "BOOTVERSION=1.2.3\n\0\xff binary"s;
    FtpServer ftp("127.0.0.59", {{"u-boot.bin", image}});
    auto options = quick("127.0.0.59");
    options.ftpAddress = "127.0.0.59";  // the URL names the station PC
    options.ftpPort = ftp.port();
    Router router(options);
    auto c = router.shell();
    run(*c, "cd /var/tmp");

    std::string out = run(*c, "wget ftp://station:pw@192.168.1.100/u-boot.bin");
    EXPECT_NE(out.find("Connecting to 192.168.1.100 (127.0.0.59:"), std::string::npos) << out;
    EXPECT_EQ(out.find("wget:"), std::string::npos) << out;
    EXPECT_EQ(router.sim.file("/var/tmp/u-boot.bin"), image);

    out = run(*c, "wget ftp://station:wrong@192.168.1.100/other.bin");
    EXPECT_NE(out.find("wget: unexpected server response to PASS: 530 Login incorrect."), std::string::npos) << out;
    out = run(*c, "wget ftp://station:pw@192.168.1.100/missing.bin");
    EXPECT_NE(out.find("wget: unexpected server response to RETR: 550"), std::string::npos) << out;
    EXPECT_EQ(run(*c, "ls"), "u-boot.bin\r\n");
    EXPECT_EQ(ftp.sessions, 3);
}

// The fault switch: BusyBox's wget, cut short, says so and keeps what came;
// wc -c counts it as BusyBox's does.
TEST(RouterSimWget, ACutDownloadKeepsWhatCameAndWcCountsIt) {
    FtpServer ftp("127.0.0.70", {{"u-boot.bin", "BOOTVERSION=1.2.3 and more"}});
    auto options = quick("127.0.0.70");
    options.ftpPort = ftp.port();
    options.wgetCutBytes = 11;
    Router router(options);
    auto c = router.shell();
    run(*c, "cd /var/tmp");
    const std::string out = run(*c, "wget ftp://station:pw@127.0.0.70/u-boot.bin");
    EXPECT_NE(out.find("\r\nwget: connection closed prematurely\r\n"), std::string::npos) << out;
    EXPECT_EQ(router.sim.file("/var/tmp/u-boot.bin"), "BOOTVERSION");
    EXPECT_EQ(run(*c, "wc -c /var/tmp/u-boot.bin"), "11 /var/tmp/u-boot.bin\r\n");
    EXPECT_EQ(run(*c, "wc -c u-boot.bin"), "11 u-boot.bin\r\n");
    EXPECT_EQ(run(*c, "wc -c none.bin"), "wc: none.bin: No such file or directory\r\n");
}

TEST(RouterSimWget, UnreachableServer) {
    const int closedPort = [] {
        const int fd = listenOn("127.0.0.60");
        const int port = portOf(fd);
        ::close(fd);
        return port;
    }();
    auto options = quick("127.0.0.60");
    options.ftpPort = closedPort;
    Router router(options);
    auto c = router.shell();
    const std::string out = run(*c, "wget ftp://station:pw@127.0.0.60/u-boot.bin");
    EXPECT_NE(out.find("wget: can't connect to remote host (127.0.0.60): Connection refused"), std::string::npos) << out;
    EXPECT_EQ(router.sim.file("/u-boot.bin"), "");
}

// --------------------------------------------------------------- reboot

TEST(RouterSimReboot, CopiedImageBecomesTheBootLoaderAfterTheReboot) {
    FtpServer ftp("127.0.0.61", {{"boot.img", "junk\nBOOTVERSION=2.0.1 build 7\n"}, {"plain.img", "no marker"}});
    auto options = quick("127.0.0.61");
    options.ftpPort = ftp.port();
    options.rebootMs = 1000;
    Router router(options);
    auto c = router.shell();
    run(*c, "echo ethaddr 00:11:22:33:44:55 > env");
    auto bystander = router.shell();
    run(*c, "cd /var/tmp");
    run(*c, "wget ftp://station:pw@127.0.0.61/plain.img");
    run(*c, "cp /var/tmp/plain.img /dev/mtdblock0");
    EXPECT_EQ(router.sim.bootloaderVersion(), "0.9.0");
    run(*c, "wget ftp://station:pw@127.0.0.61/boot.img");
    EXPECT_EQ(run(*c, "cp /var/tmp/boot.img /dev/mtdblock0"), "");
    EXPECT_EQ(router.sim.bootloaderVersion(), "0.9.0") << "changes only with the reboot";

    c->send("reboot\r\n");
    EXPECT_TRUE(c->closedWithin(2000ms));
    EXPECT_TRUE(bystander->closedWithin(2000ms));
    EXPECT_EQ(router.sim.reboots(), 1);
    EXPECT_TRUE(router.sim.rebooting());
    EXPECT_FALSE(router.client()->connected()) << "telnet must be refused while rebooting";

    const auto end = Clock::now() + 3000ms;
    while (router.sim.rebooting() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(router.sim.rebooting());
    EXPECT_EQ(router.sim.bootloaderVersion(), "2.0.1");
    auto after = router.shell();
    const std::string listing = run(*after, "cat env");
    EXPECT_NE(listing.find("BUILD_VERSION           2.0.1\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("ethaddr                 00:11:22:33:44:55"), std::string::npos) << "variables survive";
}

// ---------------------------------------------------- recording, faults

TEST(RouterSimRecording, EveryReceivedByteIsKeptPerConnection) {
    Router router(quick("127.0.0.62"));
    const std::string first = "admin\r\nadmin\r\n\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0ls /proc/ticfg\nx\x7f\r\n"s;
    {
        auto a = router.client();
        auto b = router.client();
        ASSERT_TRUE(a->waitFor("login: "));
        ASSERT_TRUE(b->waitFor("login: "));
        a->send(first.substr(0, 10));
        b->send("root\r\n");
        a->send(first.substr(10));
        ASSERT_TRUE(a->waitFor("env\r\n# "));  // the telnet options were skipped, "ls" ran
        ASSERT_TRUE(b->waitFor("Password: "));
        EXPECT_EQ(a->all.find("\xff"), std::string::npos) << "nothing of the options is echoed";
    }
    router.sim.stop();
    EXPECT_EQ(router.sim.received(), (std::vector<std::string>{first, "root\r\n"}));
}

TEST(RouterSimFaults, OutputAndConnectionSwitches) {
    auto options = quick("127.0.0.63");
    options.nulBytes = true;
    options.telnetOptions = true;
    options.closeAfterLines = 3;
    Router router(options);
    auto c = router.client();
    ASSERT_TRUE(c->waitFor("\xff\xfd\x18"s));
    c->login();
    ASSERT_TRUE(c->waitFor("\r\n\0"s));
    ASSERT_TRUE(c->waitFor("# "));
    c->send("ls\r\n");
    EXPECT_TRUE(c->closedWithin(2000ms));
    EXPECT_EQ(c->since(c->mark()).find("\r\n# "), std::string::npos) << "closed before answering the third line";

    auto slow = quick("127.0.0.64");
    slow.trickleMs = 5;
    Router slowRouter(slow);
    auto d = slowRouter.client();
    ASSERT_TRUE(d->waitFor("login: "));
    EXPECT_GT(d->chunks.size(), 5u) << "the greeting came in one piece";

    auto flood = quick("127.0.0.68");
    flood.floodBytes = 100000;
    Router floodRouter(flood);
    auto e = floodRouter.client();
    e->login();
    ASSERT_TRUE(e->waitFor("Enter 'help'"));
    EXPECT_GE(e->all.find("Enter 'help'"), 100000u);
    EXPECT_NE(e->all.find("junk"), std::string::npos);

    auto refusing = quick("127.0.0.65");
    refusing.refuse = true;
    Router refusingRouter(refusing);
    EXPECT_FALSE(refusingRouter.client()->connected());
    EXPECT_TRUE(refusingRouter.sim.received().empty());
}

TEST(RouterSimLifecycle, StopLeavesNoThreadOrDescriptorAndNeverHangs) {
    const std::size_t threads = vornix::test::baselineThreadCount();
    const std::size_t fds = vornix::test::descriptorCount();
    {
        // An FTP server that accepts and never says a word keeps wget waiting.
        const int silent = listenOn("127.0.0.66");
        auto options = quick("127.0.0.66");
        options.ftpPort = portOf(silent);
        // A stop that waited for wget to give up would take this long: far
        // beyond what any machine needs to stop at once.
        options.ftpTimeoutMs = 120000;
        routersim::RouterSim sim(options);
        ASSERT_TRUE(sim.start());
        Client a(options.address, sim.port()), b(options.address, sim.port());
        a.login();
        ASSERT_TRUE(a.waitFor("# "));
        a.send("wget ftp://u:p@127.0.0.66/f\r\n");
        pollfd waiting{silent, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 3000), 1) << "wget never connected";
        const int held = ::accept(silent, nullptr, nullptr);
        ASSERT_TRUE(b.waitFor("login: "));
        EXPECT_GT(vornix::test::threadCount(), threads);

        const auto stopping = Clock::now();
        sim.stop();
        EXPECT_LT(Clock::now() - stopping, 30000ms);
        EXPECT_TRUE(a.closedWithin(1000ms));
        EXPECT_TRUE(b.closedWithin(1000ms));
        sim.stop();  // twice is harmless
        ::close(held);
        ::close(silent);
    }
    EXPECT_EQ(vornix::test::threadsSettleTo(threads), threads);
    EXPECT_EQ(vornix::test::descriptorCount(), fds);
}

TEST(RouterSimLifecycle, StartReportsABusyPort) {
    Router first(quick("127.0.0.67"));
    auto options = quick("127.0.0.67");
    options.port = first.sim.port();
    routersim::RouterSim second(options);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
}

}  // namespace
