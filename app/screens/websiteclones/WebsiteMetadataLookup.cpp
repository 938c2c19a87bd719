/*
 * Turns edits of an address into page lookups and reaches the sheet only through its three
 * callbacks. schedule() arms a single-shot timer that leads to fetch(), while refresh() goes there
 * at once. Both start with cancel(), which advances a generation number, and a fetch that resumes
 * under an older number ends without touching the sheet.
 */
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"

#include <QLineEdit>
#include <QPointer>

#include "app/kit/AccessibleControls.h"
#include "app/model/QtText.h"
#include "app/store/VelmarStore.h"
#include "app/store/WebsiteEntryDraft.h"
#include "core/WebsiteURLNormalizer.h"

namespace velmar::app {

WebsiteMetadataLookup::WebsiteMetadataLookup(VelmarStore& store, Sheet sheet, QObject* parent)
    : QObject(parent), store_(store), sheet_(std::move(sheet)) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietPeriod);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        // The address is read again here, so one that changed without a new schedule() is not
        // fetched.
        if (sheet_.address() == scheduledAddress_) fetch(scheduledAddress_);
    });
}

void WebsiteMetadataLookup::schedule() {
    cancel();
    scheduledAddress_ = sheet_.address();
    quiet_.start();
}

void WebsiteMetadataLookup::refresh() {
    cancel();
    fetch(sheet_.address());
}

void WebsiteMetadataLookup::cancel() {
    quiet_.stop();
    // The running request is not stopped, only disowned: a fetch begun under 4 finds 5 when it
    // resumes and returns.
    ++generation_;
    // A replaced or abandoned fetch is no longer under way for this sheet.
    setBusy(false);
}

void WebsiteMetadataLookup::fetch(const std::string& address) {
    auto url = core::WebsiteURLNormalizer::normalizedURL(address);
    if (!url) return;
    std::string target = url->toString(QUrl::FullyEncoded).toStdString();
    if (target != sheet_.address()) sheet_.rewrite(target);
    // If the sheet did not take over the exact target, the result could not be matched to it
    // later, so nothing is requested.
    if (sheet_.address() != target) return;
    setBusy(true);
    // The coroutine gets its state as parameters, which are copied into its frame; captures would
    // die with the temporary lambda at the first suspension.
    [](QPointer<WebsiteMetadataLookup> self, VelmarStore* store, std::string target,
       std::uint64_t generation) -> QCoro::Task<> {
        auto fetching = store->websiteClones().fetchWebsiteMetadata(target);
        auto metadata = co_await std::move(fetching);
        // The lookup may be destroyed during the wait, so self is tested first. An outdated fetch
        // leaves the busy state alone, as it may belong to a newer one.
        if (!self || self->generation_ != generation) co_return;
        if (metadata && self->sheet_.address() == target) self->sheet_.apply(*metadata, target);
        self->setBusy(false);
    }(this, &store_, std::move(target), generation_);
}

void WebsiteMetadataLookup::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

// The callbacks keep references to the draft and to the two pointer variables, so all three must
// outlive them.
WebsiteMetadataLookup::Sheet draftLookupSheet(WebsiteEntryDraft& draft, QLineEdit* const& url, QLineEdit* const& name,
                                              std::function<void()> refresh) {
    return {[&draft] { return draft.urlString; },
            [&draft, &url, &name, refresh](const std::string&) {
                draft.normalizeURL();
                setTextQuietly(*url, qText(draft.urlString));
                setTextQuietly(*name, qText(draft.name));
                refresh();
            },
            [&draft, refresh](const WebsiteMetadata& metadata, const std::string& address) {
                draft.applyFetchedMetadata(metadata.title, metadata.iconData, address);
                refresh();
            }};
}

}  // namespace velmar::app
