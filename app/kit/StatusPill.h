#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QString>
#include <QWidget>

// A short status in a capsule of its colour: a dot or a symbol, then the text, which is
// never cut; the pill grows with it.
namespace velmar::app {

class StatusPill : public QWidget {
    Q_OBJECT
public:
    // `title` is shown as it is (already in the interface language).
    StatusPill(QString title, QColor colour, std::optional<std::string> symbolName = std::nullopt,
               QWidget* parent = nullptr);

    void setStatus(QString title, QColor colour, std::optional<std::string> symbolName = std::nullopt);
    const QString& title() const { return title_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int pillHeight = 24;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The whole pill, drawn into its kept picture.
    void paintPill(QPainter& painter, const QFont& font) const;
    QFont titleFont() const;
    double markWidth() const;

    QString title_;
    QColor colour_;
    std::optional<std::string> symbolName_;
};

}  // namespace velmar::app
