// Shows the launcher's alert: VelmarGatekeeperAlert TITLE MESSAGE BUTTON. Exits 0 once the
// user has dismissed it, 2 when the arguments are wrong.
#include <QApplication>

#include "gatekeeper/alert/LaunchAlertBox.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QApplication application(argc, argv);
    auto box = velmar::gatekeeper::makeLaunchAlertBox(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]),
                                                      QString::fromUtf8(argv[3]));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->exec();
    return 0;
}
