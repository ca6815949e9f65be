#include <QtCore/qcoreapplication.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qtextstream.h>
#include <QtGui/qimageiohandler.h>

// Loads the plug-in as a host would and prints what it serves.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VY_BUILD_PLUGIN);
    QPluginLoader loader(path);
    auto *plugin = qobject_cast<QImageIOPlugin *>(loader.instance());
    if (!plugin) {
        err << path << ": cannot load the plug-in: " << loader.errorString() << '\n';
        return 1;
    }
    const char *names[] = {"TIF", "TIFF", "JPG", "JPEG", "PNG", "BMP", "GIF", "PCX", "TGA", "JP2"};
    for (const char *name : names) {
        const auto caps = plugin->capabilities(nullptr, name);
        out << qSetFieldWidth(6) << Qt::left << name << qSetFieldWidth(0)
            << ((caps & QImageIOPlugin::CanRead) ? "read " : "     ")
            << ((caps & QImageIOPlugin::CanWrite) ? "write" : "") << '\n';
    }
    return 0;
}
