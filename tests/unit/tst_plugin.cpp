// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakeengine.h"
#include "fakehost.h"
#include "qvyimagingplugin.h"

#include <QtCore/qbuffer.h>
#include <QtTest/qtest.h>

// The plug-in object: meta-object answers and handler creation.
class tst_Plugin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void metacastMatchesOnlyTheExactClassName();
    void createBindsAnyDeviceAndFormat_data();
    void createBindsAnyDeviceAndFormat();
};

void tst_Plugin::init()
{
    fake::reset();
    fakehost::reset();
}

void tst_Plugin::metacastMatchesOnlyTheExactClassName()
{
    QVyImagingPlugin plugin;
    QCOMPARE(plugin.qt_metacast(nullptr), nullptr);
    QCOMPARE(plugin.qt_metacast("QVyImagingPlugin"), static_cast<void *>(&plugin));
    // This name differs from the class name in the case of one letter, which is enough for no
    // match.
    QCOMPARE(plugin.qt_metacast("QVyimagingPlugin"), nullptr);
    // The expected pointer goes through the base class first, because a cast to void pointer keeps
    // the address of whatever type it starts from.
    QCOMPARE(plugin.qt_metacast("QImageIOPlugin"), static_cast<void *>(static_cast<QImageIOPlugin *>(&plugin)));
    QCOMPARE(plugin.metaObject()->className(), "QVyImagingPlugin");
    QCOMPARE(plugin.metaObject()->superClass(), &QImageIOPlugin::staticMetaObject);
    QCOMPARE(plugin.parent(), nullptr);
}

void tst_Plugin::createBindsAnyDeviceAndFormat_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QByteArray>("format");
    // The formats need not be ones the plug-in supports, since create stores what it is given and
    // leaves judging the name to the capability question.
    QTest::newRow("buffer, tiff") << true << QByteArray("tiff");
    QTest::newRow("buffer, unknown name") << true << QByteArray("nosuchformat");
    QTest::newRow("null device, empty name") << false << QByteArray();
}

void tst_Plugin::createBindsAnyDeviceAndFormat()
{
    QFETCH(bool, withDevice);
    QFETCH(QByteArray, format);
    QVyImagingPlugin plugin;
    QBuffer buffer;
    // The buffer is not opened, so binding a device does not depend on its being readable.
    QIODevice *device = withDevice ? &buffer : nullptr;

    // The caller owns the returned handler. Declared last, it is deleted before the buffer and the
    // plug-in.
    QScopedPointer<QImageIOHandler> handler(plugin.create(device, format));
    QVERIFY(handler);
    QCOMPARE(handler->device(), device);
    QCOMPARE(handler->format(), format);
    // Creating a handler leaves no child object on the plug-in, so nothing there would delete it a
    // second time.
    QCOMPARE(plugin.children().size(), 0);
}

QTEST_GUILESS_MAIN(tst_Plugin)
#include "tst_plugin.moc"
