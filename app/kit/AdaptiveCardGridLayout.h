#pragma once

#include <vector>

#include <QLayout>
#include <QList>
#include <QRectF>

// Cards in as many equal columns as fit a minimum card width, filled row by row from the
// top left; every row as tall as its tallest card. Cards are never widened past the column
// width, and a grid narrower than one card gives one narrower column.
namespace velmar::app {

class AdaptiveCardGridLayout : public QLayout {
public:
    struct Metrics {
        double availableWidth = 0;
        int columnCount = 1;
        double itemWidth = 0;
        std::vector<double> rowHeights;
        double totalHeight = 0;
    };

    AdaptiveCardGridLayout(double minimumItemWidth, double spacing, QWidget* parent = nullptr);
    ~AdaptiveCardGridLayout() override;

    static int columnCount(double width, double minimumItemWidth, double spacing);

    // The grid at a width (without the layout's margins); each card is asked for its height
    // at the column width.
    Metrics metrics(double width) const;
    // Where each shown card goes inside `bounds`, in card order.
    QList<QRectF> cardFrames(const QRectF& bounds) const;

    double minimumItemWidth() const { return minimumItemWidth_; }
    double gridSpacing() const { return spacing_; }

    // Puts `widget` at `index` among the cards, adding it when it is not one yet; the others
    // keep their order.
    void placeWidget(QWidget* widget, int index);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> shownItems() const;
    double itemHeight(QLayoutItem* item, double width) const;

    double minimumItemWidth_;
    double spacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace velmar::app
