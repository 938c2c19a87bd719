// A plugin a user offers Qt as a platform plugin (for the keys in its metadata): Qt loads the
// library once a key asked for matches, and the code it carries (the preload probe's) runs as
// it is loaded. It is no platform plugin at all, so Qt goes on to its own.
#include <QObject>

class PlatformPluginProbe : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "PlatformPluginProbe.json")
};

#include "PlatformPluginProbe.moc"
