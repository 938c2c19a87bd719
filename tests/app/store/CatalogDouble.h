#pragma once

#include <qcoro/qcorotimer.h>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/ApplicationRegistry.h"
#include "app/catalog/InstalledApplicationCatalog.h"

namespace velmar::app::testing {

// Answers every scan with `installed` (new identifiers each time, as a real scan does),
// after a pause in which other work may run, and a scan begun while `held` is set not before
// that gate is opened, however slow the machine; counts the sizes in `sizes` (by path); finds
// in place the bundles in `present` (path to bundle identifier). Notes each call in `calls`.
struct ScriptedCatalog final : InstalledApplicationCatalogServing {
    std::vector<InstalledApplicationCandidate> installed;
    std::map<std::string, std::uint64_t> sizes;
    std::map<std::string, std::string> present;
    std::vector<std::string> calls;  // "scan", "sizes", "present PATH"
    std::vector<std::vector<InstalledApplicationCandidate>> sizeRequests;
    int scans = 0;
    std::chrono::milliseconds scanDelay{2};
    struct Gate {
        bool open = false;
        int scansEnded = 0;  // kept here, since a scan may end after the catalog
    };
    std::shared_ptr<Gate> held;

    // Holds the scans begun from now on; open the gate returned to let them end.
    std::shared_ptr<Gate> holdScans() { return held = std::make_shared<Gate>(); }

    QCoro::Task<std::vector<InstalledApplicationCandidate>> installedApplications(bool) override {
        ++scans;
        calls.push_back("scan");
        auto candidates = installed;
        for (auto& candidate : candidates) candidate.id = Uuid::random();
        auto gate = held;
        co_await QCoro::sleepFor(scanDelay);
        while (gate && !gate->open) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (gate) ++gate->scansEnded;
        co_return candidates;
    }
    QCoro::Task<std::map<Uuid, std::uint64_t>> calculateSizes(std::vector<InstalledApplicationCandidate> candidates) override {
        calls.push_back("sizes");
        sizeRequests.push_back(candidates);
        std::map<Uuid, std::uint64_t> counted;
        for (const auto& candidate : candidates)
            if (auto size = sizes.find(candidate.applicationPath); size != sizes.end()) counted[candidate.id] = size->second;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return counted;
    }
    bool isApplicationPresent(const std::filesystem::path& url, const std::string& bundleIdentifier) override {
        calls.push_back("present " + url.string());
        auto found = present.find(url.string());
        return found != present.end() && equalIgnoringCase(found->second, bundleIdentifier);
    }
};

}  // namespace velmar::app::testing
