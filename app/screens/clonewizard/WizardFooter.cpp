#include "app/screens/clonewizard/WizardFooter.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/kit/ButtonStyles.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/CloneAgreement.h"
#include "app/kit/BusyIndicator.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/WizardStepMarks.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QPushButton* footerButton(const char* name, ButtonRole role) {
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    applyButtonRole(*button, role);
    return button;
}

}  // namespace

WizardFooter::WizardFooter(CreateCloneWizard& wizard, QWidget* parent) : QWidget(parent), wizard_(wizard) {
    setObjectName(QStringLiteral("wizard.footer"));
    setFixedHeight(70);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    cancel_ = footerButton("wizard.cancel", ButtonRole::quiet);
    back_ = footerButton("wizard.back", ButtonRole::quiet);
    next_ = footerButton("wizard.next", ButtonRole::primary);
    create_ = footerButton("wizard.create", ButtonRole::primary);
    next_->setLayoutDirection(Qt::RightToLeft);  // the chevron after the text
    busy_ = new BusyIndicator(14, WizardStepMarks::accent());
    busy_->setParent(this);
    row->addWidget(cancel_);
    row->addWidget(back_);
    row->addStretch(1);
    row->addWidget(next_);
    row->addWidget(create_);

    connect(cancel_, &QPushButton::clicked, &wizard_, &CreateCloneWizard::reject);
    connect(back_, &QPushButton::clicked, this, [this] { wizard_.goBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { wizard_.advance(); });
    connect(create_, &QPushButton::clicked, this, [this] { wizard_.createClone(); });
    connect(&wizard_, &CreateCloneWizard::stateChanged, this, &WizardFooter::refresh);
    refresh();
}

void WizardFooter::refresh() {
    const auto& state = wizard_.state();
    const auto text = wizard_.text();
    const bool busy = state.isBusy();
    const bool confirming = state.step != 1 && state.step != 2;
    cancel_->setText(text("common.cancel"_key));
    cancel_->setEnabled(!busy);
    back_->setText(text("wizard.previous"_key));
    back_->setIcon(symbolIcon("chevron.left", palette().color(QPalette::ButtonText)));
    back_->setVisible(state.step >= 2);
    back_->setEnabled(!busy);

    next_->setVisible(!confirming);
    next_->setEnabled(state.canAdvance() && !busy);
    next_->setText(state.isPreflighting ? text("common.preflighting"_key) : text("wizard.next"_key));
    next_->setIcon(state.isPreflighting ? QIcon() : symbolIcon("chevron.right", Qt::white));

    create_->setVisible(confirming);
    create_->setEnabled(!busy && state.preflightResult && CloneAgreementDocument::current());
    const bool accepted = wizard_.store().clones().cloneAgreementConsentStore().hasAcceptedCurrentAgreement();
    create_->setText(state.isCreating ? text("wizard.creating"_key)
                     : accepted       ? text("wizard.create"_key)
                                      : text("clone_agreement.create"_directKey));
    create_->setIcon(state.isCreating ? QIcon() : symbolIcon("wand.and.stars", Qt::white));

    // The turning arc sits just left of the busy button, in place of its symbol.
    QPushButton* working = state.isPreflighting && !confirming ? next_ : state.isCreating && confirming ? create_ : nullptr;
    busy_->setVisible(working != nullptr && isVisible());
    if (working) {
        busy_->raise();
        QPoint at = working->geometry().topLeft() + QPoint(-busy_->width() - 8, (working->height() - busy_->height()) / 2);
        busy_->move(at);
    }
}

}  // namespace velmar::app
