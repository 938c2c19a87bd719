// The analytics client that posts to the configured endpoint, against a local HTTP server.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/services/AnalyticsClientFactory.h"
#include "app/services/AnalyticsMilestoneStore.h"
#include "app/services/RemoteAnalyticsClient.h"
#include "tests/app/services/LocalHttpServer.h"

namespace velmar::app {
namespace {

using testing::LocalHttpServer;

QVariantMap configuredInfo(const QUrl& endpoint, const QString& channel = QStringLiteral("direct")) {
    return {{QLatin1String(analyticsAppIDInfoKey), QStringLiteral("  velmar-test-app\n")},
            {QLatin1String(analyticsEndpointInfoKey), endpoint.toString()},
            {QLatin1String(distributionChannelInfoKey), channel}};
}

std::vector<QJsonObject> postedSignals(const LocalHttpServer& server) {
    std::vector<QJsonObject> result;
    for (const auto& request : server.requests)
        for (const auto& entry : request.json().value(QLatin1String("signals")).toArray()) result.push_back(entry.toObject());
    return result;
}

TEST(RemoteAnalyticsClient, PostsEachEventByNameWithItsParametersAndTheChannel) {
    LocalHttpServer server;
    auto client = makeAnalyticsClient(configuredInfo(server.url()), {QStringLiteral("Velmar")});
    ASSERT_TRUE(client->isEnabled());
    client->track(AnalyticsCloneLaunchFailed{AnalyticsCloneType::application, AnalyticsFailureReason::launchFailed,
                                             AnalyticsSourceApplication{"Chrome", "com.google.Chrome"}});
    client->track(AnalyticsAppFirstOpened{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return postedSignals(server).size() == 2; }, 5000));

    const auto& request = server.requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/signals");
    // The identifier is sent trimmed.
    EXPECT_EQ(request.json().value(QLatin1String("appID")).toString(), QStringLiteral("velmar-test-app"));
    auto sent = postedSignals(server);
    EXPECT_EQ(sent[0].value(QLatin1String("name")).toString(), QStringLiteral("Velmar.Clone.launchFailed"));
    EXPECT_EQ(sent[0].value(QLatin1String("parameters")).toObject(),
              (QJsonObject{{QStringLiteral("Velmar.cloneType"), QStringLiteral("application")},
                           {QStringLiteral("Velmar.sourceApplicationName"), QStringLiteral("Chrome")},
                           {QStringLiteral("Velmar.sourceApplicationBundleID"), QStringLiteral("com.google.Chrome")},
                           {QStringLiteral("Velmar.failureReason"), QStringLiteral("launch-failed")},
                           {QStringLiteral("Velmar.distributionChannel"), QStringLiteral("direct")}}));
    EXPECT_EQ(sent[1].value(QLatin1String("name")).toString(), QStringLiteral("Velmar.App.firstOpened"));
    EXPECT_EQ(sent[1].value(QLatin1String("parameters")).toObject(),
              (QJsonObject{{QStringLiteral("Velmar.distributionChannel"), QStringLiteral("direct")}}));
}

TEST(RemoteAnalyticsClient, TheFirstOpeningIsPostedOnceOverTheSameSettings) {
    LocalHttpServer server;
    QTemporaryDir folder;
    auto settings = std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    for (int opening = 0; opening < 2; ++opening) {
        auto client = makeAnalyticsClient(configuredInfo(server.url(), QStringLiteral("app-store")), {});
        AnalyticsMilestoneStore milestones(settings);
        recordAppFirstOpened(*client, milestones, DistributionChannel::appStore);
        QTest::qWait(200);
    }
    ASSERT_EQ(postedSignals(server).size(), 1u);
    EXPECT_EQ(postedSignals(server)[0].value(QLatin1String("parameters")).toObject(),
              (QJsonObject{{QStringLiteral("Velmar.distributionChannel"), QStringLiteral("app-store")}}));
}

TEST(RemoteAnalyticsClient, RetriesAServerFailureAndDropsWhatTheServerRejects) {
    LocalHttpServer server;
    server.statuses = {503, 200, 400};
    RemoteAnalyticsClient::Configuration configuration;
    configuration.applicationID = QStringLiteral("id");
    configuration.endpoint = server.url();
    configuration.firstRetryDelayMs = 20;
    auto client = RemoteAnalyticsClient::configure(configuration);

    client->track(AnalyticsHelperValidationSucceeded{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() == 2 && !client->isPosting(); }, 5000));
    // The same signal went again after the failure.
    EXPECT_EQ(server.requests[0].body, server.requests[1].body);
    EXPECT_EQ(client->queuedSignalCount(), 0u);

    client->track(AnalyticsAppFirstOpened{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() == 3 && !client->isPosting(); }, 5000));
    QTest::qWait(150);
    // A rejected post is not repeated.
    EXPECT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(client->queuedSignalCount(), 0u);
}

TEST(RemoteAnalyticsClient, AnUnreachableEndpointNeitherBlocksNorGrowsPastTheBound) {
    quint16 closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    RemoteAnalyticsClient::Configuration configuration;
    configuration.applicationID = QStringLiteral("id");
    configuration.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/signals").arg(closedPort));
    configuration.queueLimit = 20;
    configuration.batchLimit = 5;
    configuration.attemptLimit = 2;
    configuration.firstRetryDelayMs = 10;
    auto client = RemoteAnalyticsClient::configure(configuration);

    QSignalSpy finished(client.get(), &RemoteAnalyticsClient::postFinished);
    for (int round = 0; round < 10; ++round) {
        // Every call returns at once; only the bound's worth waits.
        for (int index = 0; index < 100; ++index) client->track(AnalyticsAppFirstOpened{});
        EXPECT_LE(client->queuedSignalCount(), 20u);
        QTest::qWait(5);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 4; }, 5000));
    EXPECT_LE(client->queuedSignalCount(), 20u);
    // The signals are given up after their attempts: the queue drains without a server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->queuedSignalCount() == 0 && !client->isPosting(); }, 10000));
}

TEST(RemoteAnalyticsClient, AcceptsOnlyAnEncryptedEndpointOrOneOnThisMachine) {
    EXPECT_TRUE(RemoteAnalyticsClient::acceptsEndpoint(QUrl(QStringLiteral("https://signals.example.com/v1"))));
    EXPECT_TRUE(RemoteAnalyticsClient::acceptsEndpoint(QUrl(QStringLiteral("http://127.0.0.1:8080/"))));
    EXPECT_TRUE(RemoteAnalyticsClient::acceptsEndpoint(QUrl(QStringLiteral("http://localhost/"))));
    EXPECT_FALSE(RemoteAnalyticsClient::acceptsEndpoint(QUrl(QStringLiteral("http://signals.example.com/v1"))));
    EXPECT_FALSE(RemoteAnalyticsClient::acceptsEndpoint(QUrl(QStringLiteral("https://user:secret@example.com/"))));
    EXPECT_FALSE(RemoteAnalyticsClient::acceptsEndpoint(QUrl(QStringLiteral("ftp://example.com/"))));
    EXPECT_FALSE(RemoteAnalyticsClient::acceptsEndpoint(QUrl()));
}

// Which client a start gets.
struct FactoryCase {
    const char* name;
    QVariantMap info;
    QStringList arguments;
    bool remote;
};

class AnalyticsFactory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(AnalyticsFactory, SendsOnlyWithAnIdentifierAnAcceptableEndpointAndNoUiTesting) {
    auto client = makeAnalyticsClient(GetParam().info, GetParam().arguments);
    EXPECT_EQ(client->isEnabled(), GetParam().remote);
    EXPECT_EQ(dynamic_cast<RemoteAnalyticsClient*>(client.get()) != nullptr, GetParam().remote);
}

const QString endpoint = QStringLiteral("https://signals.example.com/v1");
const QString appID = QLatin1String(analyticsAppIDInfoKey);
const QString endpointKey = QLatin1String(analyticsEndpointInfoKey);

INSTANTIATE_TEST_SUITE_P(
    Starts, AnalyticsFactory,
    ::testing::Values(
        FactoryCase{"configured", {{appID, QStringLiteral("app")}, {endpointKey, endpoint}}, {"Velmar"}, true},
        FactoryCase{"uiTesting", {{appID, QStringLiteral("app")}, {endpointKey, endpoint}}, {"Velmar", "-ui-testing"}, false},
        // Only the whole argument counts.
        FactoryCase{"uiTestingPrefix", {{appID, QStringLiteral("app")}, {endpointKey, endpoint}}, {"-ui-testing=1"}, true},
        FactoryCase{"blankIdentifier", {{appID, QStringLiteral(" \n\t")}, {endpointKey, endpoint}}, {}, false},
        FactoryCase{"noIdentifier", {{endpointKey, endpoint}}, {}, false},
        FactoryCase{"identifierNotText", {{appID, 42}, {endpointKey, endpoint}}, {}, false},
        FactoryCase{"noEndpoint", {{appID, QStringLiteral("app")}}, {}, false},
        FactoryCase{"plainHttpEndpoint", {{appID, QStringLiteral("app")}, {endpointKey, QStringLiteral("http://example.com/")}},
                    {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsFactory, ReadsTheChannelFromTheExactWordDirect) {
    auto channel = [](QVariant value) {
        QVariantMap info;
        if (value.isValid()) info.insert(QLatin1String(distributionChannelInfoKey), value);
        return distributionChannelOf(info);
    };
    EXPECT_EQ(channel(QStringLiteral("direct")), DistributionChannel::direct);
    for (QVariant other : {QVariant(QStringLiteral("Direct")), QVariant(QStringLiteral("app-store")),
                           QVariant(QString()), QVariant(1), QVariant()})
        EXPECT_EQ(channel(other), DistributionChannel::appStore) << other.toString().toStdString();
}

}  // namespace
}  // namespace velmar::app
