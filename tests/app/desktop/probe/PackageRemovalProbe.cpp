// Removes Debian packages through the package-management service on the system bus, as the
// application's uninstall does, and prints what came of it: for a run against the real
// service outside the tests.
//
//   probe PACKAGE…    prints "packages NAME…" (the whole set their removal takes), then
//                     "outcome removed|refused|needed|failed DETAIL"; exits 0 when removed

#include <QCoreApplication>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "app/desktop/PackageKitPackageRemoval.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe PACKAGE…\n");
        return 2;
    }
    using velmar::app::PackageRemovalOutcome;
    velmar::app::PackageKitPackageRemoval removal;
    std::vector<velmar::app::ApplicationPackage> packages;
    for (int i = 1; i < argc; ++i) packages.push_back({"dpkg", argv[i], "", std::nullopt});
    auto preview = QCoro::waitFor(removal.previewRemoval(packages));
    std::printf("packages");
    for (const auto& name : preview.packages) std::printf(" %s", name.c_str());
    std::printf("\n");
    auto result = preview.failure ? *preview.failure : QCoro::waitFor(removal.removePackages(packages, preview.packages));
    const char* outcome = result.outcome == PackageRemovalOutcome::removed                 ? "removed"
                          : result.outcome == PackageRemovalOutcome::refused               ? "refused"
                          : result.outcome == PackageRemovalOutcome::neededByOtherPackages ? "needed"
                          : result.outcome == PackageRemovalOutcome::packageManagerMissing ? "no package manager"
                          : result.outcome == PackageRemovalOutcome::systemBusMissing      ? "no system bus"
                                                                                           : "failed";
    std::printf("outcome %s %s\n", outcome, result.detail.c_str());
    return result.outcome == PackageRemovalOutcome::removed ? 0 : 1;
}
