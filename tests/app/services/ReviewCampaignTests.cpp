// The review campaign's stored state and its rules, on a clock the tests set.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/services/ReviewCampaignService.h"

namespace velmar::app {
namespace {

// Checks the review campaign by seeding its stored JSON, building the service and reading back
// both its state and what it left in the settings. The seed has to be stored before service() is
// called, because the load cases look at the result straight after construction. The clock handed
// to the service stands still at now, so an attempt's age is a plain difference from it.
constexpr double day = 86'400;
constexpr double now = 800'000'000;  // seconds since 2001
// 365 days of 86,400 seconds are 31,536,000 seconds; the boundary cases below rest on the service
// using this same length and not a calendar year.
constexpr double year = 365 * day;

class ReviewCampaignFixture {
public:
    // Declared before defaults, whose initializer takes a path from it; members are destroyed in
    // reverse, so the fixture lets go of the settings before the folder is deleted.
    QTemporaryDir folder;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);

    void store(const char* json) { defaults->setValue(QLatin1String(reviewCampaignStateKey), QByteArray(json)); }
    bool stored() const { return defaults->contains(QLatin1String(reviewCampaignStateKey)); }
    // A missing key or text that is not JSON gives an empty object, so a contains() check on the
    // result is simply false.
    QJsonObject storedObject() const {
        return QJsonDocument::fromJson(defaults->value(QLatin1String(reviewCampaignStateKey)).toByteArray()).object();
    }
    ReviewCampaignService service() {
        return ReviewCampaignService(defaults, [] { return Timestamp{now}; });
    }
};

// A stored state at start: kept as it is, or removed for the empty state.
struct LoadCase {
    const char* name;
    std::string json;
    bool accepted;
};

class ReviewCampaignLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ReviewCampaignLoad, KeepsOnlyAStateThatCouldHaveComeFromTheCampaign) {
    ReviewCampaignFixture fixture;
    fixture.store(GetParam().json.c_str());
    auto service = fixture.service();
    EXPECT_EQ(fixture.stored(), GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(service.state(), ReviewCampaignState{});
    }
}

// An empty qualifiedAt leaves the key out. For attempts the empty string and "-" differ: the first
// writes an empty list, the second no list at all. So state(true, "5", "") gives
// {"schemaVersion":1,"isArmed":true,"qualifiedAt":5,"attemptDates":[]}.
std::string state(bool armed, const std::string& qualifiedAt, const std::string& attempts, int version = 1) {
    std::string json = R"({"schemaVersion":)" + std::to_string(version) + R"(,"isArmed":)" + (armed ? "true" : "false");
    if (!qualifiedAt.empty()) json += R"(,"qualifiedAt":)" + qualifiedAt;
    if (attempts != "-") json += R"(,"attemptDates":[)" + attempts + "]";
    return json + "}";
}

const std::string past = std::to_string(now - day);
const std::string earlier = std::to_string(now - 2 * day);
const std::string future = std::to_string(now + day);

// Three attempts are accepted while idle but refused while armed, and an armed state needs a date.
// Neighbouring attempts may be equal but not descending, and a date after the clock's now is
// refused.
INSTANTIATE_TEST_SUITE_P(
    States, ReviewCampaignLoad,
    ::testing::Values(LoadCase{"armed", state(true, past, earlier), true},
                      LoadCase{"idleWithThreeAttempts", state(false, "", earlier + "," + past + "," + past), true},
                      LoadCase{"equalNeighbours", state(true, past, past + "," + past), true},
                      LoadCase{"otherSchema", state(true, past, "", 2), false},
                      LoadCase{"noAttemptList", state(true, past, "-"), false},
                      LoadCase{"armedWithoutDate", state(true, "", ""), false},
                      LoadCase{"idleWithDate", state(false, past, ""), false},
                      LoadCase{"fourAttempts", state(false, "", earlier + "," + earlier + "," + past + "," + past), false},
                      LoadCase{"armedWithThreeAttempts", state(true, past, earlier + "," + past + "," + past), false},
                      LoadCase{"attemptInTheFuture", state(false, "", future), false},
                      LoadCase{"qualifiedInTheFuture", state(true, future, ""), false},
                      LoadCase{"attemptsOutOfOrder", state(false, "", past + "," + earlier), false},
                      LoadCase{"notJson", "{schemaVersion", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReviewCampaign, NothingIsStoredUntilTheFirstQualifyingSuccess) {
    ReviewCampaignFixture fixture;
    auto service = fixture.service();
    EXPECT_FALSE(fixture.stored());
    service.recordSuccessfulCloneLaunch(ReviewCloneKind::application, Timestamp{now});
    // The empty list has to be written out: a state without attemptDates is refused at the next
    // load.
    EXPECT_EQ(fixture.storedObject(), (QJsonObject{{QStringLiteral("schemaVersion"), 1},
                                                   {QStringLiteral("isArmed"), true},
                                                   {QStringLiteral("qualifiedAt"), now},
                                                   {QStringLiteral("attemptDates"), QJsonArray()}}));
    // A later success of either kind moves the date; a new service reads the same state.
    service.recordSuccessfulCloneLaunch(ReviewCloneKind::website, Timestamp{now + 60});
    EXPECT_EQ(fixture.storedObject().value(QLatin1String("qualifiedAt")).toDouble(), now + 60);
}

// A qualifying success with three earlier requests: ones a year old no longer count.
struct RecordCase {
    const char* name;
    // Written to the store in this order, and the load refuses dates that descend, so the largest
    // age must come first.
    std::vector<double> attemptAges;  // seconds before the success, oldest first
    bool armed;
    std::size_t remainingAttempts;
};

class ReviewCampaignRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReviewCampaignRecord, ArmsUnlessThreeRequestsFallWithinAYear) {
    ReviewCampaignFixture fixture;
    std::string attempts;
    for (double age : GetParam().attemptAges) attempts += (attempts.empty() ? "" : ",") + std::to_string(now - age);
    // Seeded idle because an armed state with three attempts would be removed at load, leaving
    // nothing to count.
    fixture.store(state(false, "", attempts).c_str());
    auto service = fixture.service();
    service.recordSuccessfulCloneLaunch(ReviewCloneKind::application, Timestamp{now});
    EXPECT_EQ(service.state().isArmed, GetParam().armed);
    EXPECT_EQ(service.state().attemptDates.size(), GetParam().remainingAttempts);
    EXPECT_EQ(fixture.storedObject().contains(QLatin1String("qualifiedAt")), GetParam().armed);
}

// An attempt at now minus 31,536,000 is dropped, leaving two, and the success arms; one second
// younger it still counts, so three remain and the campaign stays idle.
INSTANTIATE_TEST_SUITE_P(
    Successes, ReviewCampaignRecord,
    ::testing::Values(RecordCase{"threeRecentRequests", {100 * day, 10 * day, day}, false, 3},
                      RecordCase{"oneExactlyAYearOld", {year, 10 * day, day}, true, 2},
                      RecordCase{"oneJustUnderAYear", {year - 1, 10 * day, day}, false, 3},
                      RecordCase{"twoRequests", {10 * day, day}, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReviewCampaign, TheNoOpCampaignStoresNothing) {
    ReviewCampaignFixture fixture;
    NoOpReviewCampaignService().recordSuccessfulCloneLaunch(ReviewCloneKind::application, Timestamp{now});
    EXPECT_FALSE(fixture.stored());
}

}  // namespace
}  // namespace velmar::app
