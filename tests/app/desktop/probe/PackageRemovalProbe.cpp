// Removes one Debian package through the package-management service on the system bus, as the
// application's uninstall does, and prints what came of it: for a run against the real
// service outside the tests.
//
//   probe PACKAGE     prints "outcome removed|refused|needed|failed DETAIL"; exits 0 when removed

#include <QCoreApplication>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "app/desktop/PackageKitPackageRemoval.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: probe PACKAGE\n");
        return 2;
    }
    using velmar::app::PackageRemovalOutcome;
    velmar::app::PackageKitPackageRemoval removal;
    auto result = QCoro::waitFor(removal.removePackage({"dpkg", argv[1], "", std::nullopt}));
    const char* outcome = result.outcome == PackageRemovalOutcome::removed                 ? "removed"
                          : result.outcome == PackageRemovalOutcome::refused               ? "refused"
                          : result.outcome == PackageRemovalOutcome::neededByOtherPackages ? "needed"
                                                                                           : "failed";
    std::printf("outcome %s %s\n", outcome, result.detail.c_str());
    return result.outcome == PackageRemovalOutcome::removed ? 0 : 1;
}
