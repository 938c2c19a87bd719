// A clone of a bundle the sync made, as the desktop's applications menu lists it in each
// language: its own name, whatever localization folders its source had.
#include <gtest/gtest.h>

#include "helper/cloneengine/LocalizedDisplayNames.h"
#include "helper/cloneengine/OpenedBundle.h"
#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

TEST(CloneMenuName, AGeanyCloneIsListedUnderItsOwnNameInEveryLanguage) {
    DesktopRoot root;
    // As Debian's geany.desktop names it: many languages, none of them plain English.
    root.writeEntry("geany.desktop", desktopEntry("Type=Application\nName=Geany\nName[de]=Geany\nName[en_GB]=Geany\n"
                                                  "Name[zh_CN]=Geany\nName[zh_TW]=Geany\nExec=/bin/true %F\n"));
    root.sync();
    const auto source = root.applications() / "Geany.app";
    ASSERT_TRUE(fs::exists(source));

    // The clone's naming, as its Info.plist rewrite does it: the neutral name in the Info.plist,
    // the chosen one in every localization.
    const auto clone = root.paths().resolve("/clones/Geany Work.app");
    fs::create_directories(clone.parent_path());
    fs::copy(source, clone, fs::copy_options::recursive);
    auto info = infoOf(clone);
    auto* dictionary = info.as<plist::Dictionary>();
    ASSERT_TRUE(dictionary);
    (*dictionary)["CFBundleDisplayName"] = "Clone";
    (*dictionary)["LSHasLocalizedDisplayName"] = true;
    ASSERT_TRUE(plist::writeXmlFileAtomically(clone / "Contents/Info.plist", info));
    auto opened = helper::OpenedBundle::open(clone);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(helper::writeLocalizedDisplayName(*opened, "Geany Work", std::string("en")));

    TemporaryFolder home;
    auto registered = runCommand({SystemTools(root.paths()).programFor(tool::lsregister).string(), "-f", clone.string()},
                                 {"HOME=" + home.path().string(), "VELMAR_SYSTEM_ROOT=" + root.paths().root().string(),
                                  "XDG_DATA_HOME="});
    ASSERT_EQ(registered.status, 0) << registered.standardError;
    std::optional<desktop::DesktopEntryFile> entry;
    for (const auto& item : fs::directory_iterator(home.path() / ".local/share/applications"))
        entry = desktop::DesktopEntryFile::parse(readTextFile(item.path())).value();
    ASSERT_TRUE(entry);
    for (const char* language : {"en_US.UTF-8", "en_GB.UTF-8", "zh_CN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "C"})
        EXPECT_EQ(entry->localizedValue("Name", language), "Geany Work") << "LANG=" << language;
}

}  // namespace
}  // namespace velmar::testing
