#pragma once

#include <QTabBar>
#include <vector>

namespace velmar::app {

class WebsiteCloneTabCloseButton;
class WebsiteCloneTabStrip;

// What an assistive technology knows one tab of a strip by: a page tab whose Press selects it,
// with its close button, if it has one, inside it. Made and removed with its tab.
class WebsiteCloneTabItem final : public QObject {
    Q_OBJECT

public:
    explicit WebsiteCloneTabItem(WebsiteCloneTabStrip& strip);
    WebsiteCloneTabStrip& strip() const;
    // Its place in the strip; -1 once its tab is gone.
    int index() const;
};

// The tab strip of a website clone's window: the tabs whose close button the window sets
// close with it (`tabCloseRequested`), and an accessible tree a screen reader can act on
// (Qt's own leaves a tab's close button out and offers only Press on a tab).
class WebsiteCloneTabStrip final : public QTabBar {
    Q_OBJECT

public:
    explicit WebsiteCloneTabStrip(QWidget* parent = nullptr);

    // Tabs come and go through these: their accessible items are in step before the strip
    // announces its new current tab, which it does while it inserts or removes one.
    int insertTab(int index, const QString& text);
    void removeTab(int index);

    // Gives tab `index` a close button named `closeName`, or takes it away.
    void setTabClosable(int index, bool closable, const QString& closeName);
    WebsiteCloneTabCloseButton* closeButton(int index) const;
    WebsiteCloneTabItem* item(int index) const;
    int indexOfItem(const WebsiteCloneTabItem* item) const;
    // The tab whose close button this is; -1 for none.
    int indexOfCloseButton(const QObject* button) const;

protected:
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    std::vector<WebsiteCloneTabItem*> items_;
    bool itemsAhead_ = false;  // the items changed before the tabs
};

}  // namespace velmar::app
