// SPDX-License-Identifier: LGPL-2.1-or-later
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qpointer.h>
#include <QtGui/qimageiohandler.h>
#include <QtTest/qtest.h>

// The built module as Qt's loader sees it.
class tst_PluginLoading : public QObject
{
    Q_OBJECT

private slots:
    void metaDataHasExactlyTheFiveKeys();
    void queryFunctionReturnsTheBinaryJsonBlock();
    void instanceIsSharedUntilDeleted();
};

void tst_PluginLoading::metaDataHasExactlyTheFiveKeys()
{
    QPluginLoader loader(QStringLiteral(VY_PLUGIN_PATH));
    const QJsonObject meta = loader.metaData();
    QStringList keys = meta.keys();
    keys.sort();
    // The whole sorted list is compared, so an extra key fails just as a missing one does.
    QCOMPARE(keys, QStringList({"IID", "MetaData", "className", "debug", "version"}));
    QCOMPARE(meta.value("IID").toString(),
             QStringLiteral("org.qt-project.Qt.QImageIOHandlerFactoryInterface"));
    QCOMPARE(meta.value("className").toString(), QStringLiteral("QVyImagingPlugin"));
    // The default is true, so a missing or non-boolean value fails instead of passing as false.
    QCOMPARE(meta.value("debug").toBool(true), false);
    QCOMPARE(meta.value("version").toInt(), 329987);
    const QJsonObject inner = meta.value("MetaData").toObject();
    QCOMPARE(inner.keys(), QStringList{"name"});
    QCOMPARE(inner.value("name").toString(), QStringLiteral("vyqtimageplugin"));
    // Without Keys, Qt cannot pick the module by format from its metadata and has to ask the
    // plug-in itself.
    QVERIFY(!inner.contains("Keys"));
}

void tst_PluginLoading::queryFunctionReturnsTheBinaryJsonBlock()
{
    QLibrary library(QStringLiteral(VY_PLUGIN_PATH));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    using Query = const char *(*)();
    auto query = reinterpret_cast<Query>(library.resolve("qt_plugin_query_metadata"));
    QVERIFY(query);
    // The length is given because binary JSON contains zero bytes. It is made up of the 12-byte
    // marker and 8 + 224 bytes of JSON, 244 together.
    const QByteArray block(query(), 244);
    QCOMPARE(block.left(12), QByteArrayLiteral("QTMETADATA  "));
    QCOMPARE(block.mid(12, 4), QByteArrayLiteral("qbjs"));

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QJsonDocument document = QJsonDocument::fromBinaryData(block.mid(12));
    // Encoding the parsed object again shows its true size: 232 bytes, just what follows the
    // marker.
    const int encodedSize = QJsonDocument(document.object()).toBinaryData().size();
    QT_WARNING_POP
    QVERIFY(document.isObject());
    QCOMPARE(document.object().size(), 5);
    QCOMPARE(encodedSize, 8 + 224);
}

void tst_PluginLoading::instanceIsSharedUntilDeleted()
{
    QPluginLoader loader(QStringLiteral(VY_PLUGIN_PATH));
    // QPointer becomes null when the object is deleted, which the check after the delete relies
    // on.
    QPointer<QObject> first = loader.instance();
    QVERIFY2(first, qPrintable(loader.errorString()));
    QVERIFY(qobject_cast<QImageIOPlugin *>(first));
    QCOMPARE(loader.instance(), first.data());

    delete first.data();
    QVERIFY(first.isNull());
    // The loader has to make a new object now. Its address is not compared with the old one, since
    // the allocator may hand out the same memory again.
    QObject *second = loader.instance();
    QVERIFY(second);
    QCOMPARE(second->metaObject()->className(), "QVyImagingPlugin");
}

QTEST_GUILESS_MAIN(tst_PluginLoading)
#include "tst_pluginloading.moc"
