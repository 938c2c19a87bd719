/*
 * Gives the website clone screen tests a store that runs without real windows or clone data, along
 * with the small tools for driving widgets and building records. The fixture's constructor
 * registers a hook that hands its doubles to the store's services, and start() writes a state,
 * makes the store from it and sets the language. Metadata comes from the real service through a
 * loader that sends example.test to a local site, unless a test replaces it before start(), as
 * with the gated double that answers on release.
 */
#pragma once

#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include <qcoro/qcorotimer.h>

#include "app/desktop/WebsiteMetadataService.h"
#include "app/model/QtText.h"
#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "tests/app/screens/LanguageFont.h"
#include "tests/app/store/StoreTestSupport.h"
#include "tests/app/store/WebsiteCloneDoubles.h"
#include "tests/app/websiteclones/LocalSite.h"

namespace velmar::app::testing {

using namespace std::chrono_literals;

// The buffer has to be open for writing before the image can be saved into it. Equal colour and
// side give equal bytes, which is what lets tests compare icons directly.
inline QByteArray pngBytes(QColor colour, int side = 16) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}
inline Bytes png(QColor colour, int side = 16) {
    auto data = pngBytes(colour, side);
    return Bytes(data.begin(), data.end());
}

// The network loader with one name resolved to the local site: a request for
// "https://example.test/x" is served by the local site's "/x".
class LocalNameLoader final : public WebsiteDataLoading {
public:
    LocalNameLoader(LocalSite& site, QString host) : site_(site), host_(std::move(host)) {}
    QCoro::Task<WebsiteAddressScope> scopeOf(QUrl typed) override {
        // The scope is taken from the local address, so it matches the address that load() really
        // requests.
        auto scoping = network_.scopeOf(local(typed));
        co_return co_await std::move(scoping);
    }
    QCoro::Task<Expected<LoadedWebsiteData, WebsiteDataLoadingError>> load(QNetworkRequest request, qint64 limit,
                                                                            WebsiteAddressScope scope) override {
        // The address alone is replaced; the rest of the request goes on as the caller made it.
        request.setUrl(local(request.url()));
        auto loading = network_.load(std::move(request), limit, scope);
        auto loaded = co_await std::move(loading);
        co_return loaded;
    }

private:
    QUrl local(const QUrl& asked) const {
        if (asked.host() != host_) return asked;
        QUrl local = site_.url(asked.path().isEmpty() ? QStringLiteral("/") : asked.path());
        local.setQuery(asked.query());
        return local;
    }

    // Held by reference, so the site must outlive the loader. In the fixture it is declared before
    // the metadata service and therefore destroyed after it.
    LocalSite& site_;
    QString host_;
    NetworkWebsiteDataLoader network_{std::chrono::milliseconds(3000)};
};

// Metadata that answers an address only once the test releases its host; every ask is kept.
struct GatedMetadata final : WebsiteMetadataFetching {
    std::vector<QUrl> asked;
    std::map<QString, std::optional<Bytes>> released;  // none: nothing found
    QCoro::Task<WebsiteMetadata> fetchMetadata(QUrl address) override {
        // The ask is recorded before the wait, so a test can see a fetch that is still pending.
        // The wait ends when the host gets an entry in the map, even an empty one, and later asks
        // for that host are then answered at once.
        asked.push_back(address);
        while (!released.contains(address.host())) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return WebsiteMetadata{{}, released.at(address.host())};
    }
};

struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    // Reported as enabled so that callers who check first still send their events.
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// A store with website clones supported, the data stores and windows as doubles, and the
// real metadata service reading "example.test" from a local site that serves a blue icon.
class WebsiteScreensFixture : public StoreFixture {
public:
    // The site and the cache folder come before the metadata service because its initializer uses
    // both, and members are built in the order they are declared.
    LocalSite site;
    QTemporaryDir iconCacheFolder;
    std::shared_ptr<FakeDataStores> dataStores = std::make_shared<FakeDataStores>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<WebsiteMetadataFetching> metadata = std::make_shared<WebsiteMetadataService>(
        std::make_shared<LocalNameLoader>(site, QStringLiteral("example.test")),
        std::make_shared<WebsiteIconCache>(iconCacheFolder.path().toStdString()));
    Uuid home = Uuid::random(), work = Uuid::random();
    std::unique_ptr<VelmarStore> store;

    WebsiteScreensFixture() {
        site.route("/apple-touch-icon.png", {200, "image/png", pngBytes(Qt::blue), {}});
        websiteClonesSupported = true;
        // The hook reads the members when it is called rather than now, so a test may still swap a
        // double before start().
        moreServices = [this](StoreServices& services) {
            services.websiteCloneDataStoreService = dataStores;
            services.websiteCloneWindowService = windows;
            services.analyticsClient = analytics;
            services.websiteMetadataService = metadata;
        };
    }

    PersistedStateV5 twoWorkspaces() const {
        PersistedStateV5 state;
        state.workspaces = {{home, "Home", WorkspaceAccent::indigo, {}}, {work, "Work", WorkspaceAccent::coral, {}}};
        return state;
    }
    void start(const PersistedStateV5& state, AppLanguage language = AppLanguage::english) {
        // The state is written first because the store is meant to load it when it is made.
        writeState(state);
        store = makeStore();
        followLanguageFont(*store);
        store->setAppLanguage(language);
        // The data store double is told that each clone already has data, as it would after an
        // earlier run.
        for (const auto& clone : state.websiteClones) dataStores->present.insert(clone.id);
    }
    void start() { start(twoWorkspaces()); }

    template <class T = QWidget>
    static T* in(QWidget* parent, const QString& name) {
        // A missing widget is reported by name and null is returned; the expectation does not end
        // the test by itself.
        auto* found = parent->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // Types into a field as a user does, replacing what it holds.
    static void type(QLineEdit* field, const QString& text) {
        // The old text goes in one Backspace, and the new text then arrives key by key, so the
        // field reports an edit for each character as it does for a user.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    static void show(QWidget& widget) {
        widget.show();
        (void)QTest::qWaitForWindowExposed(&widget);
    }
    // The text comes from the shipped tables in English, whatever language the store is set to.
    std::string english(TextKey key, const TextArguments& arguments = {}) const {
        return shippedLocalization().text(key, AppLanguage::english, arguments);
    }
};

inline PersistedWebsiteCloneRecord websiteCloneRecord(std::string name, std::string address,
                                                      std::optional<Bytes> icon = std::nullopt) {
    PersistedWebsiteCloneRecord record{Uuid::random(), std::move(name), std::move(address), std::move(icon)};
    // A fixed time keeps the records independent of the clock.
    record.createdAt = Timestamp{700000000};
    return record;
}

// Saves a screenshot under the build folder for review.
inline void saveWebsiteScreenshot(QWidget& widget, const QString& name) {
    QString path =
        QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/websiteclones/%1.png").arg(name));
    // Saving an image does not create folders, so the missing ones are made first.
    QDir().mkpath(QFileInfo(path).path());
    QImage shot = widget.grab().toImage();
    // A failed save marks the test as failed but lets it run on.
    if (!shot.save(path)) ADD_FAILURE() << "could not save " << path.toStdString();
    std::printf("screenshot: %s\n", path.toUtf8().constData());
}

}  // namespace velmar::app::testing
