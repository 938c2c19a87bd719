/*
 * Lays out the customise page and keeps it level with the wizard's state. Edits go out through the
 * wizard's setters, and its signals bring the outcome back: stateChanged rewrites the fields from
 * the draft, while stepChanged drops the icon editor and makes a new one if this step was entered.
 * Writing a field from the state must not look like an edit by the user, or it would go round to
 * the wizard again.
 */
#include "app/screens/clonewizard/CustomizeStep.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/kit/BusyIndicator.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/WizardErrorBlock.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QLabel* formLabel() {
    auto* label = plainLabel();
    QFont font = label->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFixedWidth(180);
    return label;
}

}  // namespace

CustomizeStep::CustomizeStep(CreateCloneWizard& wizard, QWidget* parent) : QWidget(parent), wizard_(wizard) {
    setObjectName(QStringLiteral("wizard.step.customize"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* form = new QVBoxLayout;
    form->setSpacing(10);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(16);
    nameLabel_ = formLabel();
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("wizard.name"));
    name_->setFixedWidth(320);
    nameLabel_->setBuddy(name_);
    nameRow->addWidget(nameLabel_);
    nameRow->addWidget(name_);
    nameRow->addStretch(1);
    form->addLayout(nameRow);
    auto* workspaceRow = new QHBoxLayout;
    workspaceRow->setSpacing(16);
    workspaceLabel_ = formLabel();
    workspace_ = new QComboBox;
    workspace_->setObjectName(QStringLiteral("wizard.workspace"));
    workspace_->setFixedWidth(210);
    announceByLabel(*workspace_);
    workspaceLabel_->setBuddy(workspace_);
    workspaceRow->addWidget(workspaceLabel_);
    workspaceRow->addWidget(workspace_);
    workspaceRow->addStretch(1);
    form->addLayout(workspaceRow);
    column->addLayout(form);

    // Holds the editor's place between the form and the error; every rebuild adds to it, so the
    // new editor lands where the old one was.
    editorSlot_ = new QVBoxLayout;
    editorSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(editorSlot_);
    error_ = new WizardErrorBlock(wizard_.store(), QStringLiteral("wizard.preflightError"));
    column->addWidget(error_);

    fallback_ = new QPushButton;
    fallback_->setObjectName(QStringLiteral("wizard.createWebsiteFallback"));
    applyButtonRole(*fallback_, ButtonRole::quiet);
    // Qt makes push buttons in a dialog auto-default; without this, Return in the name field could
    // set off the website clone.
    fallback_->setAutoDefault(false);
    auto* fallbackRow = new QHBoxLayout;
    fallbackBusy_ = new BusyIndicator(14, palette().color(QPalette::WindowText));
    fallbackRow->addWidget(fallbackBusy_);
    fallbackRow->addWidget(fallback_);
    fallbackRow->addStretch(1);
    column->addLayout(fallbackRow);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) { wizard_.setDisplayName(text.toStdString()); });
    // activated comes only from a choice by the user, not from setCurrentIndex in refresh. The row
    // for none carries an empty string, which becomes nullopt; the others carry the workspace's id
    // as text.
    connect(workspace_, &QComboBox::activated, this, [this](int index) {
        auto value = workspace_->itemData(index).toString();
        wizard_.setWorkspace(value.isEmpty() ? std::nullopt : Uuid::parse(value.toStdString()));
    });
    connect(fallback_, &QPushButton::clicked, this, [this] { wizard_.startWebsiteFallback(); });
    connect(&wizard_, &CreateCloneWizard::stepChanged, this, &CustomizeStep::rebuildIconEditor);
    connect(&wizard_, &CreateCloneWizard::stateChanged, this, &CustomizeStep::refresh);
    // Covers a wizard that already stands at this step when the page is made.
    rebuildIconEditor();
}

void CustomizeStep::rebuildIconEditor() {
    // The editor keeps state of its own; leaving the step drops it, returning starts afresh.
    // It goes once the event that moved the step is over, hidden meanwhile.
    if (iconEditor_) {
        // Cut off first, so that nothing the outgoing editor still emits can write its old icon
        // into the draft.
        iconEditor_->disconnect(this);
        retireWidget(iconEditor_);
        // QPointer clears itself only once the widget is destroyed, which comes later; set to null
        // here, it tells the rest of the step at once that there is no editor.
        iconEditor_ = nullptr;
    }
    const auto& state = wizard_.state();
    if (state.step != 2) return;
    auto source = wizard_.selectedSourceApplication();
    if (!source) return;
    auto& store = wizard_.store();
    iconEditor_ = new CloneIconEditor(store, state.draft.iconDraft,
                                      {source->symbolName, source->accent, store.clones().cloneIcon(source->id)},
                                      state.effectiveLanguage);
    connect(iconEditor_, &CloneIconEditor::draftChanged, this, [this] {
        if (iconEditor_) wizard_.setIconDraft(iconEditor_->draft(), false);
    });
    connect(iconEditor_, &CloneIconEditor::badgeChanged, this, [this] {
        if (iconEditor_) wizard_.setIconDraft(iconEditor_->draft(), true);
    });
    // The editor was made without a parent; adding it to the slot gives it to the content widget,
    // which then owns it.
    editorSlot_->addWidget(iconEditor_);
    refresh();
}

void CustomizeStep::refresh() {
    const auto& state = wizard_.state();
    const auto text = wizard_.text();
    nameLabel_->setText(text("common.clone_name"_key));
    name_->setPlaceholderText(text("common.clone_name"_key));
    name_->setAccessibleName(text("common.clone_name"_key));
    // Written only on a difference: setting the text moves the cursor to its end, which would
    // disturb typing in the middle of the name.
    if (name_->text() != qText(state.draft.displayName)) setTextQuietly(*name_, qText(state.draft.displayName));
    name_->setEnabled(!state.isBusy());
    workspaceLabel_->setText(text("wizard.workspace_optional"_key));
    workspace_->setAccessibleName(text("common.workspace"_key));

    // The options: none, a separator, then every workspace by its own name; made again only
    // when they change, so that an open list is not pulled from under the user.
    QStringList options{text("common.workspace_none"_key)};
    // Id and name both count: a renamed workspace makes the list anew, and two with the same name
    // stay distinct. The first entry is the translated text for none, so a change of language
    // counts as well.
    for (const auto& workspace : wizard_.store().workspaces().workspaces())
        options << qText(workspace.id.text()) + QLatin1Char('\n') + qText(workspace.name);
    workspace_->blockSignals(true);
    if (options != workspaceOptions_) {
        workspaceOptions_ = options;
        workspace_->clear();
        workspace_->addItem(options.front(), QString());
        workspace_->insertSeparator(1);
        for (const auto& workspace : wizard_.store().workspaces().workspaces())
            workspace_->addItem(qText(workspace.name), qText(workspace.id.text()));
    }
    // The separator takes row 1, so the first workspace is row 2 and the second row 3. An id that
    // is not in the list gives -1, which max turns into 0, the row for none; the draft itself is
    // not touched.
    int selected = state.draft.workspaceID ? workspace_->findData(qText(state.draft.workspaceID->text())) : 0;
    workspace_->setCurrentIndex(std::max(selected, 0));
    workspace_->blockSignals(false);
    workspace_->setEnabled(!state.isBusy());

    // Read before the block is updated: only the passage from hidden to shown scrolls the page, so
    // an error that stays up does not pull the view back on each refresh.
    const bool errorWasShown = !error_->isHidden();
    error_->show(state.errorMessage, state.errorDetail, state.feedbackErrorCode);
    const bool offered = state.websiteCloneRecommendation && wizard_.websiteClonesSupported();
    fallback_->setVisible(offered);
    fallback_->setText(text("wizard.create_whatsapp_website_clone"_key));
    fallback_->setIcon(state.isCreatingWebsiteFallback ? QIcon() : symbolIcon("globe", palette().color(QPalette::ButtonText)));
    fallback_->setEnabled(!state.isBusy());
    fallbackBusy_->setVisible(offered && state.isCreatingWebsiteFallback);
    // A new failure lies below the icon editor: it is scrolled into view, with its offer.
    if (!errorWasShown && !error_->isHidden())
        QTimer::singleShot(0, this, [this] {
            // Runs on a later turn of the event loop, as the layout must first place what has just
            // become visible. The button lies below the error, so it is the target when offered;
            // 24 is the vertical margin in pixels.
            scroll_->ensureWidgetVisible(fallback_->isHidden() ? static_cast<QWidget*>(error_) : fallback_, 0, 24);
        });
}

}  // namespace velmar::app
