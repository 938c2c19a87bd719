/*
 * Shows the chosen source application and gives two ways to choose one: the popup list under the
 * field and the grid of quick picks. Both only hand the choice to the wizard; its stateChanged
 * runs refresh, which rewrites the page from the wizard's state and the store. Showing the page
 * asks the store for a new list.
 */
#include "app/screens/clonewizard/SourceApplicationStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/kit/AppIconView.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/kit/ApplicationPickerPopup.h"
#include "app/kit/BusyIndicator.h"
#include "app/kit/ApplicationPickerModel.h"
#include "app/screens/clonewizard/CreateCloneQuickApplicationGrid.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/QuickCloneApplications.h"
#include "app/screens/clonewizard/WizardErrorBlock.h"
#include "app/screens/clonewizard/WizardStepMarks.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QLabel* styledLabel(double points, bool bold, bool secondary) {
    auto* label = plainLabel();
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    // Labels of this kind also lie on top of the field, which is a button; letting mouse events
    // through keeps the field clickable there.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

SourceApplicationStep::SourceApplicationStep(CreateCloneWizard& wizard, QWidget* parent)
    : QWidget(parent), wizard_(wizard) {
    setObjectName(QStringLiteral("wizard.step.source"));
    auto& store = wizard_.store();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    title_ = styledLabel(19, true, false);
    subtitle_ = styledLabel(11, false, true);
    subtitle_->setWordWrap(true);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    column->addLayout(heading);

    field_ = new QPushButton;
    field_->setObjectName(QStringLiteral("wizard.sourceApplication"));
    // A button takes its size hint from its own text and icon, not from a layout put inside it, so
    // the height is set by hand.
    field_->setFixedHeight(58);
    field_->setFlat(true);
    // The object name has a dot, which a style sheet would read as the start of a class selector;
    // the backslash, doubled for C++, keeps it part of the name.
    field_->setStyleSheet(QStringLiteral(
        "#wizard\\.sourceApplication { background: palette(base); border: 1px solid rgba(0,0,0,20); border-radius: 12px; }"
        "#wizard\\.sourceApplication:focus { border: 2px solid rgb(92,82,240); }"));
    auto* fieldRow = new QHBoxLayout(field_);
    fieldRow->setContentsMargins(13, 0, 13, 0);
    fieldRow->setSpacing(12);
    fieldIcon_ = new QStackedWidget;
    fieldIcon_->setFixedSize(34, 34);
    // Holds for the pages inside as well, so neither icon needs the attribute itself.
    fieldIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* placeholderIcon = plainLabel();
    placeholderIcon->setAlignment(Qt::AlignCenter);
    placeholderIcon->setPixmap(symbolPixmap("app.dashed", 20, WizardStepMarks::accent(), devicePixelRatioF()));
    placeholderIcon->setStyleSheet(QStringLiteral("background: rgba(92,82,240,20); border-radius: 9px;"));
    selectedIcon_ = new AppIconView({"app.fill", WorkspaceAccent::indigo, std::nullopt, 34, std::nullopt});
    // The order matters: refresh picks the pages by number, 0 for the placeholder and 1 for the
    // chosen application.
    fieldIcon_->addWidget(placeholderIcon);
    fieldIcon_->addWidget(selectedIcon_);
    fieldRow->addWidget(fieldIcon_);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    fieldName_ = styledLabel(12, true, false);
    fieldBundle_ = styledLabel(9, false, true);
    // The stretches above and below keep the text in the middle, also when the bundle line is
    // hidden and the name stands alone.
    names->addStretch(1);
    names->addWidget(fieldName_);
    names->addWidget(fieldBundle_);
    names->addStretch(1);
    fieldRow->addLayout(names, 1);
    loading_ = new BusyIndicator(14, palette().color(QPalette::PlaceholderText));
    chevron_ = plainLabel();
    chevron_->setPixmap(symbolPixmap("chevron.up.chevron.down", 11, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    fieldRow->addWidget(loading_);
    fieldRow->addWidget(chevron_);
    column->addWidget(field_);
    connect(field_, &QPushButton::clicked, this, &SourceApplicationStep::openPicker);

    // One lookup serves both the grid and the picker's model. It holds the store by reference, so
    // the store must outlive them.
    auto icon = [&store](const Uuid& id) { return store.clones().cloneSourceIcon(id); };
    quickApplications_ = new CreateCloneQuickApplicationGrid(
        icon, [this](const ApplicationDescriptor& application) { wizard_.selectSourceApplication(application); });
    column->addWidget(quickApplications_);
    error_ = new WizardErrorBlock(store, QStringLiteral("wizard.applicationSelectionError"));
    column->addWidget(error_);
    column->addStretch(1);

    // The popup is built on the model, so the model comes first. The popup's callback reaches
    // picker_ through this, which is set by the time a user can choose.
    model_ = new ApplicationPickerModel(icon, this);
    picker_ = new ApplicationPickerPopup(*model_, [this](ApplicationDescriptor application) {
        // Every choice closes the list, whether it could be registered or not; closing empties
        // the search and so makes the rows again: the choice is a copy of its row.
        picker_->hide();
        wizard_.selectSourceApplication(application);
    }, this);

    connect(&wizard_, &CreateCloneWizard::stateChanged, this, &SourceApplicationStep::refresh);
    // Comes last, since it writes to the model and the popup as well as to the page's own widgets.
    refresh();
}

void SourceApplicationStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The store ignores a refresh asked for while one runs.
    wizard_.store().clones().refreshCloneSourceApplications();
}

void SourceApplicationStep::openPicker() {
    // Gives the popup the current list, texts and loading state before it opens.
    refresh();
    picker_->openBelow(*field_);
}

void SourceApplicationStep::refresh() {
    const auto& state = wizard_.state();
    auto& store = wizard_.store();
    const auto text = wizard_.text();
    title_->setText(text("common.select_application"_key));
    subtitle_->setText(text("wizard.select_app.subtitle"_key));
    field_->setAccessibleName(text("common.select_application"_key));

    const auto source = wizard_.selectedSourceApplication();
    // Both branches set the icon page, the name, its colour and the bundle line's visibility; one
    // left out would keep the look of the other branch.
    if (source) {
        selectedIcon_->setContent({source->symbolName, source->accent, store.clones().cloneIcon(source->id), 34, std::nullopt});
        fieldIcon_->setCurrentIndex(1);
        fieldName_->setText(qText(source->name));
        fieldName_->setForegroundRole(QPalette::WindowText);
        fieldBundle_->setText(qText(source->bundleIdentifier));
        fieldBundle_->show();
    } else {
        fieldIcon_->setCurrentIndex(0);
        fieldName_->setText(text("wizard.select_app.placeholder"_key));
        fieldName_->setForegroundRole(QPalette::PlaceholderText);
        fieldBundle_->hide();
    }
    const bool loading = store.clones().isLoadingCloneSourceApplications();
    // The spinner takes the chevron's place while the store loads; the field is not disabled
    // meanwhile.
    loading_->setVisible(loading);
    chevron_->setVisible(!loading);

    const auto& sources = store.clones().cloneSourceApplications();
    model_->setApplications(sources);
    model_->setSelectedBundleIdentifier(source ? std::optional(source->bundleIdentifier) : std::nullopt);
    picker_->setLoading(loading);
    picker_->setTexts(text("common.select_application"_key), text("wizard.search"_key), text("wizard.select_app.loading"_key), text("wizard.select_app.empty"_key));

    // Drawn from the same list the model gets, so a quick pick is always one of the offered
    // sources. When nothing matches, the grid is hidden.
    auto quick = quickCloneApplications(sources, state.effectiveLanguage);
    quickApplications_->setVisible(!quick.empty());
    quickApplications_->setApplications(quick, source ? std::optional(source->bundleIdentifier) : std::nullopt,
                                        text("wizard.quick_apps.title"_key), text("common.selected"_key),
                                        text("common.not_selected"_key));
    // These fields belong to the wizard as a whole: the customise step shows the same three.
    error_->show(state.errorMessage, state.errorDetail, state.feedbackErrorCode);
}

}  // namespace velmar::app
