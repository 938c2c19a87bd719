// The scan of the installed applications offered for uninstalling: published as soon as the
// catalog returns it, then named in the interface language and sized in the background; a
// scan past its time-out shows as such and goes on. The main thread never scans or measures.
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "app/catalog/ApplicationDisplayOrder.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

Q_LOGGING_CATEGORY(applicationUninstallCatalogLogger, "com.ostry.velma.ApplicationUninstallCatalog")

// Seconds since boot.
double uptimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::unordered_set<Uuid> candidateIDsOf(const std::vector<InstalledApplicationCandidate>& candidates) {
    std::unordered_set<Uuid> ids;
    for (const auto& candidate : candidates) ids.insert(candidate.id);
    return ids;
}

std::vector<Uuid> candidateIDsInOrder(const std::vector<InstalledApplicationCandidate>& candidates) {
    std::vector<Uuid> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate.id);
    return ids;
}

}  // namespace

void ApplicationUninstallStore::setApplicationUninstallCandidateLoadState(ApplicationUninstallCandidateLoadState state) {
    if (loadState_ == state) return;
    loadState_ = state;
    emit applicationUninstallCandidateLoadStateChanged();
}

QCoro::Task<> ApplicationUninstallStore::loadApplicationUninstallCandidates(bool forceRefresh) {
    using State = ApplicationUninstallCandidateLoadState;
    bool reuse = !forceRefresh && scanRunning_ && (loadState_ == State::loading || loadState_ == State::timedOut);
    if (!forceRefresh && loadState_ == State::loaded) co_return;
    if (!reuse) startApplicationUninstallCandidateScan();
    if (!scanRunning_) co_return;
    co_await qCoro(this, &ApplicationUninstallStore::applicationUninstallCandidateScanEnded);
}

void ApplicationUninstallStore::startApplicationUninstallCandidateScan() {
    // A scan still running is abandoned: its result and its time-out no longer count.
    if (scanRunning_) {
        scanRunning_ = false;
        emit applicationUninstallCandidateScanEnded();
    }
    cancelApplicationUninstallCandidateEnrichment();
    if (!services_.installedApplicationCatalog) {
        publishApplicationUninstallCandidates({}, true);
        return;
    }
    auto scanID = Uuid::random();
    loadOperationID_ = scanID;
    scanRunning_ = true;
    errorMessagesSetBeforeScan_ = errorMessagesSet_;
    setApplicationUninstallCandidateLoadState(ApplicationUninstallCandidateLoadState::loading);
    qCInfo(applicationUninstallCatalogLogger, "scan started");
    QTimer::singleShot(loadTimeout_, this, [this, scanID] { applicationUninstallCandidateLoadDidTimeOut(scanID); });
    // Not awaited here: the callers await the scan's end.
    runApplicationUninstallCandidateScan(scanID, uptimeSeconds());
}

QCoro::Task<> ApplicationUninstallStore::runApplicationUninstallCandidateScan(Uuid scanID, double startUptime) {
    QPointer<ApplicationUninstallStore> alive(this);
    auto catalog = services_.installedApplicationCatalog;
    auto scanning = catalog->installedApplications(false);
    auto scanned = co_await std::move(scanning);
    // A later scan has started, or the store is gone.
    if (!alive || loadOperationID_ != scanID || !scanRunning_) co_return;
    completeApplicationUninstallCandidateLoad(std::move(scanned), startUptime);
}

void ApplicationUninstallStore::applicationUninstallCandidateLoadDidTimeOut(Uuid scanID) {
    if (loadOperationID_ != scanID || loadState_ != ApplicationUninstallCandidateLoadState::loading) return;
    setApplicationUninstallCandidateLoadState(ApplicationUninstallCandidateLoadState::timedOut);
    qCInfo(applicationUninstallCatalogLogger, "scan timed out");
}

void ApplicationUninstallStore::completeApplicationUninstallCandidateLoad(std::vector<InstalledApplicationCandidate> scanned,
                                                                          double startUptime) {
    scanRunning_ = false;
    auto count = static_cast<long>(scanned.size());
    publishApplicationUninstallCandidates(scanned, false);
    startApplicationUninstallCandidateLocalization(scanned);
    calculateApplicationUninstallCandidateSizes(scanned);
    // A failure text from before the scan is stale with the fresh list; one told while the
    // scan ran the user may not have read yet.
    if (errorMessagesSet_ == errorMessagesSetBeforeScan_) clearApplicationUninstallErrorUnlessResidual();
    qCInfo(applicationUninstallCatalogLogger, "scan completed duration_seconds=%f count=%ld",
           std::max(0.0, uptimeSeconds() - startUptime), count);
    emit applicationUninstallCandidateScanEnded();
}

QCoro::Task<> ApplicationUninstallStore::followInstalledApplications() {
    // Without a list there is nothing to follow: the next load reads the folders as they are.
    if (loadState_ != ApplicationUninstallCandidateLoadState::loaded || scanRunning_ ||
        !services_.installedApplicationCatalog)
        co_return;
    auto scanID = Uuid::random();
    loadOperationID_ = scanID;
    scanRunning_ = true;
    QPointer<ApplicationUninstallStore> alive(this);
    auto catalog = services_.installedApplicationCatalog;
    auto scanning = catalog->installedApplications(false);
    auto scanned = co_await std::move(scanning);
    // A load asked for meanwhile took over.
    if (!alive || loadOperationID_ != scanID || !scanRunning_) co_return;
    scanRunning_ = false;
    auto rows = keptApplicationUninstallCandidateRows(std::move(scanned), candidates_);
    std::vector<InstalledApplicationCandidate> unsized;
    for (const auto& candidate : rows)
        if (!candidate.byteCount) unsized.push_back(candidate);
    // In the order the list shows, so that the rows kept stay where they are.
    sortInCandidateDisplayOrder(rows);
    publishApplicationUninstallCandidates(rows, false);
    qCInfo(applicationUninstallCatalogLogger, "followed the application folders count=%ld", static_cast<long>(rows.size()));
    emit applicationUninstallCandidateScanEnded();
    // The new rows are named in the interface language and sized; the others keep theirs.
    startApplicationUninstallCandidateLocalization(rows);
    if (!unsized.empty()) calculateApplicationUninstallCandidateSizes(std::move(unsized), candidateIDsOf(rows));
}

void ApplicationUninstallStore::cancelApplicationUninstallCandidateEnrichment() {
    ++localizationGeneration_;
    ++sizeGeneration_;
    setCalculatingApplicationUninstallCandidateSizes(false);
}

QCoro::Task<> ApplicationUninstallStore::startApplicationUninstallCandidateLocalization(
    std::vector<InstalledApplicationCandidate> candidates) {
    int generation = ++localizationGeneration_;
    auto names = services_.displayNameResolver;
    if (candidates.empty() || !names) co_return;
    auto language = this->language();
    auto scanID = loadOperationID_;
    auto ids = candidateIDsInOrder(candidates);
    QPointer<ApplicationUninstallStore> alive(this);
    auto localizing = QtConcurrent::run([candidates = std::move(candidates), names, language]() mutable {
        auto localized = localizeApplicationUninstallCandidates(std::move(candidates), *names, language);
        sortInCandidateDisplayOrder(localized);
        return localized;
    });
    auto localized = co_await std::move(localizing);
    // Applied only to the list it was made for, in the language it was made in.
    if (!alive || generation != localizationGeneration_ || loadOperationID_ != scanID || language != this->language() ||
        candidateIDsInOrder(candidates_) != ids)
        co_return;
    // Sizes that arrived meanwhile stay.
    for (auto& candidate : localized) {
        auto published = std::ranges::find(candidates_, candidate.id, &InstalledApplicationCandidate::id);
        if (published != candidates_.end() && published->byteCount) candidate.byteCount = published->byteCount;
    }
    setApplicationUninstallCandidates(std::move(localized));
}

}  // namespace velmar::app
