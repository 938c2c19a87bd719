/*
 * Exercises a browser workspace that reads desktop entries and mimeapps.list files, against
 * folders made fresh for each test. A test first writes its entries and association lists, then
 * builds a workspace over them and asks it for candidates, a default, a display name or a launch.
 * Launches that should succeed run a recorder script, and the test compares the arguments that
 * script left on disk. The website browser service is laid over the same workspace once, to check
 * what it makes of the default and the rest.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/desktop/FreedesktopWebsiteBrowserWorkspace.h"
#include "app/desktop/WebsiteBrowserService.h"
#include "tests/app/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using testing::awaitWithin;

// Replaces a file that already exists. The stream is a temporary, so the text is flushed and the
// file closed before the call returns.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The extra text follows the Exec line within the same group, so it must bring its own newlines.
std::string entry(const std::string& name, const std::string& more) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %u\n" + more;
}

// A desktop in a scratch folder: two data folders, a configuration folder, and a program
// that records the arguments it was started with.
class FreedesktopWorkspace : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it in declaration order.
    // The spaces in some folder names make unquoted paths fail.
    velmar::testing::TemporaryFolder scratch;
    fs::path dataHome = scratch.path() / "data home";
    fs::path dataDir = scratch.path() / "data";
    fs::path configHome = scratch.path() / "config";
    fs::path recorder = scratch.path() / "bin folder" / "record args";
    fs::path record = scratch.path() / "record";

    void SetUp() override {
        // Writes one argument per line to a ".part" file and then renames it, so the record
        // appears only when complete and a waiting reader never sees half a list. The quoted "$@"
        // keeps an argument with spaces on one line.
        write(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                            ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n");
        // A file written through a stream is not executable, so the script could not be started
        // without this.
        fs::permissions(recorder, fs::perms::owner_all);
    }

    // The default opener does not exist, so default opening has to fall back on the entries unless
    // a test passes an opener of its own.
    std::shared_ptr<FreedesktopWebsiteBrowserWorkspace> workspace(std::string locale = "C",
                                                                   QString opener = "/nonexistent/opener") {
        return std::make_shared<FreedesktopWebsiteBrowserWorkspace>(FreedesktopWebsiteBrowserWorkspace::Folders{
            dataHome, {dataDir}, configHome, {scratch.path() / "config dirs"}, {}, locale, opener});
    }

    // Waits only for the record to exist, so a test that launches twice must remove it in between.
    // After ten seconds without one the expectation fails, but the call still returns an empty
    // list.
    std::vector<std::string> recordedArguments() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, 10000));
        std::ifstream stream(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // An Exec line splits at spaces, and this path has two, so it needs the quotes.
    std::string quotedRecorder() const { return "\"" + recorder.string() + "\""; }

    std::string path(const QUrl& url) const { return url.toLocalFile().toStdString(); }
};

// Three of the entries survive. The default comes first, then the added association, then the
// entry that merely declares the type. The rest drop out: one shadowed by the same name in the
// data home, one with a malformed line, one without a Type, one hidden, one whose TryExec is
// absent, and one for another type.
TEST_F(FreedesktopWorkspace, ListsTheEntriesThatOpenWebAddressesInPreferenceOrder) {
    const std::string https = "MimeType=text/html;x-scheme-handler/https;\n";
    write(dataHome / "applications/web-one.desktop",
          entry("Web One", "Name[de]=Netz Eins\nName[de_AT]=Netz Eins AT\n" + https));
    write(dataDir / "applications/web-one.desktop", entry("Shadowed", https));
    // The subfolder becomes part of the identifier: vendor/web-two.desktop is
    // vendor-web-two.desktop in the list below. NoDisplay does not exclude it.
    write(dataDir / "applications/vendor/web-two.desktop", entry("Web Two", "NoDisplay=true\n" + https));
    write(dataDir / "applications/broken.desktop", entry("Broken", https + "this line has no equals sign\n"));
    write(dataDir / "applications/notype.desktop", "[Desktop Entry]\nName=No Type\nExec=true\n" + https);
    write(dataDir / "applications/hidden.desktop", entry("Hidden", "Hidden=true\n" + https));
    write(dataDir / "applications/missing-program.desktop", entry("Missing", "TryExec=/nonexistent/program\n" + https));
    write(dataDir / "applications/editor.desktop", entry("Editor", "MimeType=text/plain;\n"));
    write(dataDir / "applications/added.desktop", entry("Added", ""));
    // The first default names an entry that has no file, so the second one has to be taken. The
    // added entry declares no MimeType and qualifies through this list alone.
    write(configHome / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=missing.desktop;vendor-web-two.desktop;\n"
          "[Added Associations]\nx-scheme-handler/https=added.desktop;\n");

    // There is no Name[de_DE], so the name falls back to Name[de], "Netz Eins".
    auto live = workspace("de_DE.UTF-8");
    std::vector<std::string> paths;
    for (const auto& url : live->urlsForApplications(QUrl("https://example.com/"))) paths.push_back(path(url));
    EXPECT_EQ(paths, (std::vector<std::string>{(dataDir / "applications/vendor/web-two.desktop").string(),
                                               (dataDir / "applications/added.desktop").string(),
                                               (dataHome / "applications/web-one.desktop").string()}));

    WebsiteBrowserService service(live);
    auto fallback = service.defaultBrowser();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->bundleIdentifier, "vendor-web-two.desktop");
    EXPECT_EQ(fallback->name, "Web Two");
    std::vector<std::string> names;
    // The default browser is left out of the available ones, so two of the three candidates
    // remain.
    for (const auto& browser : service.availableBrowsers()) names.push_back(browser.bundleIdentifier + " " + browser.name);
    EXPECT_EQ(names, (std::vector<std::string>{"added.desktop Added", "web-one.desktop Netz Eins"}));
    // With the encoding and the modifier set aside, de_AT matches exactly and wins over de.
    EXPECT_EQ(workspace("de_AT.UTF-8@euro")->displayNameOfApplication(
                  QUrl::fromLocalFile(QString::fromStdString((dataHome / "applications/web-one.desktop").string()))),
              "Netz Eins AT");
}

// The entry declared for http becomes the default for an https address, yet it is not listed among
// the https candidates. The other entry declares https but its association is removed, so that
// list is empty.
TEST_F(FreedesktopWorkspace, DefaultForPlainHttpServesHttpsAndRemovedAssociationsAreLeftOut) {
    write(dataDir / "applications/plain.desktop", entry("Plain", "MimeType=x-scheme-handler/http;\n"));
    write(dataDir / "applications/gone.desktop", entry("Gone", "MimeType=x-scheme-handler/https;\n"));
    write(dataDir / "applications/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=plain.desktop\n"
          "[Removed Associations]\nx-scheme-handler/https=gone.desktop;\n");
    auto live = workspace();
    auto found = live->defaultApplicationURL(QUrl("https://example.com/"));
    ASSERT_TRUE(found);
    EXPECT_EQ(path(*found), (dataDir / "applications/plain.desktop").string());
    EXPECT_EQ(live->urlsForApplications(QUrl("https://example.com/")), std::vector<QUrl>{});
}

struct ExecCase {
    const char* name;
    std::string execArguments;  // after the quoted program
    std::vector<std::string> expected;  // "ADDRESS" stands for the address
};

class ExecLine : public FreedesktopWorkspace, public ::testing::WithParamInterface<ExecCase> {};

// The address holds a space, quotes, a semicolon and command substitutions. It must arrive fully
// encoded as a single argument, which would not happen if a shell interpreted the line.
TEST_P(ExecLine, StartsTheProgramWithTheAddressAsOneArgument) {
    write(dataDir / "applications/browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + quotedRecorder() + " " +
              GetParam().execArguments + "\n");
    QUrl address("https://example.com/a b/?q=\"x';rm -rf ~;$(id)`id`\"");
    auto opened = awaitWithin(workspace()->open(
        address, QUrl::fromLocalFile(QString::fromStdString((dataDir / "applications/browser.desktop").string()))));
    ASSERT_TRUE(opened);
    // A copy, since the test parameter is const.
    auto expected = GetParam().expected;
    for (auto& argument : expected)
        if (auto at = argument.find("ADDRESS"); at != std::string::npos)
            argument.replace(at, 7, address.toString(QUrl::FullyEncoded).toStdString());
    EXPECT_EQ(recordedArguments(), expected);
}

// In the first case the escaped quotes stay inside one argument and "50%%" becomes "50%". In the
// second, %f is replaced in the middle of an argument. In the third there is no code to replace,
// so the address is appended last.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecLine,
    ::testing::Values(
        // %c is the entry's name, %i nothing without an Icon, deprecated codes nothing.
        ExecCase{"fieldCodes", "--new \"quoted \\\"arg\\\"\" %U %i -caption %c %d --rate=50%%",
                 {"--new", "quoted \"arg\"", "ADDRESS", "-caption", "Browser", "--rate=50%"}},
        ExecCase{"fileCodeInsideAnArgument", "--url=%f", {"--url=ADDRESS"}},
        ExecCase{"noFieldCode", "--private", {"--private", "ADDRESS"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FreedesktopWorkspace, OpeningFailsForAnUnusableEntryOrProgram) {
    // Swaps the 12 characters of "Exec=true %u" for a value whose opening quote is never closed.
    // Both calls build the same text, so the position found in one holds for the other.
    write(dataDir / "applications/unclosed.desktop", entry("Unclosed", "").replace(
        entry("Unclosed", "").find("Exec=true %u"), 12, "Exec=\"true %u"));
    write(dataDir / "applications/noprogram.desktop",
          "[Desktop Entry]\nType=Application\nName=No Program\nExec=/nonexistent/browser %u\n");
    auto live = workspace();
    // Three different failures: an Exec line that cannot be parsed, a program that does not exist,
    // and an entry file that was never written.
    for (const char* file : {"unclosed.desktop", "noprogram.desktop", "absent.desktop"}) {
        auto opened = awaitWithin(live->open(
            QUrl("https://example.com/"),
            QUrl::fromLocalFile(QString::fromStdString((dataDir / "applications" / file).string()))));
        EXPECT_FALSE(opened) << file;
    }
}

TEST_F(FreedesktopWorkspace, DefaultOpeningRunsTheOpenerElseTheDefaultEntry) {
    QUrl address("https://example.com/x y;z");
    EXPECT_TRUE(workspace("C", QString::fromStdString(recorder.string()))->openWithDefaultApplication(address));
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{address.toString(QUrl::FullyEncoded).toStdString()});
    // Without this the next wait would end at once and return the opener's arguments.
    fs::remove(record);

    // Neither an opener nor any entry exists yet, so there is nothing to start.
    EXPECT_FALSE(workspace()->openWithDefaultApplication(address));
    write(dataDir / "applications/browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + quotedRecorder() + " --default %u\n");
    write(configHome / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
    // The same call now succeeds through the entry, and "--default" in the record shows that its
    // Exec line was used.
    EXPECT_TRUE(workspace()->openWithDefaultApplication(address));
    EXPECT_EQ(recordedArguments(),
              (std::vector<std::string>{"--default", address.toString(QUrl::FullyEncoded).toStdString()}));
}

}  // namespace
}  // namespace velmar::app
