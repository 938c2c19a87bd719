/*
 * Checks two things needed after an interrupted operation: the decision on what happens to a
 * leftover working folder, and the names by which such folders are recognised. The decision is
 * tested as a table, with facts about the application in place and the working folder going in and
 * one action coming out. The name tests write names, read them back and try near misses that must
 * be refused. The tests hand over facts and strings and create no folders themselves.
 */
#include <gtest/gtest.h>

#include "helper/cloneengine/RestorationRepair.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"

namespace velmar::helper {
namespace {

using Kind = WorkingFolderKind;
using Action = SettlementAction;

struct SettlementCase {
    const char* name;
    // Filled with designated initialisers, so a fact that a case does not mention keeps its
    // default.
    SettlementFacts facts;
    Action action;
};

// The kind matters as well as the facts. With both bundles described and nothing committed, an
// editBackup is put back, while a protectionCopy is removed.
class SettlementDecisionTest : public ::testing::TestWithParam<SettlementCase> {};

// The upgradeCopy cases show the rule. If only the application is described, the exchange has not
// happened and the copy goes. If only the working folder is described, the exchange ran before the
// manifest was written, so that folder is put back. If neither is described, both stay, because
// nothing shows which one is right.
TEST_P(SettlementDecisionTest, LeavesTheBundleTheManifestDescribesInPlace) {
    EXPECT_EQ(settlementFor(GetParam().facts), GetParam().action);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, SettlementDecisionTest,
    ::testing::Values(
        // Moved aside, then the daemon stopped before the new bundle was put in place.
        SettlementCase{"BackupWithNothingInPlace", {.kind = Kind::editBackup, .workingFolderIsClone = true,
                       .workingFolderDescribed = true}, Action::putWorkingFolderBack},
        SettlementCase{"ProtectionCopyWithNothingInPlace", {.kind = Kind::protectionCopy, .workingFolderIsClone = true},
                       Action::putWorkingFolderBack},
        SettlementCase{"ForeignFolderWithNothingInPlace", {.kind = Kind::editBackup}, Action::leave},
        SettlementCase{"UncommittedEditPutsTheBackupBack", {.kind = Kind::editBackup, .applicationPresent = true,
                       .applicationDescribed = true, .workingFolderIsClone = true, .workingFolderDescribed = true},
                       Action::putWorkingFolderBack},
        SettlementCase{"CommittedEditDropsTheBackup", {.kind = Kind::editBackup, .committed = true,
                       .applicationPresent = true, .applicationDescribed = true, .workingFolderIsClone = true},
                       Action::removeWorkingFolder},
        SettlementCase{"UnprovenBackupStays", {.kind = Kind::editBackup, .applicationPresent = true,
                       .applicationDescribed = true}, Action::leave},
        SettlementCase{"EditingCopyGoes", {.kind = Kind::editingCopy, .applicationPresent = true,
                       .workingFolderIsClone = true, .workingFolderDescribed = true}, Action::removeWorkingFolder},
        SettlementCase{"UpgradeCopyNotYetExchanged", {.kind = Kind::upgradeCopy, .applicationPresent = true,
                       .applicationDescribed = true, .workingFolderIsClone = true}, Action::removeWorkingFolder},
        SettlementCase{"UpgradeExchangedBeforeItsManifest", {.kind = Kind::upgradeCopy, .applicationPresent = true,
                       .workingFolderIsClone = true, .workingFolderDescribed = true}, Action::putWorkingFolderBack},
        SettlementCase{"CommittedUpgradeDropsThePreviousBundle", {.kind = Kind::upgradeCopy, .committed = true,
                       .applicationPresent = true, .applicationDescribed = true, .workingFolderIsClone = true},
                       Action::removeWorkingFolder},
        SettlementCase{"ProtectionExchangedBeforeItsManifest", {.kind = Kind::protectionCopy,
                       .applicationPresent = true, .workingFolderIsClone = true, .workingFolderDescribed = true},
                       Action::putWorkingFolderBack},
        SettlementCase{"ProtectionCopyBothDescribed", {.kind = Kind::protectionCopy, .applicationPresent = true,
                       .applicationDescribed = true, .workingFolderIsClone = true, .workingFolderDescribed = true},
                       Action::removeWorkingFolder},
        SettlementCase{"NeitherDescribedKeepsBoth", {.kind = Kind::upgradeCopy, .applicationPresent = true,
                       .workingFolderIsClone = true}, Action::leave}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WorkingFolderNames, ReadBackTheKindAndOperationOfEachShape) {
    // Given in upper case, while the names below are expected in lower case, so the conversion is
    // tested too.
    const auto id = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
    // Writing and parsing have to agree for each kind, or a folder left by one of these operations
    // would not be recognised later.
    for (auto kind : {Kind::editingCopy, Kind::editBackup, Kind::upgradeCopy, Kind::protectionCopy}) {
        const auto name = workingFolderName({kind, id});
        EXPECT_EQ(parseWorkingFolderName(name), (WorkingFolder{kind, id})) << name;
    }
    EXPECT_EQ(workingFolderName({Kind::upgradeCopy, id}), "Clone.upgrading-0123abcd-89ab-4def-8123-456789abcdef.app");
    // Near misses: an ID in upper case, an .app ending on a backup name, an ID that is no UUID and
    // an empty one. The application and the data folder must not be taken for working folders
    // either.
    for (const char* other : {"Clone.app", "Clone.app.backup-0123ABCD-89AB-4DEF-8123-456789ABCDEF",
                              "Clone.app.backup-0123abcd-89ab-4def-8123-456789abcdef.app", "Clone.upgrading-x.app",
                              "Clone.app.editing-", "UserData"})
        EXPECT_FALSE(parseWorkingFolderName(other)) << other;
}

// The name holds two parts: the clone's folder, "c" with the first 16 hex digits of its ID, and
// the full operation ID. The test uses one UUID for both.
TEST(RestorationFolderNames, CarryTheCloneFolderAndTheOperation) {
    const auto id = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
    const auto identity = protocol::CloneIdentity::derivedFrom(id);
    const auto name = restorationDirectoryName(identity, id);
    EXPECT_EQ(name, ".restoring-c0123abcd89ab4def-0123abcd-89ab-4def-8123-456789abcdef");
    EXPECT_EQ(parseCloneDirectoryName(name), (std::pair{std::string("c0123abcd89ab4def"), id}));
    // An operation ID in upper case is accepted here, unlike in the working folder names above.
    EXPECT_EQ(parseCloneDirectoryName(".restoring-c0123abcd89ab4def-0123ABCD-89AB-4DEF-8123-456789ABCDEF"),
              (std::pair{std::string("c0123abcd89ab4def"), id}));
    // Each name breaks one thing: upper case in the folder part, an underscore as separator, a
    // 37th character in the ID, and no prefix.
    for (const char* other : {".restoring-c0123ABCD89ab4def-0123abcd-89ab-4def-8123-456789abcdef",
                              ".restoring-c0123abcd89ab4def_0123abcd-89ab-4def-8123-456789abcdef",
                              ".restoring-c0123abcd89ab4def-0123abcd-89ab-4def-8123-456789abcdefa",
                              "c0123abcd89ab4def"})
        EXPECT_FALSE(parseCloneDirectoryName(other)) << other;
}

}  // namespace
}  // namespace velmar::helper
