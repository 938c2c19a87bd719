/*
 * Runs the sheet that adds a website to a workspace or edits an existing entry. What the user
 * types goes into draft_, which is also what the metadata lookup is given and what save() sends to
 * the store. An edited address schedules a lookup, and its progress and results reach the screen
 * through refresh(). relabel() writes the texts for the current language, refills the browser list
 * and ends in refresh(). The browser choice is kept apart from the combo box, so refilling the box
 * does not lose it.
 */
#include "app/screens/websiteclones/AddWebsiteSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AppIconView.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SheetButtonRow.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

TextKey errorKey(const WebsiteEntryError& error) {
    if (const auto* refused = std::get_if<WebsiteValidationError>(&error)) {
        if (*refused == WebsiteValidationError::emptyName) return "sheet.website.error.name"_key;
        if (*refused == WebsiteValidationError::invalidURL) return "sheet.website.error.url"_key;
    }
    // Anything that is not a refused name or address ends here, including the variant's other
    // alternatives.
    return "sheet.website.error.workspace"_key;
}

QVBoxLayout* section(QLabel* caption) {
    // Made without a parent; the caller adds it to the fields layout, which then takes ownership.
    auto* group = new QVBoxLayout;
    group->setSpacing(7);
    group->addWidget(caption);
    return group;
}

}  // namespace

// The parameter `entry` has been moved from by the time the draft and the browser choice are set,
// so their initialisers read the member entry_. Members are initialised in the order of their
// declaration, so entry_ must be declared before both. Without an entry the draft starts empty and
// the system's default browser is chosen.
AddWebsiteSheet::AddWebsiteSheet(VelmarStore& store, std::optional<Uuid> workspaceID, std::optional<WorkspaceEntry> entry,
                                 QWidget* parent)
    : QDialog(parent),
      store_(store),
      workspaceID_(std::move(workspaceID)),
      entry_(std::move(entry)),
      draft_(entry_ ? entry_->websiteURLString.value_or(std::string{}) : std::string{}, entry_ ? entry_->title : std::string{},
             entry_ ? entry_->websiteIconData : std::nullopt),
      browserSelection_(entry_ ? entry_->websiteBrowserSelection : WebsiteBrowserSelection::systemDefault()) {
    setObjectName(QStringLiteral("website.sheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    // Must exist before relabel() runs below, because refresh() asks it whether it is busy.
    lookup_ = new WebsiteMetadataLookup(store_, draftLookupSheet(draft_, url_, name_, [this] { refresh(); }), this);
    connect(lookup_, &WebsiteMetadataLookup::busyChanged, this, &AddWebsiteSheet::refresh);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(22);
    header_ = new SheetHeader;
    column->addWidget(header_);
    auto* fields = new QVBoxLayout;
    fields->setSpacing(15);

    url_ = new QLineEdit(qText(draft_.urlString));
    url_->setObjectName(QStringLiteral("website.url"));
    // Connected after the constructor has put in the stored address, so opening an entry for
    // editing does not count as an edit and schedules no lookup. The name field below follows the
    // same order.
    connect(url_, &QLineEdit::textChanged, this, &AddWebsiteSheet::addressEdited);
    urlCaption_ = fieldCaption(url_);
    auto* urlSection = section(urlCaption_);
    urlSection->addWidget(url_);
    status_ = plainLabel();
    status_->setObjectName(QStringLiteral("website.status"));
    status_->setTextFormat(Qt::PlainText);
    QFont small = status_->font();
    small.setPixelSize(10);
    status_->setFont(small);
    urlSection->addWidget(status_);
    fields->addLayout(urlSection);

    preview_ = new AppIconView(AppIconContent{"network", WorkspaceAccent::mint, std::nullopt, 30, std::nullopt});
    preview_->setObjectName(QStringLiteral("websiteIconPreview"));
    name_ = new QLineEdit(qText(draft_.name));
    name_->setObjectName(QStringLiteral("website.name"));
    connect(name_, &QLineEdit::textChanged, this, &AddWebsiteSheet::nameEdited);
    nameCaption_ = fieldCaption(name_);
    auto* nameSection = section(nameCaption_);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    nameRow->addWidget(preview_);
    nameRow->addWidget(name_, 1);
    nameSection->addLayout(nameRow);
    fields->addLayout(nameSection);

    browser_ = new QComboBox;
    browser_->setObjectName(QStringLiteral("website.browser"));
    browser_->setIconSize(QSize(16, 16));
    announceByLabel(*browser_);
    // activated is sent only for a choice made by the user, not for setCurrentIndex(), so
    // fillBrowsers() can clear and refill the box without touching browserSelection_.
    connect(browser_, &QComboBox::activated, this, [this](int index) {
        QString id = browser_->itemData(index).toString();
        browserSelection_ = id.isEmpty() ? WebsiteBrowserSelection::systemDefault()
                                         : WebsiteBrowserSelection::application(id.toStdString());
    });
    browserCaption_ = fieldCaption(browser_);
    auto* browserSection = section(browserCaption_);
    browserSection->addWidget(browser_);
    fields->addLayout(browserSection);
    error_ = errorLine(QStringLiteral("website.error"));
    fields->addWidget(error_);
    column->addLayout(fields);

    auto buttons = makeSheetButtonRow(QStringLiteral("website.cancel"), QStringLiteral("website.save"));
    cancel_ = buttons.cancel;
    save_ = buttons.confirm;
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &AddWebsiteSheet::save);
    column->addLayout(buttons.layout);

    // Read once as the sheet opens; a later language change refills the box from the same list.
    // Without a service the box still offers the general default item.
    if (const auto& service = store_.services().websiteBrowserService) {
        browsers_ = service->availableBrowsers();
        defaultBrowser_ = service->defaultBrowser();
    }
    connect(&store_, &VelmarStore::appLanguageChanged, this, &AddWebsiteSheet::relabel);
    relabel();
    url_->setFocus();
}

AddWebsiteSheet::~AddWebsiteSheet() = default;

bool AddWebsiteSheet::isFetchingMetadata() const { return lookup_->isBusy(); }

void AddWebsiteSheet::fillBrowsers() {
    browser_->clear();
    QColor text = palette().color(QPalette::Text);
    // The default comes first in either case and carries an empty ID, which the activated handler
    // turns back into the system default. The return to index 0 below relies on this position.
    if (defaultBrowser_)
        browser_->addItem(defaultBrowser_->icon, qText(defaultBrowser_->name), QString());
    else
        browser_->addItem(symbolIcon("safari", text), websiteText(store_, "sheet.website.browser.default"_key), QString());
    for (const auto& browser : browsers_)
        browser_->addItem(browser.icon, qText(browser.name), qText(browser.bundleIdentifier));
    const auto& chosen = browserSelection_.applicationBundleIdentifier;
    if (!chosen) return browser_->setCurrentIndex(0);
    // Looks for the stored identifier, not the displayed name, and demands an exact match with the
    // same case.
    int index = browser_->findData(qText(*chosen), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // A browser no longer installed stays the choice until another is made.
        browser_->addItem(symbolIcon("exclamationmark.triangle", text),
                          websiteText(store_, "sheet.website.browser.unavailable"_key), qText(*chosen));
        // The added item is the last one. With the default and three browsers at indexes 0 to 3,
        // it makes the count 5 and the index 4.
        index = browser_->count() - 1;
    }
    browser_->setCurrentIndex(index);
}

void AddWebsiteSheet::relabel() {
    header_->setTexts(websiteText(store_, isEditing() ? "sheet.website.edit_title"_key : "sheet.website.title"_key),
                      websiteText(store_, "sheet.website.subtitle"_key));
    setWindowTitle(header_->title()->text());
    setAccessibleName(windowTitle());
    urlCaption_->setText(websiteText(store_, "sheet.website.url"_key));
    url_->setPlaceholderText(websiteText(store_, "sheet.website.url_placeholder"_key));
    url_->setAccessibleName(urlCaption_->text());
    nameCaption_->setText(websiteText(store_, "common.name"_key));
    name_->setPlaceholderText(websiteText(store_, "sheet.website.name_placeholder"_key));
    name_->setAccessibleName(nameCaption_->text());
    browserCaption_->setText(websiteText(store_, "sheet.website.browser"_key));
    browser_->setAccessibleName(browserCaption_->text());
    cancel_->setText(websiteText(store_, "common.cancel"_key));
    save_->setText(websiteText(store_, isEditing() ? "common.save_changes"_key : "common.add_website"_key));
    // The general default and the unavailable item have translated names, so the box is refilled
    // with the other texts.
    fillBrowsers();
    refresh();
}

void AddWebsiteSheet::refresh() {
    auto result = draft_.metadataFetchResult();
    // The icon is shown only while the address it belongs to is still the one in the draft; once
    // the address differs, the preview falls back to the network symbol.
    bool current = draft_.metadataURLString == draft_.urlString;
    preview_->setContent(AppIconContent{"network", WorkspaceAccent::mint, current ? imageFrom(draft_.iconData) : std::nullopt,
                                        30, std::nullopt});
    preview_->setAccessibleName(result == WebsiteMetadataFetchResult::unavailable
                                    ? websiteText(store_, "sheet.website.metadata_name_ready"_key)
                                    : qText(draft_.name));
    QString status;
    QColor colour = palette().color(QPalette::PlaceholderText);
    // Being busy is tested first, so the outcome of an earlier lookup is not shown while a new one
    // runs. If no case applies the status stays empty and its label is hidden.
    if (lookup_->isBusy()) {
        status = QStringLiteral("… ") + websiteText(store_, "sheet.website.fetching"_key);
    } else if (result == WebsiteMetadataFetchResult::titleAndIcon) {
        status = QStringLiteral("✓ ") + websiteText(store_, "sheet.website.metadata_ready"_key);
        colour = Palette::success();
    } else if (result == WebsiteMetadataFetchResult::titleOnly) {
        status = websiteText(store_, "sheet.website.metadata_name_ready"_key);
    } else if (result == WebsiteMetadataFetchResult::unavailable) {
        status = websiteText(store_, "sheet.website.metadata_unavailable"_key);
    }
    auto statusPalette = status_->palette();
    statusPalette.setColor(QPalette::WindowText, colour);
    status_->setPalette(statusPalette);
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
    showError(error_, errorMessage_);
    adjustSize();
}

void AddWebsiteSheet::addressEdited(const QString& text) {
    draft_.setURLString(text.toStdString());
    // Changing the address can change the draft's name too, so the field is brought into line, and
    // left alone when it already matches. Quietly, because this is not typing by the user.
    if (name_->text() != qText(draft_.name)) setTextQuietly(*name_, qText(draft_.name));
    errorMessage_.reset();
    lookup_->schedule();
    refresh();
}

void AddWebsiteSheet::nameEdited(const QString& text) {
    std::string name = text.toStdString();
    // Only text that differs from the draft counts as the user's own name. If the draft says Foo
    // and the field reports Foo, the flag stays as it was; typing Food sets it.
    if (name != draft_.name) {
        draft_.name = name;
        draft_.didUserEditName = true;
    }
    errorMessage_.reset();
    refresh();
}

void AddWebsiteSheet::save() {
    if (!workspaceID_) return;
    // Stopped before the draft is read, so the lookup is not left running while the values are
    // saved.
    lookup_->cancel();
    // An existing entry is updated under its own ID; otherwise a new one is inserted. The two
    // calls take the workspace ID at different places.
    auto saved = entry_ ? store_.workspaces().updateWebsiteEntry(entry_->id, *workspaceID_, draft_.name, draft_.urlString,
                                                                 draft_.iconData, browserSelection_)
                        : store_.workspaces().insertWebsiteEntry(draft_.name, draft_.urlString, draft_.iconData,
                                                                 browserSelection_, *workspaceID_);
    if (saved) {
        accept();
        return;
    }
    // On failure the sheet stays open with the draft untouched; the next edit of the address or
    // name clears the message.
    errorMessage_ = websiteText(store_, errorKey(saved.error()));
    refresh();
}

void AddWebsiteSheet::done(int result) {
    // accept(), reject() and the Escape key all end in done(), so stopping the lookup here covers
    // each way of closing the sheet. After a successful save this is a second cancel.
    lookup_->cancel();
    QDialog::done(result);
}

}  // namespace velmar::app
