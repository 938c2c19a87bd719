// Launches a clone entry through the store against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an ordinary user:
//
//   driver created SOURCE_APP SOURCE_IDENTIFIER   a clone created by the daemon from the source
//   driver unknown SOURCE_APP SOURCE_IDENTIFIER   a ready clone the daemon never made, not yet
//                                                 checked against the daemon's inventory
//
// Prints "created PATH" for a created clone, "request JSON" for the daemon request,
// "response JSON" or "failure JSON" for its answer, then "launched 0|1", "status running|launching|notRunning", "entry" and the same
// for the entry, "unavailable 0|1" and "message JSON" with the text when the store shows a daemon error.

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/CloneIdentity.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
using driver::NoDiscovery;
using driver::acceptDaemon;
using driver::printLine;

template <class Message>
std::string jsonOf(const Message& message) {
    return textOf(*protocol::encodeLimitedJSON(message));
}

const char* stateName(int state) {
    static const char* names[] = {"notRunning", "launching", "running"};
    return names[state];
}

// The state the store starts from, kept in memory.
class MemoryRepository final : public WorkspaceRepository {
public:
    explicit MemoryRepository(PersistedStateV5 state) : state_(std::move(state)) {}
    Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError> load() override { return state_; }
    Expected<void, WorkspaceSaveError> save(const PersistedStateV5& state) override {
        state_ = state;
        return {};
    }
    Expected<std::optional<std::filesystem::path>> quarantineCorruptFile() override { return std::nullopt; }

private:
    PersistedStateV5 state_;
};

// Opens no application: a clone's launch goes through the daemon alone.
struct NoLaunch final : EntryLaunchServing {
    QCoro::Task<Expected<void, EntryLaunchError>> launchApplication(ApplicationLaunchRequest) override {
        co_return unexpected(EntryLaunchError::failedToOpen);
    }
    void revealInFinder(const std::filesystem::path&) override {}
};

// The daemon's client as the store sees it here, printing the launch request and its answer.
// The clone the daemon never made is launched before any inventory could mark it
// unavailable: without the inventory the validation stops after the status.
class PrintingClient final : public HelperClient {
public:
    PrintingClient(DefaultHelperClient& client, bool offersInventory)
        : client_(client), offersInventory_(offersInventory) {}

    std::int64_t protocolVersion() const override { return client_.protocolVersion(); }
    bool offers(HelperOperation operation) const override {
        return operation != HelperOperation::inventory || offersInventory_;
    }
    QCoro::Task<HelperResult<Bytes>> exchange(HelperCall call) override {
        const bool launch = call.operation == HelperOperation::launchClone;
        if (launch) printLine("request " + textOf(call.request));
        auto sending = client_.exchange(std::move(call));
        auto reply = co_await std::move(sending);
        if (!launch) co_return reply;
        if (!reply) {
            const auto* failure = std::get_if<protocol::HelperFailure>(&reply.error());
            printLine(failure ? "failure " + textOf(*protocol::encodeLimitedJSON(*failure)) : "error " + describe(reply.error()));
        } else if (auto response = protocol::decodeLimitedJSON<protocol::LaunchCloneResponse>(*reply)) {
            printLine("response " + jsonOf(*response));
        } else {
            printLine("error " + describe(HelperClientError(response.error())));
        }
        co_return reply;
    }

private:
    DefaultHelperClient& client_;
    bool offersInventory_;
};

QCoro::Task<int> drive(DefaultHelperClient& client, std::string mode, std::string source, std::string sourceIdentifier) {
    auto identity = protocol::CloneIdentity::derivedFrom(Uuid::random());
    std::string applicationPath = "/nowhere/" + identity.shortID + "/Clone.app";
    if (mode == "created") {
        protocol::CreateCloneRequest request{identity.id, identity.shortID, source, sourceIdentifier, "Store Launch",
                                             std::nullopt};
        auto creating = client.call<HelperOperation::createClone>(std::move(request));
        auto created = co_await std::move(creating);
        if (!created) {
            const auto* failure = std::get_if<protocol::HelperFailure>(&created.error());
            printLine("error " + (failure ? jsonOf(*failure) : describe(created.error())));
            co_return 1;
        }
        applicationPath = created->applicationPath;
        printLine("created " + applicationPath);
    } else if (mode != "unknown") {
        co_return 2;
    }

    auto state = driver::readyCloneState(identity, "Store Launch", applicationPath, source, sourceIdentifier);
    const auto entry = state.workspaces.front().entries.front();

    StoreServices services;
    services.repository = std::make_shared<MemoryRepository>(state);
    services.discoveryService = std::make_shared<NoDiscovery>();
    services.entryLaunchService = std::make_shared<NoLaunch>();
    services.helperClient = std::make_shared<PrintingClient>(client, mode == "created");
    services.requiredHelperBuild = 1;
    VelmarStore store(std::move(services));
    auto accepting = acceptDaemon(store);
    if (!co_await std::move(accepting)) co_return 1;

    if (store.clones().clones().empty() || store.workspaces().workspaces().empty()) {
        printLine("error the state was not loaded");
        co_return 1;
    }
    auto launching = store.launchEntry(entry.id, AnalyticsSource::workspace);
    bool launched = co_await std::move(launching);
    const auto& published = store.clones().clones().front();
    printLine(std::string("launched ") + (launched ? "1" : "0"));
    printLine(std::string("status ") + stateName(int(published.status)));
    printLine(std::string("entry ") + stateName(int(store.workspaces().workspaces().front().entries.front().launchState)));
    printLine(std::string("unavailable ") +
              (published.installationState == CloneInstallationState::unavailable ? "1" : "0"));
    // As a JSON string: the text may run over several lines.
    if (auto message = store.helper().helperErrorMessage()) printLine("message " + nlohmann::json(*message).dump());
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: driver created|unknown SOURCE_APP SOURCE_IDENTIFIER\n");
        return 2;
    }
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    DefaultHelperClient client(*transport);
    return QCoro::waitFor(drive(client, argv[1], argv[2], argv[3]));
}
