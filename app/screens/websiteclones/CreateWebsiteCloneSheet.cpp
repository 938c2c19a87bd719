/*
 * Builds a dialog that collects an address, a name, an icon choice and a workspace, and has the
 * store make a website clone from them. Edits go into draft_, iconDraft_ and workspaceID_;
 * refresh() then derives from the state what the widgets show and enable, so a change that affects
 * them has to be followed by it. create() sets creating_, starts a coroutine on the store and
 * leaves the result to finishCreation(), which closes the sheet or shows an error. While creating_
 * is set, reject() and done() return without closing.
 */
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/CardSurface.h"
#include "app/kit/FeedbackLink.h"
#include "app/kit/PlainText.h"
#include "app/kit/SheetButtonRow.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/screens/websiteclones/WebsiteCloneEditableIcon.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"
#include "app/screens/websiteclones/WebsiteClonePresetPicker.h"
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/FeedbackContext.h"
#include "app/store/VelmarStore.h"
#include "app/store/WebsiteCloneFailureReason.h"

namespace velmar::app {
namespace {

// Turns a seed's stored customization into the icon editor's draft. The customization's source
// icon is not carried over: the sheet keeps the page's icon in draft_.iconData, and create() adds
// it again. Without a customization the mode is source, with neither badge nor picture.
CloneIconDraft iconDraftFrom(const std::optional<WebsiteCloneIconCustomization>& customization) {
    if (!customization) return CloneIconDraft{CloneIconMode::source, std::nullopt, std::nullopt};
    return CloneIconDraft{customization->mode, customization->badge, customization->customIconPNGData};
}

// Stacks a caption over its control. A null control leaves the place for a row the caller adds
// itself, as the name group does. The returned layout has no parent yet, so the caller has to add
// it to another layout, which then owns it.
QVBoxLayout* fieldGroup(QLabel* caption, QWidget* control) {
    auto* group = new QVBoxLayout;
    group->setSpacing(7);
    group->addWidget(caption);
    if (control) group->addWidget(control);
    return group;
}

}  // namespace

// Pairs the message for the user with the code for the feedback link. The copying flag matters
// just for errors without a case of their own: persistenceFailed gives the same text either way,
// while profileRunning falls through to the copy text or the create text. An invalid icon has its
// own message but shares the general creation code.
CreateWebsiteCloneSheet::FailureText CreateWebsiteCloneSheet::failureText(WebsiteCloneError error, bool copying) {
    switch (error) {
        case WebsiteCloneError::requiresMacOS14: return {"website_clone.requires_macos14"_key, "website_clone_requires_macos14"};
        case WebsiteCloneError::invalidURL: return {"website_clone.error.invalid_url"_key, "website_clone_invalid_url"};
        case WebsiteCloneError::unsupportedScheme: return {"website_clone.error.scheme"_key, "website_clone_unsupported_scheme"};
        case WebsiteCloneError::dataStoreCreationFailed:
            return {"website_clone.error.data_store"_key, "website_clone_data_store_failed"};
        case WebsiteCloneError::persistenceFailed:
            return {"website_clone.error.persistence"_key, "website_clone_persistence_failed"};
        case WebsiteCloneError::invalidIcon: return {"website_clone.icon.invalid"_key, "website_clone_creation_failed"};
        default: break;
    }
    return {copying ? "website_clone.copy.error"_key : "website_clone.error.create"_key, "website_clone_creation_failed"};
}

// A seed's workspace wins over the fallback: seed A with fallback B gives A, and a seed without a
// workspace gives B. With no seed the draft is empty, the icon mode is source and the preset
// adaptive. The copy flag and the device preset are const, so they hold for the life of the sheet.
CreateWebsiteCloneSheet::CreateWebsiteCloneSheet(VelmarStore& store, std::optional<WebsiteCloneCreationSeed> seed,
                                                 std::optional<Uuid> fallbackWorkspaceID, AnalyticsSource source,
                                                 QWidget* parent)
    : QDialog(parent),
      store_(store),
      draft_(seed ? seed->draft : WebsiteEntryDraft()),
      workspaceID_(seed && seed->workspaceID ? seed->workspaceID : fallbackWorkspaceID),
      iconDraft_(iconDraftFrom(seed ? seed->iconCustomization : std::nullopt)),
      devicePreset_(seed ? seed->devicePreset : WebsiteCloneDevicePreset::adaptive),
      isCopy_(seed && seed->isCopy),
      analyticsSource_(source) {
    setObjectName(QStringLiteral("websiteClone.createSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(510);
    // The lookup has to exist before relabel() runs at the end, because refresh() asks it whether
    // it is busy.
    lookup_ = new WebsiteMetadataLookup(store_, draftLookupSheet(draft_, url_, name_, [this] { refresh(); }), this);
    connect(lookup_, &WebsiteMetadataLookup::busyChanged, this, &CreateWebsiteCloneSheet::refresh);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(20);
    header_ = new SheetHeader;
    column->addWidget(header_);

    notice_ = new CardSurface(14);
    notice_->setObjectName(QStringLiteral("websiteClone.unsupported"));
    // The row goes into the card's own layout, which holds its padding.
    auto* noticeRow = new QHBoxLayout;
    static_cast<QBoxLayout*>(notice_->layout())->addLayout(noticeRow);
    auto* noticeSymbol = plainLabel();
    noticeSymbol->setPixmap(symbolPixmap("macbook", 14, QColor::fromRgbF(0.96f, 0.61f, 0.20f), devicePixelRatioF()));
    noticeText_ = plainLabel();
    noticeText_->setWordWrap(true);
    QFont noticeFont = noticeText_->font();
    noticeFont.setPixelSize(12);
    noticeFont.setWeight(QFont::DemiBold);
    noticeText_->setFont(noticeFont);
    auto noticePalette = noticeText_->palette();
    noticePalette.setColor(QPalette::WindowText, QColor::fromRgbF(0.96f, 0.61f, 0.20f));
    noticeText_->setPalette(noticePalette);
    noticeRow->addWidget(noticeSymbol);
    noticeRow->addWidget(noticeText_, 1);
    column->addWidget(notice_);

    // A copy offers no presets. presets_ then stays null, which is why refresh() tests it before
    // use.
    if (!isCopy_) {
        presets_ = new WebsiteClonePresetPicker(store_);
        connect(presets_, &WebsiteClonePresetPicker::presetChosen, this, &CreateWebsiteCloneSheet::applyPreset);
        column->addWidget(presets_);
    }

    fields_ = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields_);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(14);
    // The seeded text is set before textChanged is connected, so opening a filled sheet counts as
    // no edit and schedules no lookup.
    url_ = new QLineEdit(qText(draft_.urlString));
    url_->setObjectName(QStringLiteral("websiteClone.url"));
    urlCaption_ = fieldCaption(url_);
    connect(url_, &QLineEdit::textChanged, this, &CreateWebsiteCloneSheet::addressEdited);
    auto* urlGroup = fieldGroup(urlCaption_, url_);
    fetching_ = plainLabel();
    fetching_->setObjectName(QStringLiteral("websiteClone.fetching"));
    QFont small = fetching_->font();
    small.setPixelSize(10);
    fetching_->setFont(small);
    fetching_->setForegroundRole(QPalette::PlaceholderText);
    urlGroup->addWidget(fetching_);
    fieldColumn->addLayout(urlGroup);

    preview_ = new WebsiteCloneEditableIcon;
    preview_->setObjectName(QStringLiteral("websiteIconPreview"));
    connect(preview_, &QAbstractButton::clicked, this, &CreateWebsiteCloneSheet::showIconEditor);
    name_ = new QLineEdit(qText(draft_.name));
    name_->setObjectName(QStringLiteral("websiteClone.name"));
    connect(name_, &QLineEdit::textChanged, this, &CreateWebsiteCloneSheet::nameEdited);
    editIcon_ = new QPushButton;
    editIcon_->setObjectName(QStringLiteral("websiteClone.icon.edit"));
    editIcon_->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise. Without this, Enter could
    // open the icon editor instead of confirming the sheet.
    editIcon_->setAutoDefault(false);
    editIcon_->setIcon(symbolIcon("square.and.pencil", palette().color(QPalette::Text)));
    connect(editIcon_, &QPushButton::clicked, this, &CreateWebsiteCloneSheet::showIconEditor);
    nameCaption_ = fieldCaption(name_);
    auto* nameGroup = fieldGroup(nameCaption_, nullptr);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    nameRow->addWidget(preview_);
    nameRow->addWidget(name_, 1);
    nameRow->addWidget(editIcon_);
    nameGroup->addLayout(nameRow);
    fieldColumn->addLayout(nameGroup);

    workspace_ = new QComboBox;
    workspace_->setObjectName(QStringLiteral("websiteClone.workspace"));
    announceByLabel(*workspace_);
    workspaceCaption_ = fieldCaption(workspace_);
    // activated comes from a choice by the user and not from setCurrentIndex(), so refilling the
    // list in refreshWorkspaces() can't write back into workspaceID_ through this handler.
    connect(workspace_, &QComboBox::activated, this, [this](int index) {
        auto id = Uuid::parse(workspace_->itemData(index).toString().toStdString());
        workspaceID_ = id;
    });
    fieldColumn->addLayout(fieldGroup(workspaceCaption_, workspace_));

    error_ = errorLine(QStringLiteral("websiteClone.error"));
    auto environment = FeedbackEnvironment::current(store_.services().localization);
    // The environment is captured by value once, while the language and the error code are passed
    // in each time a link is built. The link can therefore follow a language change and a new
    // failure without being made again.
    feedback_ = new FeedbackLink(
        [environment](AppLanguage language, const std::optional<std::string>& code) {
            return feedbackURL(FeedbackContext::websiteCloneCreation, language, code, environment);
        },
        InterfaceText{store_.services().localization, store_.appLanguage()});
    feedback_->setObjectName(QStringLiteral("websiteClone.feedback"));
    feedback_->hide();
    auto* errorGroup = new QVBoxLayout;
    errorGroup->setSpacing(6);
    errorGroup->addWidget(error_);
    errorGroup->addWidget(feedback_, 0, Qt::AlignLeft);
    fieldColumn->addLayout(errorGroup);
    column->addWidget(fields_);

    auto buttons = makeSheetButtonRow(QStringLiteral("websiteClone.cancel"), isCopy_ ? QStringLiteral("websiteClone.copy.create")
                                                                                   : QStringLiteral("websiteClone.create"));
    cancel_ = buttons.cancel;
    create_ = buttons.confirm;
    connect(cancel_, &QPushButton::clicked, this, &CreateWebsiteCloneSheet::reject);
    connect(create_, &QPushButton::clicked, this, &CreateWebsiteCloneSheet::create);
    column->addLayout(buttons.layout);

    connect(&store_, &VelmarStore::appLanguageChanged, this, &CreateWebsiteCloneSheet::relabel);
    // Workspaces can be added, renamed or deleted while the sheet is open, so the list is rebuilt
    // on each change of the store.
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &CreateWebsiteCloneSheet::refreshWorkspaces);
    // Gives the widgets their first texts, fills the workspace list and sets the enabled states.
    // It touches nearly all members, so it has to stay after the last widget is made.
    relabel();
}

CreateWebsiteCloneSheet::~CreateWebsiteCloneSheet() = default;

bool CreateWebsiteCloneSheet::websiteClonesSupported() const { return app::websiteClonesSupported(store_); }

// Runs at construction and on each language change. The header comes first because the window
// title is read back from it, and the captions come before the accessible names copied from them.
// The create button is left to refresh(), since its text also depends on creating_.
void CreateWebsiteCloneSheet::relabel() {
    header_->setTexts(websiteText(store_, isCopy_ ? "website_clone.copy.action"_key : "common.new_website_clone"_key),
                      websiteText(store_, isCopy_ ? "website_clone.copy.subtitle"_key : "website_clone.create.subtitle"_key));
    setWindowTitle(header_->title()->text());
    setAccessibleName(windowTitle());
    noticeText_->setText(websiteText(store_, "website_clone.requires_macos14"_key));
    urlCaption_->setText(websiteText(store_, "website_clone.url"_key));
    url_->setPlaceholderText(websiteText(store_, "website_clone.url_placeholder"_key));
    url_->setAccessibleName(urlCaption_->text());
    fetching_->setText(websiteText(store_, "sheet.website.fetching"_key));
    nameCaption_->setText(websiteText(store_, "website_clone.name"_key));
    name_->setPlaceholderText(websiteText(store_, "website_clone.name_placeholder"_key));
    name_->setAccessibleName(nameCaption_->text());
    preview_->setToolTip(websiteText(store_, "website_clone.icon.edit"_key));
    preview_->setAccessibleName(preview_->toolTip());
    editIcon_->setToolTip(websiteText(store_, "website_clone.icon.edit"_key));
    editIcon_->setAccessibleName(editIcon_->toolTip());
    workspaceCaption_->setText(websiteText(store_, "common.workspace"_key));
    workspace_->setAccessibleName(workspaceCaption_->text());
    feedback_->setLanguage(InterfaceText{store_.services().localization, store_.appLanguage()});
    cancel_->setText(websiteText(store_, "common.cancel"_key));
    refreshWorkspaces();
    refresh();
}

// Rebuilds the picker from the store and selects the current choice again. The stored id is
// checked first, so an id that has gone from the store is not handed to a later creation.
void CreateWebsiteCloneSheet::refreshWorkspaces() {
    // A workspace deleted meanwhile is no choice any more: none, as the picker shows.
    if (workspaceID_ && !store_.workspaces().workspace(workspaceID_)) workspaceID_.reset();
    workspace_->clear();
    workspace_->addItem(websiteText(store_, "website_clone.workspace.none"_key), QString());
    for (const auto& workspace : store_.workspaces().workspaces())
        workspace_->addItem(qText(workspace.name), qText(workspace.id.text()));
    // Item 0 is "none" and the workspaces follow in store order: with A and B, a chosen B is found
    // at index 2. findData() returns -1 when nothing matches, and the clamp below turns that into
    // "none".
    int index = workspaceID_ ? workspace_->findData(qText(workspaceID_->text())) : 0;
    workspace_->setCurrentIndex(std::max(index, 0));
}

// Brings the widgets in line with the state and changes none of that state, so it can be called
// after any edit, on a busy change of the lookup or repeatedly.
void CreateWebsiteCloneSheet::refresh() {
    bool supported = websiteClonesSupported();
    notice_->setVisible(!supported);
    if (presets_) {
        presets_->setVisible(supported);
        presets_->setEnabled(!creating_);
    }
    fields_->setEnabled(supported && !creating_);
    fetching_->setVisible(lookup_->isBusy());
    // A custom picture replaces the page's icon; in source and badge mode the page's icon is
    // shown. The badge is passed on in badge mode alone, so one left in the draft from an earlier
    // choice does not appear over another kind of icon.
    auto previewData = iconDraft_.mode == CloneIconMode::custom ? iconDraft_.customIconPNGData : draft_.iconData;
    preview_->setIcon(previewData, iconDraft_.mode == CloneIconMode::badge ? iconDraft_.badge : std::nullopt,
                      qText(draft_.name));
    showError(error_, errorMessage_);
    feedback_->setErrorCode(feedbackErrorCode_);
    feedback_->setVisible(errorMessage_.has_value());
    create_->setText(creating_ ? QStringLiteral("…")
                               : websiteText(store_, isCopy_ ? "website_clone.copy.create"_key
                                                             : "website_clone.create.action"_key));
    // The visible text turns into "…" during a creation, so the accessible name is set apart from
    // it and keeps naming the action.
    create_->setAccessibleName(websiteText(store_, isCopy_ ? "website_clone.copy.create"_key : "website_clone.create.action"_key));
    // The address is trimmed for this test, so one of blanks alone counts as empty. create() uses
    // this enabled state as its own precondition, so a new condition added here holds for calls
    // from code as well.
    create_->setEnabled(supported && !creating_ && !created_ && !qText(draft_.urlString).trimmed().isEmpty());
    cancel_->setEnabled(!creating_);
    // The notice, the fetching line and the error come and go, so the height is fitted again; the
    // width stays fixed at 510.
    adjustSize();
}

// Message and feedback code belong to the same failure and are dropped together. The widgets still
// show the old error until the caller runs refresh().
void CreateWebsiteCloneSheet::clearError() {
    errorMessage_.reset();
    feedbackErrorCode_.reset();
}

// Setting the address in the draft may change the draft's name too, so the name field is compared
// with it afterwards and brought in line. The error belongs to the previous attempt and goes with
// the first edit.
void CreateWebsiteCloneSheet::addressEdited(const QString& text) {
    draft_.setURLString(text.toStdString());
    if (name_->text() != qText(draft_.name)) setTextQuietly(*name_, qText(draft_.name));
    clearError();
    lookup_->schedule();
    refresh();
}

void CreateWebsiteCloneSheet::nameEdited(const QString& text) {
    std::string name = text.toStdString();
    // Text equal to the draft's name is no edit by the user. A name the sheet itself wrote into
    // the field therefore doesn't set didUserEditName.
    if (name != draft_.name) {
        draft_.name = name;
        draft_.didUserEditName = true;
    }
    clearError();
    refresh();
}

// The draft takes the preset first and the two fields are then filled from it, so they show what
// the draft holds. The lookup is scheduled here explicitly, since the quiet change of the address
// field is not meant to go through addressEdited().
void CreateWebsiteCloneSheet::applyPreset(const core::WebsitePreset& preset) {
    draft_.applyPreset(preset.name, preset.urlString);
    setTextQuietly(*url_, qText(draft_.urlString));
    setTextQuietly(*name_, qText(draft_.name));
    clearError();
    lookup_->schedule();
    refresh();
}

void CreateWebsiteCloneSheet::showIconEditor() {
    // One editor at a time. iconEditor_ is a QPointer and the editor deletes itself on close, so
    // the pointer becomes null by itself and the editor can be opened again.
    if (iconEditor_) return;
    auto* editor = new WebsiteCloneIconEditorSheet(store_, draft_.iconData, iconDraft_, [this](const CloneIconDraft& chosen) {
        iconDraft_ = chosen;
        refresh();
    }, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    iconEditor_ = editor;
    // open() returns at once; the choice arrives later through the callback. The callback uses
    // this sheet, which is the editor's parent and so destroys the editor along with itself.
    editor->open();
}

void CreateWebsiteCloneSheet::create() {
    // A second click, a call during a running creation and a call after a finished one all end
    // here, as does a call with a blank address.
    if (creating_ || created_ || !create_->isEnabled()) return;
    creating_ = true;
    clearError();
    refresh();
    // The coroutine gets its own copy of the input, so later changes to the sheet don't reach a
    // running creation. The page's icon goes in twice: as the clone's icon and as the source of
    // its customization.
    WebsiteCloneDraft clone{draft_.name, draft_.urlString, draft_.iconData, devicePreset_,
                            WebsiteCloneIconCustomization{draft_.iconData, iconDraft_.mode, iconDraft_.badge,
                                                          iconDraft_.customIconPNGData}};
    auto& analytics = *store_.services().analyticsClient;
    analytics.track(AnalyticsCloneCreationStarted{AnalyticsCloneType::website, analyticsSource_, std::nullopt, std::nullopt});
    // The lambda captures nothing on purpose: parameters are moved into the coroutine's frame,
    // while captures would die with the temporary lambda at the end of this statement. A QCoro
    // task starts at once and goes on when its Task object is dropped. The store is a plain
    // pointer here and has to outlive the creation.
    [](QPointer<CreateWebsiteCloneSheet> self, VelmarStore* store, WebsiteCloneDraft clone,
       std::optional<Uuid> workspaceID) -> QCoro::Task<> {
        auto creating = store->websiteClones().createWebsiteClone(std::move(clone), workspaceID);
        auto result = co_await std::move(creating);
        if (result)
            store->services().analyticsClient->track(
                AnalyticsCloneCreationSucceeded{AnalyticsCloneType::website, std::nullopt, std::nullopt});
        else
            store->services().analyticsClient->track(AnalyticsCloneCreationFailed{
                AnalyticsCloneType::website, websiteCloneAnalyticsFailureReason(result.error()), std::nullopt, std::nullopt});
        // The sheet may have been destroyed in the meantime, in which case the QPointer is null.
        // The analytics events above are sent either way, as they go through the store.
        if (self) self->finishCreation(result);
    }(this, &store_, std::move(clone), workspaceID_);
}

void CreateWebsiteCloneSheet::finishCreation(const Expected<WebsiteCloneProfile, WebsiteCloneError>& result) {
    if (result) {
        created_ = true;
        // Must be reset before done(), which returns early while creating_ is set and would leave
        // the sheet open. created_ stays set and keeps create() from making a second clone.
        creating_ = false;
        done(QDialog::Accepted);
        return;
    }
    // On a failure the entered values stay untouched. creating_ is reset before refresh(), so the
    // fields and both buttons are enabled again for another try.
    auto failure = failureText(result.error(), isCopy_);
    feedbackErrorCode_ = failure.feedbackCode;
    errorMessage_ = websiteText(store_, failure.key);
    creating_ = false;
    refresh();
}

void CreateWebsiteCloneSheet::reject() {
    // A running creation keeps the sheet up, whichever way it is asked to close.
    if (creating_) return;
    QDialog::reject();
}

// Guards the closes that don't come through reject(), such as accept(). The lookup is cancelled
// before the dialog closes, because the object can live on after that and would otherwise still
// take in its results.
void CreateWebsiteCloneSheet::done(int result) {
    if (creating_) return;
    lookup_->cancel();
    QDialog::done(result);
}

}  // namespace velmar::app
