#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/store/WebsiteCloneServices.h"

class QLineEdit;

namespace velmar::app {

class VelmarStore;
struct WebsiteEntryDraft;

// The page lookup behind a website sheet's address field: after a quiet period it
// normalizes the address the sheet holds, has the sheet show the normalized text, and asks
// the store for the page's metadata. Only the newest lookup counts: a new address, a
// refresh or cancel() voids every earlier one, and with it its busy state; a result is
// handed over only while the sheet still holds the address it was fetched for.
class WebsiteMetadataLookup final : public QObject {
    Q_OBJECT
public:
    struct Sheet {
        std::function<std::string()> address;
        // Shows the normalized address; the sheet starts no new lookup for this change.
        std::function<void(const std::string& normalized)> rewrite;
        std::function<void(const WebsiteMetadata& metadata, const std::string& address)> apply;
    };
    static constexpr std::chrono::milliseconds quietPeriod{350};

    WebsiteMetadataLookup(VelmarStore& store, Sheet sheet, QObject* parent);

    // The address changed: look it up once it has stayed for the quiet period.
    void schedule();
    // Looks the current address up now.
    void refresh();
    void cancel();
    bool isBusy() const { return busy_; }

signals:
    void busyChanged();

private:
    void fetch(const std::string& address);
    void setBusy(bool busy);

    VelmarStore& store_;
    Sheet sheet_;
    QTimer quiet_;
    std::string scheduledAddress_;
    std::uint64_t generation_ = 0;
    bool busy_ = false;
};

// The lookup of a sheet that keeps its address, name and icon in `draft`: the normalized
// address goes to the `url` and `name` fields (read when it arrives, so the sheet may make
// them after the lookup), a fetched page fills the draft; `refresh` redraws the sheet.
WebsiteMetadataLookup::Sheet draftLookupSheet(WebsiteEntryDraft& draft, QLineEdit* const& url, QLineEdit* const& name,
                                              std::function<void()> refresh);

}  // namespace velmar::app
