#include "app/screens/uninstall/ApplicationUninstallItemOutline.h"

#include <QHeaderView>

#include "app/kit/Palette.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutlineModel.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

using Model = ApplicationUninstallItemOutlineModel;

ApplicationUninstallItemOutline::ApplicationUninstallItemOutline(VelmarStore& store,
                                                                 protocol::InspectApplicationUninstallResponse plan,
                                                                 QWidget* parent)
    : QTreeView(parent), store_(store) {
    setObjectName(QStringLiteral("applicationUninstall.outline"));
    model_ = new Model(store, std::move(plan),
                       {ApplicationUninstallItemGroup::exactData, ApplicationUninstallItemGroup::sharedAndSpecialData}, this);
    setModel(model_);
    setUniformRowHeights(true);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setAnimated(true);
    setIconSize(QSize(22, 22));
    setTextElideMode(Qt::ElideMiddle);
    setAccessibleName(QStringLiteral("applicationUninstall.outline"));
    setStyleSheet(QStringLiteral("QTreeView { border: 1px solid %1; border-radius: 14px; padding: 4px; }"
                                 "QTreeView::item { padding: 6px 2px; }")
                      .arg(Palette::hairline(palette()).name(QColor::HexArgb)));
    auto* columns = header();
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(Model::nameColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(Model::kindColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(Model::riskColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(Model::sizeColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(Model::revealColumn, QHeaderView::Fixed);
    columns->resizeSection(Model::kindColumn, 124);
    columns->resizeSection(Model::riskColumn, 76);
    columns->resizeSection(Model::sizeColumn, 76);
    columns->resizeSection(Model::revealColumn, 30);
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() != Model::revealColumn || !index.parent().isValid()) return;
        if (!(index.flags() & Qt::ItemIsEnabled)) return;
        store_.uninstall().revealApplicationUninstallItem(index.data(Model::identifierRole).toString().toStdString());
    });
    connect(model_, &QAbstractItemModel::modelReset, this, &ApplicationUninstallItemOutline::expandGroups);
    expandGroups();
}

ApplicationUninstallItemOutline::~ApplicationUninstallItemOutline() = default;

void ApplicationUninstallItemOutline::setPlan(protocol::InspectApplicationUninstallResponse plan) {
    model_->setPlan(std::move(plan));
}

void ApplicationUninstallItemOutline::expandGroups() {
    for (int row = 0; row < model_->groupCount(); ++row) {
        setFirstColumnSpanned(row, {}, true);
        expand(model_->index(row, 0));
    }
}

}  // namespace velmar::app
