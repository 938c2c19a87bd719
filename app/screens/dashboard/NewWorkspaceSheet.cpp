/*
 * Builds the dialog that creates a workspace, along with the round colour swatches it offers and
 * the name rule it shares with the rename sheet. The name lives in the text field, while the
 * chosen accent is kept in the sheet and mirrored onto the swatches. Confirming passes both to the
 * store, and the dialog closes only if the store reports success.
 */
#include "app/screens/dashboard/NewWorkspaceSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

TextKey accentNameKey(WorkspaceAccent accent) {
    switch (accent) {
        case WorkspaceAccent::indigo: return "accent.indigo"_key;
        case WorkspaceAccent::cyan: return "accent.cyan"_key;
        case WorkspaceAccent::coral: return "accent.coral"_key;
        case WorkspaceAccent::mint: return "accent.mint"_key;
        case WorkspaceAccent::amber: return "accent.amber"_key;
    }
    // Reached only by a value outside the five cases; it is then named as indigo.
    return "accent.indigo"_key;
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

}  // namespace

AccentSwatch::AccentSwatch(WorkspaceAccent accent, QWidget* parent) : QAbstractButton(parent), accent_(accent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    announceAsClickable(*this, QAccessible::RadioButton);
    // The accent's number serves as the index into the wire names, so the enumeration and that
    // table must keep the same order.
    setObjectName(QStringLiteral("workspace.accent.") +
                  QString::fromLatin1(protocol::WireNames<WorkspaceAccent>::names[static_cast<int>(accent)].data()));
}

void AccentSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPointF centre = QRectF(rect()).center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(accentColor(accent_));
    painter.drawEllipse(centre, 13.5, 13.5);
    // The ring marks the chosen swatch and also the one with keyboard focus. Where both hold, the
    // chosen colour wins. With radius 16.5 and a pen of 2 its outer edge lies at 17.5, exactly
    // half of the 35 the size hint asks for, and a gap of 2 remains around the disc.
    if (isChecked() || hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(isChecked() ? palette().color(QPalette::Text) : palette().color(QPalette::Highlight), 2));
        painter.drawEllipse(centre, 16.5, 16.5);
    }
}

// The rule is applied once at the end of this function and then on each change, so an empty or
// prefilled field starts with the right button state. Both widgets are captured by reference; the
// connection ends when either is destroyed.
void limitWorkspaceName(QLineEdit& field, QPushButton& confirm) {
    auto apply = [&field, &confirm] {
        QString limited = firstCharacters(field.text(), NewWorkspaceSheet::nameLimit);
        // Setting the text emits the change signal and runs this function again, nested. A name of
        // 25 characters is cut to 20, the nested run finds nothing left to cut, and the recursion
        // stops there.
        if (limited != field.text()) field.setText(limited);
        confirm.setEnabled(!field.text().trimmed().isEmpty());
    };
    QObject::connect(&field, &QLineEdit::textChanged, &confirm, apply);
    apply();
}

NewWorkspaceSheet::NewWorkspaceSheet(VelmarStore& store, QWidget* parent) : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("workspace.newWorkspaceSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(22);
    auto* header = new SheetHeader(this);
    header->setTexts(dashboardText(store_, "common.new_workspace"_key), dashboardText(store_, "sheet.workspace.subtitle"_key));
    setWindowTitle(header->title()->text());
    column->addWidget(header);

    auto* nameSection = new QVBoxLayout;
    nameSection->setSpacing(8);
    nameSection->addWidget(sectionLabel(dashboardText(store_, "sheet.workspace.name"_key), this));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("workspace.nameField"));
    name_->setPlaceholderText(dashboardText(store_, "sheet.workspace.name_placeholder"_key));
    name_->setAccessibleName(dashboardText(store_, "sheet.workspace.name"_key));
    nameSection->addWidget(name_);
    column->addLayout(nameSection);

    auto* colourSection = new QVBoxLayout;
    colourSection->setSpacing(10);
    colourSection->addWidget(sectionLabel(dashboardText(store_, "sheet.workspace.color"_key), this));
    auto* swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(10);
    swatchRow->setContentsMargins(5, 0, 5, 0);
    for (auto accent : {WorkspaceAccent::indigo, WorkspaceAccent::cyan, WorkspaceAccent::coral, WorkspaceAccent::mint,
                        WorkspaceAccent::amber}) {
        auto* swatch = new AccentSwatch(accent, this);
        QString name = dashboardText(store_, accentNameKey(accent));
        swatch->setToolTip(name);
        swatch->setAccessibleName(dashboardText(store_, "sheet.workspace.color_accessibility"_key, {name.toStdString()}));
        // A click toggles a checkable button, so clicking the chosen swatch would uncheck it.
        // Choosing its accent again checks it once more.
        connect(swatch, &QAbstractButton::clicked, this, [this, accent] { chooseAccent(accent); });
        swatchRow->addWidget(swatch);
        swatches_.push_back(swatch);
    }
    swatchRow->addStretch(1);
    colourSection->addLayout(swatchRow);
    column->addLayout(colourSection);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dashboardText(store_, "common.cancel"_key), this);
    cancel->setObjectName(QStringLiteral("workspace.sheet.cancel"));
    // No button is an automatic default, so Return in the name field neither cancels nor confirms.
    cancel->setAutoDefault(false);
    applyButtonRole(*cancel, ButtonRole::quiet);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    create_ = new QPushButton(dashboardText(store_, "sheet.workspace.action"_key), this);
    create_->setObjectName(QStringLiteral("workspace.sheet.confirm"));
    create_->setAutoDefault(false);
    applyButtonRole(*create_, ButtonRole::primary);
    connect(create_, &QPushButton::clicked, this, &NewWorkspaceSheet::create);
    buttons->addWidget(cancel);
    buttons->addWidget(create_);
    column->addLayout(buttons);
    // These two calls set the starting state and come last: the first needs the field and the
    // confirm button, the second needs all swatches in the list. The empty name leaves the button
    // disabled.
    limitWorkspaceName(*name_, *create_);
    chooseAccent(WorkspaceAccent::indigo);
}

// The swatches share no exclusive group, so this loop is what keeps exactly one checked. It also
// gives each its spoken state, since the ring alone tells a screen reader nothing.
void NewWorkspaceSheet::chooseAccent(WorkspaceAccent accent) {
    accent_ = accent;
    for (AccentSwatch* swatch : swatches_) {
        bool chosen = swatch->accent() == accent;
        swatch->setChecked(chosen);
        swatch->setAccessibleDescription(dashboardText(store_, chosen ? "common.selected"_key : "common.not_selected"_key));
    }
}

// If the store refuses, the sheet stays open with the name and accent as they were.
void NewWorkspaceSheet::create() {
    if (store_.workspaces().createWorkspace(name_->text().toStdString(), accent_)) accept();
}

}  // namespace velmar::app
