#pragma once

#include <QString>
#include <QWidget>

// The 46-point tile of a candidate row: the cached icon of the application's path, else a
// placeholder, asking the cache for the icon while it is shown. Hidden from accessibility;
// the row carries the application's name.
namespace velmar::app {

class ApplicationUninstallIconCache;

class ApplicationUninstallIconView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 46;

    ApplicationUninstallIconView(ApplicationUninstallIconCache& cache, QString applicationPath, QWidget* parent = nullptr);
    ~ApplicationUninstallIconView() override;

    const QString& applicationPath() const { return path_; }
    // A new path: the request for the old one ends and one for the new one starts.
    void setApplicationPath(QString path);
    bool showsIcon() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void request();
    void release();

    ApplicationUninstallIconCache& cache_;
    QString path_;
    bool requested_ = false;
};

}  // namespace velmar::app
