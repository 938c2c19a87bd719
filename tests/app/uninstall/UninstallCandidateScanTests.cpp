// The scan of the installed applications: published when the catalog answers, named in the
// interface language and sized in the background, shown as timed out past its time-out
// without being stopped, and the rows' actions.
#include <QSignalSpy>
#include <QThread>

#include "tests/app/uninstall/UninstallStoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using State = ApplicationUninstallCandidateLoadState;

class CandidateScanTest : public UninstallStoreTest {
public:
    // Keeps the order of the list, so a comparison checks the sorting as well as the names.
    std::vector<std::string> shownNames() {
        std::vector<std::string> shown;
        for (const auto& candidate : uninstall().applicationUninstallCandidates()) shown.push_back(candidate.name);
        return shown;
    }
    // Makes the store and waits for it to be validated, for at most five seconds. Nothing here
    // asks for a scan, which is why the list is still idle afterwards.
    void start() {
        store = makeStore();
        ASSERT_TRUE(QTest::qWaitFor([&] { return validated; }, 5000));
    }
};

TEST_F(CandidateScanTest, AScanIsStartedOnceAndALoadedListIsKept) {
    start();
    EXPECT_EQ(uninstall().applicationUninstallCandidateLoadState(), State::idle);

    awaitWithin(uninstall().loadApplicationUninstallCandidates());
    EXPECT_EQ(uninstall().applicationUninstallCandidateLoadState(), State::loaded);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Editor", "Mail"}));
    // Without the force argument a loaded list is answered as it stands, so the count of scans
    // stays at 1.
    awaitWithin(uninstall().loadApplicationUninstallCandidates());
    EXPECT_EQ(catalog->scans, 1);

    awaitWithin(uninstall().loadApplicationUninstallCandidates(true));
    EXPECT_EQ(catalog->scans, 2);
}

TEST_F(CandidateScanTest, PastItsTimeOutTheScanShowsSoAndStillPublishes) {
    start();
    // The scan ends only when the gate opens, so the time-out comes first on any machine.
    auto gate = catalog->holdScans();
    uninstall().setApplicationUninstallCandidateLoadTimeout(20ms);
    // The spy is in place before the load, so that the change to loading is counted too.
    QSignalSpy states(&uninstall(), &ApplicationUninstallStore::applicationUninstallCandidateLoadStateChanged);

    bool first = false;
    bool second = false;
    // The lambda captures nothing and takes its references as parameters, because a coroutine
    // keeps its parameters in its own frame but reaches captures through the lambda object. The
    // task starts at once and runs on after its handle is dropped, so both flags must live until
    // it ends.
    auto load = [](ApplicationUninstallStore& uninstall, bool& done) -> QCoro::Task<> {
        co_await uninstall.loadApplicationUninstallCandidates();
        done = true;
    };
    load(uninstall(), first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall().applicationUninstallCandidateLoadState() == State::timedOut; }, 5000));
    // A second caller awaits the same scan.
    load(uninstall(), second);
    // Runs the event loop a little longer, so that a caller wrongly released by the time-out would
    // show.
    QTest::qWait(20);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(uninstall().applicationUninstallCandidates().empty());

    gate->open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, 5000));
    EXPECT_EQ(catalog->scans, 1);
    EXPECT_EQ(uninstall().applicationUninstallCandidateLoadState(), State::loaded);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Editor", "Mail"}));
    EXPECT_EQ(states.count(), 3);  // loading, timed out, loaded
}

TEST_F(CandidateScanTest, AForcedScanAbandonsTheRunningOne) {
    start();
    auto firstScan = catalog->holdScans();
    bool first = false;
    [](ApplicationUninstallStore& uninstall, bool& done) -> QCoro::Task<> {
        co_await uninstall.loadApplicationUninstallCandidates();
        done = true;
    }(uninstall(), first);
    // The next scan runs without a gate, while firstScan still points at the first one's and can
    // open it later.
    catalog->held.reset();
    catalog->installed = {installedCandidate("Notes", "com.example.notes", "/Applications/Notes.app")};

    awaitWithin(uninstall().loadApplicationUninstallCandidates(true));
    // The caller of the abandoned scan is released although that scan still waits at its closed
    // gate.
    EXPECT_TRUE(first);
    EXPECT_EQ(shownNames(), std::vector<std::string>{"Notes"});
    // The abandoned scan's answer, come late, changes nothing.
    firstScan->open = true;
    // Waits for the late answer to be given, and the events handled after it let the store receive
    // it; checking sooner would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstScan->scansEnded == 1; }, 5000));
    QCoreApplication::processEvents();

    EXPECT_EQ(shownNames(), std::vector<std::string>{"Notes"});
    EXPECT_EQ(uninstall().applicationUninstallCandidateLoadState(), State::loaded);
}

// A fresh list makes an earlier failure text stale, but not one told while the scan ran.
TEST_F(CandidateScanTest, AFinishedScanClearsOnlyAFailureFromBeforeIt) {
    start();
    awaitWithin(uninstall().acceptApplicationURLsForUninstall({}));  // choose one application
    ASSERT_EQ(errorText(), text("application_uninstall.error.choose_one_application"));
    awaitWithin(uninstall().loadApplicationUninstallCandidates(true));
    EXPECT_EQ(errorText(), std::nullopt);

    auto gate = catalog->holdScans();
    bool done = false;
    [](ApplicationUninstallStore& uninstall, bool& done) -> QCoro::Task<> {
        co_await uninstall.loadApplicationUninstallCandidates(true);
        done = true;
    }(uninstall(), done);
    awaitWithin(uninstall().acceptApplicationURLsForUninstall({}));
    // Shows that the failure was told while the scan was still running, on which the last check
    // depends.
    ASSERT_FALSE(done);
    gate->open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(errorText(), text("application_uninstall.error.choose_one_application"));
}

TEST_F(CandidateScanTest, NamesAndSizesFollowInTheBackgroundAndKeepEachOther) {
    // Mail alone gets a size, so Editor's must stay unset instead of becoming 0.
    catalog->sizes[mailPath] = 900;
    names->chineseNames[mailPath] = "邮件";
    names->chineseNames["/Applications/Editor.app"] = "编辑器";
    start();
    store->setAppLanguage(AppLanguage::simplifiedChinese);

    awaitWithin(uninstall().loadApplicationUninstallCandidates());
    // Names and sizes arrive separately, so the wait ends when both are there; the first to come
    // must not be overwritten by the second.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return shownNames() == std::vector<std::string>{"编辑器", "邮件"} &&
               !uninstall().isCalculatingApplicationUninstallCandidateSizes();
    }, 5000));

    const auto& candidates = uninstall().applicationUninstallCandidates();
    EXPECT_EQ(candidates[1].byteCount, 900u);
    EXPECT_EQ(candidates[1].originalName, "Mail");
    EXPECT_EQ(candidates[0].byteCount, std::nullopt);

    store->setAppLanguage(AppLanguage::english);
    // Checked without running the event loop: the change back to English shows at once.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Editor", "Mail"}));
}

// Reads names slowly, so that the language can change while the list is named.
struct SlowNames final : ApplicationLocalizedDisplayNameResolving {
    // Answers for Mail in Chinese alone; for the rest it has no name and the original one stays.
    // With two applications, reads made one after the other take at least 2 x 40 = 80 ms.
    std::optional<std::string> resolve(const std::filesystem::path& url, AppLanguage language) override {
        QThread::msleep(40);
        if (language == AppLanguage::simplifiedChinese && url == mailPath) return "邮件";
        return std::nullopt;
    }
};

class SlowLocalizationTest : public CandidateScanTest {
public:
    void extraServices(StoreServices& services) override { services.displayNameResolver = std::make_shared<SlowNames>(); }
};

TEST_F(SlowLocalizationTest, ALocalizationOfAnotherLanguageIsDropped) {
    start();
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    awaitWithin(uninstall().loadApplicationUninstallCandidates());
    // Changed before the background names arrive.
    store->setAppLanguage(AppLanguage::english);
    // Leaves time for the Chinese names, at least 80 ms when read one after the other, to arrive
    // and be dropped. Without the wait the check could pass before they came.
    QTest::qWait(150);

    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Editor", "Mail"}));
}

TEST_F(CandidateScanTest, TheRowsActionsFindTheirObjectsByIdentifier) {
    start();
    awaitWithin(uninstall().loadApplicationUninstallCandidates());
    // An old toast is set so that the successful launch can be seen to clear it.
    store->setToast(Toast::done("earlier"));
    const auto mail = listed(mailPath);

    EXPECT_TRUE(awaitWithin(uninstall().launchUninstallCandidate(mail.id)));
    EXPECT_EQ(store->toastMessage(), std::nullopt);
    ASSERT_EQ(launch->launched.size(), 1u);
    EXPECT_EQ(launch->launched[0], (ApplicationLaunchRequest{mailPath, {}, std::nullopt}));

    launch->failing.insert(mailPath);
    EXPECT_FALSE(awaitWithin(uninstall().launchUninstallCandidate(mail.id)));
    EXPECT_EQ(store->toastMessage(), text("toast.application_unavailable"));
    // Cleared so that the same text below must come from the unknown identifier.
    store->setToast(std::nullopt);
    EXPECT_FALSE(awaitWithin(uninstall().launchUninstallCandidate(Uuid::random())));
    EXPECT_EQ(store->toastMessage(), text("toast.application_unavailable"));

    uninstall().revealApplicationUninstallCandidate(Uuid::random());
    uninstall().revealApplicationUninstallCandidate(mail.id);
    auto plan = applicationPlan();
    // A path with a space and letters outside ASCII must come through unchanged.
    plan.items[1].path = "/home/ann/Library/Caches/Ünïcode folder";
    plans[mailPath] = plan;
    ASSERT_EQ(inspectListed(), plan);
    uninstall().revealApplicationUninstallItem(plan.items[1].id);
    uninstall().revealApplicationUninstallItem("APPLICATION");
    // Two paths for four calls: the random identifier and "APPLICATION", which is no item's
    // identifier in the plan, reveal nothing.
    EXPECT_EQ(launch->revealed, (std::vector<std::filesystem::path>{mailPath, "/home/ann/Library/Caches/Ünïcode folder"}));
}

}  // namespace
}  // namespace velmar::app::testing
