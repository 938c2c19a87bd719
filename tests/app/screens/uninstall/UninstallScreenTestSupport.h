#pragma once

// The Applications page over a real store whose daemon is a scripted double (the uninstall
// store's fixture), and what the screen tests need to find and drive its widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <set>

#include "app/screens/uninstall/ApplicationCandidateList.h"
#include "app/screens/uninstall/ApplicationListStates.h"
#include "app/screens/uninstall/ApplicationUninstallConfirmationSheet.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutline.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutlineModel.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"
#include "tests/app/screens/LanguageFont.h"
#include "tests/app/screens/ScreenshotFiles.h"
#include "tests/app/uninstall/UninstallStoreTestSupport.h"

namespace velmar::app::testing {

template <class T = QWidget>
T* child(const QObject& root, const QString& name) {
    auto* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}

inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Whether the widget would be seen: it and every parent up to `top` visible.
inline bool shown(const QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

inline QString screenshotPath(const QString& name) { return screenshotPathIn(QStringLiteral("uninstall"), name); }

inline void saveScreenshot(QWidget& widget, const QString& name) {
    saveScreenshotIn(widget, QStringLiteral("uninstall"), name, 3);
}

// The residual kinds and their default selection: the plan of `itemsPerKind` items of each.
inline protocol::InspectApplicationUninstallResponse familyPlan(const std::vector<std::pair<ApplicationUninstallItemKind, bool>>& kinds,
                                                                int itemsPerKind, const std::string& path = mailPath,
                                                                const std::string& identifier = mailIdentifier) {
    auto plan = applicationPlan(path, identifier);
    plan.items.resize(1);
    plan.items[0].byteCount = 52'400'000;
    int n = 0;
    for (auto [kind, selected] : kinds)
        for (int i = 0; i < itemsPerKind; ++i, ++n) {
            auto item = planItem(Uuid::random().text(), kind,
                                 "/home/ann/Library/" + std::string(titleKey(kind).key.substr(titleKey(kind).key.rfind('.') + 1)) +
                                     "/" + identifier + "." + std::to_string(i),
                                 selected);
            item.byteCount = 1000 * (n + 1) * (n + 3);
            plan.items.push_back(item);
        }
    return plan;
}

// A page over the started store, shown in a window of its own.
class UninstallPageTest : public UninstallStoreTest {
public:
    std::unique_ptr<ApplicationUninstallPage> page;
    std::shared_ptr<ApplicationUninstallIconCache> icons =
        std::make_shared<ApplicationUninstallIconCache>([](const QString&) { return QImage(); });

    void TearDown() override {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget != page.get() && qobject_cast<QDialog*>(widget)) widget->close();
        page.reset();
        UninstallStoreTest::TearDown();
    }

    void showPage() {
        followLanguageFont(*store);
        page = std::make_unique<ApplicationUninstallPage>(*store, icons);
        page->resize(960, 720);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    ApplicationUninstallConfirmationSheet* awaitSheet() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->confirmationSheet() != nullptr; }, 10000));
        return page->confirmationSheet();
    }
    QWidget* rowControl(const char* prefix, const std::string& path = mailPath) {
        return page->findChild<QWidget*>(QString::fromLatin1(prefix) + QString::fromStdString(listed(path).id.text()));
    }
    QString expected(const char* key) const { return QString::fromStdString(text(key)); }
};

// The package system's simulation: what removing the packages takes, as the simulation says;
// a removal itself fails.
struct SimulatedPackageRemoval final : PackageRemoving {
    std::vector<std::string> packages;
    std::optional<std::uint64_t> installedKiB;
    ProtectedPackages protectedPackages{};
    // What the package system says when asked; none: it tells the set.
    std::optional<PackageRemovalResult> failure{};
    QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage>) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return PackageRemovalPreview{packages, failure, installedKiB, protectedPackages};
    }
    QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage>, std::vector<std::string>) override {
        co_return PackageRemovalResult{PackageRemovalOutcome::failed, {}};
    }
};

}  // namespace velmar::app::testing
