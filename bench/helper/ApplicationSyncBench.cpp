// A one-shot sync of this machine's desktop applications into an empty "/Applications", as the
// package's postinst runs it: its icons decoded by one confined child for the whole sync (the
// daemon's way), against the same sync decoding in its own process (as it did before decoding
// was confined), in alternating rounds. Target: at most 1.2 times the in-process sync. Prints
// the median of the per-round ratios with their range, the median times of both, and how many
// bundles and icons a sync made.
//
// Run as root with the build's tools: the benchmark fills a temporary system root with them and
// sees this machine's data folders, package database and Flatpak and snap exports through links
// below it ("/host/…"), as the run command does.
//
//   application_sync_bench [ROUNDS]   (default 7)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "bench/support/AlternatingRounds.h"
#include "helper/applicationsync/DesktopApplicationSync.h"
#include "platform/image/decoders/DecodeRequestAnswer.h"
#include "platform/system/SystemTools.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace velmar;
namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// The decoders' own work in this process: what the sync did before its pictures were confined.
class InProcessDecoding final : public image::PictureDecoding {
public:
    Expected<image::RgbaImage> decode(const image::DecodeRequest& request) override {
        auto frame = image::answerDecodeRequest(image::encodeDecodeRequest(request));
        if (!frame) return unexpected(frame.error());
        return image::parsePixelFrame(*frame, request);
    }
};

// This machine's folders seen below the root through links, as scripts/run makes them.
void linkTheMachine(const fsys::path& root) {
    for (const char* folder : {"usr/share", "usr/local/share"})
        if (fsys::exists(fsys::path("/") / folder)) {
            fsys::create_directories(root / "host" / folder);
            fsys::remove(root / "host" / folder);
            fsys::create_directory_symlink(fsys::path("/") / folder, root / "host" / folder);
        }
    for (const char* folder : {"var/lib/dpkg", "var/lib/flatpak", "var/lib/snapd"})
        if (fsys::exists(fsys::path("/") / folder) && !fsys::exists(root / folder)) {
            fsys::create_directories((root / folder).parent_path());
            fsys::create_directory_symlink(fsys::path("/") / folder, root / folder);
        }
}

struct SyncCounts {
    int bundles = 0;
    int icons = 0;
};

SyncCounts countsOf(const fsys::path& applications) {
    SyncCounts counts;
    for (const auto& entry : fsys::directory_iterator(applications)) {
        if (entry.path().extension() != ".app") continue;
        ++counts.bundles;
        counts.icons += fsys::exists(entry.path() / "Contents/Resources/AppIcon.png");
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "application_sync_bench: run as root\n");
        return 2;
    }
    const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 7;
    velmar::testing::TemporaryRoot root;
    const SystemPaths paths = root.systemPaths();
    velmar::testing::installTools(paths);
    linkTheMachine(root.path());
    const auto applications = paths.resolve("/Applications");
    std::set<std::string> refusals[2];
    const auto options = [&](bool confined) {
        helper::DesktopApplicationSync::Options made{
            paths, helper::DesktopDataFolders::fromDataDirectories("/host/usr/local/share:/host/usr/share"),
            SystemTools(paths).programFor(tool::desktopRun), SystemTools(paths).programFor(tool::imageDecode), {}};
        made.log = [&, confined](std::string_view line) {
            if (line.find("not taken as an icon") != std::string_view::npos) refusals[confined].insert(std::string(line));
        };
        // Nothing decoded by an earlier sync is known: every icon is decoded, as at a first sync.
        made.iconPictures = std::make_shared<helper::IconPictures>();
        if (!confined)
            made.pictureDecoding = [] { return std::unique_ptr<image::PictureDecoding>(new InProcessDecoding); };
        return made;
    };
    SyncCounts counts[2];
    auto oneShot = [&](bool confined) -> std::optional<double> {
        std::error_code ignored;
        fsys::remove_all(applications, ignored);
        ::sync();
        const auto started = Clock::now();
        auto report = helper::DesktopApplicationSync(options(confined)).run();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!report) {
            std::fprintf(stderr, "the sync failed: %s\n", report.error().message.c_str());
            return std::nullopt;
        }
        counts[confined] = countsOf(applications);
        return seconds;
    };

    velmar::bench::printMachine();
    std::printf("load average %.2f\n", velmar::bench::loadAverage());
    auto summary = velmar::bench::compareInRounds(rounds, [&] { return oneShot(true); }, [&] { return oneShot(false); });
    if (!summary) return 1;
    std::printf("bundles %d, icons %d (in process: bundles %d, icons %d)\n", counts[1].bundles, counts[1].icons,
                counts[0].bundles, counts[0].icons);
    std::printf("one-shot sync, confined decoding: median %.3f s; decoding in process: median %.3f s\n",
                summary->subjectMedian, summary->baselineMedian);
    for (bool confined : {true, false})
        for (const auto& line : refusals[confined])
            std::printf("%s: %s\n", confined ? "confined" : "in process", line.c_str());
    const bool met = velmar::bench::printRatio("confined against in-process decoding", *summary, 1.2);
    return met && counts[0].icons == counts[1].icons ? 0 : 1;
}
