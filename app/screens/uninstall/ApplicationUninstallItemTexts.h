#pragma once

#include <QString>
#include <string>

#include "app/model/ApplicationUninstallSelection.h"
#include "app/model/TextKey.h"

// What an item of the uninstall's outline says of itself beside its name: where it lies, what of
// the user's it holds, which other applications may claim it, and why its name does not make it
// the program's.
namespace velmar::app {

class VelmarStore;

struct ApplicationUninstallItemTexts {
    VelmarStore& store;
    std::string applicationName;  // as the sheet names the application
    std::string home;             // the user's home, shown as "~"

    // Where it lies, then each of the others that says why it is not selected.
    QString place(const ApplicationUninstallPlanItem& item) const;
    QString shared(const ApplicationUninstallPlanItem& item) const;
    // "Holds a database, 2 notes", "May hold what you made": what of the user's own it holds;
    // empty for none.
    QString userFiles(const ApplicationUninstallPlanItem& item) const;
    QString nameMatch(const ApplicationUninstallPlanItem& item) const;
};

// The risk column's word for an item its name alone does not make the program's.
TextKey nameMatchRiskKey(protocol::ApplicationUninstallItemNameMatch match);

}  // namespace velmar::app
