/*
 * Shows and edits how a clone's icon looks, working on a private copy of the caller's draft. Two
 * values drive it: the draft that listeners read, and the badge state that the controls and the
 * preview share. A badge edit, whether from the controls or from a drag on the preview, replaces
 * the badge state, which is then turned into a badge and written to the draft. Later draft changes
 * pass through one writer, which redraws the widgets before it signals. Choosing a picture runs as
 * a coroutine that reaches the same writer once the import finishes.
 */
#include "app/screens/clonelibrary/CloneIconEditor.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AppIconView.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/model/RawValues.h"
#include "app/screens/clonelibrary/CloneBadgeControls.h"
#include "app/screens/clonelibrary/CustomIconImport.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

constexpr double previewSide = 72;
// Converts a drag distance into badge position units: 0.38 * 72 = 27.36, so this value has to
// change together with previewSide.
constexpr double pointsPerPositionUnit = 27.36;  // the badge's base size, 0.38 of the preview

QFont smallFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Turns the controls' state into a badge, or none when the badge is hidden. Both the draft and the
// preview get their badge through here.
std::optional<CloneBadge> badgeOf(const CloneBadgeEditorState& state) {
    if (!state.isVisible) return std::nullopt;
    auto content = state.kind == CloneBadgeKind::symbol ? CloneBadgeContent::symbol(rawValue(state.symbol))
                                                        : CloneBadgeContent::text(state.text);
    return CloneBadge{content, state.color, state.position, state.scale};
}

// The picture filling the preview square, its corners rounded.
QPixmap roundedPicture(const QImage& image, double ratio) {
    // The pixmap is sized in device pixels but painted in logical ones: at ratio 2 it holds 144 by
    // 144 pixels while the coordinates below still run from 0 to 72. Setting the ratio before the
    // painter opens is what makes that scaling apply.
    QPixmap pixmap(QSize(int(previewSide * ratio), int(previewSide * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined; without this fill the corners outside the clip would
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, previewSide, previewSide), 15, 15);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, previewSide, previewSide),
                      image.scaled(QSize(int(previewSide * ratio), int(previewSide * ratio)),
                                   Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return pixmap;
}

}  // namespace

CloneBadge CloneIconEditor::defaultBadge(AppLanguage language, const Localization& localization) {
    return CloneBadge::localizedDefault(language, localization);
}

// Builds the widgets once; relabel() and refresh() at the end give them their texts and
// visibility. No signal is emitted here, so the embedding screen hears nothing until the first
// change.
CloneIconEditor::CloneIconEditor(VelmarStore& store, CloneIconDraft draft, Source source, AppLanguage language,
                                 QWidget* parent)
    : QFrame(parent), store_(store), draft_(std::move(draft)), source_(std::move(source)), language_(language),
      badgeLanguage_(language) {
    setObjectName(QStringLiteral("clone.iconEditor"));
    const auto& localization = *store_.services().localization;
    // A draft without a badge starts the controls from the default one, but the draft itself stays
    // without a badge until applyBadgeState() runs. This must come before badgeControls_ is
    // created, which takes the state.
    state_ = CloneBadgeEditorState::make(draft_.badge ? draft_.badge : defaultBadge(language_, localization), language_,
                                         localization);

    // The dot in the object name is escaped, as a style sheet would otherwise read it as the start
    // of a class selector. Selecting by name keeps the border off the child widgets.
    setStyleSheet(QStringLiteral("#clone\\.iconEditor { border: 1px solid rgba(128,128,128,40); border-radius: 14px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(14);
    title_ = plainLabel();
    title_->setFont(smallFont(12, QFont::DemiBold));
    column->addWidget(title_);
    column->addWidget(makeModePicker(), 0, Qt::AlignLeft);

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    auto* previewColumn = new QVBoxLayout;
    previewColumn->setSpacing(6);
    preview_ = new AppIconView(AppIconContent{source_.symbolName, source_.accent, source_.icon, previewSide, {}});
    customPreview_ = plainLabel();
    customPreview_->setObjectName(QStringLiteral("clone.customIconPreview"));
    customPreview_->setFixedSize(int(previewSide), int(previewSide));
    previewColumn->addWidget(preview_, 0, Qt::AlignHCenter);
    previewColumn->addWidget(customPreview_, 0, Qt::AlignHCenter);
    caption_ = plainLabel();
    caption_->setFont(smallFont(9));
    caption_->setAlignment(Qt::AlignCenter);
    previewColumn->addWidget(caption_);
    positionHint_ = plainLabel();
    positionHint_->setFont(smallFont(9));
    positionHint_->setWordWrap(true);
    positionHint_->setAlignment(Qt::AlignCenter);
    previewColumn->addWidget(positionHint_);
    previewColumn->addStretch(1);
    auto* previewHolder = new QWidget;
    // The fixed width makes the word-wrapped hint break into lines instead of widening the column
    // beside the 72-wide preview.
    previewHolder->setFixedWidth(92);
    previewHolder->setLayout(previewColumn);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    row->addWidget(previewHolder, 0, Qt::AlignTop);
    divider_ = new QFrame;
    divider_->setFrameShape(QFrame::VLine);
    row->addWidget(divider_);

    modeEditor_ = new QStackedWidget;
    badgeControls_ = new CloneBadgeControls(state_, ScreenText{store_.services().localization, language_});
    connect(badgeControls_, &CloneBadgeControls::stateEdited, this, [this](const CloneBadgeEditorState& state) {
        setState(state);
        applyBadgeState();
    });
    connect(badgeControls_, &CloneBadgeControls::moveRequested, this, &CloneIconEditor::moveBadge);
    connect(badgeControls_, &CloneBadgeControls::resizeRequested, this, &CloneIconEditor::scaleBadge);
    connect(badgeControls_, &CloneBadgeControls::resetRequested, this, &CloneIconEditor::resetBadge);
    // The order of these two pages matters: refresh() selects the badge controls as index 0 and
    // the picture page as index 1.
    modeEditor_->addWidget(badgeControls_);
    modeEditor_->addWidget(makeCustomEditor());
    row->addWidget(modeEditor_, 1, Qt::AlignTop);
    column->addLayout(row);

    connect(&store_, &VelmarStore::appLanguageChanged, this, [this] {
        relabel();
        updateBadgeLanguage(store_.appLanguage());
    });
    relabel();
    refresh();
}

QWidget* CloneIconEditor::makeModePicker() {
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("clone.iconMode"));
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    // The buttons' order must match the numeric values of CloneIconMode, because refresh() checks
    // the button whose index equals int(draft_.mode).
    const CloneIconMode modes[] = {CloneIconMode::source, CloneIconMode::badge, CloneIconMode::custom};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("clone.iconMode.") + qText(rawValue(modes[i])));
        button->setCheckable(true);
        announceAsClickable(*button, QAccessible::RadioButton);
        group->addButton(button);
        row->addWidget(button);
        // clicked comes from a user's click and not from setChecked(), so refresh() can set the
        // checked button without calling setMode() again.
        connect(button, &QPushButton::clicked, this, [this, mode = modes[i]] { setMode(mode); });
        modeButtons_[i] = button;
    }
    return picker;
}

QWidget* CloneIconEditor::makeCustomEditor() {
    auto* editor = new QWidget;
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    chooseImage_ = new QPushButton;
    chooseImage_->setObjectName(QStringLiteral("clone.chooseCustomIcon"));
    chooseImage_->setIcon(symbolIcon("photo", palette().color(QPalette::ButtonText)));
    connect(chooseImage_, &QPushButton::clicked, this, &CloneIconEditor::chooseImage);
    column->addWidget(chooseImage_, 0, Qt::AlignLeft);
    squareHint_ = plainLabel();
    squareHint_->setFont(smallFont(9));
    squareHint_->setWordWrap(true);
    column->addWidget(squareHint_);
    column->addStretch(1);
    return editor;
}

void CloneIconEditor::relabel() {
    ScreenText text{store_.services().localization, language_};
    title_->setText(text("common.icon"_key));
    modeButtons_[0]->setText(text("clone_icon.source"_key));
    modeButtons_[1]->setText(text("clone_icon.badge"_key));
    modeButtons_[2]->setText(text("clone_icon.custom"_key));
    // Runs after the three texts are set, since each accessible name is put together from the
    // style label and the button's own text.
    for (auto* button : modeButtons_) button->setAccessibleName(text("clone_icon.style"_key) + QStringLiteral(": ") + button->text());
    caption_->setText(text("clone_icon.preview"_key));
    positionHint_->setText(text("clone_icon.badge_position_hint"_key));
    squareHint_->setText(text("clone_icon.square_hint"_key));
    // The wording depends on whether the draft holds a picture, which is why refresh() ends with
    // relabel() and not just a language change calls it.
    chooseImage_->setText(text(draft_.customIconPNGData ? "clone_icon.replace_image"_key : "clone_icon.choose_image"_key));
    chooseImage_->setAccessibleName(chooseImage_->text());
    badgeControls_->setText(text);
}

// Brings every widget in line with draft_, state_ and importing_. It emits nothing, so it may be
// called repeatedly and after changes that leave the draft alone.
void CloneIconEditor::refresh() {
    const int modeIndex = int(draft_.mode);
    for (int i = 0; i < 3; ++i) modeButtons_[i]->setChecked(i == modeIndex);
    bool badgeMode = draft_.mode == CloneIconMode::badge;
    QImage picture;
    // Data that cannot be decoded counts as no picture, and the source icon's tile is shown in its
    // place, even in custom mode.
    bool showsPicture = draft_.mode == CloneIconMode::custom && draft_.customIconPNGData &&
                        picture.loadFromData(draft_.customIconPNGData->data(), int(draft_.customIconPNGData->size()));
    if (showsPicture) customPreview_->setPixmap(roundedPicture(picture, devicePixelRatioF()));
    customPreview_->setVisible(showsPicture);
    preview_->setVisible(!showsPicture);
    // The badge is taken from state_ and not from the draft, so a hidden badge disappears from the
    // preview although the draft still carries one.
    preview_->setContent(AppIconContent{source_.symbolName, source_.accent, source_.icon, previewSide,
                                        badgeMode ? badgeOf(state_) : std::nullopt});
    if (badgeMode)
        preview_->setBadgeDragHandler([this](QSizeF translation, bool ended) { handleBadgeDrag(translation, ended); },
                                      ScreenText{store_.services().localization, language_}("wizard.badge.position"_key));
    else
        preview_->setBadgeDragHandler({});
    positionHint_->setVisible(badgeMode);
    divider_->setVisible(draft_.mode != CloneIconMode::source);
    modeEditor_->setVisible(draft_.mode != CloneIconMode::source);
    modeEditor_->setCurrentIndex(badgeMode ? 0 : 1);
    chooseImage_->setEnabled(!importing_);
    relabel();
}

// Replaces the draft, redraws, then signals, so a listener calling draft() already gets the new
// value. An equal draft returns at once with neither redraw nor signal; callers that changed
// something else must call refresh() themselves.
void CloneIconEditor::writeDraft(CloneIconDraft draft) {
    if (draft == draft_) return;
    // Compared before the move below overwrites the old draft, as the answer is needed after
    // draftChanged has gone out.
    bool badge = draft.badge != draft_.badge;
    draft_ = std::move(draft);
    refresh();
    emit draftChanged();
    if (badge) emit badgeChanged();
}

// Keeps state_ and the controls the same; changing state_ directly would leave the controls
// showing old values.
void CloneIconEditor::setState(CloneBadgeEditorState state) {
    state_ = std::move(state);
    badgeControls_->setState(state_);
}

void CloneIconEditor::setMode(CloneIconMode mode) {
    if (mode == draft_.mode) return;
    auto draft = draft_;
    draft.mode = mode;
    // The mode is written first and the badge second, so entering badge mode with a draft that has
    // no badge emits draftChanged twice, the second time followed by badgeChanged. Leaving badge
    // mode keeps the draft's badge and drops any unfinished drag.
    writeDraft(std::move(draft));
    if (mode == CloneIconMode::badge)
        applyBadgeState();
    else
        dragStart_.reset();
}

// The source is not part of the draft, so this redraws without announcing a change.
void CloneIconEditor::setSource(Source source) {
    source_ = std::move(source);
    refresh();
}

void CloneIconEditor::applyBadgeState() {
    auto draft = draft_;
    draft.badge = badgeOf(state_);
    // A hidden badge yields none from badgeOf(), and the draft then takes the default badge.
    if (!draft.badge) draft.badge = defaultBadge(language_, *store_.services().localization);
    writeDraft(std::move(draft));
    // Needed although writeDraft() redraws: hiding a badge that equals the default leaves the
    // draft unchanged, yet the preview must lose it.
    refresh();
}

void CloneIconEditor::moveBadge(BadgeMoveDirection direction) {
    auto state = state_;
    state.position = state.position.moved(direction);
    setState(std::move(state));
    applyBadgeState();
}

void CloneIconEditor::scaleBadge(BadgeScaleDirection direction) {
    auto state = state_;
    state.scale = state.scale.adjusted(direction);
    setState(std::move(state));
    applyBadgeState();
}

void CloneIconEditor::resetBadge() {
    auto state = state_;
    state.position = CloneBadgePosition::standard();
    state.scale = CloneBadgeScale::standard();
    setState(std::move(state));
    applyBadgeState();
}

void CloneIconEditor::handleBadgeDrag(QSizeF translation, bool ended) {
    // The first step of a drag records the starting position; it is kept until the drag ends or
    // the mode leaves badge.
    if (!dragStart_) dragStart_ = state_.position;
    // Every step is measured from where the drag began, not from the previous step.
    auto state = state_;
    // A translation 13.68 wide adds 13.68 / 27.36 = 0.5 to the horizontal start. Clamping affects
    // the result and not the stored start, so a pointer that overshoots the edge and comes back
    // finds the badge under it again.
    state.position = CloneBadgePosition{dragStart_->horizontal + translation.width() / pointsPerPositionUnit,
                                        dragStart_->vertical + translation.height() / pointsPerPositionUnit}
                         .clamped();
    setState(std::move(state));
    applyBadgeState();
    if (ended) dragStart_.reset();
}

void CloneIconEditor::updateBadgeLanguage(AppLanguage language) {
    const auto& localization = *store_.services().localization;
    // The badge is compared with the default of the previous language, so badgeLanguage_ must not
    // be updated until after this. A badge that differs from that default is carried over
    // unchanged.
    auto current = badgeOf(state_);
    auto carried = current && *current == defaultBadge(badgeLanguage_, localization) ? defaultBadge(language, localization)
                                                                                     : current;
    badgeLanguage_ = language;
    language_ = language;
    auto state = CloneBadgeEditorState::make(carried, language, localization);
    // A hidden badge stays hidden; make() of none would give the default text too.
    setState(std::move(state));
    relabel();
    // In the other modes the draft's badge is left as it is, so a language change announces
    // nothing there; setMode() applies the state when badge mode is entered.
    if (draft_.mode == CloneIconMode::badge) applyBadgeState();
    refresh();
}

void CloneIconEditor::chooseImage() {
    // Allows one dialog or import at a time. fileDialog_ is a QPointer, so it becomes null by
    // itself when the closed dialog is deleted, and the next click works again.
    if (importing_ || fileDialog_) return;
    ScreenText text{store_.services().localization, language_};
    auto* dialog = new QFileDialog(window(), text("clone_icon.choose_image"_key));
    fileDialog_ = dialog;
    dialog->setObjectName(QStringLiteral("clone.customIconDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    // Builds a filter such as "label (*.png *.jpg)" from the formats Qt can read on this machine.
    for (const auto& format : QImageReader::supportedImageFormats()) patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    dialog->setNameFilter(text("clone_icon.image_files"_key) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    connect(dialog, &QFileDialog::fileSelected, this, &CloneIconEditor::importPicture);
    dialog->open();
}

void CloneIconEditor::importPicture(const QString& path) {
    if (importing_) return;
    importing_ = true;
    refresh();
    // The lambda captures nothing: the closure is gone after this statement while the coroutine is
    // still suspended, whereas parameters are copied into its frame. The QPointer tells it after
    // the wait whether the editor still exists.
    [](QPointer<CloneIconEditor> self, QString path) -> QCoro::Task<> {
        auto imported = co_await CustomIconImport::run(path);
        if (!self) co_return;
        self->importing_ = false;
        if (!imported) {
            self->refresh();
            self->showImportError(imported.error() == CustomIconImportError::tooLarge ? "clone_icon.import_error.too_large"_key
                                                                                      : "clone_icon.import_error.detail"_key);
            co_return;
        }
        // The draft is copied after the wait, so edits made during the import are kept.
        auto draft = self->draft_;
        draft.customIconPNGData = std::move(*imported);
        self->writeDraft(draft);
        draft.mode = CloneIconMode::custom;
        self->writeDraft(std::move(draft));
        // When the same picture is imported again in custom mode, neither write changes the draft,
        // and without this call the choose button would stay disabled.
        self->refresh();
    }(this, path);
}

void CloneIconEditor::showImportError(TextKey key) {
    // A message still open from an earlier failure is removed, so two never stack up.
    if (importError_) importError_->deleteLater();
    ScreenText text = ScreenText::of(store_);
    auto* box = new QMessageBox(QMessageBox::Warning, text("clone_icon.import_error.title"_key),
                                text("clone_icon.import_error.title"_key), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    importError_ = box;
    box->setObjectName(QStringLiteral("clone.importError"));
    box->setInformativeText(text(key));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->addButton(text("common.confirm"_key), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("clone.importError.confirm"));
    box->open();
}

}  // namespace velmar::app
