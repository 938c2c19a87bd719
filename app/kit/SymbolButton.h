#pragma once

#include <string>

#include <QAbstractButton>

// A small button showing only a symbol on a light control fill, with a hairline outline.
namespace velmar::app {

class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(std::string symbolName, QSize size, int symbolSide, QWidget* parent = nullptr);

    const std::string& symbolName() const { return symbolName_; }
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbolName_;
    QSize size_;
    int symbolSide_;
};

}  // namespace velmar::app
