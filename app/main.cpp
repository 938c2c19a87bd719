#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "app/desktop/DesktopStore.h"
#include "app/desktop/RunningProgram.h"
#include "app/desktop/ToolkitWindows.h"
#include "app/kit/AccessibleControls.h"
#include "app/model/Bundle.h"
#include "app/model/Localization.h"
#include "app/screens/settings/SettingsView.h"
#include "app/shell/ApplicationScreens.h"
#include "app/shell/SetGroupIDStart.h"
#include "app/shell/SingleInstanceGate.h"
#include "app/shell/VelmarApplication.h"
#include "app/websiteclones/PageAccessibility.h"
#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"

namespace {

// The application from its toolkit's start to its end; the toolkit and every window are gone
// when it returns.
int runApplication(velmar::app::ToolkitCommandLine& commandLine,
                   const std::shared_ptr<velmar::app::RunningProgram>& program) {
    QApplication application(commandLine.argc(), commandLine.argv());
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setOrganizationDomain(QStringLiteral("com.ostry.velma"));
    // The desktop entry the desktop knows the windows by (Wayland's application id).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.ostry.velma"));
    // The application lives on in the status bar when its window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/velmar.svg")));
    velmar::app::installAccessibleInterfaces();

    // A second launch only brings the running one's window forward.
    velmar::app::SingleInstanceGate gate;
    if (!gate.claim()) return 0;

    velmar::app::VelmarApplication::Options options;
    options.arguments = QApplication::arguments();
    options.screens = velmar::app::makeApplicationScreens();
    options.trayPanelForeground = []() -> std::optional<QColor> {
        auto colour = velmar::app::trayForegroundColour();
        if (!colour) return std::nullopt;
        return QColor((*colour)[0], (*colour)[1], (*colour)[2]);
    };
    options.skipTaskbar = [](QWidget& window, bool skip) {
        window.winId();  // the native window, made where it is not yet
        if (QWindow* handle = window.windowHandle()) velmar::app::setWindowSkipsTaskbar(*handle, skip);
    };
    options.activateOwnWindow = [](QWindow& window) { velmar::app::activateOwnWindow(window); };
    options.settingsScreen = [](velmar::app::VelmarStore& store, const velmar::app::SettingsScreenParts& parts) {
        return new velmar::app::SettingsView(store, parts.presentation, parts.loginItems, parts.softwareUpdates,
                                             velmar::app::Bundle::main());
    };
    // Website-clone windows close in order before the engine goes, so their last cookies
    // and storage reach the disk.
    auto websiteCloneWindows = std::make_shared<velmar::app::WebsiteCloneWindowCoordinator>(
        std::make_shared<velmar::app::Localization>(velmar::app::Localization::standard()));
    QObject::connect(&application, &QApplication::aboutToQuit, websiteCloneWindows.get(),
                     &velmar::app::WebsiteCloneWindowCoordinator::closeAllWindows);
    velmar::app::VelmarApplication velmar(options, [websiteCloneWindows, program](velmar::app::VelmarStore::DefaultParts parts) {
        parts.websiteCloneWindowService = websiteCloneWindows;
        parts.runningProgram = program;
        return velmar::app::makeDesktopStore(std::move(parts));
    });
    QObject::connect(&gate, &velmar::app::SingleInstanceGate::activationRequested, &velmar,
                     &velmar::app::VelmarApplication::reopen);
    // Without a tray, closing the window is the only way to end the application.
    if (!velmar.hasTray()) QApplication::setQuitOnLastWindowClosed(true);
    QObject::connect(&velmar, &velmar::app::VelmarApplication::trayBecameAvailable, &velmar,
                     [] { QApplication::setQuitOnLastWindowClosed(false); });
    velmar.launch();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any library reads the environment or starts a thread.
    velmar::app::prepareSetGroupIDStart();
    // Taken while the program's path still names the file this process runs.
    auto program = std::make_shared<velmar::app::RunningProgram>();
    // The browser engine of the website-clone windows shares its drawing contexts, and shows
    // its pages to screen readers.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    velmar::app::exposeWebPagesToAssistiveTechnologies();
    // In secure mode the user's command line chooses no plugin, style or engine switch.
    velmar::app::ToolkitCommandLine commandLine(argc, argv, velmar::app::startedInSecureMode());
    const auto startArguments = commandLine.arguments();
    const int status = runApplication(commandLine, program);
    // After an upgrade the user asked for the new program: it takes this process's place once
    // this one has ended as a quit ends it (state saved, windows closed, single-instance socket gone).
    if (program->isRestartRequested()) program->startInstalledProgram(startArguments);
    return status;
}
