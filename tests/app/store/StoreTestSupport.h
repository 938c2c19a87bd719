#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotimer.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/VelmarStore.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/app/model/StateTestSupport.h"
#include "tests/app/model/TaskWaiting.h"

namespace velmar::app::testing {

struct FixedDiscovery final : CommonApplicationDiscovering {
    std::vector<PersistedApplicationRecord> applications;
    std::vector<PersistedApplicationRecord> discover(AppLanguage) override { return applications; }
};

// Finds every application at a path named after its bundle identifier, except the missing
// ones; reads there what `current` holds for it, and renews the bookmarks in `renewed`.
struct FakeResolver final : ApplicationResolving {
    std::unordered_set<Uuid> missing;
    std::unordered_map<Uuid, PersistedApplicationRecord> current;
    std::unordered_map<Uuid, Bytes> renewed;
    std::unordered_map<Uuid, std::filesystem::path> locatedAt;  // found elsewhere than the usual path
    Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) override {
        if (missing.contains(application.id)) return failure("missing");
        ApplicationResolution resolution{"/Applications/" + application.bundleIdentifier + ".app"};
        if (auto found = locatedAt.find(application.id); found != locatedAt.end()) resolution.url = found->second;
        if (auto found = current.find(application.id); found != current.end()) resolution.currentRecord = found->second;
        if (auto found = renewed.find(application.id); found != renewed.end()) resolution.refreshedBookmarkData = found->second;
        return resolution;
    }
};

// Names bundles in Simplified Chinese from `chineseNames` (by location); other languages
// read no name. Notes the locations asked: the store asks from a worker thread and the main
// thread at once.
struct FakeNameResolver final : ApplicationLocalizedDisplayNameResolving {
    std::map<std::filesystem::path, std::string> chineseNames;
    std::vector<std::filesystem::path> asked() {
        std::lock_guard hold(askedLock_);
        return asked_;
    }
    void forgetAsked() {
        std::lock_guard hold(askedLock_);
        asked_.clear();
    }
    std::optional<std::string> resolve(const std::filesystem::path& url, AppLanguage language) override {
        {
            std::lock_guard hold(askedLock_);
            asked_.push_back(url);
        }
        auto found = chineseNames.find(url);
        if (language != AppLanguage::simplifiedChinese || found == chineseNames.end()) return std::nullopt;
        return found->second;
    }

private:
    std::mutex askedLock_;
    std::vector<std::filesystem::path> asked_;
};

// The open dialog: runs `whileOpen` (the user or other events acting meanwhile), then answers.
struct FakeAccess final : ApplicationAccessServing {
    int opened = 0;
    std::function<void()> whileOpen;
    Expected<std::optional<PersistedApplicationRecord>> answer = std::optional<PersistedApplicationRecord>{};
    // The folder dialog's choice of applications, and how often it opened.
    std::vector<PersistedApplicationRecord> chosen;
    int choices = 0;
    Expected<std::vector<PersistedApplicationRecord>> chooseApplications() override {
        ++choices;
        return chosen;
    }
    Expected<std::optional<PersistedApplicationRecord>> chooseReplacementApplication(const std::string&) override {
        ++opened;
        if (whileOpen) whileOpen();
        return answer;
    }
};

struct SwitchableAvailability final : AppCloneAvailabilityProviding {
    bool available = true;
    bool canCloneApps(AppLanguage) const override { return available; }
};

// Records what it is asked; every opening suspends once (so that the caller's other work can
// run meanwhile), runs `whileOpening` and then fails for the bundles in `failing`.
struct RecordingLaunch final : EntryLaunchServing {
    std::vector<std::filesystem::path> revealed;
    std::vector<ApplicationLaunchRequest> launched;
    std::vector<std::string> events;  // "start PATH" and "end PATH", in order
    std::unordered_set<std::string> failing;
    std::function<QCoro::Task<>()> whileOpening;

    QCoro::Task<Expected<void, EntryLaunchError>> launchApplication(ApplicationLaunchRequest request) override {
        launched.push_back(request);
        auto path = request.applicationURL.string();
        events.push_back("start " + path);
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(pause);
        if (whileOpening) {
            auto meanwhile = whileOpening();
            co_await std::move(meanwhile);
        }
        events.push_back("end " + path);
        if (failing.contains(path)) co_return unexpected(EntryLaunchError::failedToOpen);
        co_return Expected<void, EntryLaunchError>{};
    }
    void revealInFinder(const std::filesystem::path& url) override { revealed.push_back(url); }
};

// A ready daemon of that build offering every capability and operation.
inline protocol::HelperStatusResponse capableHelperStatus(std::int64_t build) {
    protocol::HelperStatusResponse status{"1.0.0", build, 4, protocol::HelperServiceState::ready, {}, {}};
    status.capabilities.emplace();
    for (std::size_t i = 0; i < protocol::WireNames<protocol::HelperCapability>::names.size(); ++i)
        status.capabilities->push_back(static_cast<protocol::HelperCapability>(i));
    status.supportedOperations.emplace();
    for (std::size_t i = 0; i < protocol::WireNames<protocol::HelperOperation>::names.size(); ++i)
        status.supportedOperations->push_back(static_cast<protocol::HelperOperation>(i));
    return status;
}

inline PersistedApplicationRecord applicationRecord(std::string name, std::string bundleIdentifier) {
    return {Uuid::random(), std::move(name), bundleIdentifier, "1.0", ApplicationLocator::launchServices(bundleIdentifier)};
}

// A ready clone of an application.
inline PersistedCloneRecord cloneRecord(const PersistedApplicationRecord& source, std::string name) {
    PersistedCloneRecord record;
    record.id = Uuid::random();
    record.shortID = "00112233445566aa";
    record.sourceApplicationID = source.id;
    record.sourceApplicationBundleIdentifier = source.bundleIdentifier;
    record.name = std::move(name);
    record.installationState = CloneInstallationState::ready;
    return record;
}

inline PersistedWorkspaceEntryRecord applicationEntryRecord(const Uuid& applicationID) {
    return {Uuid::random(), {PersistedWorkspaceEntryPayload::Application{applicationID}}, {}, {}, {}};
}

// A state file on disk behind a real repository whose writes can be made to fail, and the
// store's services as doubles.
class StoreFixture {
public:
    QTemporaryDir folder;
    std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "Velmar" / "state-v1.json";
    std::shared_ptr<FailingFileWriting> writing = std::make_shared<FailingFileWriting>();
    std::shared_ptr<JSONWorkspaceRepository> repository =
        std::make_shared<JSONWorkspaceRepository>(file, JSONWorkspaceRepository::defaultMaximumStateByteCount, writing);
    std::shared_ptr<FixedDiscovery> discovery = std::make_shared<FixedDiscovery>();
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeNameResolver> names = std::make_shared<FakeNameResolver>();
    std::shared_ptr<FakeAccess> access = std::make_shared<FakeAccess>();
    std::shared_ptr<RecordingLaunch> launch = std::make_shared<RecordingLaunch>();
    std::shared_ptr<SwitchableAvailability> availability = std::make_shared<SwitchableAvailability>();
    bool websiteClonesSupported = false;
    // Further services a test hands in.
    std::function<void(StoreServices&)> moreServices;

    std::unique_ptr<VelmarStore> makeStore() {
        StoreServices services{repository, discovery, std::make_shared<Localization>(shippedLocalization()),
                               resolver, access, launch};
        services.appCloneAvailabilityProvider = availability;
        services.displayNameResolver = names;
        services.websiteClonesSupported = websiteClonesSupported;
        if (moreServices) moreServices(services);
        return std::make_unique<VelmarStore>(std::move(services));
    }

    void failWrites(bool failing) { writing->byteBudget = failing ? std::optional<std::size_t>(0) : std::nullopt; }

    void writeState(const PersistedStateV5& state) { writeBytes(file, state.prettyText().value()); }
    PersistedStateV5 savedState() const { return PersistedStateV5::fromJson(json::parse(fileBytes(file)).value()); }
};

}  // namespace velmar::app::testing
