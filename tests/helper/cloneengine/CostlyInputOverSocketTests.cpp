// Inputs that would cost the daemon far more than their size, sent by the signed client as
// the test account: each ends in a clear failure, the daemon's memory stays within bounds, and
// its processor time within what ordinary requests of the same kind and size cost it in the
// same run (for a property list, the largest one the daemon's limits accept).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/SourceRefusals.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/platform/image/TestImages.h"
#include "tests/platform/plist/CostlyPropertyLists.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;
using protocol::HelperResponseEnvelope;
using namespace testing;
using velmar::testing::doublingBinaryPropertyList;
using velmar::testing::manyValuesXml;
using velmar::testing::nestedArraysXml;
namespace png = velmar::testing::png;

constexpr char helperService[] = "com.ostry.velma.helper";
constexpr std::size_t mebibyte = 1024 * 1024;

class CostlyInputOverSocketTest;

// What one case sends, the failure every one of its requests must get, and as many ordinary
// requests of the same kind and size.
struct Prepared {
    std::vector<std::string> requestFiles;
    HelperFailure failure;
    std::vector<std::string> ordinaryFiles;
};

// An icon of `size` bytes that the decoder refuses at its first bytes.
Bytes refusedIcon(std::size_t size) {
    Bytes icon = bytesOf("\x89PNG\r\n\x1a\nnot really");
    icon.resize(std::max(size, icon.size()), 'x');
    return icon;
}

struct CostlyInput {
    const char* name;
    std::function<Prepared(CostlyInputOverSocketTest&)> prepare;
};

class CostlyInputOverSocketTest : public ::testing::TestWithParam<CostlyInput> {
public:
    fsys::path fixture(const std::string& name) {
        return makeBundle(paths_.resolve("/Applications/Fixtures/" + name + "/Sample.app"));
    }

    std::string requestFile(const Bytes& bytes) {
        auto file = requests_ / (Uuid::random().text() + ".json");
        velmar::testing::writeTextFile(file, textOf(bytes), 0644);
        return file.string();
    }

    std::string requestFile(HelperOperation operation, const Bytes& payload) {
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), operation, payload};
        return requestFile(*protocol::encodeLimitedJSON(envelope));
    }

    std::string preflightFile(const fsys::path& source) {
        return requestFile(HelperOperation::preflightClone,
                           *protocol::encodeLimitedJSON(protocol::PreflightCloneRequest{source.string(), sampleIdentifier}));
    }

    std::string creationFile(std::string displayName, std::optional<Bytes> icon) {
        const Uuid cloneID = Uuid::random();
        protocol::CreateCloneRequest request{cloneID,         protocol::shortIDFor(cloneID), fixture("Source").string(),
                                             sampleIdentifier, std::move(displayName),        std::move(icon)};
        return requestFile(HelperOperation::createClone, *protocol::encodeLimitedJSON(request));
    }

protected:
    void SetUp() override {
        user_ = caller();
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        probe_ = velmar::testing::installDaemonAndKitClient(paths_, VELMAR_PROBE_EXECUTABLE);
        velmar::testing::givePrivateHomeToDaemon(paths_, *user_);
        requests_ = paths_.resolve("/var/requests");
        fsys::create_directories(requests_);
    }

    // Sends the requests at once on one connection as the test account.
    std::pair<std::vector<std::string>, long> sendAll(const std::vector<std::string>& files) {
        std::vector<std::string> arguments{paths_.socketPath(helperService).string(), "sendall"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        auto result = velmar::testing::runProbe(probe_, user_, arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        auto lines = velmar::testing::outputLines(result);
        long elapsed = -1;
        if (!lines.empty() && lines.back().starts_with("elapsed ")) {
            elapsed = std::stol(lines.back().substr(8));
            lines.pop_back();
        }
        return {lines, elapsed};
    }

    velmar::testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::optional<TestUser> user_;
    fsys::path probe_;
    fsys::path requests_;
};

TEST_P(CostlyInputOverSocketTest, EndsInAClearFailureQuicklyAndWithinBoundedMemory) {
    auto prepared = GetParam().prepare(*this);
    velmar::testing::RunningDaemon daemon(paths_);
    // One request first, so that what lives as long as the daemon exists already.
    sendAll({requestFile(HelperOperation::status, {})});
    const auto before = daemon.residentBytes();
    const auto processorTimeBefore = daemon.processorTime();
    daemon.resetPeakResidentBytes();

    auto replies = sendAll(prepared.requestFiles).first;
    const auto processorTime = daemon.processorTime() - processorTimeBefore;
    const auto peak = daemon.peakResidentBytes();
    ASSERT_EQ(replies.size(), prepared.requestFiles.size());
    for (const auto& reply : replies) {
        auto response = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(reply));
        ASSERT_TRUE(response) << "not a response: " << reply.substr(0, 200);
        ASSERT_TRUE(response->failure);
        const HelperFailure& failure = *response->failure;
        EXPECT_EQ(failure.code, prepared.failure.code);
        EXPECT_EQ(failure.message, prepared.failure.message);
        EXPECT_EQ(failure.detail, prepared.failure.detail);
    }
    EXPECT_LT(peak, before + 64 * mebibyte) << "resident " << before << " before, peak " << peak;

    const auto ordinaryBefore = daemon.processorTime();
    EXPECT_EQ(sendAll(prepared.ordinaryFiles).first.size(), prepared.ordinaryFiles.size());
    const auto ordinary = daemon.processorTime() - ordinaryBefore;
    std::printf("daemon processor time %lld ms, %lld ms for the ordinary requests\n",
                static_cast<long long>(processorTime.count()), static_cast<long long>(ordinary.count()));
    // The daemon's processor time comes in ticks of a hundredth of a second: two besides.
    EXPECT_LE(processorTime, 2 * ordinary + std::chrono::milliseconds(20));
}

// A bundle whose Info.plist holds the bytes, and the preflight of it.
Prepared preflightWithInfoPlist(CostlyInputOverSocketTest& test, const std::string& name, const Bytes& infoPlist) {
    auto bundle = test.fixture(name);
    velmar::testing::writeTextFile(bundle / "Contents/Info.plist", textOf(infoPlist));
    // Ordinary: a bundle whose property list is as large as the daemon's limits let one be, its
    // values a few short of the most allowed, and as many bytes besides in a comment (up to the
    // most allowed).
    auto ordinary = test.fixture(name + "Ordinary");
    auto text = velmar::testing::readTextFile(ordinary / "Contents/Info.plist");
    std::string filler = "<key>Filler</key><array>";
    for (std::size_t i = 0; i + 100 < bundlePropertyListLimits.maximumValues; ++i) filler += "<true/>";
    filler += "</array>";
    text.insert(text.rfind("</dict>"), filler);
    const std::size_t size = std::min<std::size_t>(infoPlist.size(), bundlePropertyListLimits.maximumBytes - 16);
    if (size > text.size()) text.insert(text.rfind("</plist>"), "<!--" + std::string(size - text.size(), 'x') + "-->");
    velmar::testing::writeTextFile(ordinary / "Contents/Info.plist", text);
    return {{test.preflightFile(bundle)},
            HelperFailure{HelperErrorCode::unsupportedStructure, "应用 Bundle 结构无效。", bundle.string(), std::nullopt},
            {test.preflightFile(ordinary)}};
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CostlyInputOverSocketTest,
    ::testing::Values(
        CostlyInput{"InfoPlistOfNestedArrays",
                    [](CostlyInputOverSocketTest& test) {
                        return preflightWithInfoPlist(test, "Nested", bytesOf(nestedArraysXml(200'000)));
                    }},
        CostlyInput{"BinaryInfoPlistThatDoublesEachLevel",
                    [](CostlyInputOverSocketTest& test) {
                        return preflightWithInfoPlist(test, "Doubling", doublingBinaryPropertyList());
                    }},
        CostlyInput{"XmlInfoPlistOfSixteenMebibytesOfTrue",
                    [](CostlyInputOverSocketTest& test) {
                        return preflightWithInfoPlist(test, "Large", bytesOf(manyValuesXml(16 * mebibyte / 7)));
                    }},
        CostlyInput{"XmlInfoPlistOfManyValues",
                    [](CostlyInputOverSocketTest& test) {
                        return preflightWithInfoPlist(test, "Many", bytesOf(manyValuesXml(500'000)));
                    }},
        // Four at once, each a quarter of a megabyte that declares one pixel and inflates to
        // 40 MB (a megabyte of it inflates to 160 MB and costs reading it, nothing more).
        CostlyInput{"IconsThatInflateFarPastTheirSize",
                    [](CostlyInputOverSocketTest& test) {
                        auto bomb = png::withImageData({}, png::repeatingZlib(160'000));
                        std::vector<std::string> files, ordinary;
                        for (int i = 0; i < 4; ++i) files.push_back(test.creationFile("工作分身", bomb));
                        for (int i = 0; i < 4; ++i)
                            ordinary.push_back(test.creationFile("工作分身", refusedIcon(bomb.size())));
                        return Prepared{files,
                                        HelperFailure{HelperErrorCode::invalidRequest, "分身图标数据无效或过大。",
                                                      std::nullopt, std::nullopt},
                                        ordinary};
                    }},
        CostlyInput{"RequestOfOpeningBrackets",
                    [](CostlyInputOverSocketTest& test) {
                        // Ordinary: a request of the same size that is no JSON from its first byte.
                        return Prepared{{test.requestFile(Bytes(8 * mebibyte, '['))},
                                        HelperFailure{HelperErrorCode::invalidRequest, "Helper 请求数据无效或过大。",
                                                      std::nullopt, std::nullopt},
                                        {test.requestFile(Bytes(8 * mebibyte, 'x'))}};
                    }},
        // A mebibyte, 4,000 times the longest name allowed; a longer one adds only the cost of
        // reading a request of its size.
        CostlyInput{"DisplayNameOfAMebibyte",
                    [](CostlyInputOverSocketTest& test) {
                        // Ordinary: a request of the same size whose bytes are in a refused icon.
                        return Prepared{{test.creationFile(std::string(mebibyte, 'n'), std::nullopt)},
                                        HelperFailure{HelperErrorCode::invalidRequest, "Helper 请求数据无效。",
                                                      "displayName", std::nullopt},
                                        {test.creationFile("工作分身", refusedIcon(mebibyte * 3 / 4))}};
                    }},
        // The failure names the file; its name is not UTF-8, the failure is sent all the same.
        CostlyInput{"SetUserIdFileNamedInBytesThatAreNotUtf8",
                    [](CostlyInputOverSocketTest& test) {
                        auto bundle = test.fixture("SetUserId");
                        velmar::testing::writeTextFile(bundle / "Contents/Resources/tool\xff\xfe", "#!/bin/sh\n",
                                                       04755);
                        return Prepared{{test.preflightFile(bundle)},
                                        HelperFailure{HelperErrorCode::unsupportedStructure,
                                                      "应用包含 setuid 或 setgid 文件。",
                                                      (bundle / "Contents/Resources/tool\ufffd\ufffd").string(),
                                                      std::nullopt},
                                        {test.preflightFile(test.fixture("Ordinary"))}};
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
