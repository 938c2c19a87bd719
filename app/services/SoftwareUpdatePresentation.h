#pragma once

#include <QObject>
#include <QVariantMap>
#include <memory>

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

// Updates come through the system's packages here: nothing can be checked from the app.
class UnavailableSoftwareUpdateProvider final : public SoftwareUpdateProviding {
public:
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override {}
};

// Info.plist key whose non-empty value configures updates of a direct download.
inline constexpr char updateFeedInfoKey[] = "VelmarUpdateFeedURL";

// None unless the build is distributed directly and its information dictionary configures
// updates; then the provider of this platform.
std::shared_ptr<SoftwareUpdateProviding> makeSoftwareUpdateProvider(bool directDistribution,
                                                                    const QVariantMap& infoDictionary);

// What the settings screen and the status-item menu show of updates.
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

signals:
    void changed();

private:
    std::shared_ptr<SoftwareUpdateProviding> provider_;
    bool canCheck_ = false;
    bool automaticallyChecks_ = false;
};

}  // namespace velmar::app
