/*
 * Builds a dialog that edits the address, name and icon of an existing website clone and saves
 * them through the store. The constructor copies the profile's values into members; the edits
 * change those, and refresh() derives the widgets from them. A lookup may normalize the address
 * and supply the page's icon, which is remembered together with its host, and iconData() hands it
 * out just while the address is on that host. save() runs the update in one call without waiting,
 * then closes the sheet or shows an error.
 */
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/SheetButtonRow.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/screens/websiteclones/WebsiteCloneEditableIcon.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"
#include "core/WebsiteURLNormalizer.h"

namespace velmar::app {
namespace {

// Gives the host of the normalized address, or nothing if the address can't be normalized or has
// no host. Addresses that differ in their path alone therefore compare as equal.
std::optional<QString> hostOf(const std::string& address) {
    auto url = core::WebsiteURLNormalizer::normalizedURL(address);
    if (!url || url->host().isEmpty()) return std::nullopt;
    return url->host();
}

// Makes a flat button without text, so the caller has to give it a tooltip and an accessible name;
// relabel() does that. Auto-default is off so that Enter in a field doesn't press it instead of
// the save button.
QPushButton* symbolOnlyButton(const char* name, const char* symbol, const QPalette& palette) {
    auto* button = new QPushButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setIcon(symbolIcon(symbol, palette.color(QPalette::Text)));
    return button;
}

}  // namespace

// Errors without a case of their own get the general edit message, so a value added to the enum
// needs no change here to show some text.
TextKey EditWebsiteCloneSheet::errorKey(WebsiteCloneError error) {
    switch (error) {
        case WebsiteCloneError::profileRunning: return "website_clone.edit.running"_key;
        case WebsiteCloneError::invalidURL: return "website_clone.error.invalid_url"_key;
        case WebsiteCloneError::unsupportedScheme: return "website_clone.error.scheme"_key;
        case WebsiteCloneError::persistenceFailed: return "website_clone.error.persistence"_key;
        case WebsiteCloneError::invalidIcon: return "website_clone.icon.invalid"_key;
        default: return "website_clone.edit.failed"_key;
    }
}

// The profile is moved into profile_, and the other members read from that copy, not from the
// emptied parameter. Members are initialized in the order of their declaration, so profile_ has to
// be declared before them. With a customization, the known icon is its source icon instead of the
// profile's iconData.
EditWebsiteCloneSheet::EditWebsiteCloneSheet(VelmarStore& store, WebsiteCloneProfile profile, QWidget* parent)
    : QDialog(parent),
      store_(store),
      profile_(std::move(profile)),
      name_(profile_.name),
      urlString_(profile_.startURLString),
      knownIcon_(profile_.iconCustomization ? profile_.iconCustomization->sourceIconData : profile_.iconData),
      knownIconHost_(hostOf(profile_.startURLString)),
      iconDraft_(profile_.iconCustomization
                     ? CloneIconDraft{profile_.iconCustomization->mode, profile_.iconCustomization->badge,
                                      profile_.iconCustomization->customIconPNGData}
                     : CloneIconDraft{CloneIconMode::source, std::nullopt, std::nullopt}) {
    setObjectName(QStringLiteral("websiteClone.editSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(510);
    lookup_ = new WebsiteMetadataLookup(
        store_,
        {[this] { return urlString_; },
         [this](const std::string& normalized) {
             // The field shows the normalized address: the error goes, no new lookup starts.
             setAddress(normalized);
             setTextQuietly(*url_, qText(urlString_));
             errorMessage_.reset();
             refresh();
         },
         [this](const WebsiteMetadata& metadata, const std::string& address) {
             // A result without an icon leaves the known one in place. The host is taken from the
             // address that was looked up, not from the field, so an icon arriving after the user
             // typed another host is stored but not shown. The rest of the metadata is ignored, so
             // a lookup never renames the clone.
             if (!metadata.iconData) return;
             knownIcon_ = metadata.iconData;
             knownIconHost_ = hostOf(address);
             refresh();
         }},
        this);
    connect(lookup_, &WebsiteMetadataLookup::busyChanged, this, &EditWebsiteCloneSheet::refresh);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(20);
    header_ = new SheetHeader;
    column->addWidget(header_);

    fields_ = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields_);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(14);
    url_ = new QLineEdit(qText(urlString_));
    url_->setObjectName(QStringLiteral("websiteClone.edit.url"));
    urlCaption_ = fieldCaption(url_);
    connect(url_, &QLineEdit::textChanged, this, &EditWebsiteCloneSheet::addressEdited);
    auto* urlGroup = new QVBoxLayout;
    urlGroup->setSpacing(7);
    urlGroup->addWidget(urlCaption_);
    urlGroup->addWidget(url_);
    fieldColumn->addLayout(urlGroup);

    preview_ = new WebsiteCloneEditableIcon;
    preview_->setObjectName(QStringLiteral("websiteClone.edit.iconPreview"));
    connect(preview_, &QAbstractButton::clicked, this, &EditWebsiteCloneSheet::showIconEditor);
    // Filled before the signal is connected, like the address field, so opening the sheet triggers
    // neither handler.
    nameField_ = new QLineEdit(qText(name_));
    nameField_->setObjectName(QStringLiteral("websiteClone.edit.name"));
    // A new name needs a refresh because the preview is given the name as well. It starts no
    // lookup, since that depends on the address alone.
    connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        name_ = text.toStdString();
        refresh();
    });
    editIcon_ = symbolOnlyButton("websiteClone.icon.edit", "square.and.pencil", palette());
    connect(editIcon_, &QPushButton::clicked, this, &EditWebsiteCloneSheet::showIconEditor);
    refreshIcon_ = symbolOnlyButton("websiteClone.edit.refreshIcon", "arrow.clockwise", palette());
    connect(refreshIcon_, &QPushButton::clicked, this, &EditWebsiteCloneSheet::refreshIcon);
    nameCaption_ = fieldCaption(nameField_);
    auto* nameGroup = new QVBoxLayout;
    nameGroup->setSpacing(7);
    nameGroup->addWidget(nameCaption_);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    nameRow->addWidget(preview_);
    nameRow->addWidget(nameField_, 1);
    nameRow->addWidget(editIcon_);
    nameRow->addWidget(refreshIcon_);
    nameGroup->addLayout(nameRow);
    fieldColumn->addLayout(nameGroup);
    error_ = errorLine(QStringLiteral("websiteClone.edit.error"));
    fieldColumn->addWidget(error_);
    column->addWidget(fields_);

    auto buttons = makeSheetButtonRow(QStringLiteral("websiteClone.edit.cancel"), QStringLiteral("websiteClone.edit.save"));
    cancel_ = buttons.cancel;
    save_ = buttons.confirm;
    // QDialog::reject() ends in the virtual done(), so cancelling also stops the lookup and is
    // refused during a save.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &EditWebsiteCloneSheet::save);
    column->addLayout(buttons.layout);

    connect(&store_, &VelmarStore::appLanguageChanged, this, &EditWebsiteCloneSheet::relabel);
    // Comes last because it sets texts on the widgets made above and ends in refresh(), which also
    // asks the lookup for its state.
    relabel();
}

EditWebsiteCloneSheet::~EditWebsiteCloneSheet() = default;

bool EditWebsiteCloneSheet::isFetchingMetadata() const { return lookup_->isBusy(); }

void EditWebsiteCloneSheet::relabel() {
    header_->setTexts(websiteText(store_, "common.edit_website_clone"_key), websiteText(store_, "website_clone.edit.subtitle"_key));
    setWindowTitle(header_->title()->text());
    setAccessibleName(windowTitle());
    urlCaption_->setText(websiteText(store_, "website_clone.url"_key));
    url_->setPlaceholderText(websiteText(store_, "website_clone.url_placeholder"_key));
    url_->setAccessibleName(urlCaption_->text());
    nameCaption_->setText(websiteText(store_, "website_clone.name"_key));
    nameField_->setPlaceholderText(websiteText(store_, "website_clone.name_placeholder"_key));
    nameField_->setAccessibleName(nameCaption_->text());
    // Preview and pencil button open the same editor and so share one text. The casts give the
    // list a common element type, which the two classes don't have by themselves.
    for (QWidget* edit : {static_cast<QWidget*>(preview_), static_cast<QWidget*>(editIcon_)}) {
        edit->setToolTip(websiteText(store_, "website_clone.icon.edit"_key));
        edit->setAccessibleName(edit->toolTip());
    }
    refreshIcon_->setToolTip(websiteText(store_, "website_clone.edit.refresh_icon"_key));
    refreshIcon_->setAccessibleName(refreshIcon_->toolTip());
    cancel_->setText(websiteText(store_, "common.cancel"_key));
    // The save button gets just its accessible name here; refresh() sets the visible text, which
    // changes to "…" during a save.
    save_->setAccessibleName(websiteText(store_, "common.save_changes"_key));
    refresh();
}

// Derives the widgets from the state and has to follow each change of it. While a lookup runs, the
// refresh button shows "…" in place of its symbol and can't be pressed again.
void EditWebsiteCloneSheet::refresh() {
    fields_->setEnabled(!saving_);
    bool fetching = lookup_->isBusy();
    refreshIcon_->setEnabled(!fetching);
    refreshIcon_->setText(fetching ? QStringLiteral("…") : QString());
    refreshIcon_->setIcon(fetching ? QIcon() : symbolIcon("arrow.clockwise", palette().color(QPalette::Text)));
    // iconData() and not knownIcon_ is used, so the preview drops the page's icon as soon as the
    // address leaves its host. A custom picture doesn't depend on the address.
    auto previewData = iconDraft_.mode == CloneIconMode::custom ? iconDraft_.customIconPNGData : iconData();
    preview_->setIcon(previewData, iconDraft_.mode == CloneIconMode::badge ? iconDraft_.badge : std::nullopt, qText(name_));
    showError(error_, errorMessage_);
    save_->setText(saving_ ? QStringLiteral("…") : websiteText(store_, "common.save_changes"_key));
    save_->setEnabled(!saving_ && !qText(urlString_).trimmed().isEmpty());
    cancel_->setEnabled(!saving_);
    adjustSize();
}

// An icon of another host is no icon of this address, but it is kept: the address may come
// back to its host (a typo undone). The user's own picture stays either way.
std::optional<Bytes> EditWebsiteCloneSheet::iconData() const {
    // With an icon known for a.example, typing b.example gives nothing and going back to a.example
    // gives the icon again. Two missing hosts compare as equal, so an icon stored with an address
    // that has no usable host is still shown while the address has none.
    if (!knownIcon_ || hostOf(urlString_) != knownIconHost_) return std::nullopt;
    return knownIcon_;
}

void EditWebsiteCloneSheet::setAddress(const std::string& address) { urlString_ = address; }

// Unlike the lookup's own normalization, an edit by the user schedules a new lookup. The last
// error goes because it was about the earlier input.
void EditWebsiteCloneSheet::addressEdited(const QString& text) {
    setAddress(text.toStdString());
    errorMessage_.reset();
    lookup_->schedule();
    refresh();
}

// Asks the lookup directly instead of scheduling it as an edit does. A new icon arrives through
// the metadata callback set in the constructor.
void EditWebsiteCloneSheet::refreshIcon() { lookup_->refresh(); }

void EditWebsiteCloneSheet::showIconEditor() {
    // Allows one editor at a time. The QPointer turns null when the editor deletes itself on
    // close, and a new one can then be opened.
    if (iconEditor_) return;
    auto* editor = new WebsiteCloneIconEditorSheet(store_, iconData(), iconDraft_, [this](const CloneIconDraft& chosen) {
        iconDraft_ = chosen;
        refresh();
    }, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    iconEditor_ = editor;
    editor->open();
}

void EditWebsiteCloneSheet::save() {
    if (saving_ || !save_->isEnabled()) return;
    // Stopped before the values are read, so that a late result can't change the address or the
    // icon around the save.
    lookup_->cancel();
    saving_ = true;
    errorMessage_.reset();
    refresh();
    // Read once, so the clone's icon and the source of its customization are the same. If the
    // address moved to another host and no icon was found there, this is empty and the old host's
    // icon is not saved with the new address.
    const auto source = iconData();
    WebsiteCloneDraft draft{name_, urlString_, source, WebsiteCloneDevicePreset::adaptive,
                            WebsiteCloneIconCustomization{source, iconDraft_.mode, iconDraft_.badge,
                                                          iconDraft_.customIconPNGData}};
    auto updated = store_.websiteClones().updateWebsiteClone(profile_.id, draft);
    // Must be reset before accept(), which ends in done(); that returns early while saving_ is
    // set, and the sheet would stay open after a successful save.
    saving_ = false;
    if (updated) {
        accept();
        return;
    }
    // The sheet stays open with the entered values, and refresh() enables the fields and buttons
    // again for another try.
    errorMessage_ = websiteText(store_, errorKey(updated.error()));
    refresh();
}

// Covers saving, cancelling and closing the window alike, as QDialog brings them all here. The
// lookup is cancelled so that it doesn't report to a closed sheet.
void EditWebsiteCloneSheet::done(int result) {
    if (saving_) return;
    lookup_->cancel();
    QDialog::done(result);
}

}  // namespace velmar::app
