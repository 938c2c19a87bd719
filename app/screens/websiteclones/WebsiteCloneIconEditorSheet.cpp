/*
 * Runs the clone icon editor in a window-modal dialog on a draft of its own. Each change in the
 * editor replaces that draft and decides again whether the confirm button is enabled. Confirming
 * hands the draft to the opener's callback and then accepts; rejecting never calls it. A change of
 * the app language goes through relabel, which renews the texts and the button state together.
 */
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/SheetButtonRow.h"
#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

bool WebsiteCloneIconEditorSheet::canApply(const CloneIconDraft& draft) {
    switch (draft.mode) {
        case CloneIconMode::source: return true;
        case CloneIconMode::badge:
            // A symbol badge passes without a look at its value, while a text badge of two spaces
            // trims to nothing and is refused.
            return draft.badge && (draft.badge->content.kind == CloneBadgeKind::symbol ||
                                   !QString::fromStdString(draft.badge->content.value).trimmed().isEmpty());
        case CloneIconMode::custom: return draft.customIconPNGData.has_value();
    }
    // Reached only when the mode holds a value outside the enumerators; such a draft is refused.
    return false;
}

WebsiteCloneIconEditorSheet::WebsiteCloneIconEditorSheet(VelmarStore& store, std::optional<Bytes> sourceIconData,
                                                         CloneIconDraft draft, Apply onApply, QWidget* parent)
    : QDialog(parent), store_(store), draft_(std::move(draft)), onApply_(std::move(onApply)) {
    setObjectName(QStringLiteral("websiteClone.iconEditor"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(20);
    header_ = new SheetHeader;
    column->addWidget(header_);
    editor_ = new CloneIconEditor(store_, draft_, {"network", WorkspaceAccent::mint, imageFrom(sourceIconData)},
                                  store_.appLanguage());
    connect(editor_, &CloneIconEditor::draftChanged, this, [this] {
        draft_ = editor_->draft();
        refresh();
    });
    column->addWidget(editor_);
    auto buttons = makeSheetButtonRow(QStringLiteral("websiteClone.icon.cancel"), QStringLiteral("websiteClone.icon.apply"));
    cancel_ = buttons.cancel;
    apply_ = buttons.confirm;
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, &WebsiteCloneIconEditorSheet::apply);
    column->addLayout(buttons.layout);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WebsiteCloneIconEditorSheet::relabel);
    // This comes last because relabel uses the header, the editor and both buttons; it also sets
    // the confirm button's first state.
    relabel();
}

void WebsiteCloneIconEditorSheet::relabel() {
    header_->setTexts(websiteText(store_, "website_clone.icon.edit"_key), websiteText(store_, "website_clone.icon.subtitle"_key));
    setWindowTitle(websiteText(store_, "website_clone.icon.edit"_key));
    setAccessibleName(windowTitle());
    cancel_->setText(websiteText(store_, "common.cancel"_key));
    apply_->setText(websiteText(store_, "common.confirm"_key));
    editor_->updateBadgeLanguage(store_.appLanguage());
    refresh();
}

void WebsiteCloneIconEditorSheet::refresh() { apply_->setEnabled(canApply(draft_)); }

void WebsiteCloneIconEditorSheet::apply() {
    // The slot is public and can be called without the button, so the check is made again here.
    if (!canApply(draft_)) return;
    // The callback runs before accept, so the opener has the draft by the time the dialog reports
    // its result. An empty std::function would throw when called, hence the test.
    if (onApply_) onApply_(draft_);
    accept();
}

}  // namespace velmar::app
