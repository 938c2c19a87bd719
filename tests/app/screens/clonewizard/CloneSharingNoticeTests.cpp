// Before a clone is created, the wizard's last step says what it will still share with the
// original, in the interface's language: read from the source's bundle. Only a sandboxed
// application shares anything; every other clone runs apart.
#include "tests/app/screens/clonewizard/WizardTestSupport.h"

#include <QAccessible>
#include <functional>

#include "app/catalog/CloneSharingLookup.h"
#include "app/screens/clonewizard/CloneSharingNotice.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fsys = std::filesystem;

struct SharingCase {
    const char* name;
    std::string program;  // the body of the script the entry runs
    std::optional<desktop::OwningPackage> package;
    // What the notice says, in English; empty: it is hidden.
    std::string told;
};

class CloneSharingNoticeTest : public WizardFixture,
                               public ::testing::WithParamInterface<std::tuple<SharingCase, AppLanguage>> {
protected:
    const SharingCase& sharing() const { return std::get<0>(GetParam()); }
    AppLanguage language() const { return std::get<1>(GetParam()); }

    // "Sample" as the daemon makes a bundle of a desktop entry whose program is the case's.
    fsys::path bundle() const { return fsys::path(folder.path().toStdString()) / "Sample.app"; }

    void makeSampleBundle() {
        const auto bundle = this->bundle();
        const auto program = fsys::path(folder.path().toStdString()) / "sample-program";
        velmar::testing::writeTextFile(program, "#!/bin/sh\n" + sharing().program, 0755);
        desktop::GeneratedBundleInfo info{"sample.desktop", "/usr/share/applications/sample.desktop", "00", {},
                                          sharing().package};
        fsys::create_directories(bundle / "Contents/MacOS");
        ASSERT_TRUE(plist::writeXmlFileAtomically(
            bundle / "Contents/Info.plist",
            plist::Value(plist::Dictionary{{"CFBundleExecutable", "sample"},
                                           {"CFBundleIdentifier", sample.bundleIdentifier},
                                           {desktop::generatedBundleKey, info.toPropertyList()}})));
        velmar::testing::writeTextFile(bundle / desktop::generatedEntryFile,
                                       "[Desktop Entry]\nType=Application\nName=Sample\nExec=" + program.string() + "\n");
        resolver->locatedAt[sample.id] = bundle;
        store->applications().resetApplicationResolutions();
    }

    QTemporaryDir folder;
};

TEST_P(CloneSharingNoticeTest, TellsWhatTheCloneStillShares) {
    makeSampleBundle();
    store->setAppLanguage(language());
    CloneDraft draft;
    draft.sourceApplicationID = sample.id;
    draft.displayName = "Sample 2";
    draft.workspaceID = main;
    open(draft, 3);
    auto* confirm = child<ConfirmationStep>(*wizard, QStringLiteral("wizard.step.confirm"));
    auto* notice = confirm->sharingNotice();
    // The bundle is read off the main thread; the step shows what it found when it is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->sharingLookup()->isolationOf(bundle()).has_value(); }, 10000));
    QApplication::processEvents();

    const QString language = this->language() == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("zh-Hans");
    if (sharing().told.empty()) {
        EXPECT_TRUE(notice->isHidden());
        EXPECT_TRUE(notice->text().isEmpty());
        saveScreenshot(*wizard, QStringLiteral("3-confirm-apart-%1-%2.png").arg(QLatin1String(sharing().name), language));
    } else {
        ASSERT_FALSE(notice->isHidden());
        if (this->language() == AppLanguage::english) {
            EXPECT_TRUE(notice->text().contains(QString::fromStdString(sharing().told))) << notice->text().toStdString();
        }
        // A screen reader hears the title once and the text once.
        QStringList heard;
        std::function<void(QAccessibleInterface*)> listen = [&](QAccessibleInterface* node) {
            for (auto kind : {QAccessible::Name, QAccessible::Description})
                if (auto said = node->text(kind); !said.isEmpty()) {
                    heard << said;
                }
            for (int i = 0; i < node->childCount(); ++i) listen(node->child(i));
        };
        listen(QAccessible::queryAccessibleInterface(notice));
        const auto title = store->localizedText("wizard.sharing.title"_key);
        EXPECT_EQ(heard.count(QString::fromStdString(title)), 1) << heard.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(heard.count(notice->text()), 1) << heard.join(QLatin1Char('|')).toStdString();
        saveScreenshot(*wizard, QStringLiteral("3-confirm-sharing-%1-%2.png").arg(QLatin1String(sharing().name), language));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CloneSharingNoticeTest,
    ::testing::Combine(
        ::testing::Values(
            SharingCase{"Flatpak", "exec flatpak run org.example.Sample\n",
                        desktop::OwningPackage{"flatpak", "org.example.Sample", "1.0"},
                        "~/.var/app/org.example.Sample"},
            SharingCase{"Snap", "exec /snap/bin/sample\n", desktop::OwningPackage{"snap", "sample", "3"}, "~/snap/sample"},
            // A program that keeps files in the home itself gets its own copy of them.
            SharingCase{"HomeFiles", "exec sample-editor -u \"$HOME/.samplerc\" -i ~/.sample_history\n", std::nullopt,
                        ""},
            SharingCase{"Nothing", "exec sample-editor --config \"${XDG_CONFIG_HOME:-$HOME/.config}/sample\"\n",
                        std::nullopt, ""}),
        ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == AppLanguage::english ? "_en" : "_zhHans");
    });

}  // namespace
}  // namespace velmar::app::testing
