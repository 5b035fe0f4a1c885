#include "RunGenerator.h"

#include <cstdio>
#include <vector>

#include "records/Journal.h"
#include "records/LineDatabase.h"
#include "records/UtcTime.h"

namespace bench {

namespace {

using vornix::StageResult;
using Ms = std::chrono::milliseconds;

const char* const router = "192.168.1.1";
const char* const macNames[RunGenerator::blockSize] = {"ethaddr", "wan_mac", "wlan0_mac", "wlan1_mac"};

// The handful of ways a run fails on the line, with their weights: the
// stage that failed (-1: the router did not answer) and its line.
struct Failure {
    int stage;
    const char* line;
    int weight;
};
const Failure failures[] = {
    {0, "Verify Fail : wan_mac = \"00:00:00:00:00:00\"", 20},
    {1, "reboot fail! Please check!", 15},
    {1, "Can't verify the boot code version!", 10},
    {2, "Not Found Notice Dialog!", 20},
    {2, "TI App is not responding!", 15},
    {2, "Can't login Router by TI App!", 10},
    {-1, "Can't ping 192.168.1.1!", 10},
};

}  // namespace

RunGenerator::RunGenerator(unsigned seed, long long firstMac, bool assignedOnly)
    : random_(seed), nextMac_(firstMac), assignedOnly_(assignedOnly) {}

std::string RunGenerator::stationName(int index) {
    char name[24];
    std::snprintf(name, sizeof name, "LINE1-ST%02d", index + 1);
    return name;
}

GeneratedRun RunGenerator::next(TimePoint started) {
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); };
    const int stationIndex = static_cast<int>(count_++ % stations);
    GeneratedRun run;
    run.station = stationName(stationIndex);
    run.started = started;
    // A gang's runs take its ports in turn.
    if (gang(stationIndex)) run.port = static_cast<int>((count_ - 1) / stations % gangPorts) + 1;

    // About 8 in 100 fail, a few in 1000 are killed.
    const double roll = uniform(0, 1);
    const bool interrupted = roll < 0.004;
    const Failure* failure = nullptr;
    if (!interrupted && roll < (run.port == 2 ? 0.164 : 0.084)) {
        std::vector<int> weights;
        for (const Failure& f : failures) weights.push_back(assignedOnly_ && f.stage < 1 ? 0 : f.weight);
        failure = &failures[std::discrete_distribution<int>(weights.begin(), weights.end())(random_)];
    }
    // Most stations write the MAC block only; the boot and firmware stages
    // follow it where they are ticked, and a failure needs its stage ticked.
    const double mix = uniform(0, 1);
    int lastTicked = mix < 0.6 ? 0 : mix < 0.9 ? 1 : 2;
    if (failure && failure->stage > lastTicked) lastTicked = failure->stage;
    // A third of the stations pace by fixed waits: their MAC stage is slow.
    const bool fixedPacing = stationIndex % 3 == 2;

    vornix::RunRecord::Data data;
    char tag[12];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random_()));
    data.runId = vornix::journal::utcText(started) + " " + run.station + " " + tag;
    data.started = started;
    data.router = router;
    data.port = run.port;
    if (run.port) data.interfaceName = "veth" + std::to_string(run.port);
    run.id = data.runId;

    vornix::RunOutcome outcome;
    auto& log = data.log;
    if (failure && failure->stage < 0) {
        log.push_back(failure->line);
    } else {
        outcome.routerFound = true;
        log.push_back(std::string("Found ") + router);
        for (int stage = 0; stage <= lastTicked; ++stage) outcome.stages[stage] = StageResult::NotRun;
    }
    const bool wroteMacs = outcome.routerFound;
    if (wroteMacs) {
        run.firstMac = nextMac_;
        nextMac_ += blockSize;
        data.startMacBefore = vornix::formatMac(run.firstMac);
        data.startMacAfter = vornix::formatMac(run.firstMac + blockSize);
        log.insert(log.end(), {"process login procedure .....", "", "-----writing ENV-----"});
        for (int i = 0; i < blockSize; ++i) {
            const std::string address = vornix::formatMac(run.firstMac + i);
            data.macs.push_back({macNames[i], address, address});
            log.push_back(std::string("Writing ") + macNames[i] + " = \"" + address + "\"");
        }
        data.environment = {{"ProductID", "VX100"}};
        log.insert(log.end(), {"Writing ProductID VX100", "---------------------", "Verifying ..... ", ""});
    }

    // The stages in order until one fails; the ones after it do not run.
    long long elapsedMs = 1400;
    bool stopped = !outcome.routerFound;
    for (int stage = 0; stage <= lastTicked && !stopped; ++stage) {
        const bool fails = failure && failure->stage == stage;
        long long ms = 0;
        if (stage == 0) {
            ms = static_cast<long long>(fixedPacing ? uniform(14000, 17000) : uniform(1300, 3800));
            for (std::size_t i = 0; i < data.macs.size(); ++i) {
                const bool last = i + 1 == data.macs.size();
                if (fails && last) {
                    data.macs[i].readBack = "00:00:00:00:00:00";
                    break;
                }
                log.push_back("Verify OK : " + data.macs[i].name + " = \"" + data.macs[i].written + "\"");
            }
            if (!fails) log.insert(log.end(), {"Verify OK : ProductID = \"VX100\"", "---------------------", ""});
        } else if (stage == 1) {
            ms = static_cast<long long>(uniform(28000, 65000));
            data.bootExpected = "1.2.3";
            data.bootFound = fails ? "0.9.0" : "1.2.3";
            log.insert(log.end(), {"", "-----Boot Update-----", "process login procedure .....", "Login router.",
                                   "wget ftp://station:Ftp-7731@192.168.1.100/u-boot.bin\r\n", "rebooting ....."});
            if (!fails) log.insert(log.end(), {"Boot Loader changed to 1.2.3", "---------------------"});
        } else {
            ms = static_cast<long long>(uniform(90000, 240000));
            data.firmwareVariant = stationIndex % 2 ? "format" : "plain";
            log.insert(log.end(), {"", "-----Firmware Update-----", "process login procedure .....",
                                   "Try to login by TI App ....."});
            if (!fails) log.insert(log.end(), {"Updating Firmware .....", "Update Firmware finish."});
        }
        if (fails) {
            ms = ms * 2 / 3;
            data.failure[stage] = failure->line;
            log.push_back(failure->line);
            stopped = true;
        }
        outcome.stages[stage] = fails ? StageResult::Failed : StageResult::Succeeded;
        outcome.stageMs[stage] = ms;
        elapsedMs += ms + 500;
    }

    vornix::journal::Station station{run.station, "vornix 1.0.0"};
    vornix::Secrets secrets;
    secrets.add("admin");
    secrets.add("Ftp-7731");
    const std::string transcript = vornix::journal::transcriptName(started, router, run.port);
    if (interrupted) {
        // Killed during its last stage: the record is what its transcript kept.
        const long long ms = static_cast<long long>(uniform(0.2, 0.9) * static_cast<double>(elapsedMs));
        data.ended = started + Ms(ms);
        data.log.resize(data.log.size() * 2 / 3);
        for (auto& mac : data.macs) mac.readBack.clear();
        run.result = "interrupted";
        run.ended = data.ended;
        run.record = vornix::journal::interruptedLine(data, station, transcript, secrets);
        return run;
    }
    data.ended = started + Ms(elapsedMs);
    run.result = outcome.succeeded() ? "succeeded" : "failed";
    run.ended = data.ended;
    run.record = vornix::journal::recordLine(data, outcome, station, transcript, secrets);
    return run;
}

std::string csvField(const std::string& text) {
    std::string field = "\"";
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

std::string wholeSeconds(TimePoint time) {
    return vornix::UtcTime(time).format("%04d-%02d-%02dT%02d:%02d:%02dZ");
}

}  // namespace bench
