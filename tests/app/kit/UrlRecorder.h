#pragma once

#include <vector>

#include <QObject>
#include <QUrl>

// Receives the addresses the application asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};
