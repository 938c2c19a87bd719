#pragma once

#include <QObject>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "app/services/AnalyticsEvent.h"

namespace velmar::app {

// A source of application updates.
class SoftwareUpdateProviding {
public:
    virtual ~SoftwareUpdateProviding() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    virtual void checkForUpdates() = 0;
};

// Info.plist keys of updates: the feed, the feed's public signing key (Base64 of 32 bytes)
// and the default of automatic checks; the user's choice of the last is kept in the
// settings under the same name.
inline constexpr char updateFeedInfoKey[] = "VelmarUpdateFeedURL";
inline constexpr char updatePublicKeyInfoKey[] = "VelmarUpdatePublicEDKey";
inline constexpr char updateAutomaticChecksKey[] = "VelmarUpdateAutomaticChecks";

// Updates are configured only with an https feed and a key to check what it serves.
struct SoftwareUpdateConfiguration {
    QUrl feedURL;
    QString publicEDKey;  // as written in the Info.plist

    bool operator==(const SoftwareUpdateConfiguration&) const = default;

    static std::optional<SoftwareUpdateConfiguration> fromInfoDictionary(const QVariantMap& infoDictionary);
};

// No updater runs inside the application on this platform (the system's packages bring
// new versions): a check is never possible, the automatic-check preference is only kept.
class UnavailableSoftwareUpdateProvider final : public SoftwareUpdateProviding {
public:
    UnavailableSoftwareUpdateProvider(std::shared_ptr<QSettings> userDefaults, bool defaultAutomaticallyChecksForUpdates);

    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool checks) override;
    void checkForUpdates() override {}

private:
    std::shared_ptr<QSettings> userDefaults_;
    bool defaultAutomaticallyChecksForUpdates_;
};

// None for a build of the store channel; a direct build gets the unavailable provider,
// whether or not its Info.plist configures a feed, as no updater is bundled.
std::shared_ptr<SoftwareUpdateProviding> makeSoftwareUpdateProvider(DistributionChannel channel,
                                                                    const QVariantMap& infoDictionary,
                                                                    std::shared_ptr<QSettings> userDefaults);

// What the settings screen and the status-item menu show of updates. Every refresh
// announces a change, even when the values stay.
class SoftwareUpdatePresentation final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates NOTIFY changed)
public:
    explicit SoftwareUpdatePresentation(std::shared_ptr<SoftwareUpdateProviding> provider, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return canCheck_; }
    bool automaticallyChecksForUpdates() const { return automaticallyChecks_; }
    SoftwareUpdateProviding* provider() const { return provider_.get(); }
    void refresh();
    // Nothing, not even a refresh, while no check can start.
    void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool checks);

signals:
    void changed();

private:
    std::shared_ptr<SoftwareUpdateProviding> provider_;
    bool canCheck_ = false;
    bool automaticallyChecks_ = false;
};

}  // namespace velmar::app
