// One picture of each state of the wizard in English and in Simplified Chinese, kept under
// build/screenshots/clonewizard to be looked at.
#include "tests/app/screens/clonewizard/WizardTestSupport.h"

#include <QProgressBar>

namespace velmar::app::testing {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;

// Takes the parameter through WithParamInterface because WizardFixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class WizardScreenshots : public WizardFixture, public ::testing::WithParamInterface<AppLanguage> {
protected:
    // The language goes into the file name so that the two runs don't overwrite each other:
    // "2-customise" becomes "2-customise-en.png" or "2-customise-zh-Hans.png".
    QString name(const char* state) const {
        return QStringLiteral("%1-%2.png")
            .arg(QLatin1String(state), GetParam() == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("zh-Hans"));
    }
    // SetUp leaves the store in English, so the language is switched before the wizard is built
    // and its first picture is already in the right one.
    void openIn() {
        store->setAppLanguage(GetParam());
        open();
    }
};

TEST_P(WizardScreenshots, EveryStep) {
    openIn();
    saveScreenshot(*wizard, name("1-catalogue"));
    auto* step = child<SourceApplicationStep>(*wizard, QStringLiteral("wizard.step.source"));
    click(button("wizard.sourceApplication"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(step->picker()->isVisible()); }, 10000));
    saveScreenshot(*step->picker(), name("1-catalogue-list"));
    QTest::keyClicks(step->picker()->searchField(), QStringLiteral("whats"));
    QTest::qWait(20);  // the list lays its rows out on the next turn
    saveScreenshot(*step->picker(), name("1-catalogue-list-searched"));
    step->picker()->hide();
    // The quick applications differ by language, so the card pressed is Slack's in English and
    // WeChat's in Chinese. The card is found by the bundle identifier at the end of its object
    // name.
    click(child<QWidget>(*wizard, QStringLiteral("wizard.quickApplication.") +
                                      QString::fromStdString(GetParam() == AppLanguage::english ? slack.bundleIdentifier
                                                                                                : wechat.bundleIdentifier)));
    saveScreenshot(*wizard, name("1-catalogue-chosen"));
    click(button("wizard.next"));
    saveScreenshot(*wizard, name("2-customise"));
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (state().step) == (3); }, 10000));
    saveScreenshot(*wizard, name("3-confirm-agreement"));

    // Holds the creation in mid-copy until the progress picture is taken. The daemon's answer
    // below captures it by reference, so it has to outlive that answer.
    Gate gate;
    client->creation = [&](const auto&, const auto& progress, CancellationToken cancellation) -> CreationHelperClient::Reply {
        // Reported before the first wait, so the bar has a stage and 45 % to show while the gate
        // is still shut.
        progress({Uuid{}, HelperProgressStage::copying, 0.45});
        while (!gate.open && !cancellation.isCancelled()) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        // Reached once the gate opens or the creation is cancelled; both ways end in the same
        // failure, which the last picture shows.
        co_return unexpected(HelperClientError(
            HelperFailure{HelperErrorCode::insufficientSpace, "no", std::string("ditto: No space left on device"), {}}));
    };
    // The agreement is accepted before Create is pressed, so that the creation starts without the
    // agreement being asked for first.
    child<QAbstractButton>(*wizard, QStringLiteral("wizard.cloneAgreementAcceptance"))->click();
    click(button("wizard.create"));
    auto* confirm = child<ConfirmationStep>(*wizard, QStringLiteral("wizard.step.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(confirm->progressBar()->isVisible()); }, 10000));
    saveScreenshot(*wizard, name("4-progress-mid-copy"));
    gate.open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!state().isCreating); }, 10000));
    saveScreenshot(*wizard, name("5-failure"));
}

// Starts on step 2 with the source and name already in the draft, so no catalogue is walked. Next
// then stays short of step 3: the wait is for the recommendation that the preflight leaves in the
// state.
TEST_P(WizardScreenshots, PreflightFailureWithTheWebsiteOffer) {
    store->setAppLanguage(GetParam());
    CloneDraft draft;
    draft.sourceApplicationID = whatsapp.id;
    draft.displayName = "WhatsApp";
    open(draft, 2);
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(state().websiteCloneRecommendation); }, 10000));
    saveScreenshot(*wizard, name("2-website-offer"));
}

// Test names may not hold a hyphen, hence "zhHans" here and "zh-Hans" in the picture's file name.
INSTANTIATE_TEST_SUITE_P(Languages, WizardScreenshots,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return info.param == AppLanguage::english ? "en" : "zhHans"; });

}  // namespace
}  // namespace velmar::app::testing
