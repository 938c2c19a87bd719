// Every control of the main window that the keyboard reaches shows that it has the focus, in
// both looks: for each section, each control Tab reaches is grabbed (with a margin, for a ring
// drawn around it) before and after it takes the focus, and the two differ.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>

#include "app/screens/settings/SettingsView.h"
#include "app/shell/AppShellView.h"
#include "app/shell/ApplicationScreens.h"
#include "app/shell/MainWindow.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace velmar::app {
namespace {

using namespace testing;

struct FocusLook {
    const char* name;
    AppearanceMode appearance;
};

class FocusVisibility : public ::testing::TestWithParam<FocusLook> {
protected:
    void SetUp() override {
        // A workspace with an application, a clone and a website, so that its cards are there.
        auto chrome = applicationRecord("Chrome", "com.google.chrome");
        auto clone = cloneRecord(chrome, "Chrome Work");
        PersistedStateV5 state;
        state.applications = {chrome};
        state.clones = {clone};
        state.workspaces = {{Uuid::random(),
                             "Main",
                             WorkspaceAccent::indigo,
                             {applicationEntryRecord(chrome.id),
                              {Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}}}}};
        fixture.storeFixture.writeState(state);
        fixture.screens = makeApplicationScreens();
        fixture.settingsScreen = [](VelmarStore& store, const SettingsScreenParts& parts) {
            return new SettingsView(store, parts.presentation, parts.loginItems, parts.softwareUpdates,
                                    Bundle(std::string()));
        };
        application = fixture.makeApplication();
        application->launch();
        application->store().setAppearanceMode(GetParam().appearance);
        auto& window = application->mainWindow();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override {
        if (application) application->store().setAppearanceMode(AppearanceMode::system);
    }

    // The controls Tab reaches in the window as it is, in order.
    std::vector<QWidget*> tabStops() const {
        std::vector<QWidget*> stops;
        QWidget* window = &application->mainWindow();
        for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain())
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window) && widget->isEnabled() &&
                !widget->size().isEmpty())
                stops.push_back(widget);
        return stops;
    }

    // The control and a few pixels around it, as the window draws them.
    QImage around(QWidget& widget) const {
        QApplication::processEvents();
        auto& window = application->mainWindow();
        const QRect area(widget.mapTo(&window, QPoint(-3, -3)), widget.size() + QSize(6, 6));
        return window.grab(area).toImage();
    }

    ShellFixture fixture;
    std::unique_ptr<VelmarApplication> application;
};

TEST_P(FocusVisibility, EveryControlTheKeyboardReachesShowsItsFocus) {
    for (auto section : {SidebarSection::workspaces, SidebarSection::clones, SidebarSection::applicationUninstall,
                         SidebarSection::settings}) {
        application->store().setSelectedSection(section);
        QApplication::processEvents();
        const auto stops = tabStops();
        ASSERT_GT(stops.size(), 3u);
        for (QWidget* control : stops) {
            SCOPED_TRACE(control->metaObject()->className() + (" " + control->objectName().toStdString()));
            // Away from it first: to the window itself, which shows no focus of its own.
            application->mainWindow().setFocus(Qt::OtherFocusReason);
            const QImage unfocused = around(*control);
            // As the Tab key moves it: styles show the focus of a keyboard's move.
            application->mainWindow().setAttribute(Qt::WA_KeyboardFocusChange);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus());
            const QImage focused = around(*control);
            EXPECT_NE(focused, unfocused) << "no pixel shows the focus";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, FocusVisibility,
                         ::testing::Values(FocusLook{"Light", AppearanceMode::light},
                                           FocusLook{"Dark", AppearanceMode::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
