#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>

#include "app/model/InterfaceSettings.h"

namespace velmar::app {

class VelmarStore;

// One section of the sidebar: its symbol, title and, for clones, a count.
class SidebarRow final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(SidebarSection section, QWidget* parent = nullptr);
    SidebarSection section() const { return section_; }
    void setTexts(const QString& title, std::optional<int> count);
    void setSelected(bool selected);
    QLabel* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SidebarSection section_;
    const char* symbolName_ = "";
    QLabel* symbol_;
    QLabel* title_;
    QLabel* badge_;
};

// The daemon's status with the action that installs or reinstalls it.
class HelperStatusCard final : public QAbstractButton {
    Q_OBJECT
public:
    explicit HelperStatusCard(QWidget* parent = nullptr);
    void present(const QString& title, const QString& accessibleName, const QString& status, const QString& action,
                 const QColor& tint, bool installed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* status_;
    QLabel* trailing_;
};

// The navigation column: brand, the four sections, the daemon's status card. Holds nothing
// of its own; everything comes from the store and goes back to it.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 224;

    explicit SidebarView(VelmarStore& store, QWidget* parent = nullptr);
    SidebarRow* row(SidebarSection section) const { return rows_.at(static_cast<std::size_t>(section)); }
    HelperStatusCard* helperCard() const { return helperCard_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void helperCardClicked();

    VelmarStore& store_;
    QLabel* name_;
    QLabel* tagline_;
    QLabel* heading_;
    std::array<SidebarRow*, 4> rows_{};
    HelperStatusCard* helperCard_;
};

}  // namespace velmar::app
