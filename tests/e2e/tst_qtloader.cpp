// SPDX-License-Identifier: LGPL-2.1-or-later
#include <QtCore/qbuffer.h>
#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qset.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimageiohandler.h>
#include <QtGui/qimagereader.h>
#include <QtGui/qimagewriter.h>
#include <QtTest/qtest.h>

// The built module found by Qt's own loader, its folder first on
// QT_PLUGIN_PATH. The module declares no keys, so Qt asks it only by the
// name a reader or writer was given (or the file's suffix).
class tst_QtLoader : public QObject
{
    Q_OBJECT

private slots:
    void jpegIsReadHereAndWrittenElsewhere();
    void unclaimedNamesReachTheHandler_data();
    void unclaimedNamesReachTheHandler();
};

namespace {

const QByteArray notAnImage("neither a header nor pixels of any format");

QImageIOPlugin *ourPlugin()
{
    static QPluginLoader loader(QStringLiteral(VY_PLUGIN_PATH));
    return qobject_cast<QImageIOPlugin *>(loader.instance());
}

// Every key the other installed image plug-ins declare, read from their
// metadata without loading them.
QSet<QByteArray> keysOfOtherPlugins()
{
    QSet<QByteArray> keys;
    for (const QString &path : QCoreApplication::libraryPaths()) {
        const QDir folder(path + QLatin1String("/imageformats"));
        for (const QString &file : folder.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(folder.filePath(file)).metaData();
            for (const QJsonValue &key : meta.value("MetaData").toObject().value("Keys").toArray())
                keys.insert(key.toString().toLower().toLatin1());
        }
    }
    return keys;
}

// Our handler says it can read without looking at the bytes and supports
// no option; every other handler turns these bytes down.
bool readerTakesJunk(QIODevice *device, const QByteArray &format)
{
    QImageReader reader(device, format);
    return reader.canRead() && !reader.supportsOption(QImageIOHandler::Size);
}

} // namespace

void tst_QtLoader::jpegIsReadHereAndWrittenElsewhere()
{
    QBuffer junk;
    junk.setData(notAnImage);
    QVERIFY(junk.open(QIODevice::ReadOnly));
    QVERIFY(readerTakesJunk(&junk, "jpg"));
    QVERIFY(readerTakesJunk(&junk, "JPEG"));

    QBuffer sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    QImageWriter writer(&sink, "jpeg");
    if (keysOfOtherPlugins().contains("jpeg")) {
        QVERIFY(writer.canWrite());
        QVERIFY(writer.supportsOption(QImageIOHandler::Quality));
    } else {
        QVERIFY(!writer.canWrite());
    }
}

void tst_QtLoader::unclaimedNamesReachTheHandler_data()
{
    QTest::addColumn<QByteArray>("format");

    QImageIOPlugin *plugin = ourPlugin();
    QVERIFY(plugin);
    const QSet<QByteArray> claimed = keysOfOtherPlugins();
    const QByteArray candidates[] = {
        "jp2", "j2k", "jpc", "jpx", "jpe", "pcx", "tga", "tif", "tiff", "gif",
        "wmf", "emf", "svg", "rtf", "cmp", "dcx",
    };
    int rows = 0;
    for (const QByteArray &name : candidates) {
        const bool served = plugin->capabilities(nullptr, name)
            == (QImageIOPlugin::CanRead | QImageIOPlugin::CanWrite);
        if (served && !claimed.contains(name)) {
            QTest::newRow(name.constData()) << name;
            ++rows;
        }
    }
    if (rows == 0)
        QSKIP("the engine lists no name that other plug-ins leave free");
}

void tst_QtLoader::unclaimedNamesReachTheHandler()
{
    QFETCH(QByteArray, format);

    QBuffer junk;
    junk.setData(notAnImage);
    QVERIFY(junk.open(QIODevice::ReadOnly));
    QVERIFY(readerTakesJunk(&junk, format));
    QVERIFY(readerTakesJunk(&junk, format.toUpper()));

    QBuffer sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    QVERIFY(QImageWriter(&sink, format).canWrite());

    // No format given: Qt falls back on the file's suffix.
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String("sample.") + QLatin1String(format));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(notAnImage);
    file.close();
    QVERIFY(QImageReader(path).canRead());
    QVERIFY(QImageWriter(dir.filePath(QLatin1String("out.") + QLatin1String(format))).canWrite());
}

int main(int argc, char **argv)
{
    // The loader reads QT_PLUGIN_PATH once, before any other library path.
    QByteArray paths = VY_PLUGIN_DIR;
    if (qEnvironmentVariableIsSet("QT_PLUGIN_PATH"))
        paths += QDir::listSeparator().toLatin1() + qgetenv("QT_PLUGIN_PATH");
    qputenv("QT_PLUGIN_PATH", paths);

    QCoreApplication app(argc, argv);
    tst_QtLoader test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtloader.moc"
